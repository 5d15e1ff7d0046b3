// The last stage of the analysis: the fits pooled per kind of analysis over
// all rows, and the cross-analysis report when card 4 asks for it.
#include <algorithm>
#include <cmath>

#include "driver/stages.hpp"
#include "report/report.hpp"

namespace korvand::stages {

void write_summary(Io& io, const JobParams& job, const StoragePlan& plan, const Slices& s, const Totals& t,
                   float RMAX) {
  static const Format HEAD = parse_format(
      R"~("0", /, /, 5X, "SUMMARY OF RESULTS: (PROPORTION OF TOTAL ", "VARIANCE ACCOUNTED FOR ONLY GIVEN FOR METRIC OPTIONS)", /)~");
  static const Format KIND = parse_format(
      R"("0", 4X, "MODEL '  ", 1A4, "' N =", I5, "  AVERAGE FIT =", F6.3, /, 18X, "  ROOT MEAN SQUARED FIT =", F6.3)");
  static const Format TOTAL = parse_format(
      R"(" ", 4X, "TOTAL VARIANCE =", F6.3, 3X, "TOTAL VARIANCE", " ACCOUNTED FOR =", F6.3)");
  static const Format PROPORTION = parse_format(R"(" ", 4X, "PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR =", F6.3)");

  const i32 IOUT = job.IOUT;
  io.write(IOUT, HEAD);
  for (std::size_t k = 0; k < t.NCNT.size(); ++k) {
    const i32 N = t.NCNT[k];
    if (N == 0) continue;
    const float A = t.SUMFIT[k] / static_cast<float>(N);
    const float R = std::sqrt(t.SUMFT2[k] / static_cast<float>(N));
    io.write(IOUT, KIND, word_of(AnalysisCode::from_entry(static_cast<i32>(k) + 1).text()), N, A, R);
    if (k < 4) {
      io.write(IOUT, TOTAL, t.SUMVAR[k], t.SUMVAF[k]);
      // A variance too small for a real (rows of minute values, not normalized)
      // sums to zero; the proportion is then shown as zero rather than NaN.
      const float P = t.SUMVAR[k] > 0.0f ? t.SUMVAF[k] / t.SUMVAR[k] : 0.0f;
      io.write(IOUT, PROPORTION, P);
    }
  }

  if (std::max(job.IPLDIM, job.IPRANA) > 0) {
    CRSLST(io, s.ALLCO, s.XCONF, s.WORKA, s.WORKB, retype<i32>(s.WORKC), job.IPLDIM, job.NROW, job.NCOL, job.NDIM,
           job.NROW + job.NCOL, plan.NDANA, plan.NROTST, s.ALLWT, s.ALLROT, job.MAXANA,
           Vec<const i32>(t.NGW.data(), 4), job.IPRANA, s.KODES, RMAX, IOUT, Scratch::TWO);
  }
}

}  // namespace korvand::stages
