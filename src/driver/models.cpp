// The third stage of the analysis: the design matrix and the pseudo-inverse
// matrix of every applied model, built once for the whole job.
#include <string>

#include "driver/stages.hpp"
#include "fit/fit.hpp"
#include "linalg/linalg.hpp"

namespace korvand::stages {

namespace {

// A pseudo-inverse from a decomposition that did not converge (in practice a
// configuration whose squares or products overflow) is still used, so that the
// report keeps its layout, but the user is told on standard error which model's
// results are not to be trusted.
void check(Io& io, Convergence c, const char* model) {
  if (c == Convergence::ok) return;
  io.error_line(std::string("warning: the singular value decomposition of the ") + model +
                " design did not converge; the results of that model are not reliable");
}

}  // namespace

Models prepare_models(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s) {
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

  // The status of each decomposition goes with its model into every result.
  if (MODEL[0] == 1) m[0].decomposition = PSINV(s.GINVG, s.SVECG, s.SVALG, plan.NPARG, NCOL, s.WORKP).status;
  if (MODEL[1] == 1) m[1].decomposition = PSINV(s.GINVW, s.SVECW, s.SVALW, plan.NPARW, NCOL, s.WORKP).status;
  if (MODEL[2] == 1) m[2].decomposition = PSINV(s.GINVU, s.SVECU, s.SVALU, plan.NPARU, NCOL, s.WORKP).status;
  if (MODEL[3] == 1) m[3].decomposition = PSINV(s.GINVV, s.SVECV, s.SVALV, plan.NPARV, NCOL, s.WORKP).status;
  // The rank under the pseudo-inverse's own cut-off: it keeps a singular
  // value (its reciprocal non-zero) exactly when the value counts.
  const Vec<float> SVAL[4] = {s.SVALG, s.SVALW, s.SVALU, s.SVALV};
  for (std::size_t k = 0; k < 4; ++k) {
    if (MODEL[k] != 1) continue;
    for (i32 j = 1; j <= m[k].NPAR; ++j)
      if (SVAL[k](j) != 0.0f) ++m[k].rank;
  }
  static constexpr const char* NAMES[4] = {"general unfolding model", "weighted unfolding model", "unfolding model",
                                           "vector model"};
  for (std::size_t k = 0; k < 4; ++k) check(io, m[k].decomposition, NAMES[k]);
  return m;
}

}  // namespace korvand::stages
