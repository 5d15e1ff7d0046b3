// Symmetric eigen-decomposition: Householder reduction to tridiagonal form with
// the transformation accumulated in place (TRIRED), then the implicitly shifted
// QL iteration and a descending sort (TRIQL).
//
// The eigenvector signs and the order of equal eigenvalues come out of this exact
// sequence of operations, and the report prints them, so the steps are kept as
// they are. Precision: every assigned quantity is stored in single precision,
// each expression is evaluated in double, and the inner products of the
// reduction are accumulated in double.
#include <cmath>

#include "linalg/linalg.hpp"

namespace korvand {

namespace {

constexpr double TOLQL = 9.5367432E-07;  // 2**-20, relative size of a negligible subdiagonal element
constexpr i32 MAXIT = 30;                // QL iterations allowed for one eigenvalue

// |a| with the sign of b; b = -0.0 counts as non-negative.
inline double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

inline float st(double v) { return static_cast<float>(v); }

}  // namespace

void TRIRED(i32 NM, i32 N, Vec<float> D, Vec<float> E, Mat<float> Zin) {
  assert(N >= 1 && NM >= N && D.size() >= N && E.size() >= N);
  const Mat<float> Z = Zin.reshape(NM, N, N);

  for (i32 i = N; i >= 2; --i) {
    const i32 l = i - 1;
    float h = 0.0F;
    if (l < 2) {
      E(i) = Z(i, l);
      D(i) = h;
      continue;
    }
    double acc = 0.0;
    for (i32 k = 1; k <= l; ++k) acc += std::fabs(static_cast<double>(Z(i, k)));
    const float scale = st(acc);
    if (scale == 0.0F) {
      // Row i is already reduced: no reflection.
      E(i) = Z(i, l);
      D(i) = h;
      continue;
    }
    acc = 0.0;
    for (i32 k = 1; k <= l; ++k) {
      Z(i, k) = Z(i, k) / scale;
      acc += static_cast<double>(Z(i, k)) * Z(i, k);
    }
    h = st(acc);
    float f = Z(i, l);
    float g = st(-sign_of(std::sqrt(static_cast<double>(h)), f));
    E(i) = scale * g;
    h = st(static_cast<double>(h) - static_cast<double>(f) * g);
    Z(i, l) = f - g;

    // The reflection's vector u/(scale*h) goes into column i above the diagonal;
    // E(1..l) receives p = A*u/h.
    double fsum = 0.0;
    for (i32 j = 1; j <= l; ++j) {
      Z(j, i) = st(Z(i, j) / (static_cast<double>(scale) * h));
      acc = 0.0;
      for (i32 k = 1; k <= j; ++k) acc += static_cast<double>(Z(j, k)) * Z(i, k);
      for (i32 k = j + 1; k <= l; ++k) acc += static_cast<double>(Z(k, j)) * Z(i, k);
      g = st(acc);
      E(j) = st(static_cast<double>(g) / h);
      fsum += static_cast<double>(Z(i, j)) * (static_cast<double>(g) / h);
    }
    f = st(fsum);

    // q = p - (u'p / 2h) u in E, and the rank-two update of the lower triangle.
    const float hh = st(static_cast<double>(f) / (static_cast<double>(h) + h));
    for (i32 j = 1; j <= l; ++j) {
      f = Z(i, j);
      g = st(E(j) - static_cast<double>(hh) * f);
      E(j) = g;
      for (i32 k = 1; k <= j; ++k)
        Z(j, k) = st(Z(j, k) - static_cast<double>(Z(i, k)) * g - static_cast<double>(E(k)) * f);
    }
    for (i32 k = 1; k <= l; ++k) Z(i, k) = scale * Z(i, k);
    D(i) = h;
  }
  D(1) = 0.0F;
  E(1) = 0.0F;

  // Accumulate the reflections; D(i) still holds row i's h, zero when it made none.
  for (i32 i = 1; i <= N; ++i) {
    const i32 l = i - 1;
    if (D(i) != 0.0F) {
      for (i32 j = 1; j <= l; ++j) {
        double acc = 0.0;
        for (i32 k = 1; k <= l; ++k) acc += static_cast<double>(Z(i, k)) * Z(k, j);
        const float g = st(acc);
        for (i32 k = 1; k <= l; ++k) Z(k, j) = st(Z(k, j) - static_cast<double>(g) * Z(k, i));
      }
    }
    D(i) = Z(i, i);
    Z(i, i) = 1.0F;
    for (i32 j = 1; j <= l; ++j) {
      Z(i, j) = 0.0F;
      Z(j, i) = 0.0F;
    }
  }
}

Decomposition TRIQL(i32 NM, i32 N, Vec<float> D, Vec<float> E, Mat<float> Zin) {
  assert(N >= 1 && NM >= N && D.size() >= N && E.size() >= N);
  if (N == 1) return {};
  const Mat<float> Z = Zin.reshape(NM, N, N);

  for (i32 i = 2; i <= N; ++i) E(i - 1) = E(i);
  E(N) = 0.0F;

  i32 most = 0;
  for (i32 l = 1; l <= N; ++l) {
    i32 iter = 0;
    for (;;) {
      // Look for a negligible subdiagonal element to split at.
      i32 m = l;
      for (; m <= N - 1; ++m) {
        const double dd = std::fabs(static_cast<double>(D(m))) + std::fabs(static_cast<double>(D(m + 1)));
        if (std::fabs(static_cast<double>(E(m))) <= TOLQL * dd) break;
      }
      if (m == l) break;
      if (iter == MAXIT) return {Convergence::no_convergence, MAXIT, l};
      ++iter;

      // Implicit shift from the leading 2 x 2 of the block.
      float g = st((static_cast<double>(D(l + 1)) - D(l)) / (2.0 * E(l)));
      float r = st(std::sqrt(static_cast<double>(g) * g + 1.0));
      g = st(static_cast<double>(D(m)) - D(l) + E(l) / (static_cast<double>(g) + sign_of(r, g)));
      float s = 1.0F;
      float c = 1.0F;
      float p = 0.0F;
      for (i32 i = m - 1; i >= l; --i) {
        const float f = s * E(i);
        const float b = c * E(i);
        if (f == 0.0F && g == 0.0F) {
          // Nothing to rotate: 0/0 would follow. The identity rotation is taken.
          c = 1.0F;
          s = 0.0F;
          r = 0.0F;
          E(i + 1) = 0.0F;
        } else if (std::fabs(f) >= std::fabs(g)) {
          c = g / f;
          r = st(std::sqrt(static_cast<double>(c) * c + 1.0));
          E(i + 1) = st(static_cast<double>(f) * r);
          s = st(1.0 / r);
          c = c * s;
        } else {
          s = f / g;
          r = st(std::sqrt(static_cast<double>(s) * s + 1.0));
          E(i + 1) = st(static_cast<double>(g) * r);
          c = st(1.0 / r);
          s = s * c;
        }
        g = D(i + 1) - p;
        r = st((static_cast<double>(D(i)) - g) * s + 2.0 * c * b);
        p = s * r;
        D(i + 1) = g + p;
        g = st(static_cast<double>(c) * r - b);
        float* zi = &Z(1, i);
        float* zi1 = &Z(1, i + 1);
        for (i32 k = 0; k < N; ++k) {
          const float t = zi1[k];
          zi1[k] = st(static_cast<double>(s) * zi[k] + static_cast<double>(c) * t);
          zi[k] = st(static_cast<double>(c) * zi[k] - static_cast<double>(s) * t);
        }
      }
      D(l) = D(l) - p;
      E(l) = g;
      E(m) = 0.0F;
    }
    if (iter > most) most = iter;
  }

  // Selection sort into descending order; only a strictly larger value moves,
  // so equal eigenvalues keep their order.
  for (i32 i = 1; i <= N - 1; ++i) {
    i32 k = i;
    float p = D(i);
    for (i32 j = i + 1; j <= N; ++j) {
      if (D(j) > p) {
        k = j;
        p = D(j);
      }
    }
    if (k != i) {
      D(k) = D(i);
      D(i) = p;
      for (i32 j = 1; j <= N; ++j) {
        const float t = Z(j, i);
        Z(j, i) = Z(j, k);
        Z(j, k) = t;
      }
    }
  }
  return {Convergence::ok, most, 0};
}

}  // namespace korvand
