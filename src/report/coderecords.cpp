// Scratch file 2's record of codes: one unformatted record of MAXANA codes per
// row, in row order.
#include "report/report.hpp"

namespace korvand {

void CodeRecords::write(Vec<const i32> KODES) { io_.write_unf(Scratch::TWO, KODES.sub(1, MAXANA_)); }
void CodeRecords::read(Vec<i32> KODES) { io_.read_unf(Scratch::TWO, KODES.sub(1, MAXANA_)); }
void CodeRecords::rewind() { io_.rewind(Scratch::TWO); }

}  // namespace korvand
