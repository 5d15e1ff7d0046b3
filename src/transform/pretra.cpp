// The preliminary transformation of the configuration: find the quadratic
// function of the coordinates that all rows of external data share and weight
// (ITRANS 1), or rotate and weight (ITRANS 2), the dimensions so that it becomes
// a signed sum of squared coordinates.
#include <algorithm>
#include <cmath>

#include "fit/fit.hpp"
#include "report/report.hpp"
#include "transform/transform.hpp"

namespace korvand {

namespace {

constexpr float EIGTOL = 1.0E-7f;

// |a| for b >= 0 (negative zero included), -|a| for b < 0.
float SIGN(float a, float b) { return b < 0.0f ? -std::fabs(a) : std::fabs(a); }

}  // namespace

void PRETRA(Io& io, Mat<float> XCONF, Mat<const float> CPROD, Mat<float> DESG, Mat<float> GINVG, Mat<float> DESV,
            Mat<float> GINVV, Mat<float> SVECG, Mat<float> SVECV, Vec<float> WORKP, Vec<float> WDIM, i32 ITRANS,
            i32 IOUT, i32 NCOL, i32 NDIM, i32 NPARG, i32 NPARV, i32 /*NPMAX*/) {
  // Heading and values of the stretch factors.
  static const Format WTHEAD = parse_format(
      R"("0", /, /, 5X, "NORMALIZED WEIGHTS PER DIMENSION", /, " ", 4X, "--------------------------------")");
  static const Format WTLINE = parse_format(R"(" ", 12X, 12F9.3)");
  // Heading of the rotation listing.
  static const Format ROTHEAD =
      parse_format(R"("0", /, /, /, 5X, "ROTATION MATRIX", /, " ", 4X, "---------------")");
  // Breakdown of an eigen-decomposition, or a transformation that does not exist.
  static const Format TROUBL = parse_format(
      R"("1", "T R O U B L E                    ", /, "0", "ONE OF THE EIGENVALUE ROUTINES    ", /, "0", "IN TRANSFORMATION STEP BREAKS DOWN", /, "0", "CONFIGURATION LEFT UNCHANGED      ")");

  const i32 NQ = ITRANS == 1 ? NDIM : NPARG - NDIM - 1;

  // The work slices in the shapes used here.
  Mat<float> X = XCONF.reshape(NCOL, NCOL, NDIM);
  Mat<const float> P = CPROD;
  Mat<float> T = DESG.reshape(NCOL, NCOL, NQ);   // quadratic terms
  Mat<float> S = DESG.reshape(NCOL, NQ, NQ);     // Gamma^(-1/2), after T is consumed
  Mat<float> R = GINVG.reshape(NCOL, NCOL, NQ);  // residualized quadratic terms, later R*S
  Mat<float> D = DESV.reshape(NCOL, NCOL, NPARV);
  Mat<float> G = GINVV.reshape(NCOL, NCOL, NPARV);
  Mat<float> Z = SVECG.reshape(NPARG, NQ, NQ);   // Gamma, M and their eigenvectors
  Vec<float> EV = WORKP.sub(1, NQ);              // eigenvalues
  Vec<float> SUB = SVECV.flat().sub(1, NQ);      // subdiagonal of the first two decompositions
  i32 IERR = 0;

  auto breakdown = [&]() { io.write(IOUT, TROUBL); };

  // 1. The vector design [1, X] and its pseudo-inverse matrix G.
  DESVEC(XCONF, DESV, GINVV, NCOL, NDIM, NPARV);
  // A decomposition that did not converge (a configuration with values that
  // overflow) gives no transformation to trust.
  if (PSINV(GINVV, SVECV, WORKP, NPARV, NCOL, SVECG.flat()) != Convergence::ok) return breakdown();

  // 2. The quadratic terms: squares, then the products of pairs taken twice.
  for (i32 i = 1; i <= NCOL; ++i) {
    for (i32 k = 1; k <= NDIM; ++k) T(i, k) = X(i, k) * X(i, k);
    if (ITRANS == 2) {
      i32 ic = NDIM;
      for (i32 k = 1; k <= NDIM - 1; ++k)
        for (i32 m = k + 1; m <= NDIM; ++m) T(i, ++ic) = X(i, m) * X(i, k) * 2.0f;
    }
  }
  // Variances of the residualized terms (the eigenvalues of Gamma below) are
  // negligible up to EIGTOL times the largest mean square of a term: they grow
  // with the fourth power of the unit of the configuration, and for
  // coordinates of order 1 the bound is about EIGTOL itself.
  double msq = 0.0;
  for (i32 j = 1; j <= NQ; ++j) {
    double ss = 0.0;
    for (i32 i = 1; i <= NCOL; ++i) ss += static_cast<double>(T(i, j)) * T(i, j);
    msq = std::max(msq, ss / NCOL);
  }
  const float tol = static_cast<float>(EIGTOL * msq);

  // 3. R = (I - H) T with H = G D^T, formed as T - G (D^T T); D^T T is kept in
  // SVECG, which is free until Gamma is formed.
  {
    Mat<float> C = SVECG.reshape(NPARV, NPARV, NQ);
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

  // 4. Gamma = R^T R and its eigen-decomposition.
  for (i32 k = 1; k <= NQ; ++k)
    for (i32 j = 1; j <= NQ; ++j) {
      float sum = 0.0f;
      for (i32 t = 1; t <= NCOL; ++t) sum += R(t, j) * R(t, k);
      Z(j, k) = sum;
    }
  TRIRED(NPARG, NQ, EV, SUB, Z);
  TRIQL(NPARG, NQ, EV, SUB, Z, IERR);
  if (IERR != 0) return breakdown();

  // 5. S = Gamma^(-1/2) with the directions of negligible variance dropped.
  bool any = false;
  for (i32 j = 1; j <= NQ; ++j) {
    if (EV(j) <= tol) {
      EV(j) = 0.0f;
    } else {
      EV(j) = 1.0f / std::sqrt(EV(j));
      any = true;
    }
  }
  // No quadratic direction with variance: there is no common function to find.
  if (!any) return breakdown();
  for (i32 k = 1; k <= NQ; ++k)
    for (i32 j = 1; j <= NQ; ++j) {
      float sum = 0.0f;
      for (i32 p = 1; p <= NQ; ++p) sum += EV(p) * Z(k, p) * Z(j, p);
      S(j, k) = sum;
    }

  // 6. M = S R^T P R S = W^T P W with W = R S. W replaces R row by row (the row
  // is first collected in WORKP); for each j the column z = P^T W(., j) is kept
  // in the first column of GINVV, whose pseudo-inverse is no longer needed.
  for (i32 t = 1; t <= NCOL; ++t) {
    for (i32 k = 1; k <= NQ; ++k) {
      float sum = 0.0f;
      for (i32 r = 1; r <= NQ; ++r) sum += R(t, r) * S(r, k);
      WORKP(k) = sum;
    }
    for (i32 k = 1; k <= NQ; ++k) R(t, k) = WORKP(k);
  }
  {
    Vec<float> zc = G.col(1);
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

  // 7. Eigen-decomposition of M.
  TRIRED(NPARG, NQ, EV, SUB, Z);
  TRIQL(NPARG, NQ, EV, SUB, Z, IERR);
  if (IERR != 0) return breakdown();
  // M is a sum of squares; when it vanishes (no row contributed to P) there is
  // no common function, and its first eigenvector would be an arbitrary axis.
  if (!(EV(1) > 0.0f)) return breakdown();

  // 8. The coefficients a = S u of the common quadratic function, u the
  // eigenvector of the largest eigenvalue.
  Vec<float> A = WORKP.sub(1, NQ);
  for (i32 j = 1; j <= NQ; ++j) {
    float sum = 0.0f;
    for (i32 k = 1; k <= NQ; ++k) sum += S(j, k) * Z(k, 1);
    A(j) = sum;
  }

  // 9. Orient a so that the squared terms sum to a non-negative value.
  float sumsq = 0.0f;
  for (i32 j = 1; j <= NDIM; ++j) sumsq += A(j);
  const float sgn = SIGN(1.0f, sumsq);
  for (i32 j = 1; j <= NQ; ++j) A(j) = A(j) * sgn;

  if (ITRANS == 1) {
    // 10. Weight each dimension by the square root of its normalized weight.
    float tot = 0.0f;
    for (i32 j = 1; j <= NDIM; ++j) tot += std::fabs(A(j));
    // All squared-term coefficients zero: no weights exist.
    if (tot == 0.0f) return breakdown();
    tot = static_cast<float>(NDIM) / tot;
    if (!std::isfinite(tot)) return breakdown();
    for (i32 j = 1; j <= NDIM; ++j) {
      WDIM(j) = SIGN(1.0f, A(j));
      A(j) = std::sqrt(std::fabs(A(j)) * tot);
      for (i32 t = 1; t <= NCOL; ++t) X(t, j) = X(t, j) * A(j);
    }
    io.write(IOUT, WTHEAD);
    io.write(IOUT, WTLINE, WORKP.sub(1, NDIM));
    return;
  }

  // 11. Rotate to the principal axes of B, then weight.
  Mat<float> B = SVECV.reshape(NPARV, NDIM, NDIM);
  for (i32 j = 1; j <= NDIM; ++j) B(j, j) = A(j);
  {
    i32 ic = NDIM;
    for (i32 k = 1; k <= NDIM - 1; ++k)
      for (i32 m = k + 1; m <= NDIM; ++m) {
        ++ic;
        B(k, m) = A(ic);
        B(m, k) = A(ic);
      }
  }
  Vec<float> PHI = WORKP.sub(1, NDIM);
  TRIRED(NPARV, NDIM, PHI, SVECG.flat().sub(1, NDIM), B);
  TRIQL(NPARV, NDIM, PHI, SVECG.flat().sub(1, NDIM), B, IERR);
  if (IERR != 0) return breakdown();

  float tot = 0.0f;
  for (i32 j = 1; j <= NDIM; ++j) tot += std::fabs(PHI(j));
  // All eigenvalues of B zero: no weights exist.
  if (tot == 0.0f) return breakdown();
  tot = static_cast<float>(NDIM) / tot;
  if (!std::isfinite(tot)) return breakdown();
  for (i32 j = 1; j <= NDIM; ++j) {
    WDIM(j) = SIGN(1.0f, PHI(j));
    PHI(j) = std::sqrt(std::fabs(PHI(j)) * tot);
  }

  io.write(IOUT, WTHEAD);
  io.write(IOUT, WTLINE, PHI);
  io.write(IOUT, ROTHEAD);
  MATPRT(io, SVECV.flat(), NDIM, NDIM, NPARV, IOUT, 0);

  // The rotated point is kept in the first row of SVECG, then stretched.
  for (i32 t = 1; t <= NCOL; ++t) {
    for (i32 j = 1; j <= NDIM; ++j) {
      float sum = 0.0f;
      for (i32 k = 1; k <= NDIM; ++k) sum += X(t, k) * B(k, j);
      SVECG(1, j) = sum;
    }
    for (i32 j = 1; j <= NDIM; ++j) X(t, j) = SVECG(1, j) * PHI(j);
  }
}

}  // namespace korvand
