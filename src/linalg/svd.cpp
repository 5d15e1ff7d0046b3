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
#include <numeric>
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

// ---- The phases of the decomposition ----
//
// Every phase keeps the published sequence of operations (the signs of the
// singular vectors and the order of equal values depend on it); only the
// scalars each one needs are its own.

// The Householder reflection that maps x = (x(1), .., x(n)), stored `inc`
// elements apart, onto (g, 0, .., 0) with g = -sign(x(1)) |x|. x(1) becomes
// x(1) - g, which makes x the reflection's vector u, and h = x(1) g - |x|^2 =
// -|u|^2 / 2: the reflection adds (u'y / h) u to a vector y. Returns g; 0 when
// |x|^2 is below TOLSS, and then no reflection is made (x and h unchanged).
template <class T>
T householder(T* x, i32 n, std::ptrdiff_t inc, T& h) {
  double acc = 0.0;
  for (i32 k = 0; k < n; ++k) acc += static_cast<double>(x[k * inc]) * x[k * inc];
  const T s = static_cast<T>(acc);
  if (s < TOLSS) return T(0);
  const T f = x[0];
  const T root = static_cast<T>(std::sqrt(static_cast<double>(s)));
  const T g = f >= T(0) ? -root : root;
  h = static_cast<T>(static_cast<double>(f) * g - s);
  x[0] = f - g;
  return g;
}

// Applies the reflection whose vector is column i of A (rows i..M) to columns
// i+1..N of A. The inner products start at row `first`: i, or i + 1 when row i
// of those columns is known to be zero.
template <class T>
void reflect_columns(Mat<T> A, i32 M, i32 N, i32 i, i32 first, T h) {
  for (i32 j = i + 1; j <= N; ++j) {
    double acc = 0.0;
    for (i32 k = first; k <= M; ++k) acc += static_cast<double>(A(k, i)) * A(k, j);
    const T s = static_cast<T>(acc);
    const T f = s / h;
    for (i32 k = i; k <= M; ++k) A(k, j) = static_cast<T>(A(k, j) + static_cast<double>(f) * A(k, i));
  }
}

// 1. Householder reduction to bidiagonal form: reflections from the left clear
// column i below the diagonal (W(i) the diagonal element they leave), and from
// the right row i beyond the superdiagonal (E(i+1) that element; E(1) = 0).
// The vectors stay in A: column i from row i, row i from column i+1. Returns
// the largest row norm |W(i)| + |E(i)| of the bidiagonal form.
template <class T>
T bidiagonalize(i32 M, i32 N, Vec<T> W, Mat<T> A, Vec<T> E) {
  T g = 0;  // the superdiagonal element that the last row's reflection left
  T x = 0;
  for (i32 i = 1; i <= N; ++i) {
    const i32 l = i + 1;
    E(i) = g;
    T h = 0;
    g = householder(&A(i, i), M - i + 1, 1, h);
    if (g != T(0)) reflect_columns(A, M, N, i, i, h);
    W(i) = g;

    // The last row has nothing beyond its diagonal.
    g = i < N ? householder(&A(i, l), N - i, A.ld(), h) : T(0);
    if (g != T(0)) {
      // The vector over h in E(l..N), applied to rows l..M.
      for (i32 j = l; j <= N; ++j) E(j) = A(i, j) / h;
      for (i32 j = l; j <= M; ++j) {
        double acc = 0.0;
        for (i32 k = l; k <= N; ++k) acc += static_cast<double>(A(j, k)) * A(i, k);
        const T s = static_cast<T>(acc);
        for (i32 k = l; k <= N; ++k) A(j, k) = static_cast<T>(A(j, k) + static_cast<double>(s) * E(k));
      }
    }
    const T rown = std::fabs(W(i)) + std::fabs(E(i));
    if (rown > x) x = rown;
  }
  return x;
}

// 2. V = the product of the reflections from the right, built from the last
// one back; row i's reflection left E(i+1) (none for the last row).
template <class T>
void accumulate_right(i32 N, Mat<const T> A, Mat<T> V, Vec<const T> E) {
  for (i32 i = N; i >= 1; --i) {
    const i32 l = i + 1;
    const T g = i < N ? E(l) : T(0);
    if (g != T(0)) {
      const T h = A(i, l) * g;
      for (i32 j = l; j <= N; ++j) V(j, i) = A(i, j) / h;
      for (i32 j = l; j <= N; ++j) {
        double acc = 0.0;
        for (i32 k = l; k <= N; ++k) acc += static_cast<double>(A(i, k)) * V(k, j);
        const T s = static_cast<T>(acc);
        for (i32 k = l; k <= N; ++k) V(k, j) = static_cast<T>(V(k, j) + static_cast<double>(s) * V(k, i));
      }
    }
    for (i32 j = l; j <= N; ++j) {
      V(i, j) = 0;
      V(j, i) = 0;
    }
    V(i, i) = 1;
  }
}

