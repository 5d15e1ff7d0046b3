// DRIVER: the analysis once the work array is laid out. Its stages run in
// order: configuration, data pass (with the preliminary transformation), model
// preparation, option pass, analysis pass, summary (with the cross-analysis
// listings and plots).
#pragma once

#include <array>
#include <string>

#include "array.hpp"
#include "params.hpp"
#include "recio/recio.hpp"
#include "results/results.hpp"

namespace korvand {

// The slices of the work array (job/slices.hpp lays them out). The four of a
// model are [IMOD - 1] of DES, SVAL, GINV and SVEC.
struct Slices {
  Mat<float> XCONF;                     // NCOL x NDIM
  std::array<Mat<float>, MODELS> DES;   // NCOL x NPAR of the model: its design
  std::array<Vec<float>, MODELS> SVAL;  // NPAR of the model: the singular values of its design
  std::array<Mat<float>, MODELS> GINV;  // NCOL x NPAR of the model: its pseudo-inverse
  std::array<Mat<float>, MODELS> SVEC;  // NPAR x NPAR of the model: its singular vectors
  Mat<float> ALLCO;                     // NROWST x NDANA
  Mat<float> ALLWT;                     // NROWST x NDANA
  Mat<float> ALLROT;                    // NROTST x NDANA
  Vec<float> COEF;                      // NPMAX
  Vec<float> ROWCO;                     // NDANA
  Vec<float> ROWWT;                     // NDANA
  Mat<float> ROWROT;                    // NDIM x NDANA
  Mat<float> CPROD;                     // NCPROD x NCPROD
  Vec<float> WDIM;                      // NDIM
  Vec<float> YRAW;                      // NCOL
  Vec<float> YCRIT;                     // NCOL
  Vec<float> YPRED;                     // NCOL
  Vec<i32> WORK1;                       // NCOL (the non-metric iteration's IPERM)
  Vec<i32> WORK2;                       // NCOL (the non-metric iteration's IBLK)
  Vec<float> WORKP;                     // NPMAX
  Vec<float> WORKA;                     // NWORK
  Vec<float> WORKB;                     // NWORK
  Vec<float> WORKC;                     // NWORK (also integers: retype it)
  Vec<i32> KODES;                       // MAXANA
  Vec<float> YSTD;                      // NCOL
};

// A job that its data make impossible to run as asked, found by the driver:
// the run ends as a refused job, with this reason.
struct JobRefused {
  std::string reason;
};

// The whole analysis of a job. Returns when the summary (and the cross-analysis
// report, when asked) is written; the caller ends the run. The slices are the
// work array's: the stages write through them. A sink, when given, receives the
// configuration as used, every row's results and the summary.
void DRIVER(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s, ResultSink* sink = nullptr);

// The arithmetic of PARREC without its listing: the parameters into block J
// and into r, r.eigen_failed set when the general model's eigen-decomposition
// did not converge. False then.
bool recover_parameters(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Mat<float> ROWROT, i32 NDIM,
                        Vec<const float> WDIM, Vec<float> WORKP, Vec<float> WORKB, Vec<float> WORKA, Vec<float> WORKC,
                        float RMAX, AnalysisResult& r);

// PARREC: the parameters of one analysis (r.code, at position r.position of
// row r.row) from the coefficients COEF of its model, into block J of the row's
// result arrays, and into r: slope, intercept, the views of the block, the kind
// of point, the decomposition status (r.decomposition comes in as the model's).
// A general unfolding whose eigen-decomposition did not converge is reported
// with a warning; the analysis is listed when IPRRES is 1. WORKA, WORKB hold
// NDIM*NDIM, WORKC NDIM and WORKP NPMAX reals of work; FIT is r.fit().
void PARREC(Io& io, Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Mat<float> ROWROT, i32 NDIM,
            Vec<const float> WDIM, i32 ITRANS, Vec<float> WORKP, Vec<float> WORKB, Vec<float> WORKA, Vec<float> WORKC,
            float RMAX, i32 IPRRES, i32 IOUT, AnalysisResult& r);

}  // namespace korvand
