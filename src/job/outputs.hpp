// The outputs of a run beside the numbered units, which no job can name (a
// unit number of card 5 that is not positive takes a default): the results
// file and the table, written through the record layer under numbers of
// their own.
#pragma once

#include "array.hpp"
#include "recio/recio.hpp"

namespace korvand {

inline constexpr i32 RESULTS_UNIT = -2;
inline constexpr i32 TABLE_UNIT = -3;

// Messages name them as such: "WRITE error on the results file (r.json): ...".
inline void name_outputs(Io& io) {
  io.name_unit(RESULTS_UNIT, "the results file");
  io.name_unit(TABLE_UNIT, "the table");
}

}  // namespace korvand
