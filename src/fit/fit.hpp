// Model fitting: the design matrices of the four models, metric regression of
// one row, monotone regression with primary and secondary ties, and the
// non-metric iteration. The pseudo-inverses they use come from linalg/.
#pragma once

#include "array.hpp"
#include "linalg/linalg.hpp"

namespace korvand {

// ---- Design matrices ----

// D and D2 receive the same NCOL x NPAR design: the caller passes the model's
// design as D and its pseudo-inverse slice as D2.
void DESGEN(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 NCOL, i32 NDIM, i32 NPARG);
void DESWUN(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 NCOL, i32 NDIM, i32 NPARW);
void DESUNF(Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float> WDIM, i32 NCOL, i32 NDIM, i32 NPARU);
void DESVEC(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 NCOL, i32 NDIM, i32 NPARV);

// The design of model IMOD (models.hpp) through the table of design routines,
// one a model: the routine above for it, given what any of them needs (WDIM,
// the signs of the common metric, only the unfolding model reads).
void DESIGN(i32 IMOD, Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float> WDIM, i32 NCOL, i32 NDIM,
            i32 NPAR);

// A(1..N) = 0; nothing when N < 1.
void RZERO(Vec<float> A, i32 N);
void IZERO(Vec<i32> A, i32 N);

// ---- Metric regression ----

// Least squares of Y on the design D with pseudo-inverse matrix G: coefficients
// B (negated for a model whose point is a direction, the vector model), predicted values YHAT, and FIT, the
// multiple correlation.
void METREG(Vec<const float> Y, Vec<float> YHAT, Mat<const float> D, Mat<const float> G, i32 NCOL, i32 NPAR,
            Vec<float> B, float& FIT, i32 IMOD);

// ---- Monotone regression ----

void NMSET(Vec<const float> Y, Vec<i32> IPERM, Vec<i32> IBLK, Vec<float> Z, i32& ITIE, i32 N);
void SHSORT(Vec<float> A, Vec<i32> P, i32 N);
void TIEBLK(Vec<const float> A, Vec<i32> IBLK, i32 N, i32& NB);
void PRITIE(Vec<float> Z, Vec<i32> IPERM, Vec<const i32> IBLK, i32 N);
void SECTIE(Vec<float> Z, Vec<const i32> IBLK, i32 N);
void MONREG(Vec<float> Z, i32 N);
void DISPAR(Vec<float> YCRIT, Vec<float> Z, Vec<i32> IPERM, Vec<const i32> IBLK, i32 ITIE, i32 N, float& S2, float TSS);

// ---- Non-metric iteration ----

void PROJEC(Mat<const float> D, Mat<const float> G, Vec<float> YCRIT, Vec<float> Z, i32 NCOL, i32 NPAR, float& S1);

// Receives the history of one non-metric iteration as it is made: fitting writes
// no records, so whoever wants the history listed (or kept) observes it.
class NonmetricObserver {
 public:
  // Before the first iteration.
  virtual void start() = 0;
  // After iteration `it`: its fit and the change from the preceding one (from
  // the metric fit for the first).
  virtual void iteration(i32 it, float FIT, float DIFF) = 0;

 protected:
  ~NonmetricObserver() = default;
};

// How a non-metric iteration ended: the iterations made, and whether the change
// of the fit fell below CRIT (false when NITER ran out or a step had nothing to
// work with).
struct NonmetricOutcome {
  i32 iterations = 0;
  bool converged = false;
};

NonmetricOutcome NMREG(Vec<const float> Y, Vec<float> YCRIT, Mat<const float> D, Mat<const float> G, Vec<i32> IPERM,
                       Vec<i32> IBLK, i32 NCOL, i32 NPAR, i32 NITER, float CRIT, i32& ITIE, Vec<float> Z, float& FIT,
                       float TSS, NonmetricObserver* history = nullptr);

}  // namespace korvand