// 3. U = the product of the reflections from the left, built in place of
// their vectors from the last one back.
template <class T>
void accumulate_left(i32 M, i32 N, Vec<const T> W, Mat<T> A) {
  for (i32 i = N; i >= 1; --i) {
    const i32 l = i + 1;
    const T g = W(i);
    for (i32 j = l; j <= N; ++j) A(i, j) = 0;
    if (g != T(0)) {
      reflect_columns(A, M, N, i, l, A(i, i) * g);
      for (i32 j = i; j <= M; ++j) A(j, i) = A(j, i) / g;
    } else {
      for (i32 j = i; j <= M; ++j) A(j, i) = 0;
    }
    A(i, i) = A(i, i) + T(1);
  }
}

// 4. The top l of the unreduced block that ends at k: E(l) is negligible (E(1)
// is zero, so the scan ends at l = 1 at the latest), or W(l-1) is, and then
// E(l) must be cancelled.
struct Split {
  i32 l;
  bool cancel;
};
template <class T>
Split split(Vec<const T> W, Vec<const T> E, i32 k, T eps) {
  for (i32 l = k;; --l) {
    if (std::fabs(E(l)) <= eps || l == 1) return {l, false};
    if (std::fabs(W(l - 1)) <= eps) return {l, true};
  }
}

// W(l-1) is negligible: E(l) is chased out of the block by rotations from the
// left, which U takes on.
template <class T>
void cancel(i32 M, Vec<T> W, Mat<T> A, Vec<T> E, i32 l, i32 k, T eps) {
  T c = 0;
  T sn = 1;
  for (i32 i = l; i <= k; ++i) {
    const T f = sn * E(i);
    E(i) = c * E(i);
    if (std::fabs(f) <= eps) break;
    const T g = W(i);
    const T h = hypot_ab(f, g);
    W(i) = h;
    c = g / h;
    sn = -f / h;
    rotate_cols(A, M, l - 1, i, c, sn);
  }
}

// The shift of a QR step on the block l..k, from its bottom 2 x 2 minor: the
// first component f of the shifted first column.
template <class T>
T shift(Vec<const T> W, Vec<const T> E, i32 l, i32 k) {
  const T x = W(l);
  const T y = W(k - 1);
  const T z = W(k);
  const T g = E(k - 1);
  const T h = E(k);
  const T f = static_cast<T>(((static_cast<double>(y) - z) * (static_cast<double>(y) + z) +
                              (static_cast<double>(g) - h) * (static_cast<double>(g) + h)) /
                             (2.0 * h * y));
  const T r = static_cast<T>(std::sqrt(static_cast<double>(f) * f + 1.0));
  const T t = f < T(0) ? f - r : f + r;
  return static_cast<T>(((static_cast<double>(x) - z) * (static_cast<double>(x) + z) +
                         static_cast<double>(h) * (static_cast<double>(y) / t - h)) /
                        x);
}

