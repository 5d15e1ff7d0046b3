// The preliminary transformation of the configuration: find the quadratic
// function of the coordinates that all rows of external data share and weight
// (ITRANS 1), or rotate and weight (ITRANS 2), the dimensions so that it becomes
// a signed sum of squared coordinates. The steps are numbered as the method
// numbers them; each phase below is one or two of them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/fit.hpp"
#include "transform/transform.hpp"

namespace korvand {

namespace {

constexpr float EIGTOL = 1.0E-7f;

// |a| for b >= 0 (negative zero included), -|a| for b < 0.
float SIGN(float a, float b) { return b < 0.0f ? -std::fabs(a) : std::fabs(a); }

// 2. The quadratic terms T of every point: squares, then the products of pairs
// taken twice. Returns the tolerance of their residual variances (the
// eigenvalues of Gamma below): negligible up to EIGTOL times the largest mean
// square of a term. They grow with the fourth power of the unit of the
// configuration, and for coordinates of order 1 the bound is about EIGTOL itself.
float quadratic_terms(Mat<const float> X, Mat<float> T, i32 ITRANS, i32 NCOL, i32 NDIM, i32 NQ) {
  for (i32 i = 1; i <= NCOL; ++i) {
    for (i32 k = 1; k <= NDIM; ++k) T(i, k) = X(i, k) * X(i, k);
    if (ITRANS == 2) {
      i32 ic = NDIM;
      for (i32 k = 1; k <= NDIM - 1; ++k)
        for (i32 m = k + 1; m <= NDIM; ++m) T(i, ++ic) = X(i, m) * X(i, k) * 2.0f;
    }
  }
  double msq = 0.0;
  for (i32 j = 1; j <= NQ; ++j) {
    double ss = 0.0;
    for (i32 i = 1; i <= NCOL; ++i) ss += static_cast<double>(T(i, j)) * T(i, j);
    msq = std::max(msq, ss / NCOL);
  }
  return static_cast<float>(EIGTOL * msq);
}

// 3. R = (I - H) T with H = G D^T, formed as T - G (D^T T); D^T T is kept in C.
void residualize(Mat<const float> T, Mat<const float> D, Mat<const float> G, Mat<float> C, Mat<float> R, i32 NQ,
                 i32 NCOL, i32 NPARV) {
  for (i32 j = 1; j <= NQ; ++j)
    for (i32 m = 1; m <= NPARV; ++m) {
      float sum = 0.0f;
      for (i32 i = 1; i <= NCOL; ++i) sum += D(i, m) * T(i, j);
      C(m, j) = sum;
    }
  for (i32 j = 1; j <= NQ; ++j)
    for (i32 t = 1; t <= NCOL; ++t) {
      float sum = 0.0f;
      for (i32 m = 1; m <= NPARV; ++m) sum += G(t, m) * C(m, j);
      R(t, j) = T(t, j) - sum;
    }
}

// 4 and 5. Gamma = R^T R, its eigen-decomposition, and S = Gamma^(-1/2) with the
// directions of negligible variance dropped. False on a breakdown, or when no
// quadratic direction has variance (there is no common function to find).
bool inverse_root(Mat<const float> R, Mat<float> Z, Vec<float> EV, Vec<float> SUB, Mat<float> S, i32 NPARG, i32 NQ,
                  i32 NCOL, float tol) {
  for (i32 k = 1; k <= NQ; ++k)
    for (i32 j = 1; j <= NQ; ++j) {
      float sum = 0.0f;
      for (i32 t = 1; t <= NCOL; ++t) sum += R(t, j) * R(t, k);
      Z(j, k) = sum;
    }
  TRIRED(NPARG, NQ, EV, SUB, Z);
  if (!TRIQL(NPARG, NQ, EV, SUB, Z).ok()) return false;

  bool any = false;
  for (i32 j = 1; j <= NQ; ++j) {
    if (EV(j) <= tol) {
      EV(j) = 0.0f;
    } else {
      EV(j) = 1.0f / std::sqrt(EV(j));
      any = true;
    }
  }
  if (!any) return false;
  for (i32 k = 1; k <= NQ; ++k)
    for (i32 j = 1; j <= NQ; ++j) {
      float sum = 0.0f;
      for (i32 p = 1; p <= NQ; ++p) sum += EV(p) * Z(k, p) * Z(j, p);
      S(j, k) = sum;
    }
  return true;
}

// 6. M = S R^T P R S = W^T P W with W = R S, into Z. W replaces R row by row
// (the row is first collected in ROW); for each j the column z = P^T W(., j) is
// kept in zc.
void joint_cross_products(Mat<float> R, Mat<const float> S, Mat<const float> P, Vec<float> zc, Vec<float> ROW,
                          Mat<float> Z, i32 NQ, i32 NCOL) {
  for (i32 t = 1; t <= NCOL; ++t) {
    for (i32 k = 1; k <= NQ; ++k) {
      float sum = 0.0f;
      for (i32 r = 1; r <= NQ; ++r) sum += R(t, r) * S(r, k);
      ROW(k) = sum;
    }
    for (i32 k = 1; k <= NQ; ++k) R(t, k) = ROW(k);
  }
  for (i32 j = 1; j <= NQ; ++j) {
    for (i32 i = 1; i <= NCOL; ++i) {
      float sum = 0.0f;
      for (i32 t = 1; t <= NCOL; ++t) sum += R(t, j) * P(t, i);
      zc(i) = sum;
    }
    for (i32 k = 1; k <= NQ; ++k) {
      float sum = 0.0f;
      for (i32 i = 1; i <= NCOL; ++i) sum += zc(i) * R(i, k);
      Z(j, k) = sum;
    }
  }
}

// 7 to 9. The eigen-decomposition of M, the coefficients a = S u of the common
// quadratic function (u the eigenvector of the largest eigenvalue) into A, and
// their orientation: the squared terms sum to a non-negative value. False on a
// breakdown, or when M vanishes (no row contributed to P: its first eigenvector
// would be an arbitrary axis).
bool common_function(Mat<float> Z, Mat<const float> S, Vec<float> EV, Vec<float> SUB, Vec<float> A, i32 NPARG, i32 NQ,
                     i32 NDIM) {
  TRIRED(NPARG, NQ, EV, SUB, Z);
  if (!TRIQL(NPARG, NQ, EV, SUB, Z).ok()) return false;
  if (!(EV(1) > 0.0f)) return false;

  for (i32 j = 1; j <= NQ; ++j) {
    float sum = 0.0f;
    for (i32 k = 1; k <= NQ; ++k) sum += S(j, k) * Z(k, 1);
    A(j) = sum;
  }
  float sumsq = 0.0f;
  for (i32 j = 1; j <= NDIM; ++j) sumsq += A(j);
  const float sgn = SIGN(1.0f, sumsq);
  for (i32 j = 1; j <= NQ; ++j) A(j) = A(j) * sgn;
  return true;
}

// 10. ITRANS 1: each dimension weighted by the square root of its normalized
// weight; the factors replace A(1..NDIM). False when no weights exist (all
// squared-term coefficients zero).
bool weight_dimensions(Mat<float> X, Vec<float> A, Vec<float> WDIM, i32 NCOL, i32 NDIM) {
  float tot = 0.0f;
  for (i32 j = 1; j <= NDIM; ++j) tot += std::fabs(A(j));
  if (tot == 0.0f) return false;
  tot = static_cast<float>(NDIM) / tot;
  if (!std::isfinite(tot)) return false;
  for (i32 j = 1; j <= NDIM; ++j) {
    WDIM(j) = SIGN(1.0f, A(j));
    A(j) = std::sqrt(std::fabs(A(j)) * tot);
    for (i32 t = 1; t <= NCOL; ++t) X(t, j) = X(t, j) * A(j);
  }
  return true;
}

// 11. ITRANS 2: B from a, its eigen-decomposition (the eigenvectors in B are the
// rotation, the factors replace the eigenvalues in PHI), then every point rotated
// (kept in ROW for a moment) and stretched. False on a breakdown, or when no
// weights exist (all eigenvalues of B zero).
bool rotate_and_weight(Mat<float> X, Vec<const float> A, Mat<float> B, Vec<float> PHI, Vec<float> SUB, Mat<float> ROW,
                       Vec<float> WDIM, i32 NCOL, i32 NDIM, i32 NPARV) {
  for (i32 j = 1; j <= NDIM; ++j) B(j, j) = A(j);
  i32 ic = NDIM;
  for (i32 k = 1; k <= NDIM - 1; ++k)
    for (i32 m = k + 1; m <= NDIM; ++m) {
      ++ic;
      B(k, m) = A(ic);
      B(m, k) = A(ic);
    }
  TRIRED(NPARV, NDIM, PHI, SUB, B);
  if (!TRIQL(NPARV, NDIM, PHI, SUB, B).ok()) return false;

  float tot = 0.0f;
  for (i32 j = 1; j <= NDIM; ++j) tot += std::fabs(PHI(j));
  if (tot == 0.0f) return false;
  tot = static_cast<float>(NDIM) / tot;
  if (!std::isfinite(tot)) return false;
  for (i32 j = 1; j <= NDIM; ++j) {
    WDIM(j) = SIGN(1.0f, PHI(j));
    PHI(j) = std::sqrt(std::fabs(PHI(j)) * tot);
  }

  for (i32 t = 1; t <= NCOL; ++t) {
    for (i32 j = 1; j <= NDIM; ++j) {
      float sum = 0.0f;
      for (i32 k = 1; k <= NDIM; ++k) sum += X(t, k) * B(k, j);
      ROW(1, j) = sum;
    }
    for (i32 j = 1; j <= NDIM; ++j) X(t, j) = ROW(1, j) * PHI(j);
  }
  return true;
}

}  // namespace

Transformation PRETRA(Mat<float> XCONF, Mat<const float> CPROD, Mat<float> DESG, Mat<float> GINVG, Mat<float> DESV,
                      Mat<float> GINVV, Mat<float> SVECG, Mat<float> SVECV, Vec<float> WORKP, Vec<float> WDIM,
                      i32 ITRANS, i32 NCOL, i32 NDIM, i32 NPARG, i32 NPARV) {
  const i32 NQ = ITRANS == 1 ? NDIM : NPARG - NDIM - 1;

  // The work slices in the shapes used here.
  Mat<float> X = XCONF.reshape(NCOL, NCOL, NDIM);
  Mat<float> T = DESG.reshape(NCOL, NCOL, NQ);   // quadratic terms
  Mat<float> S = DESG.reshape(NCOL, NQ, NQ);     // Gamma^(-1/2), after T is consumed
  Mat<float> R = GINVG.reshape(NCOL, NCOL, NQ);  // residualized quadratic terms, later R*S
  Mat<float> D = DESV.reshape(NCOL, NCOL, NPARV);
  Mat<float> G = GINVV.reshape(NCOL, NCOL, NPARV);
  Mat<float> Z = SVECG.reshape(NPARG, NQ, NQ);  // Gamma, M and their eigenvectors
  Vec<float> EV = WORKP.sub(1, NQ);             // eigenvalues
  Vec<float> SUB = SVECV.flat().sub(1, NQ);     // subdiagonal of the first two decompositions
  const Transformation broken{TransformStatus::breakdown, {}, {}};

  // 1. The vector design [1, X] and its pseudo-inverse matrix G.
  DESVEC(XCONF, DESV, GINVV, NCOL, NDIM, NPARV);
  // A decomposition that did not converge (a configuration with values that
  // overflow) gives no transformation to trust.
  if (!PSINV(GINVV, SVECV, WORKP, NPARV, NCOL, SVECG.flat()).ok()) return broken;

  const float tol = quadratic_terms(X, T, ITRANS, NCOL, NDIM, NQ);
  // SVECG is free until Gamma is formed.
  residualize(T, D, G, SVECG.reshape(NPARV, NPARV, NQ), R, NQ, NCOL, NPARV);
  if (!inverse_root(R, Z, EV, SUB, S, NPARG, NQ, NCOL, tol)) return broken;
  // The first column of GINVV is free: its pseudo-inverse is no longer needed.
  joint_cross_products(R, S, CPROD, G.col(1), WORKP, Z, NQ, NCOL);
  Vec<float> A = WORKP.sub(1, NQ);
  if (!common_function(Z, S, EV, SUB, A, NPARG, NQ, NDIM)) return broken;

  if (ITRANS == 1) {
    if (!weight_dimensions(X, A, WDIM, NCOL, NDIM)) return broken;
    return {TransformStatus::applied, WORKP.sub(1, NDIM), {}};
  }
  // The rotation B lives in SVECV, the factors over the eigenvalues in WORKP;
  // the first row of SVECG holds a rotated point and the subdiagonal.
  Mat<float> B = SVECV.reshape(NPARV, NDIM, NDIM);
  if (!rotate_and_weight(X, A, B, WORKP.sub(1, NDIM), SVECG.flat().sub(1, NDIM), SVECG, WDIM, NCOL, NDIM, NPARV))
    return broken;
  return {TransformStatus::applied, WORKP.sub(1, NDIM), B};
}

bool to_original(Vec<const float> y, Vec<const float> centre, Vec<const float> factors, Mat<const float> rotation,
                 Vec<float> out) {
  const i32 NDIM = y.size();
  double z[64];
  std::vector<double> zv;
  double* Z = z;
  if (NDIM > 64) {
    zv.resize(static_cast<std::size_t>(NDIM));
    Z = zv.data();
  }
  for (i32 j = 1; j <= NDIM; ++j) {
    double v = y(j);
    if (factors.size() > 0) {
      const double f = factors(j);
      if (!(f > 0.0 && std::isfinite(f))) return false;
      v /= f;
    }
    Z[j - 1] = v;
  }
  for (i32 k = 1; k <= NDIM; ++k) {
    double x = 0.0;
    if (rotation.cols() > 0) {
      for (i32 j = 1; j <= NDIM; ++j) x += static_cast<double>(rotation(k, j)) * Z[j - 1];
    } else {
      x = Z[k - 1];
    }
    out(k) = static_cast<float>(x + static_cast<double>(centre(k))) + 0.0f;
  }
  return true;
}

}  // namespace korvand
