// Model parameters from fitted coefficients: the ideal point or vector, the
// normalized weights, the rotation and the ideal-point form (SLOPE, XINTCP) of
// one analysis, stored in block J of the row's result arrays. Which model's
// routine runs, and what is listed, is the analysis stage's business.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "models.hpp"
#include "transform/transform.hpp"

namespace korvand {

namespace {

constexpr float CLAMP = 9999.0f;
constexpr float EIGTOL = 1.0E-7f;

// A coordinate beyond the limit keeps its sign and is stored at the limit.
float clamp_coord(float y, float limit) {
  if (std::fabs(y) > limit) return y < 0.0f ? -limit : limit;
  return y;
}

// The last line of defence for the report and the stored records: a value that
// overflowed or came out undefined is stored as 0.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

void scrub_block(Vec<float> ROWCO, Vec<float> ROWWT, i32 NDIM, i32 o, float& SLOPE, float& XINTCP) {
  for (i32 k = 1; k <= NDIM; ++k) {
    ROWCO(o + k) = finite_or_zero(ROWCO(o + k));
    ROWWT(o + k) = finite_or_zero(ROWWT(o + k));
  }
  SLOPE = finite_or_zero(SLOPE);
  XINTCP = finite_or_zero(XINTCP);
}

}  // namespace

float coordinate_limit(float RMAX) { return RMAX > 100.0f ? CLAMP * (RMAX / 100.0f) : CLAMP; }

Decomposition PARGEN(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Mat<float> ROWROT, i32 NDIM, i32 J,
                     Vec<float> WORKP, Vec<float> WORKB, Vec<float> WORKA, Vec<float> WORKC, float& SLOPE,
                     float& XINTCP, float limit) {
  const i32 o = (J - 1) * NDIM;
  Mat<float> Q(WORKA.data(), NDIM, NDIM, NDIM);
  Mat<float> QPLUS(WORKB.data(), NDIM, NDIM, NDIM);
  Vec<float> LAMBDA = WORKC.sub(1, NDIM);
  Vec<float> E = WORKP.sub(1, NDIM);

  // The symmetric matrix of the quadratic form: half of each cross-product
  // coefficient off the diagonal, the squared-term coefficients on it.
  i32 ip = 2 * NDIM + 1;
  for (i32 k = 1; k <= NDIM - 1; ++k) {
    for (i32 m = k + 1; m <= NDIM; ++m) {
      ++ip;
      const float h = 0.5f * COEF(ip);
      Q(k, m) = h;
      Q(m, k) = h;
    }
  }
  for (i32 k = 1; k <= NDIM; ++k) Q(k, k) = COEF(NDIM + 1 + k);

  TRIRED(NDIM, NDIM, LAMBDA, E, Q);
  // A decomposition that did not converge is used as it stands.
  const Decomposition status = TRIQL(NDIM, NDIM, LAMBDA, E, Q);

  float sq = 0.0f;
  for (i32 j = 1; j <= NDIM; ++j) sq += LAMBDA(j) * LAMBDA(j);
  SLOPE = std::sqrt(sq / static_cast<float>(NDIM));

  // All eigenvalues zero: no quadratic form, so no weights.
  for (i32 j = 1; j <= NDIM; ++j) ROWWT(o + j) = SLOPE != 0.0f ? LAMBDA(j) / SLOPE : 0.0f;
  for (i32 j = 1; j <= NDIM; ++j)
    for (i32 i = 1; i <= NDIM; ++i) ROWROT(i, o + j) = Q(i, j);

  // Pseudo-inverse of the eigenvalues: negligible ones, relative to the
  // largest (the quadratic form shrinks with the square of the unit of the
  // configuration), are dropped.
  float lmax = 0.0f;
  for (i32 j = 1; j <= NDIM; ++j) lmax = std::max(lmax, std::fabs(LAMBDA(j)));
  const float tol = EIGTOL * lmax;
  for (i32 j = 1; j <= NDIM; ++j) LAMBDA(j) = std::fabs(LAMBDA(j)) > tol ? 1.0f / LAMBDA(j) : 0.0f;

  // Q+ row by row, each row first collected in the work vector.
  for (i32 l = 1; l <= NDIM; ++l) {
    for (i32 i = 1; i <= NDIM; ++i) {
      float sum = 0.0f;
      for (i32 k = 1; k <= NDIM; ++k) sum += Q(i, k) * Q(l, k) * LAMBDA(k);
      WORKP(i) = sum;
    }
    for (i32 i = 1; i <= NDIM; ++i) QPLUS(l, i) = WORKP(i);
  }

  // The stationary point y = -Q+ b / 2; the intercept is the fitted value there.
  float s = 0.0f;
  for (i32 i = 1; i <= NDIM; ++i) {
    float sum = 0.0f;
    for (i32 k = 1; k <= NDIM; ++k) sum += QPLUS(k, i) * COEF(k + 1);
    ROWCO(o + i) = clamp_coord(-0.5f * sum, limit);
    s += ROWCO(o + i) * COEF(i + 1);
  }
  XINTCP = 0.5f * s + COEF(1);

  // Overflow in an unconverged decomposition must not reach the report.
  scrub_block(ROWCO, ROWWT, NDIM, o, SLOPE, XINTCP);
  for (i32 j = 1; j <= NDIM; ++j)
    for (i32 i = 1; i <= NDIM; ++i) ROWROT(i, o + j) = finite_or_zero(ROWROT(i, o + j));
  return status;
}

void PARWUN(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, i32 NDIM, i32 J, float& SLOPE, float& XINTCP,
            float limit) {
  const i32 o = (J - 1) * NDIM;
  float sq = 0.0f;
  for (i32 k = 1; k <= NDIM; ++k) sq += COEF(NDIM + 1 + k) * COEF(NDIM + 1 + k);
  SLOPE = std::sqrt(sq / static_cast<float>(NDIM));

  float s = 0.0f;
  for (i32 k = 1; k <= NDIM; ++k) {
    const float w = COEF(NDIM + 1 + k);
    const float b = COEF(k + 1);
    ROWWT(o + k) = SLOPE != 0.0f ? w / SLOPE : 0.0f;
    // A dimension without a squared term has no stationary point: coordinate 0.
    ROWCO(o + k) = w != 0.0f ? clamp_coord(-(0.5f * b) / w, limit) : 0.0f;
    s += ROWCO(o + k) * b;
  }
  XINTCP = 0.5f * s + COEF(1);
  scrub_block(ROWCO, ROWWT, NDIM, o, SLOPE, XINTCP);
}

void PARUNF(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Vec<const float> WDIM, i32 NDIM, i32 J,
            float& SLOPE, float& XINTCP, float limit) {
  const i32 o = (J - 1) * NDIM;
  const float w = COEF(NDIM + 2);
  SLOPE = std::fabs(w);
  const float sigma = w < 0.0f ? -1.0f : 1.0f;

  float s = 0.0f;
  for (i32 k = 1; k <= NDIM; ++k) {
    const float b = COEF(k + 1);
    if (w == 0.0f) {
      // No squared term: neither an ideal point nor weights.
      ROWCO(o + k) = 0.0f;
      ROWWT(o + k) = 0.0f;
      continue;
    }
    const float y = -(WDIM(k) * ((0.5f * b) / w));
    ROWCO(o + k) = y;
    // The intercept takes the point before the clamp.
    s += y * b;
    ROWWT(o + k) = WDIM(k) * sigma;
    ROWCO(o + k) = clamp_coord(ROWCO(o + k), limit);
  }
  XINTCP = 0.5f * s + COEF(1);
  scrub_block(ROWCO, ROWWT, NDIM, o, SLOPE, XINTCP);
}

void PARVEC(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, i32 NDIM, i32 J, float RMAX, float& SLOPE,
            float& XINTCP, float FIT) {
  const i32 o = (J - 1) * NDIM;
  float sq = 0.0f;
  for (i32 k = 1; k <= NDIM; ++k) sq += COEF(k + 1) * COEF(k + 1);
  const float len = std::sqrt(sq);
  const float reach = FIT * RMAX;

  XINTCP = COEF(1);
  // No direction, or a vector of no length: coordinates, weights and slope 0.
  if (len == 0.0f || reach == 0.0f) {
    for (i32 k = 1; k <= NDIM; ++k) {
      ROWCO(o + k) = 0.0f;
      ROWWT(o + k) = 0.0f;
    }
    SLOPE = 0.0f;
    XINTCP = finite_or_zero(XINTCP);
    return;
  }
  for (i32 k = 1; k <= NDIM; ++k) {
    ROWCO(o + k) = COEF(k + 1) * FIT * RMAX / len;
    ROWWT(o + k) = 1.0f;
  }
  SLOPE = len / (FIT * RMAX);
  scrub_block(ROWCO, ROWWT, NDIM, o, SLOPE, XINTCP);
}

namespace {

using RecoveryRoutine = Decomposition (*)(const Recovery& a, float& SLOPE, float& XINTCP);

// One recovery routine a model, in the order of IMOD.
const RecoveryRoutine RECOVERIES[] = {
    [](const Recovery& a, float& SLOPE, float& XINTCP) {
      return PARGEN(a.COEF, a.ROWCO, a.ROWWT, a.ROWROT, a.NDIM, a.J, a.WORKP, a.WORKB, a.WORKA, a.WORKC, SLOPE, XINTCP,
                    a.limit);
    },
    [](const Recovery& a, float& SLOPE, float& XINTCP) {
      PARWUN(a.COEF, a.ROWCO, a.ROWWT, a.NDIM, a.J, SLOPE, XINTCP, a.limit);
      return Decomposition{};
    },
    [](const Recovery& a, float& SLOPE, float& XINTCP) {
      PARUNF(a.COEF, a.ROWCO, a.ROWWT, a.WDIM, a.NDIM, a.J, SLOPE, XINTCP, a.limit);
      return Decomposition{};
    },
    [](const Recovery& a, float& SLOPE, float& XINTCP) {
      PARVEC(a.COEF, a.ROWCO, a.ROWWT, a.NDIM, a.J, a.RMAX, SLOPE, XINTCP, a.FIT);
      return Decomposition{};
    },
};
static_assert(std::size(RECOVERIES) == MODELS, "one recovery routine for each model of the model table");

}  // namespace

Decomposition PARAMETERS(i32 IMOD, const Recovery& a, float& SLOPE, float& XINTCP) {
  if (IMOD < 1 || IMOD > MODELS) return Decomposition{};
  return RECOVERIES[IMOD - 1](a, SLOPE, XINTCP);
}

}  // namespace korvand