// One implicitly shifted QR step on the block l..k: Givens rotations chase the
// bulge down the block, V takes on the ones from the right, U those from the
// left.
template <class T>
void qr_step(i32 M, i32 N, Vec<T> W, Mat<T> A, Mat<T> V, Vec<T> E, i32 l, i32 k, T f) {
  T x = W(l);
  T c = 1;
  T sn = 1;
  for (i32 i = l + 1; i <= k; ++i) {
    T g = E(i);
    T y = W(i);
    T h = sn * g;
    g = c * g;
    T z = hypot_ab(f, h);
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

// 5. Diagonalization of the bidiagonal form, the singular values from the last
// up: passes of the splitting test, each followed by a QR step until the value
// is split off. A converged value is made non-negative through its column of V.
template <class T>
Decomposition diagonalize(i32 M, i32 N, Vec<T> W, Mat<T> A, Mat<T> V, Vec<T> E, T eps) {
  i32 most = 0;
  for (i32 k = N; k >= 1; --k) {
    i32 passes = 0;
    for (;;) {
      ++passes;
      if (passes > MAXPAS) return {Convergence::no_convergence, MAXPAS, k};
      const Split s = split<T>(W, E, k, eps);
      if (s.cancel) cancel(M, W, A, E, s.l, k, eps);
      if (s.l == k) {
        const T z = W(k);
        if (z < T(0)) {
          W(k) = -z;
          for (i32 j = 1; j <= N; ++j) V(j, k) = -V(j, k);
        }
        break;
      }
      qr_step(M, N, W, A, V, E, s.l, k, shift<T>(W, E, s.l, k));
    }
    // Every pass but the last made a QR step.
    if (passes - 1 > most) most = passes - 1;
  }
  return {Convergence::ok, most, 0};
}

// 6. Descending order by exchanges; equal values are never exchanged.
template <class T>
void sort_descending(i32 M, i32 N, Vec<T> W, Mat<T> A, Mat<T> V) {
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
}

// The decomposition proper, for M x N A (leading dimension M) and N x N V
// (leading dimension N), M >= N >= 1. The splitting tolerance is the unit
// roundoff of T times the largest bidiagonal row norm: 2**-24 for single
// precision, as published, and 2**-53 for double, so that a double
// decomposition is carried to double accuracy. A decomposition that did not
// converge is left unsorted.
template <class T>
Decomposition svdec_core(i32 M, i32 N, Vec<T> W, Mat<T> A, Mat<T> V, Vec<T> E) {
  constexpr T UNIT = std::numeric_limits<T>::epsilon() / 2;
  const T x = bidiagonalize(M, N, W, A, E);
  accumulate_right<T>(N, A, V, E);
  accumulate_left<T>(M, N, W, A);
  const Decomposition d = diagonalize(M, N, W, A, V, E, UNIT * x);
  if (d.ok()) sort_descending(M, N, W, A, V);
  return d;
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
                  Vec<const i32> XP, i32 M, i32 N) {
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
  std::iota(rows.begin(), rows.end(), 1);
  std::sort(rows.begin(), rows.end(), [&](i32 a, i32 b) { return XP(a) != XP(b) ? XP(a) < XP(b) : a < b; });
  std::vector<char> pivot_flags(static_cast<std::size_t>(nz), 0);
  const Vec<char> pivoted(pivot_flags.data(), nz);
  for (i32 r : rows) {
    i32 c = 0;
    double best = 0.0;
    for (i32 q = 1; q <= nz; ++q)
      if (!pivoted(q) && std::fabs(Z(r, q)) > best) best = std::fabs(Z(r, q)), c = q;
    if (c == 0 || best <= tiny) continue;
    pivoted(c) = 1;
    for (i32 q = 1; q <= nz; ++q) {
      if (pivoted(q)) continue;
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
      Z(j, kept) = std::ldexp(v, -XP(j));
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
  std::vector<i32> exponents(static_cast<std::size_t>(N), 0);
  const Vec<i32> XP(exponents.data(), N);  // column j is scaled by 2**-XP(j)
  double cmax = 0.0;
  double cmin = std::numeric_limits<double>::infinity();
  for (i32 j = 1; j <= N; ++j) {
    double ss = 0.0;
    for (i32 i = 1; i <= M; ++i) ss += static_cast<double>(G(i, j)) * G(i, j);
    const double c = std::sqrt(ss);
    if (!(c > 0.0 && c <= std::numeric_limits<double>::max())) continue;
    std::frexp(c, &XP(j));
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
  const auto m = static_cast<std::size_t>(M), n = static_cast<std::size_t>(N);
  const std::size_t mn = m * n;
  const std::size_t nn = n * n;
  std::vector<double> work(mn + 2 * nn + 2 * n);
  const Mat<double> B(work.data(), M, M, N);
  const Mat<double> VD(work.data() + mn, N, N, N);
  const Mat<double> Z(work.data() + mn + nn, N, N, N);
  const Vec<double> WD(work.data() + mn + 2 * nn, N);
  const Vec<double> ED(work.data() + mn + 2 * nn + N, N);
  for (i32 j = 1; j <= N; ++j)
    for (i32 i = 1; i <= M; ++i) B(i, j) = std::ldexp(static_cast<double>(G(i, j)), -XP(j));

  const Decomposition status = svdec_core<double>(M, N, WD, B, VD, ED);
  const bool dropped = pseudo_reciprocals(WD, M, N);

  // G = U * diag(W+) * V^T * diag(2**-XP), row by row in place of U.
  for (i32 i = 1; i <= M; ++i) {
    for (i32 j = 1; j <= N; ++j) {
      double acc = 0.0;
      for (i32 k = 1; k <= N; ++k) acc += VD(j, k) * B(i, k) * WD(k);
      ED(j) = std::ldexp(acc, -XP(j));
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
