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
  for (std::size_t k = 0; k < MODELS; ++k) m[k] = {s.DES[k], s.GINV[k], plan.NPAR[k]};

  // The designs first (in the order of IMOD), then their pseudo-inverses.
  for (std::size_t k = 0; k < MODELS; ++k)
    if (MODEL[k] == 1) DESIGN(static_cast<i32>(k) + 1, s.XCONF, m[k].DES, m[k].GINV, s.WDIM, NCOL, NDIM, m[k].NPAR);

  // The status of each decomposition goes with its model into every result.
  for (std::size_t k = 0; k < MODELS; ++k)
    if (MODEL[k] == 1) m[k].decomposition = PSINV(m[k].GINV, s.SVEC[k], s.SVAL[k], m[k].NPAR, NCOL, s.WORKP).status;
  // The rank under the pseudo-inverse's own cut-off: it keeps a singular
  // value (its reciprocal non-zero) exactly when the value counts.
  for (std::size_t k = 0; k < MODELS; ++k) {
    if (MODEL[k] != 1) continue;
    for (i32 j = 1; j <= m[k].NPAR; ++j)
      if (s.SVAL[k](j) != 0.0f) ++m[k].rank;
  }
  for (std::size_t k = 0; k < MODELS; ++k) {
    const std::string name = std::string(MODEL_TABLE[k].text) + " model";
    check(io, m[k].decomposition, name.c_str());
  }
  return m;
}

}  // namespace korvand::stages
