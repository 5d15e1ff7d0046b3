// p-values of the F tests, from the F distribution of Boost.Math.
#include <boost/math/distributions/fisher_f.hpp>
#include <cmath>

#include "results/files.hpp"

namespace korvand {

namespace {

// Errors become values instead of exceptions: the arguments are checked
// before, and an upper tail below the smallest double is 0. The work is done
// in double, not promoted to long double, to ten significant digits: far more
// than a p-value needs, and five to seven times faster than the default (the
// p-values of a 20000-row job would otherwise cost a fifth of its time).
using Quiet = boost::math::policies::policy<boost::math::policies::promote_double<false>,
                                            boost::math::policies::digits10<P_DIGITS>,
                                            boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

}  // namespace

std::optional<double> f_test_p(double F, double df1, double df2) {
  if (!(df1 > 0.0) || !(df2 > 0.0) || !std::isfinite(df1) || !std::isfinite(df2)) return std::nullopt;
  if (!std::isfinite(F)) return std::nullopt;
  // An F variable is never negative (a ratio of rounding's making).
  if (F < 0.0) return 1.0;
  const boost::math::fisher_f_distribution<double, Quiet> d(df1, df2);
  const double p = boost::math::cdf(boost::math::complement(d, F));
  if (!std::isfinite(p)) return std::nullopt;
  return p;
}

}  // namespace korvand
