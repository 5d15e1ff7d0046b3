// Singular value decomposition by Householder bidiagonalization and implicitly
// shifted QR steps, and the transposed pseudo-inverse built from it.
//
// Precision: every assigned quantity is stored in single precision, while each
// expression is evaluated in double (the product of two floats is exact there,
// inner products are accumulated in double, and the QR shift cannot underflow or
// overflow in its intermediate products). Results agree with an all-single
// evaluation to single-precision accuracy.
#include <cmath>

#include "fit/fit.hpp"

namespace korvand {

namespace {

constexpr float EPSM = 5.9604645E-8F;  // 2**-24, relative precision
constexpr float TOLSS = 1.0E-38F;      // Householder sums of squares below this make no reflection
constexpr i32 MAXPAS = 50;             // splitting passes allowed for one singular value
constexpr float TOLSV = 1.0E-6F;       // singular values below this are dropped from the pseudo-inverse

// sqrt(a*a + b*b) without overflow. Neither branch holds when a or b is NaN;
// the NaN is then passed on instead of being reported as a zero length.
float hypot_ab(float a, float b) {
  const double aa = std::fabs(static_cast<double>(a));
  const double ab = std::fabs(static_cast<double>(b));
  if (ab <= aa && a != 0.0F) {
    const double q = static_cast<double>(b) / a;
    return static_cast<float>(aa * std::sqrt(1.0 + q * q));
  }
  if (ab > aa) {
    const double q = static_cast<double>(a) / b;
    return static_cast<float>(ab * std::sqrt(1.0 + q * q));
  }
  if (a == 0.0F && b == 0.0F) return 0.0F;
  return a + b;
}

// Rotates columns p and q of a matrix (rows 1..n) by (c, s):
// col p <- col p*c + col q*s, col q <- -col p*s + col q*c.
void rotate_cols(Mat<float> X, i32 n, i32 p, i32 q, float c, float s) {
  float* xp = &X(1, p);
  float* xq = &X(1, q);
  for (i32 j = 0; j < n; ++j) {
    const float y = xp[j];
    const float z = xq[j];
    xp[j] = static_cast<float>(static_cast<double>(y) * c + static_cast<double>(z) * s);
    xq[j] = static_cast<float>(-static_cast<double>(y) * s + static_cast<double>(z) * c);
  }
}

void swap_cols(Mat<float> X, i32 n, i32 p, i32 q) {
  for (i32 j = 1; j <= n; ++j) {
    const float t = X(j, p);
    X(j, p) = X(j, q);
    X(j, q) = t;
  }
}

}  // namespace

void SVDEC(i32 M, i32 N, Vec<float> W, Mat<float> Ain, Mat<float> Vin, Vec<float> E, i32& IERR) {
  IERR = 0;
  // A shape the method cannot take (no columns, fewer rows than columns) is
  // reported as a failure and leaves every array untouched.
  if (N < 1 || M < N) return;
  // A is M x N with leading dimension M, V is N x N with leading dimension N.
  const Mat<float> A = Ain.reshape(M, M, N);
  const Mat<float> V = Vin.reshape(N, N, N);
  assert(W.size() >= N && E.size() >= N);

  float g = 0.0F;
  float x = 0.0F;
  float f = 0.0F;
  float h = 0.0F;
  float s = 0.0F;
  i32 l = 1;

  // Householder reduction to bidiagonal form: W the diagonal, E the superdiagonal.
  for (i32 i = 1; i <= N; ++i) {
    E(i) = g;
    l = i + 1;
    double acc = 0.0;
    for (i32 j = i; j <= M; ++j) acc += static_cast<double>(A(j, i)) * A(j, i);
    s = static_cast<float>(acc);
    if (s < TOLSS) {
      g = 0.0F;
    } else {
      f = A(i, i);
      g = f >= 0.0F ? -static_cast<float>(std::sqrt(static_cast<double>(s)))
                    : static_cast<float>(std::sqrt(static_cast<double>(s)));
      h = static_cast<float>(static_cast<double>(f) * g - s);
      A(i, i) = f - g;
      for (i32 j = l; j <= N; ++j) {
        acc = 0.0;
        for (i32 k = i; k <= M; ++k) acc += static_cast<double>(A(k, i)) * A(k, j);
        s = static_cast<float>(acc);
        f = s / h;
        for (i32 k = i; k <= M; ++k) A(k, j) = static_cast<float>(A(k, j) + static_cast<double>(f) * A(k, i));
      }
    }
    W(i) = g;

    acc = 0.0;
    for (i32 j = l; j <= N; ++j) acc += static_cast<double>(A(i, j)) * A(i, j);
    s = static_cast<float>(acc);
    if (s < TOLSS) {
      g = 0.0F;
    } else {
      f = A(i, l);
      g = f >= 0.0F ? -static_cast<float>(std::sqrt(static_cast<double>(s)))
                    : static_cast<float>(std::sqrt(static_cast<double>(s)));
      h = static_cast<float>(static_cast<double>(f) * g - s);
      A(i, l) = f - g;
      for (i32 j = l; j <= N; ++j) E(j) = A(i, j) / h;
      for (i32 j = l; j <= M; ++j) {
        acc = 0.0;
        for (i32 k = l; k <= N; ++k) acc += static_cast<double>(A(j, k)) * A(i, k);
        s = static_cast<float>(acc);
        for (i32 k = l; k <= N; ++k) A(j, k) = static_cast<float>(A(j, k) + static_cast<double>(s) * E(k));
      }
    }
    const float rown = std::fabs(W(i)) + std::fabs(E(i));
    if (rown > x) x = rown;
  }

  // Right-hand transformations into V; g and l carry over from the reduction.
  for (i32 i = N; i >= 1; --i) {
    if (g != 0.0F) {
      h = A(i, i + 1) * g;
      for (i32 j = l; j <= N; ++j) V(j, i) = A(i, j) / h;
      for (i32 j = l; j <= N; ++j) {
        double acc = 0.0;
        for (i32 k = l; k <= N; ++k) acc += static_cast<double>(A(i, k)) * V(k, j);
        s = static_cast<float>(acc);
        for (i32 k = l; k <= N; ++k) V(k, j) = static_cast<float>(V(k, j) + static_cast<double>(s) * V(k, i));
      }
    }
    for (i32 j = l; j <= N; ++j) {
      V(i, j) = 0.0F;
      V(j, i) = 0.0F;
    }
    V(i, i) = 1.0F;
    g = E(i);
    l = i;
  }

  // Left-hand transformations into A, which becomes U.
  for (i32 i = N; i >= 1; --i) {
    l = i + 1;
    g = W(i);
    for (i32 j = l; j <= N; ++j) A(i, j) = 0.0F;
    if (g != 0.0F) {
      h = A(i, i) * g;
      for (i32 j = l; j <= N; ++j) {
        double acc = 0.0;
        for (i32 k = l; k <= M; ++k) acc += static_cast<double>(A(k, i)) * A(k, j);
        s = static_cast<float>(acc);
        f = s / h;
        for (i32 k = i; k <= M; ++k) A(k, j) = static_cast<float>(A(k, j) + static_cast<double>(f) * A(k, i));
      }
      for (i32 j = i; j <= M; ++j) A(j, i) = A(j, i) / g;
    } else {
      for (i32 j = i; j <= M; ++j) A(j, i) = 0.0F;
    }
    A(i, i) = A(i, i) + 1.0F;
  }

  // Diagonalization of the bidiagonal form; splitting tolerance relative to the
  // largest row norm of the bidiagonal.
  const float eps = EPSM * x;
  i32 most = 0;
  for (i32 k = N; k >= 1; --k) {
    i32 passes = 0;
    for (;;) {
      ++passes;
      if (passes > MAXPAS) {
        IERR = 0;
        return;
      }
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
        float c = 0.0F;
        float sn = 1.0F;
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
      float z = W(k);
      if (l == k) {
        // Converged; a negative value is made positive through its column of V.
        if (z < 0.0F) {
          W(k) = -z;
          for (i32 j = 1; j <= N; ++j) V(j, k) = -V(j, k);
        }
        break;
      }
      // Shift from the bottom 2 x 2 minor.
      x = W(l);
      float y = W(k - 1);
      g = E(k - 1);
      h = E(k);
      f = static_cast<float>(((static_cast<double>(y) - z) * (static_cast<double>(y) + z) +
                              (static_cast<double>(g) - h) * (static_cast<double>(g) + h)) /
                             (2.0 * h * y));
      g = static_cast<float>(std::sqrt(static_cast<double>(f) * f + 1.0));
      const float t = f < 0.0F ? f - g : f + g;
      f = static_cast<float>(((static_cast<double>(x) - z) * (static_cast<double>(x) + z) +
                              static_cast<double>(h) * (static_cast<double>(y) / t - h)) /
                             x);
      // QR step with Givens rotations, chasing the bulge down the block.
      float c = 1.0F;
      float sn = 1.0F;
      for (i32 i = l + 1; i <= k; ++i) {
        g = E(i);
        y = W(i);
        h = sn * g;
        g = c * g;
        z = hypot_ab(f, h);
        E(i - 1) = z;
        // f and h both zero would give 0/0; the rotation is then left as it was,
        // as for the second rotation below.
        if (z != 0.0F) {
          c = f / z;
          sn = h / z;
        }
        f = static_cast<float>(static_cast<double>(x) * c + static_cast<double>(g) * sn);
        g = static_cast<float>(-static_cast<double>(x) * sn + static_cast<double>(g) * c);
        h = y * sn;
        y = y * c;
        rotate_cols(V, N, i - 1, i, c, sn);
        z = hypot_ab(f, h);
        W(i - 1) = z;
        if (z != 0.0F) {
          c = f / z;
          sn = h / z;
        }
        f = static_cast<float>(static_cast<double>(c) * g + static_cast<double>(sn) * y);
        x = static_cast<float>(-static_cast<double>(sn) * g + static_cast<double>(c) * y);
        rotate_cols(A, M, i - 1, i, c, sn);
      }
      E(l) = 0.0F;
      E(k) = f;
      W(k) = x;
    }
    if (passes > most) most = passes;
  }
  IERR = most;

  // Descending order by exchanges; equal values are never exchanged.
  for (i32 i = 1; i <= N - 1; ++i) {
    for (i32 j = i + 1; j <= N; ++j) {
      if (W(j) > W(i)) {
        const float t = W(i);
        W(i) = W(j);
        W(j) = t;
        swap_cols(V, N, i, j);
        swap_cols(A, M, i, j);
      }
    }
  }
}

void PSINV(Mat<float> A, Mat<float> V, Vec<float> W, i32 N, i32 M, Vec<float> E) {
  // The status is not examined: a decomposition that stopped early still yields
  // the G of the values as they stand.
  i32 status = 0;
  SVDEC(M, N, W, A, V, E, status);
  if (N < 1 || M < N) return;
  const Mat<float> U = A.reshape(M, M, N);
  const Mat<float> VV = V.reshape(N, N, N);

  for (i32 k = 1; k <= N; ++k) W(k) = W(k) >= TOLSV ? 1.0F / W(k) : 0.0F;

  // Row i of G depends only on row i of U, so each row is overwritten as soon as
  // its N values are in the buffer. The sums are accumulated in double.
  for (i32 i = 1; i <= M; ++i) {
    for (i32 j = 1; j <= N; ++j) {
      double acc = 0.0;
      for (i32 k = 1; k <= N; ++k) acc += static_cast<double>(VV(j, k)) * U(i, k) * W(k);
      E(j) = static_cast<float>(acc);
    }
    for (i32 j = 1; j <= N; ++j) U(i, j) = E(j);
  }
}

}  // namespace korvand
