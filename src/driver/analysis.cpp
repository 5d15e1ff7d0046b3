// The fifth stage of the analysis: every analysis position of every row,
// metric and non-metric, with the parameter recovery, the row listing, the
// stored results and the statistics across options.
#include "driver/stages.hpp"
#include "fit/fit.hpp"
#include "report/report.hpp"
#include "transform/transform.hpp"

namespace korvand::stages {

namespace {

// The heading of one analysis: the model, then the kind of regression written
// over the same line, underlined.
void write_heading(Io& io, i32 IOUT, i32 L, i32 J, AnalysisCode code) {
  static const Format MODELG =
      parse_format(R"("0", /, /, 5X, "ROW=", I5, " ANALYSIS=", I2, " GENERAL UNFOLDING MODEL ")");
  static const Format MODELW =
      parse_format(R"("0", /, /, 5X, "ROW=", I5, " ANALYSIS=", I2, " WEIGHTED UNFOLDING MODEL")");
  static const Format MODELU =
      parse_format(R"("0", /, /, 5X, "ROW=", I5, " ANALYSIS=", I2, " UNFOLDING MODEL         ")");
  static const Format MODELV =
      parse_format(R"("0", /, /, 5X, "ROW=", I5, " ANALYSIS=", I2, " VECTOR MODEL            ")");
  static const Format METRIC = parse_format(
      R"("+", 51X, " METRIC REGRESSION", /, " ", 4X, "====================================================", "=============")");
  static const Format NONMETRIC = parse_format(R"("+", 51X, " NON-METRIC REGRESSION")");
  static const Format PRIMARY = parse_format(
      R"("+", 74X, "   PRIMARY APPROACH TO TIES", /, " ", 4X, "====================================================", "=============================================")");
  static const Format SECONDARY = parse_format(
      R"("+", 74X, " SECONDARY APPROACH TO TIES", /, " ", 4X, "====================================================", "=============================================")");
  static const Format* const BY_MODEL[4] = {&MODELG, &MODELW, &MODELU, &MODELV};

  io.write(IOUT, *BY_MODEL[code.model() - 1], L, J);
  if (code.regression() == Regression::metric) {
    io.write(IOUT, METRIC);
  } else {
    io.write(IOUT, NONMETRIC);
    if (code.regression() == Regression::primary)
      io.write(IOUT, PRIMARY);
    else
      io.write(IOUT, SECONDARY);
  }
}

}  // namespace

void analyse_rows(Io& io, const JobParams& job, const StoragePlan& plan, const Slices& s, const Models& models,
                  float RMAX, Totals& t) {
  static const Format METFIT1 = parse_format(
      R"("0", /, 16X, "METRIC FIT    ", F11.3, "  VARIANCE", F11.3, "    V.A.F.", F11.3)");
  static const Format METFIT2 = parse_format(
      R"("0", 3X, "ROW", I5, " OPTION", I2, " METRIC FIT   ", F6.3, "  VARIANCE", F11.3, "    V.A.F.", F11.3)");
  static const Format NMFIT1 = parse_format(R"("0", /, 16X, "NON-METRIC FIT", F11.3)");
  static const Format NMFIT2 = parse_format(R"("0", 16X, " NON-METRIC FIT", 3X, F6.3)");

  const i32 NROW = job.NROW, NCOL = job.NCOL, NDIM = job.NDIM, MAXANA = job.MAXANA;
  const i32 IOUT = job.IOUT, IPRRES = job.IPRRES;
  const i32 IST = standardization(job.ISTAND);
  const bool normalizes = IST != 1 && IST != 3;
  const Vec<float> YRAW = s.YRAW, YSTD = s.YSTD, YCRIT = s.YCRIT;
  const Vec<i32> KODES = s.KODES;

  std::array<float, 4> FITS{};
  HistoryListing history(io, IOUT, job.IPRHIS);
  bool config_pending = true;

  for (i32 L = 1; L <= NROW; ++L) {
    io.read_unf(Scratch::ONE, YRAW);
    io.read_unf(Scratch::TWO, KODES);
    RZERO(s.ROWCO, plan.NDANA);
    RZERO(s.ROWWT, plan.NDANA);
    RZERO(s.ROWROT.flat(), NDIM * plan.NDANA);
    FITS.fill(0.0f);

    bool omitted = false;
    for (i32 J = 1; J <= MAXANA; ++J) {
      // The row as analysed, afresh for every position: a non-metric analysis
      // leaves its own standardization in YSTD.
      const RowSums sums = centre_row(YRAW, YSTD, IST);
      if (sums.VAR == 0.0) {  // reported by the data pass; the row is left out
        omitted = true;
        break;
      }
      float VAR = static_cast<float>(sums.VAR / NCOL);
      if (normalizes) {
        normalize_row(YSTD, sums.SS);
        VAR = static_cast<float>(mean_square_deviation(YSTD));
      }

      const AnalysisCode code = AnalysisCode::from_number(KODES(J));
      const i32 IMOD = code.model();
      if (code.empty()) continue;
      if (IMOD == 1 || IMOD == 2) ++t.NGW[J - 1];
      if (IPRRES == 1) write_heading(io, IOUT, L, J, code);

      // Every analysis starts with the metric fit of the row as analysed.
      const Model& m = models[IMOD - 1];
      float FIT = 0.0f;
      METREG(YSTD, s.YPRED, m.DES, m.GINV, NCOL, m.NPAR, s.COEF, FIT, IMOD);
      const float VAF = FIT * FIT * VAR;
      const i32 K = code.entry() - 1;
      t.SUMVAF[K] += VAF;
      t.SUMVAR[K] += VAR;
      t.NCNT[K] += 1;
      if (IPRRES == 1) io.write(IOUT, METFIT1, FIT, VAR, VAF);
      if (IPRRES > 1) io.write(IOUT, METFIT2, L, J, FIT, VAR, VAF);
      FITS[J - 1] = FIT;
      for (i32 I = 1; I <= NCOL; ++I) YCRIT(I) = YSTD(I);

      if (code.nonmetric()) {
        // The non-metric iteration starts from the row centred and normalized,
        // whatever the standardization option, and ends with a metric fit of
        // its criterion values.
        const RowSums c = centre_row(YRAW, YSTD, 0);
        normalize_row(YSTD, c.SS);
        for (i32 I = 1; I <= NCOL; ++I) YCRIT(I) = YSTD(I);
        const float TSS = static_cast<float>(NCOL);
        i32 ITIE = code.ties();
        NMREG(YSTD, YCRIT, m.DES, m.GINV, s.WORK1, s.WORK2, NCOL, m.NPAR, job.NITER, job.CRIT, ITIE, s.WORKA, FIT,
              TSS, &history);
        METREG(YCRIT, s.YPRED, m.DES, m.GINV, NCOL, m.NPAR, s.COEF, FIT, IMOD);
        if (IPRRES == 1) io.write(IOUT, NMFIT1, FIT);
        if (IPRRES > 1) io.write(IOUT, NMFIT2, FIT);
      }
      t.SUMFIT[K] += FIT;
      t.SUMFT2[K] += FIT * FIT;

      // WORKC serves the parameter recovery as reals and the row listing as integers.
      float SLOPE = 0.0f, XINTCP = 0.0f;
      PARREC(io, s.COEF, plan.NPMAX, s.ROWCO, s.ROWWT, s.ROWROT, code.number(), NDIM, plan.NDANA, J, L, IOUT, s.WDIM,
             job.ITRANS, s.WORKP, s.WORKB, s.WORKA, retype<float>(s.WORKC), RMAX, IPRRES, SLOPE, XINTCP, FIT);
      ROWLST(io, YSTD, YCRIT, s.YPRED, s.WORKA, s.WORKB, L, J, code.number(), retype<i32>(s.WORKC), NCOL, 2 * NCOL, IOUT,
             job.ISTPR, job.IUPRED, job.NSCAT, IPRRES, SLOPE, XINTCP);
    }
    if (omitted) continue;

    store_row(io, job, s, L, config_pending);
    if (job.IPRSTA == 1)
      STATOP(io, KODES, NROW, NCOL, NDIM, Vec<float>(FITS.data(), MAXANA), MAXANA, L, IOUT);
    copy_to_stores(job, plan, s, L);
  }
}

}  // namespace korvand::stages
