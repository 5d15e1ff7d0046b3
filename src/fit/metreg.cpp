// Metric regression of one row: coefficients from the pseudo-inverse matrix,
// predicted values from the design, and the multiple correlation as the fit.
//
// This runs for every row and analysis, so it is written for speed without
// changing the order of any sum: each sum is accumulated in double in the order
// of its index (k ascending for a coefficient, j ascending for a predicted
// value, i ascending for the means and sums of squares); independent sums are
// merely interleaved. The product of two floats is exact in double, so only the
// double additions round, and each result is rounded once to single precision.
#include <cmath>
#include <cstddef>

#include "fit/fit.hpp"
#include "models.hpp"

namespace korvand {

namespace {

// Coefficients are built for this many columns of G at a time, and predicted
// values for this many rows at a time, in local buffers.
constexpr i32 JBLOCK = 16;
constexpr i32 IBLOCK = 64;

}  // namespace

void METREG(Vec<const float> Y, Vec<float> YHAT, Mat<const float> D, Mat<const float> G, i32 NCOL, i32 NPAR,
            Vec<float> B, float& FIT, i32 IMOD) {
  assert(Y.size() >= NCOL && YHAT.size() >= NCOL && B.size() >= NPAR);
  assert(D.rows() >= NCOL && D.cols() >= NPAR && G.rows() >= NCOL && G.cols() >= NPAR);
  // The vector model's coefficients are returned with reversed sign.
  const ModelFacts* model = ModelFacts::of(IMOD);
  const double sigma = model && model->direction ? -1.0 : 1.0;
  const float* y = Y.data();

  // Coefficients: k runs outside, so the sums of a block of columns advance
  // side by side, each still over k ascending.
  const std::ptrdiff_t ldg = G.ld();
  for (i32 j0 = 1; j0 <= NPAR; j0 += JBLOCK) {
    const i32 nj = NPAR - j0 + 1 < JBLOCK ? NPAR - j0 + 1 : JBLOCK;
    const float* g = G.col(j0).data();
    double acc[JBLOCK] = {};
    for (i32 k = 0; k < NCOL; ++k) {
      const double yk = y[k];
      for (i32 w = 0; w < nj; ++w) acc[w] += g[w * ldg + k] * yk;
    }
    for (i32 w = 0; w < nj; ++w) B(j0 + w) = static_cast<float>(acc[w] * sigma);
  }

  // Predicted values, a block of rows at a time, each summed over j ascending.
  // The sums of YHAT and of Y for the two means ride along.
  double sum_hat = 0.0;
  double sum_y = 0.0;
  double acc[IBLOCK];
  for (i32 i0 = 0; i0 < NCOL; i0 += IBLOCK) {
    const i32 n = NCOL - i0 < IBLOCK ? NCOL - i0 : IBLOCK;
    for (i32 t = 0; t < n; ++t) acc[t] = 0.0;
    for (i32 j = 1; j <= NPAR; ++j) {
      const double bj = static_cast<double>(B(j)) * sigma;
      const float* dj = D.col(j).data() + i0;
      for (i32 t = 0; t < n; ++t) acc[t] += dj[t] * bj;
    }
    float* yhat = YHAT.data() + i0;
    const float* yb = y + i0;
    for (i32 t = 0; t < n; ++t) {
      yhat[t] = static_cast<float>(acc[t]);
      sum_hat += yhat[t];
      sum_y += yb[t];
    }
  }
  const float mhat = static_cast<float>(sum_hat / NCOL);
  const float m = static_cast<float>(sum_y / NCOL);

  double ss_hat = 0.0;
  double ss_y = 0.0;
  const float* yhat = YHAT.data();
  for (i32 i = 0; i < NCOL; ++i) {
    const double dh = static_cast<double>(yhat[i]) - mhat;
    const double dy = static_cast<double>(y[i]) - m;
    ss_hat += dh * dh;
    ss_y += dy * dy;
  }
  const float SP = static_cast<float>(std::sqrt(ss_hat));
  const float SY = static_cast<float>(std::sqrt(ss_y));
  // Values without variance (disparities pooled into one block) have no defined
  // correlation; they get a fit of 0 rather than a division by zero.
  FIT = SY > 0.0F ? SP / SY : 0.0F;
  // YHAT is the projection of Y on a space that holds the constants, so SP
  // cannot exceed SY. A ratio above 1 is the rounding of a (nearly) perfect fit
  // (YHAT, the coefficients and G are stored in single precision) and is taken
  // as 1; a correlation above 1 would also turn the F ratios negative.
  if (FIT > 1.0F) FIT = 1.0F;
}

}  // namespace korvand
