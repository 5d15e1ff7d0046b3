// The third stage of the analysis: the design matrix and the pseudo-inverse
// matrix of every applied model, built once for the whole job.
#include "driver/stages.hpp"
#include "fit/fit.hpp"

namespace korvand::stages {

Models prepare_models(const JobParams& job, const StoragePlan& plan, Slices& s) {
  const i32 NCOL = job.NCOL, NDIM = job.NDIM;
  const auto& MODEL = job.MODEL;

  Models m;
  m[0] = {s.DESG, s.GINVG, plan.NPARG};
  m[1] = {s.DESW, s.GINVW, plan.NPARW};
  m[2] = {s.DESU, s.GINVU, plan.NPARU};
  m[3] = {s.DESV, s.GINVV, plan.NPARV};

  // The designs first (in the order G, W, U, V), then their pseudo-inverses.
  if (MODEL[0] == 1) DESGEN(s.XCONF, s.DESG, s.GINVG, NCOL, NDIM, plan.NPARG);
  if (MODEL[1] == 1) DESWUN(s.XCONF, s.DESW, s.GINVW, NCOL, NDIM, plan.NPARW);
  if (MODEL[2] == 1) DESUNF(s.XCONF, s.DESU, s.GINVU, s.WDIM, NCOL, NDIM, plan.NPARU);
  if (MODEL[3] == 1) DESVEC(s.XCONF, s.DESV, s.GINVV, NCOL, NDIM, plan.NPARV);

  if (MODEL[0] == 1) PSINV(s.GINVG, s.SVECG, s.SVALG, plan.NPARG, NCOL, s.WORKP);
  if (MODEL[1] == 1) PSINV(s.GINVW, s.SVECW, s.SVALW, plan.NPARW, NCOL, s.WORKP);
  if (MODEL[2] == 1) PSINV(s.GINVU, s.SVECU, s.SVALU, plan.NPARU, NCOL, s.WORKP);
  if (MODEL[3] == 1) PSINV(s.GINVV, s.SVECV, s.SVALV, plan.NPARV, NCOL, s.WORKP);
  return m;
}

}  // namespace korvand::stages
