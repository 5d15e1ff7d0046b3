// p-values of the F tests. The degrees of freedom of the results' tests are
// whole numbers, for which the upper tail of the F distribution is a short
// finite sum (the classic closed forms: by the parity of the two degrees of
// freedom); those sums are used wherever they keep P_DIGITS significant
// digits, and the F distribution of Boost.Math everywhere else (degrees of
// freedom that are not whole or are large, and the far tail where a sum would
// have to be taken from 1).
#include <boost/math/distributions/fisher_f.hpp>
#include <cmath>
#include <numbers>

#include "writers/files.hpp"

namespace korvand {

namespace {

// Errors become values instead of exceptions: the arguments are checked
// before, and an upper tail below the smallest double is 0. The work is done
// in double, not promoted to long double, to ten significant digits: far more
// than a p-value needs, and five to seven times faster than the default.
using Quiet =
    boost::math::policies::policy<boost::math::policies::promote_double<false>,
                                  boost::math::policies::digits10<P_DIGITS>,
                                  boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

double boost_upper_tail(double F, double df1, double df2) {
  const boost::math::fisher_f_distribution<double, Quiet> d(df1, df2);
  return boost::math::cdf(boost::math::complement(d, F));
}

// Whole degrees of freedom up to this many take the finite sums (a sum has
// about half as many terms).
constexpr double SUM_LIMIT = 200;
// A tail that a sum gives as 1 minus a probability near 1 keeps its relative
// digits only when it is not small: the sums' rounding, some 1e-14 absolute at
// most, is 1e-11 relative at 1e-3.
constexpr double COMPLEMENT_FLOOR = 1e-3;

// The upper tail for whole n1 = df1 and n2 = df2 and F > 0, or NaN where the
// sums would not keep their digits. With x = n2 / (n2 + n1 F) and y = 1 - x:
//   n1 even:        Q = x^(n2/2) sum_{k<n1/2} (n2/2)_k / k! y^k           (all terms positive)
//   n2 even:        Q = 1 - y^(n1/2) sum_{k<n2/2} (n1/2)_k / k! x^k
//   both odd:       Q = 1 - A + B, with t = atan(sqrt(n1 F / n2)),
//                   A = 2/pi (t + sqrt(x y) sum_{k<(n2-1)/2} c_k x^k),  c_0 = 1, c_k = c_(k-1) 2k / (2k + 1),
//                   B = 2/pi g sqrt(y) x^(n2/2) sum_{k<(n1-1)/2} d_k y^k, d_0 = 1, d_k = d_(k-1) (n2 + 2k - 1) / (2k +
//                   1), g = prod_{j = 1, 3, ..., n2 - 2} (j + 1) / j  (so that 2/pi g = 2 Gamma((n2+1)/2) / (sqrt(pi)
//                   Gamma(n2/2))).
double summed_upper_tail(double F, int n1, int n2) {
  const double x = n2 / (n2 + n1 * F);
  const double y = n1 * F / (n2 + n1 * F);  // 1 - x without the cancellation
  if (n1 % 2 == 0) {
    double term = 1, sum = 1;
    const double a = n2 / 2.0;
    for (int k = 1; k < n1 / 2; ++k) {
      term *= (a + k - 1) / k * y;
      sum += term;
    }
    return std::pow(x, a) * sum;
  }
  double Q;
  if (n2 % 2 == 0) {
    double term = 1, sum = 1;
    const double b = n1 / 2.0;
    for (int k = 1; k < n2 / 2; ++k) {
      term *= (b + k - 1) / k * x;
      sum += term;
    }
    Q = 1 - std::pow(y, b) * sum;
  } else {
    double c = 1, sa = n2 > 1 ? 1 : 0, xk = 1;
    for (int k = 1; k < (n2 - 1) / 2; ++k) {
      c *= 2.0 * k / (2.0 * k + 1);
      xk *= x;
      sa += c * xk;
    }
    double g = 1;
    for (int j = 1; j <= n2 - 2; j += 2) g *= (j + 1.0) / j;
    double d = 1, sb = n1 > 1 ? 1 : 0, yk = 1;
    for (int k = 1; k < (n1 - 1) / 2; ++k) {
      d *= (n2 + 2.0 * k - 1) / (2.0 * k + 1);
      yk *= y;
      sb += d * yk;
    }
    const double t = std::atan(std::sqrt(n1 * F / n2));
    const double A = std::numbers::inv_pi * 2 * (t + std::sqrt(x * y) * sa);
    const double B = std::numbers::inv_pi * 2 * g * std::sqrt(y) * std::pow(x, n2 / 2.0) * sb;
    Q = 1 - A + B;
  }
  return Q >= COMPLEMENT_FLOOR ? Q : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::optional<double> f_test_p(double F, double df1, double df2) {
  if (!(df1 > 0.0) || !(df2 > 0.0) || !std::isfinite(df1) || !std::isfinite(df2)) return std::nullopt;
  if (!std::isfinite(F)) return std::nullopt;
  // An F variable is never negative (a ratio of rounding's making).
  if (F <= 0.0) return 1.0;
  double p = std::numeric_limits<double>::quiet_NaN();
  if (df1 <= SUM_LIMIT && df2 <= SUM_LIMIT && df1 == std::floor(df1) && df2 == std::floor(df2))
    p = summed_upper_tail(F, static_cast<int>(df1), static_cast<int>(df2));
  if (std::isnan(p)) p = boost_upper_tail(F, df1, df2);
  if (!std::isfinite(p)) return std::nullopt;
  // The sums may round a hair outside [0, 1].
  return std::min(1.0, std::max(0.0, p));
}

}  // namespace korvand
