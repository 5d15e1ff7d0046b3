// The history listing of the non-metric iteration: what the iteration hands its
// observer, as report records.
#include "report/report.hpp"

namespace korvand {

void HistoryListing::start() {
  static const Format HEAD = parse_format(
      R"("0", /, 20X, "HISTORY OF NON-METRIC REGRESSION", /, " ", 19X, "--------------------------------", /, " ", 50X, "DIFFERENCE WITH", /, " ", 19X, "ITERATION", 7X, "FIT", 12X, "PRECEDING ITERATION")");
  if (on_) io_.write(IOUT_, HEAD);
}

void HistoryListing::iteration(i32 it, float FIT, float DIFF) {
  static const Format LINE = parse_format(R"("0", 25X, I4, 1X, F12.5, 3X, F12.5)");
  if (on_) io_.write(IOUT_, LINE, it, FIT, DIFF);
}

}  // namespace korvand
