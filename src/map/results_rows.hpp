// A row of a results file: checked and reduced to what the pictures and the
// page need.
#pragma once

#include <vector>

#include "map/results_fields.hpp"

namespace korvand::map::results {

// The numbers of an analysis as read, before they are kept: buffers reused
// from analysis to analysis.
struct NumberBuffers {
  std::vector<double> coordinates, weights, column, rotation, original, ellipses, angles;
};

// `details`: the fit of the page's table is kept (else only what the maps need).
Row read_row(const RowField& f, Results& r, bool details, NumberBuffers& buf);

}  // namespace korvand::map::results
