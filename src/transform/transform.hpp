// Configuration transformation and model parameters: the recovery of ideal
// points, vectors, weights and rotations from fitted coefficients, and the
// preliminary transformation. The eigen-decompositions they make come from
// linalg/.
#pragma once

#include "array.hpp"
#include "linalg/linalg.hpp"

namespace korvand {

// ---- Model parameters from fitted coefficients ----

// Each fills block J (offset (J-1) NDIM) of the row's coordinates and weights
// (and, for the general model, of its rotations) from the coefficients COEF of
// its model, with SLOPE and XINTCP.
// General unfolding: the eigen-decomposition of the quadratic form in WORKA
// (eigenvalues in WORKC, its pseudo-inverse in WORKB, WORKP the subdiagonal and
// a row buffer); it returns the decomposition's status: the values are used as
// they stand either way.
// The three unfolding routines store a coordinate beyond `limit` at the limit,
// with its sign (the classic 9999 unless the caller passes the limit of its
// configuration, coordinate_limit).
[[nodiscard]] Decomposition PARGEN(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Mat<float> ROWROT,
                                   i32 NDIM, i32 J, Vec<float> WORKP, Vec<float> WORKB, Vec<float> WORKA,
                                   Vec<float> WORKC, float& SLOPE, float& XINTCP, float limit = 9999.0f);
void PARWUN(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, i32 NDIM, i32 J, float& SLOPE, float& XINTCP,
            float limit = 9999.0f);
void PARUNF(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Vec<const float> WDIM, i32 NDIM, i32 J,
            float& SLOPE, float& XINTCP, float limit = 9999.0f);
// The coordinate limit of a configuration of radius RMAX: 9999 in its unit, for
// radii up to 100 (a map on a 0-100 scale included); for a larger radius, 99.99
// radii, so that a configuration in a large unit keeps its ideal points
// instead of finding them all at the limit.
float coordinate_limit(float RMAX);
void PARVEC(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, i32 NDIM, i32 J, float RMAX, float& SLOPE,
            float& XINTCP, float FIT);

// What any of the recovery routines is given: the coefficients, the row's
// blocks, the work vectors of the general model, the signs of the common
// metric, the radius and coordinate limit, and the fit (the vector model's).
struct Recovery {
  Vec<const float> COEF;
  Vec<float> ROWCO, ROWWT;
  Mat<float> ROWROT;
  i32 NDIM = 0, J = 0;
  Vec<const float> WDIM;
  Vec<float> WORKP, WORKB, WORKA, WORKC;
  float RMAX = 0.0f, limit = 9999.0f, FIT = 0.0f;
};

// The parameters of model IMOD (models.hpp) through the table of recovery
// routines, one a model: the routine above for it. Returns the status of the
// general model's eigen-decomposition (ok for the others).
Decomposition PARAMETERS(i32 IMOD, const Recovery& a, float& SLOPE, float& XINTCP);

// ---- Preliminary transformation of the configuration ----

// What the preliminary transformation did: nothing (not asked for), the
// transformation, or a breakdown that left the configuration unchanged. The
// views are into the work slices PRETRA was given and stay valid until those
// are used again.
enum class TransformStatus { none, applied, breakdown };
struct Transformation {
  TransformStatus status = TransformStatus::none;
  Vec<const float> weights;   // applied: the stretch factors f(1..NDIM), in WORKP
  Mat<const float> rotation;  // applied with ITRANS 2: the NDIM x NDIM rotation, in SVECV; else empty
};

// A point y of the configuration as analysed, in the configuration's own
// units: the stretch undone (y(j) / f(j), factors empty for none), the
// rotation undone (R z, R being orthogonal; rotation empty for none), the
// centre added. False, with `out` untouched, when a stretch factor is 0 or
// not a finite number (that dimension was collapsed: no inverse). A zero of
// the result is +0.
bool to_original(Vec<const float> y, Vec<const float> centre, Vec<const float> factors, Mat<const float> rotation,
                 Vec<float> out);

// Weights (ITRANS 1) or rotates and weights (ITRANS 2) the configuration so
// that the quadratic function common to all rows becomes a signed sum of
// squared coordinates; sets WDIM. Leaves XCONF and WDIM unchanged on breakdown.
Transformation PRETRA(Mat<float> XCONF, Mat<const float> CPROD, Mat<float> DESG, Mat<float> GINVG, Mat<float> DESV,
                      Mat<float> GINVV, Mat<float> SVECG, Mat<float> SVECV, Vec<float> WORKP, Vec<float> WDIM,
                      i32 ITRANS, i32 NCOL, i32 NDIM, i32 NPARG, i32 NPARV);

}  // namespace korvand
