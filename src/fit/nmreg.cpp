// The non-metric iteration of one analysis: least-squares projection of the
// disparities on the model's design, alternated with the monotone regression of
// the predictions on the order of the data; its history goes to an observer.

#include <cmath>

#include "fit/fit.hpp"

namespace korvand {

namespace {

// Predictions whose spread is below this fraction of the disparities' root sum of
// squares are rounding noise of the projection: the design explains nothing.
constexpr float NOVAR = 1.0E-5f;

}  // namespace

// Projection of the disparities on the column space of D: Z = D * (G^T * YCRIT),
// coefficients first, 2*NCOL*NPAR multiply-adds. YCRIT returns the predictions
// as well (the input of the next disparity step); S1 is the root of their sum of
// squared deviations from their mean. Z needs NCOL elements; it holds the
// coefficients for a moment, so no other work space is used.
void PROJEC(Mat<const float> D, Mat<const float> G, Vec<float> YCRIT, Vec<float> Z, i32 NCOL, i32 NPAR, float& S1) {
  float* z = Z.data();
  float* yc = YCRIT.data();
  if (NPAR <= NCOL) {
    // b(j) = sum over i of G(i, j) * YCRIT(i), kept in Z(1..NPAR). Each column
    // is summed in eight interleaved partial sums (points i, i+8, i+16, ... in
    // lane i mod 8) that are then added in a fixed order: the sums run side by
    // side in vector registers instead of waiting on one another, and the result
    // is the same for every call.
    for (i32 j = 1; j <= NPAR; ++j) {
      const float* g = &G(1, j);
      float lane[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
      i32 i = 0;
      for (; i + 8 <= NCOL; i += 8)
        for (i32 k = 0; k < 8; ++k) lane[k] += g[i + k] * yc[i + k];
      for (i32 k = 0; i < NCOL; ++i, ++k) lane[k] += g[i] * yc[i];
      z[j - 1] = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    }
    // YCRIT(i) = sum over j of D(i, j) * b(j), j ascending; column after column so
    // that the inner loop runs down a contiguous column.
    if (NPAR >= 1) {
      const float* d = &D(1, 1);
      const float b = z[0];
      for (i32 i = 0; i < NCOL; ++i) yc[i] = d[i] * b;
    } else {
      for (i32 i = 0; i < NCOL; ++i) yc[i] = 0.0f;
    }
    for (i32 j = 2; j <= NPAR; ++j) {
      const float* d = &D(1, j);
      const float b = z[j - 1];
      for (i32 i = 0; i < NCOL; ++i) yc[i] += d[i] * b;
    }
    for (i32 i = 0; i < NCOL; ++i) z[i] = yc[i];
  } else {
    // More coefficients than points (no applied model has that): the coefficients
    // do not fit in Z, so the projection is summed point by point instead.
    for (i32 i = 0; i < NCOL; ++i) z[i] = 0.0f;
    for (i32 m = 1; m <= NCOL; ++m) {
      for (i32 i = 1; i <= NCOL; ++i) {
        float t = 0.0f;
        for (i32 j = 1; j <= NPAR; ++j) t += D(m, j) * G(i, j) * yc[m - 1];
        z[i - 1] += t;
      }
    }
    for (i32 i = 0; i < NCOL; ++i) yc[i] = z[i];
  }
  float sum = 0.0f;
  for (i32 i = 0; i < NCOL; ++i) sum += z[i];
  const float mean = NCOL > 0 ? sum / static_cast<float>(NCOL) : 0.0f;
  float ss = 0.0f;
  for (i32 i = 0; i < NCOL; ++i) {
    const float dz = z[i] - mean;
    ss += dz * dz;
  }
  S1 = std::sqrt(ss);
}

// Non-metric fit of one model to one row. FIT comes in as the metric fit and
// returns the fit of the last iteration, S2 / S1; YCRIT comes in as the starting
// disparities and returns the last ones. Z is given 2*NCOL reals (WORKA always
// has them): the first NCOL are the work of the projection and the disparity
// step, the second NCOL keep the disparities of the preceding iteration. Each
// iteration is handed to `history`, when there is one.
NonmetricOutcome NMREG(Vec<const float> Y, Vec<float> YCRIT, Mat<const float> D, Mat<const float> G, Vec<i32> IPERM,
                       Vec<i32> IBLK, i32 NCOL, i32 NPAR, i32 NITER, float CRIT, i32& ITIE, Vec<float> Z, float& FIT,
                       float TSS, NonmetricObserver* history) {
  float FITP = FIT;
  NonmetricOutcome outcome;
  if (history != nullptr) history->start();
  NMSET(Y, IPERM, IBLK, Z, ITIE, NCOL);
  const Vec<float> ZW = Z.sub(1, NCOL);
  // Without room for the copy (a Z shorter than 2*NCOL) a degenerate step leaves
  // the disparities as the step left them; every value stays finite all the same.
  const bool keep = Z.size() >= 2 * NCOL;
  const Vec<float> PREV = keep ? Z.sub(NCOL + 1, NCOL) : Vec<float>();
  const float s1min = NOVAR * std::sqrt(TSS);
  for (i32 it = 1; it <= NITER; ++it) {
    outcome.iterations = it;
    for (i32 i = 1; i <= PREV.size(); ++i) PREV(i) = YCRIT(i);
    float S1 = 0.0f;
    float S2 = 0.0f;
    PROJEC(D, G, YCRIT, ZW, NCOL, NPAR, S1);
    bool degenerate = !(S1 > s1min);
    if (!degenerate) {
      DISPAR(YCRIT, ZW, IPERM, IBLK, ITIE, NCOL, S2, TSS);
      degenerate = !(S2 > 0.0f);
    }
    // Predictions without spread, or monotone values all equal: the fit is 0, the
    // disparities of the preceding iteration stay, and the iteration ends (the
    // listing still shows this last step).
    FIT = degenerate ? 0.0f : S2 / S1;
    const float DIFF = FIT - FITP;
    if (history != nullptr) history->iteration(it, FIT, DIFF);
    if (degenerate) {
      for (i32 i = 1; i <= PREV.size(); ++i) YCRIT(i) = PREV(i);
      return outcome;
    }
    if (std::fabs(DIFF) < CRIT) {
      outcome.converged = true;
      return outcome;
    }
    FITP = FIT;
  }
  return outcome;
}

}  // namespace korvand
