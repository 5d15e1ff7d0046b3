// Property checks of the decompositions by normalized residuals, and the
// random orthonormal matrices that build test matrices with chosen singular
// values or eigenvalues.
//
// A residual r of a computation on a matrix of norm a and dimension n is judged
// by r / (a n ulp), ulp the unit roundoff of single precision: a correct
// single-precision computation stays well below THRESH, a wrong one (a sign,
// an index, a lost rotation) lands orders of magnitude above it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "array.hpp"

namespace korvand::testing {

constexpr double ULP = 5.9604644775390625E-8;  // 2**-24
constexpr double THRESH = 30.0;

// The 1-norm (largest column sum of magnitudes) of the m x n matrix whose
// element (i, j), 1-based, is at(i, j).
template <class F>
double norm1(i32 m, i32 n, F&& at) {
  double best = 0.0;
  for (i32 j = 1; j <= n; ++j) {
    double s = 0.0;
    for (i32 i = 1; i <= m; ++i) s += std::fabs(at(i, j));
    best = std::max(best, s);
  }
  return best;
}

// residual / (norm * dim * ulp). A zero matrix must be reproduced exactly:
// 0 for no residual, infinity for any.
inline double normalized(double residual, double norm, i32 dim) {
  if (norm == 0.0) return residual == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
  return residual / (norm * dim * ULP);
}

// ||Q'Q - I|| / (rows ulp) for the `cols` columns of the rows x cols matrix Q
// whose element (i, j) is at(i, j).
template <class F>
double orthogonality_ratio(i32 rows, i32 cols, F&& at) {
  const double r = norm1(cols, cols, [&](i32 i, i32 j) {
    double t = 0.0;
    for (i32 k = 1; k <= rows; ++k) t += static_cast<double>(at(k, i)) * at(k, j);
    return t - (i == j ? 1.0 : 0.0);
  });
  return r / (rows * ULP);
}

// The columns of the m x n column-major matrix q (n <= m) made orthonormal in
// place by modified Gram-Schmidt, in double.
inline void orthonormalize(std::vector<double>& q, i32 m, i32 n) {
  for (i32 j = 0; j < n; ++j) {
    for (i32 p = 0; p < j; ++p) {
      double d = 0.0;
      for (i32 i = 0; i < m; ++i) d += q[p * m + i] * q[j * m + i];
      for (i32 i = 0; i < m; ++i) q[j * m + i] -= d * q[p * m + i];
    }
    double nn = 0.0;
    for (i32 i = 0; i < m; ++i) nn += q[j * m + i] * q[j * m + i];
    nn = std::sqrt(nn);
    for (i32 i = 0; i < m; ++i) q[j * m + i] /= nn;
  }
}

// A random m x n matrix with orthonormal columns, column-major: uniform values
// in [-1, 1] drawn column by column, then orthonormalized.
inline std::vector<double> random_orthonormal(std::mt19937& rng, i32 m, i32 n) {
  std::vector<double> q(static_cast<std::size_t>(m) * n);
  for (double& v : q) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
  orthonormalize(q, m, n);
  return q;
}

}  // namespace korvand::testing
