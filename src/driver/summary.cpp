// The last stage of the analysis: the fits pooled per kind of analysis over
// all rows, and the cross-analysis report when card 4 asks for it.
#include <cmath>

#include "driver/stages.hpp"
#include "report/report.hpp"

namespace korvand::stages {

void add_to_totals(Totals& t, const AnalysisResult& r, double VAR) {
  // A position without analysis has no entry of the code table (entry 0): it
  // adds nothing, rather than counting below the first entry.
  if (r.code.empty()) return;
  if (const ModelFacts* m = ModelFacts::of(r.code.model()); m && m->weights)
    ++t.NGW[static_cast<std::size_t>(r.position - 1)];
  const auto K = static_cast<std::size_t>(r.code.entry() - 1);
  t.SUMVAF[K] += static_cast<double>(r.metric_fit) * r.metric_fit * VAR;
  t.SUMVAR[K] += VAR;
  t.NCNT[K] += 1;
  // The final fit: the non-metric one for non-metric analyses.
  const float FIT = r.fit();
  t.SUMFIT[K] += FIT;
  t.SUMFT2[K] += static_cast<double>(FIT) * FIT;
}

SummaryResult summarize(const Totals& t) {
  SummaryResult sum;
  for (std::size_t k = 0; k < t.NCNT.size(); ++k) {
    const i32 N = t.NCNT[k];
    if (N == 0) continue;
    SummaryKind& kind = sum.kinds[static_cast<std::size_t>(sum.count++)];
    kind.code = AnalysisCode::from_entry(static_cast<i32>(k) + 1);
    kind.count = N;
    kind.average_fit = static_cast<float>(t.SUMFIT[k] / N);
    kind.rms_fit = static_cast<float>(std::sqrt(t.SUMFT2[k] / N));
    if (!kind.code.nonmetric()) {
      // Totals beyond the range of a real print as asterisks, as any value too
      // wide for its field; their quotient is taken in double all the same.
      kind.total_variance = static_cast<float>(t.SUMVAR[k]);
      kind.variance_accounted_for = static_cast<float>(t.SUMVAF[k]);
      // Only a variance too small even for a double sums to zero; the
      // proportion is then shown as zero rather than NaN.
      kind.proportion = t.SUMVAR[k] > 0.0 ? static_cast<float>(t.SUMVAF[k] / t.SUMVAR[k]) : 0.0f;
    }
  }
  return sum;
}

void write_summary(Io& io, const JobParams& job, const SummaryResult& sum) {
  static const Format HEAD = parse_format(
      R"~("0", /, /, 5X, "SUMMARY OF RESULTS: (PROPORTION OF TOTAL ", "VARIANCE ACCOUNTED FOR ONLY GIVEN FOR METRIC OPTIONS)", /)~");
  static const Format KIND = parse_format(
      R"("0", 4X, "MODEL '  ", 1A4, "' N =", I5, "  AVERAGE FIT =", F6.3, /, 18X, "  ROOT MEAN SQUARED FIT =", F6.3)");
  static const Format TOTAL =
      parse_format(R"(" ", 4X, "TOTAL VARIANCE =", F6.3, 3X, "TOTAL VARIANCE", " ACCOUNTED FOR =", F6.3)");
  static const Format PROPORTION = parse_format(R"(" ", 4X, "PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR =", F6.3)");

  const i32 IOUT = job.IOUT;
  io.write(IOUT, HEAD);
  for (i32 k = 0; k < sum.count; ++k) {
    const SummaryKind& kind = sum.kinds[static_cast<std::size_t>(k)];
    io.write(IOUT, KIND, word_of(kind.code.text()), kind.count, kind.average_fit, kind.rms_fit);
    // The variance lines for the metric kinds only.
    if (!kind.code.nonmetric()) {
      io.write(IOUT, TOTAL, kind.total_variance, kind.variance_accounted_for);
      io.write(IOUT, PROPORTION, kind.proportion);
    }
  }
}

void write_cross_analysis(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s, const Totals& t, float RMAX,
                          CodeRecords& codes) {
  CrossAnalysis x;
  x.ALLCO = s.ALLCO;
  x.ALLWT = s.ALLWT;
  x.ALLROT = s.ALLROT;
  x.XCONF = s.XCONF;
  x.NGW = Vec<const i32>(t.NGW.data(), job.MAXANA);
  x.RMAX = RMAX;
  x.NROW = job.NROW;
  x.NCOL = job.NCOL;
  x.NDIM = job.NDIM;
  x.MAXANA = job.MAXANA;
  x.listings = plan.cross_listings;
  x.plots = plan.cross_plots;
  x.IPLDIM = job.IPLDIM;
  CRSLST(io, x, s.WORKA, s.WORKB, retype<i32>(s.WORKC), s.KODES, codes, job.IOUT);
}

}  // namespace korvand::stages
