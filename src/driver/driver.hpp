// DRIVER: the analysis once the work array is laid out. Its stages run in
// order: configuration, data pass (with the preliminary transformation), model
// preparation, option pass, analysis pass, summary (with the cross-analysis
// listings and plots).
#pragma once

#include "array.hpp"
#include "params.hpp"
#include "recio/recio.hpp"

namespace korvand {

// The 37 slices of the work array, in the order of the layout.
struct Slices {
  Mat<float> XCONF;                       // NCOL x NDIM
  Mat<float> DESG, DESW, DESU, DESV;      // NCOL x NPAR of the model
  Vec<float> SVALG, SVALW, SVALU, SVALV;  // NPAR of the model
  Mat<float> GINVG, GINVW, GINVU, GINVV;  // NCOL x NPAR of the model
  Mat<float> SVECG, SVECW, SVECU, SVECV;  // NPAR x NPAR of the model
  Mat<float> ALLCO;                       // NROWST x NDANA
  Mat<float> ALLWT;                       // NROWST x NDANA
  Mat<float> ALLROT;                      // NROTST x NDANA
  Vec<float> COEF;                        // NPMAX
  Vec<float> ROWCO;                       // NDANA
  Vec<float> ROWWT;                       // NDANA
  Mat<float> ROWROT;                      // NDIM x NDANA
  Mat<float> CPROD;                       // NCPROD x NCPROD
  Vec<float> WDIM;                        // NDIM
  Vec<float> YRAW;                        // NCOL
  Vec<float> YCRIT;                       // NCOL
  Vec<float> YPRED;                       // NCOL
  Vec<i32> WORK1;                         // NCOL (the non-metric iteration's IPERM)
  Vec<i32> WORK2;                         // NCOL (the non-metric iteration's IBLK)
  Vec<float> WORKP;                       // NPMAX
  Vec<float> WORKA;                       // NWORK
  Vec<float> WORKB;                       // NWORK
  Vec<float> WORKC;                       // NWORK (also integers: retype it)
  Vec<i32> KODES;                         // MAXANA
  Vec<float> YSTD;                        // NCOL
};

// The whole analysis of a job. Returns when the summary (and the cross-analysis
// report, when asked) is written; the caller ends the run.
void DRIVER(Io& io, const JobParams& job, const StoragePlan& plan, const Slices& s);

}  // namespace korvand
