// The files written from a job's results beside the report: the results file
// (JSON, streamed row by row) and the table (CSV, one line per row and
// analysis). They live outside the engine's library, since they use a JSON
// library and Boost.Math, which the engine does not link.
#pragma once

#include <optional>

namespace korvand {

// The p-value of an F test: the probability that a variable of the F
// distribution with df1 and df2 degrees of freedom exceeds F (the upper tail,
// computed as the complement, so that a tiny p keeps its digits). None when
// the arguments give no probability: a degree of freedom not above 0, or F
// negative or not finite.
std::optional<double> f_test_p(double F, double df1, double df2);

}  // namespace korvand
