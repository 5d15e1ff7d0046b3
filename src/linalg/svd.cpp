// Singular value decomposition by Householder bidiagonalization and implicitly
// shifted QR steps, and the transposed pseudo-inverse built from it.
//
// One sequence of steps serves two storage precisions. SVDEC stores every
// assigned quantity in single precision while each expression is evaluated in
// double (the product of two floats is exact there, inner products are
// accumulated in double, and the QR shift cannot underflow or overflow in its
// intermediate products); its results agree with an all-single evaluation to
// single-precision accuracy. PSINV decomposes a design whose columns are of
// about one size that way, in place, and any other design, after scaling its
// columns, in a double copy.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "linalg/linalg.hpp"

namespace korvand {

namespace {

constexpr float EPSM = 5.9604645E-8F;  // 2**-24, relative precision of a stored real
constexpr float TOLSS = 1.0E-38F;      // Householder sums of squares below this make no reflection
constexpr i32 MAXPAS = 50;             // splitting passes allowed for one singular value

// sqrt(a*a + b*b) without overflow. Neither branch holds when a or b is NaN;
// the NaN is then passed on instead of being reported as a zero length.
template <class T>
T hypot_ab(T a, T b) {
  const double aa = std::fabs(static_cast<double>(a));
  const double ab = std::fabs(static_cast<double>(b));
  if (ab <= aa && a != T(0)) {
    const double q = static_cast<double>(b) / a;
    return static_cast<T>(aa * std::sqrt(1.0 + q * q));
  }
  if (ab > aa) {
    const double q = static_cast<double>(a) / b;
    return static_cast<T>(ab * std::sqrt(1.0 + q * q));
  }
  if (a == T(0) && b == T(0)) return T(0);
  return a + b;
}

// Rotates columns p and q of a matrix (rows 1..n) by (c, s):
// col p <- col p*c + col q*s, col q <- -col p*s + col q*c.
template <class T>
void rotate_cols(Mat<T> X, i32 n, i32 p, i32 q, T c, T s) {
  T* xp = &X(1, p);
  T* xq = &X(1, q);
  for (i32 j = 0; j < n; ++j) {
    const T y = xp[j];
    const T z = xq[j];
    xp[j] = static_cast<T>(static_cast<double>(y) * c + static_cast<double>(z) * s);
    xq[j] = static_cast<T>(-static_cast<double>(y) * s + static_cast<double>(z) * c);
  }
}

template <class T>
void swap_cols(Mat<T> X, i32 n, i32 p, i32 q) {
  for (i32 j = 1; j <= n; ++j) {
    const T t = X(j, p);
    X(j, p) = X(j, q);
    X(j, q) = t;
  }
}

// The decomposition proper, for M x N A (leading dimension M) and N x N V
// (leading dimension N), M >= N >= 1. The splitting
// tolerance is the unit roundoff of T times the largest bidiagonal row norm:
// 2**-24 for single precision, as published, and 2**-53 for double, so that a
// double decomposition is carried to double accuracy.
template <class T>
Decomposition svdec_core(i32 M, i32 N, Vec<T> W, Mat<T> A, Mat<T> V, Vec<T> E) {
  constexpr T UNIT = std::numeric_limits<T>::epsilon() / 2;
  T g = 0;
  T x = 0;
  T f = 0;
  T h = 0;
  T s = 0;
  i32 l = 1;

  // Householder reduction to bidiagonal form: W the diagonal, E the superdiagonal.
  for (i32 i = 1; i <= N; ++i) {
    E(i) = g;
    l = i + 1;
    double acc = 0.0;
    for (i32 j = i; j <= M; ++j) acc += static_cast<double>(A(j, i)) * A(j, i);
    s = static_cast<T>(acc);
    if (s < TOLSS) {
      g = 0;
    } else {
      f = A(i, i);
      g = f >= T(0) ? -static_cast<T>(std::sqrt(static_cast<double>(s))) : static_cast<T>(std::sqrt(static_cast<double>(s)));
      h = static_cast<T>(static_cast<double>(f) * g - s);
      A(i, i) = f - g;
      for (i32 j = l; j <= N; ++j) {
        acc = 0.0;
        for (i32 k = i; k <= M; ++k) acc += static_cast<double>(A(k, i)) * A(k, j);
        s = static_cast<T>(acc);
        f = s / h;
        for (i32 k = i; k <= M; ++k) A(k, j) = static_cast<T>(A(k, j) + static_cast<double>(f) * A(k, i));
      }
    }
    W(i) = g;

    acc = 0.0;
    for (i32 j = l; j <= N; ++j) acc += static_cast<double>(A(i, j)) * A(i, j);
    s = static_cast<T>(acc);
    if (s < TOLSS) {
      g = 0;
    } else {
      f = A(i, l);
      g = f >= T(0) ? -static_cast<T>(std::sqrt(static_cast<double>(s))) : static_cast<T>(std::sqrt(static_cast<double>(s)));
      h = static_cast<T>(static_cast<double>(f) * g - s);
      A(i, l) = f - g;
      for (i32 j = l; j <= N; ++j) E(j) = A(i, j) / h;
      for (i32 j = l; j <= M; ++j) {
        acc = 0.0;
        for (i32 k = l; k <= N; ++k) acc += static_cast<double>(A(j, k)) * A(i, k);
        s = static_cast<T>(acc);
        for (i32 k = l; k <= N; ++k) A(j, k) = static_cast<T>(A(j, k) + static_cast<double>(s) * E(k));
      }
    }
    const T rown = std::fabs(W(i)) + std::fabs(E(i));
    if (rown > x) x = rown;
  }

  // Right-hand transformations into V; g and l carry over from the reduction.
  for (i32 i = N; i >= 1; --i) {
    if (g != T(0)) {
      h = A(i, i + 1) * g;
      for (i32 j = l; j <= N; ++j) V(j, i) = A(i, j) / h;
      for (i32 j = l; j <= N; ++j) {
        double acc = 0.0;
        for (i32 k = l; k <= N; ++k) acc += static_cast<double>(A(i, k)) * V(k, j);
        s = static_cast<T>(acc);
        for (i32 k = l; k <= N; ++k) V(k, j) = static_cast<T>(V(k, j) + static_cast<double>(s) * V(k, i));
      }
    }
    for (i32 j = l; j <= N; ++j) {
      V(i, j) = 0;
      V(j, i) = 0;
    }
    V(i, i) = 1;
    g = E(i);
    l = i;
  }

  // Left-hand transformations into A, which becomes U.
  for (i32 i = N; i >= 1; --i) {
    l = i + 1;
    g = W(i);
    for (i32 j = l; j <= N; ++j) A(i, j) = 0;
    if (g != T(0)) {
      h = A(i, i) * g;
      for (i32 j = l; j <= N; ++j) {
        double acc = 0.0;
        for (i32 k = l; k <= M; ++k) acc += static_cast<double>(A(k, i)) * A(k, j);
        s = static_cast<T>(acc);
        f = s / h;
        for (i32 k = i; k <= M; ++k) A(k, j) = static_cast<T>(A(k, j) + static_cast<double>(f) * A(k, i));
      }
      for (i32 j = i; j <= M; ++j) A(j, i) = A(j, i) / g;
    } else {
      for (i32 j = i; j <= M; ++j) A(j, i) = 0;
    }
    A(i, i) = A(i, i) + T(1);
  }

  // Diagonalization of the bidiagonal form; splitting tolerance relative to the
  // largest row norm of the bidiagonal.
  const T eps = UNIT * x;
  i32 most = 0;
  for (i32 k = N; k >= 1; --k) {
    i32 passes = 0;
    for (;;) {
      ++passes;
      if (passes > MAXPAS) return {Convergence::no_convergence, MAXPAS, k};
      // Split: find the top l of the unreduced block ending at k. E(1) is zero,
      // so the scan ends at l = 1 at the latest.
      bool cancel = false;
      for (l = k; l >= 1; --l) {
        if (std::fabs(E(l)) <= eps || l == 1) break;
        if (std::fabs(W(l - 1)) <= eps) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        // W(l-1) is negligible: chase E(l) out of the block with rotations from the left.
        T c = 0;
        T sn = 1;
        for (i32 i = l; i <= k; ++i) {
          f = sn * E(i);
          E(i) = c * E(i);
          if (std::fabs(f) <= eps) break;
          g = W(i);
          h = hypot_ab(f, g);
          W(i) = h;
          c = g / h;
          sn = -f / h;
          rotate_cols(A, M, l - 1, i, c, sn);
        }
      }
      T z = W(k);
      if (l == k) {
        // Converged; a negative value is made positive through its column of V.
        if (z < T(0)) {
          W(k) = -z;
          for (i32 j = 1; j <= N; ++j) V(j, k) = -V(j, k);
        }
        break;
      }
      // Shift from the bottom 2 x 2 minor.
      x = W(l);
      T y = W(k - 1);
      g = E(k - 1);
      h = E(k);
      f = static_cast<T>(((static_cast<double>(y) - z) * (static_cast<double>(y) + z) +
                          (static_cast<double>(g) - h) * (static_cast<double>(g) + h)) /
                         (2.0 * h * y));
      g = static_cast<T>(std::sqrt(static_cast<double>(f) * f + 1.0));
      const T t = f < T(0) ? f - g : f + g;
      f = static_cast<T>(((static_cast<double>(x) - z) * (static_cast<double>(x) + z) +
                          static_cast<double>(h) * (static_cast<double>(y) / t - h)) /
                         x);
      // QR step with Givens rotations, chasing the bulge down the block.
      T c = 1;
      T sn = 1;
      for (i32 i = l + 1; i <= k; ++i) {
        g = E(i);
        y = W(i);
        h = sn * g;
        g = c * g;
        z = hypot_ab(f, h);
        E(i - 1) = z;
        // f and h both zero would give 0/0; the rotation is then left as it was,
        // as for the second rotation below.
        if (z != T(0)) {
          c = f / z;
          sn = h / z;
        }
        f = static_cast<T>(static_cast<double>(x) * c + static_cast<double>(g) * sn);
        g = static_cast<T>(-static_cast<double>(x) * sn + static_cast<double>(g) * c);
        h = y * sn;
        y = y * c;
        rotate_cols(V, N, i - 1, i, c, sn);
        z = hypot_ab(f, h);
        W(i - 1) = z;
        if (z != T(0)) {
          c = f / z;
          sn = h / z;
        }
        f = static_cast<T>(static_cast<double>(c) * g + static_cast<double>(sn) * y);
        x = static_cast<T>(-static_cast<double>(sn) * g + static_cast<double>(c) * y);
        rotate_cols(A, M, i - 1, i, c, sn);
      }
      E(l) = 0;
      E(k) = f;
      W(k) = x;
    }
    // Every pass but the last made a QR step.
    if (passes - 1 > most) most = passes - 1;
  }

  // Descending order by exchanges; equal values are never exchanged.
  for (i32 i = 1; i <= N - 1; ++i) {
    for (i32 j = i + 1; j <= N; ++j) {
      if (W(j) > W(i)) {
        const T t = W(i);
        W(i) = W(j);
        W(j) = t;
        swap_cols(V, N, i, j);
        swap_cols(A, M, i, j);
      }
    }
  }
  return {Convergence::ok, most, 0};
}

}  // namespace

Decomposition SVDEC(i32 M, i32 N, Vec<float> W, Mat<float> Ain, Mat<float> Vin, Vec<float> E) {
  // A shape the method cannot take (no columns, fewer rows than columns) is
  // reported as a failure and leaves every array untouched.
  if (N < 1 || M < N) return {Convergence::no_convergence, 0, 0};
  // A is M x N with leading dimension M, V is N x N with leading dimension N.
  assert(W.size() >= N && E.size() >= N);
  return svdec_core<float>(M, N, W, Ain.reshape(M, M, N), Vin.reshape(N, N, N), E);
}

namespace {

// A design is balanced when its column norms lie within this factor of one
// another and the largest within [NORM_MIN, NORM_MAX]. The designs of a
// configuration in a unit of order 1 are balanced and keep the single-precision
// decomposition, digit for digit. Measured on designs of irregular
// configurations against least squares in double: unscaled, the error of a fit
// grows with the spread of the column norms, 4e-7 at a configuration's scale 1,
// 1.4e-6 at 4 (the last balanced one, norms about 1/60 apart), 1e-5 at 8, 8e-5
// at 32; scaled and in double it is 1e-7 at every scale.
constexpr double BALANCE = 1.0 / 64.0;
constexpr double NORM_MIN = 0x1p-50;
constexpr double NORM_MAX = 0x1p50;

// Pseudo-reciprocals of singular values (in place): a value counts as zero at
// or below max(M, N) * 2**-24 times the largest one. Returns whether any was
// dropped. A decomposition that did not converge is not sorted, so the largest
// value is looked for.
template <class T>
bool pseudo_reciprocals(Vec<T> W, i32 M, i32 N) {
  T wmax = 0;
  for (i32 k = 1; k <= N; ++k) wmax = std::max(wmax, W(k));
  const T cut = static_cast<T>(std::max(M, N) * static_cast<double>(EPSM) * wmax);
  bool dropped = false;
  for (i32 k = 1; k <= N; ++k) {
    if (W(k) > cut) {
      W(k) = T(1) / W(k);
    } else {
      W(k) = 0;
      dropped = true;
    }
  }
  return dropped;
}

// Turns the least-squares inverse GD (transposed, in the units of the design A,
// found as the minimum-norm solution of the scaled design) into the one of
// minimum norm in the units of A: its rows are projected off the null space,
// which is spanned by the dropped right singular vectors VD of the scaled
// design mapped back through the scales 2**-XP.
//
// Those vectors are known only up to the rounding of the design, and mapped
// back, a rounding error on a column of a large scale would swamp a dependence
// among columns of small scales. So the basis is first put in echelon form,
// rows taken in order of decreasing scale: each dependence then keeps to the
// columns it involves, up to components of the size of that rounding, which
// are taken as zero (at or below max(M, N) * 2**-24 of the largest). Points on
// a line or on a plane (whose squares and products are dependent too) and exact
// dependences then come out exactly. The projection must leave the fitted
// values as they are; should it move them by more than that rounding (a
// dependence only nearly exact, mixing columns of very different sizes), GD is
// kept: it is a least-squares solution all the same, of minimum norm in the
// scaled columns.
void minimum_norm(Mat<const float> A, Mat<double> GD, Mat<const double> VD, Vec<const double> WD, Mat<double> Z,
                  const std::vector<int>& XP, i32 M, i32 N) {
  const double tiny = std::max(M, N) * static_cast<double>(EPSM);
  i32 nz = 0;
  for (i32 k = 1; k <= N; ++k) {
    if (WD(k) != 0.0) continue;
    ++nz;
    for (i32 j = 1; j <= N; ++j) Z(j, nz) = VD(j, k);
  }
  if (nz == 0) return;

  // Echelon form: rows by decreasing scale (increasing XP), pivots by size.
  std::vector<i32> rows(static_cast<std::size_t>(N));
  for (i32 j = 0; j < N; ++j) rows[j] = j + 1;
  std::sort(rows.begin(), rows.end(),
            [&](i32 a, i32 b) { return XP[a - 1] != XP[b - 1] ? XP[a - 1] < XP[b - 1] : a < b; });
  std::vector<char> pivoted(static_cast<std::size_t>(nz) + 1, 0);
  for (i32 r : rows) {
    i32 c = 0;
    double best = 0.0;
    for (i32 q = 1; q <= nz; ++q)
      if (!pivoted[q] && std::fabs(Z(r, q)) > best) best = std::fabs(Z(r, q)), c = q;
    if (c == 0 || best <= tiny) continue;
    pivoted[c] = 1;
    for (i32 q = 1; q <= nz; ++q) {
      if (pivoted[q]) continue;
      const double f = Z(r, q) / Z(r, c);
      for (i32 j = 1; j <= N; ++j) Z(j, q) -= f * Z(j, c);
      Z(r, q) = 0.0;
    }
  }

  // Rounding-size components dropped, back through the scales, orthonormal
  // by Gram-Schmidt (twice: the scales can make the directions nearly parallel).
  i32 kept = 0;
  for (i32 q = 1; q <= nz; ++q) {
    double big = 0.0;
    for (i32 j = 1; j <= N; ++j) big = std::max(big, std::fabs(Z(j, q)));
    ++kept;
    for (i32 j = 1; j <= N; ++j) {
      const double v = std::fabs(Z(j, q)) <= tiny * big ? 0.0 : Z(j, q);
      Z(j, kept) = std::ldexp(v, -XP[j - 1]);
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (i32 p = 1; p < kept; ++p) {
        double d = 0.0;
        for (i32 j = 1; j <= N; ++j) d += Z(j, p) * Z(j, kept);
        for (i32 j = 1; j <= N; ++j) Z(j, kept) -= d * Z(j, p);
      }
      double nrm = 0.0;
      for (i32 j = 1; j <= N; ++j) nrm += Z(j, kept) * Z(j, kept);
      nrm = std::sqrt(nrm);
      // A direction that vanished (or the NaN of a failed decomposition) adds nothing.
      if (!(nrm > 0.0 && nrm <= std::numeric_limits<double>::max())) {
        --kept;
        break;
      }
      for (i32 j = 1; j <= N; ++j) Z(j, kept) /= nrm;
    }
  }
  nz = kept;
  if (nz == 0) return;

  // The change of the fitted values, A * (projection) * GD^T, is at most the sum
  // over the directions z of max |A z| * max |GD z|; the fitted values of a
  // row are those of the projection matrix, whose entries are at most 1.
  double change = 0.0;
  for (i32 q = 1; q <= nz; ++q) {
    double az = 0.0;
    double gz = 0.0;
    for (i32 i = 1; i <= M; ++i) {
      double a = 0.0;
      double g = 0.0;
      for (i32 j = 1; j <= N; ++j) {
        a += static_cast<double>(A(i, j)) * Z(j, q);
        g += GD(i, j) * Z(j, q);
      }
      az = std::max(az, std::fabs(a));
      gz = std::max(gz, std::fabs(g));
    }
    change += az * gz;
  }
  if (!(change <= tiny)) return;

  for (i32 i = 1; i <= M; ++i) {
    for (i32 q = 1; q <= nz; ++q) {
      double d = 0.0;
      for (i32 j = 1; j <= N; ++j) d += GD(i, j) * Z(j, q);
      for (i32 j = 1; j <= N; ++j) GD(i, j) -= d * Z(j, q);
    }
  }
}

}  // namespace

// The transposed pseudo-inverse of a design.
//
// A balanced design is decomposed in place, in single precision, and G is
// U * diag(W+) * V^T.
//
// The columns of an unbalanced one (a configuration in a large or a small unit:
// a constant, coordinates, squares and products then differ in size by many
// orders of magnitude) are first brought to about one length by powers of two,
// which is exact, so that G does not depend on the unit of the configuration;
// the scaled design is decomposed in double, and the scales are undone in G.
// When singular values were dropped (points on a line, repeated points), that
// G is a least-squares solution but the minimum-norm one of the scaled columns;
// minimum_norm makes it the minimum-norm one of the design itself.
//
// Either way a singular value counts as zero at or below max(M, N) * 2**-24
// times the largest one: the design is stored in single precision, so columns
// that are dependent up to its rounding show singular values of about that
// size, in any unit.
Decomposition PSINV(Mat<float> A, Mat<float> V, Vec<float> W, i32 N, i32 M, Vec<float> E) {
  if (N < 1 || M < N) return {Convergence::no_convergence, 0, 0};
  assert(W.size() >= N && E.size() >= N);
  const Mat<float> G = A.reshape(M, M, N);
  const Mat<float> VF = V.reshape(N, N, N);

  // Column norms; zero and non-finite ones take no part in the balance.
  std::vector<int> XP(static_cast<std::size_t>(N), 0);  // column j is scaled by 2**-XP(j)
  double cmax = 0.0;
  double cmin = std::numeric_limits<double>::infinity();
  for (i32 j = 1; j <= N; ++j) {
    double ss = 0.0;
    for (i32 i = 1; i <= M; ++i) ss += static_cast<double>(G(i, j)) * G(i, j);
    const double c = std::sqrt(ss);
    if (!(c > 0.0 && c <= std::numeric_limits<double>::max())) continue;
    std::frexp(c, &XP[j - 1]);
    cmax = std::max(cmax, c);
    cmin = std::min(cmin, c);
  }
  const bool balanced = cmax == 0.0 || (cmin >= BALANCE * cmax && cmax >= NORM_MIN && cmax <= NORM_MAX);

  if (balanced) {
    const Decomposition status = SVDEC(M, N, W, G, VF, E);
    pseudo_reciprocals(W, M, N);
    // Row i of G depends only on row i of U, so each row is overwritten as soon
    // as its N values are in the buffer. The sums are accumulated in double.
    for (i32 i = 1; i <= M; ++i) {
      for (i32 j = 1; j <= N; ++j) {
        double acc = 0.0;
        for (i32 k = 1; k <= N; ++k) acc += static_cast<double>(VF(j, k)) * G(i, k) * W(k);
        E(j) = static_cast<float>(acc);
      }
      for (i32 j = 1; j <= N; ++j) G(i, j) = E(j);
    }
    return status;
  }

  // The scaled design in double: B (M x N), VD (N x N), WD, ED, and the
  // null-space directions Z (N x N at most).
  const std::size_t mn = static_cast<std::size_t>(M) * N;
  const std::size_t nn = static_cast<std::size_t>(N) * N;
  std::vector<double> work(mn + 2 * nn + 2 * static_cast<std::size_t>(N));
  const Mat<double> B(work.data(), M, M, N);
  const Mat<double> VD(work.data() + mn, N, N, N);
  const Mat<double> Z(work.data() + mn + nn, N, N, N);
  const Vec<double> WD(work.data() + mn + 2 * nn, N);
  const Vec<double> ED(work.data() + mn + 2 * nn + N, N);
  for (i32 j = 1; j <= N; ++j)
    for (i32 i = 1; i <= M; ++i) B(i, j) = std::ldexp(static_cast<double>(G(i, j)), -XP[j - 1]);

  const Decomposition status = svdec_core<double>(M, N, WD, B, VD, ED);
  const bool dropped = pseudo_reciprocals(WD, M, N);

  // G = U * diag(W+) * V^T * diag(2**-XP), row by row in place of U.
  for (i32 i = 1; i <= M; ++i) {
    for (i32 j = 1; j <= N; ++j) {
      double acc = 0.0;
      for (i32 k = 1; k <= N; ++k) acc += VD(j, k) * B(i, k) * WD(k);
      ED(j) = std::ldexp(acc, -XP[j - 1]);
    }
    for (i32 j = 1; j <= N; ++j) B(i, j) = ED(j);
  }
  if (dropped) minimum_norm(G, B, VD, WD, Z, XP, M, N);

  for (i32 j = 1; j <= N; ++j)
    for (i32 i = 1; i <= M; ++i) G(i, j) = static_cast<float>(B(i, j));
  for (i32 k = 1; k <= N; ++k) W(k) = static_cast<float>(WD(k));
  for (i32 j = 1; j <= N; ++j)
    for (i32 i = 1; i <= N; ++i) VF(i, j) = static_cast<float>(VD(i, j));
  return status;
}

}  // namespace korvand
