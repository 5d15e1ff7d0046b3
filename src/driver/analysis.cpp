// The fifth stage of the analysis: every analysis position of every row,
// metric and non-metric, with the parameter recovery, the row listing, the
// stored results and the statistics across options.
#include <cmath>
#include <vector>

#include "driver/stages.hpp"
#include "fit/fit.hpp"
#include "report/report.hpp"
#include "transform/transform.hpp"

namespace korvand {

namespace stages {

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

// The fit lines of an analysis: complete results (IPRRES 1) or one line each (IPRRES above 1).
void write_metric_fit(Io& io, i32 IOUT, i32 IPRRES, const AnalysisResult& r) {
  static const Format METFIT1 = parse_format(
      R"("0", /, 16X, "METRIC FIT    ", F11.3, "  VARIANCE", F11.3, "    V.A.F.", F11.3)");
  static const Format METFIT2 = parse_format(
      R"("0", 3X, "ROW", I5, " OPTION", I2, " METRIC FIT   ", F6.3, "  VARIANCE", F11.3, "    V.A.F.", F11.3)");
  if (IPRRES == 1) io.write(IOUT, METFIT1, r.metric_fit, r.variance, r.vaf);
  if (IPRRES > 1) io.write(IOUT, METFIT2, r.row, r.position, r.metric_fit, r.variance, r.vaf);
}

void write_nonmetric_fit(Io& io, i32 IOUT, i32 IPRRES, const AnalysisResult& r) {
  static const Format NMFIT1 = parse_format(R"("0", /, 16X, "NON-METRIC FIT", F11.3)");
  static const Format NMFIT2 = parse_format(R"("0", 16X, " NON-METRIC FIT", 3X, F6.3)");
  if (IPRRES == 1) io.write(IOUT, NMFIT1, r.nonmetric_fit);
  if (IPRRES > 1) io.write(IOUT, NMFIT2, r.nonmetric_fit);
}

// The warning of a model that is not estimable: under the heading of the
// complete listing, or after the one-line fit.
void write_not_estimable(Io& io, i32 IOUT, i32 IPRRES, const AnalysisResult& r) {
  static const Format NOTEST1 = parse_format(
      R"(" ", 4X, "WARNING - THE MODEL IS NOT ESTIMABLE: ITS DESIGN HAS RANK", I3, " FOR", I3, " COEFFICIENTS,", " SO ITS POINT IS NOT DETERMINED")");
  static const Format NOTEST2 = parse_format(
      R"(" ", 16X, "WARNING - THE MODEL IS NOT ESTIMABLE: ITS DESIGN HAS RANK", I3, " FOR", I3, " COEFFICIENTS,", " SO ITS POINT IS NOT DETERMINED")");
  if (IPRRES == 1) io.write(IOUT, NOTEST1, r.rank, r.coefficients);
  if (IPRRES > 1) io.write(IOUT, NOTEST2, r.rank, r.coefficients);
}

}  // namespace

void analyse_rows(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s, const Models& models,
                  float RMAX, CodeRecords& codes, Totals& t, ResultSink* sink, const OriginalFrame& frame) {
  const i32 NROW = job.NROW, NCOL = job.NCOL, NDIM = job.NDIM, MAXANA = job.MAXANA;
  const i32 IOUT = job.IOUT, IPRRES = job.IPRRES;
  const i32 IST = standardization(job.ISTAND);
  const bool normalizes = IST != 1 && IST != 3;
  const Vec<float> YRAW = s.YRAW, YSTD = s.YSTD, YCRIT = s.YCRIT;
  const Vec<i32> KODES = s.KODES;

  HistoryListing history(io, IOUT, job.IPRHIS);
  NonmetricObserver* const observer = history.active() ? &history : nullptr;
  RowResult row;
  bool config_pending = true;
  // The row's points in the configuration's own units, block J for position J.
  std::vector<float> original(static_cast<std::size_t>(plan.NDANA));
  const Vec<const float> centre(frame.centre.data(), NDIM);
  const Vec<const float> factors(frame.factors.data(), static_cast<i32>(frame.factors.size()));

  for (i32 L = 1; L <= NROW; ++L) {
    io.read_unf(Scratch::ONE, YRAW);
    codes.read(KODES);
    RZERO(s.ROWCO, plan.NDANA);
    RZERO(s.ROWWT, plan.NDANA);
    RZERO(s.ROWROT.flat(), NDIM * plan.NDANA);
    row = RowResult{};
    row.row = L;
    row.MAXANA = MAXANA;

    for (i32 J = 1; J <= MAXANA; ++J) {
      // The row as analysed, afresh for every position: a non-metric analysis
      // leaves its own standardization in YSTD.
      const RowSums sums = centre_row(YRAW, YSTD, IST);
      if (sums.VAR == 0.0) {  // reported by the data pass; the row is left out
        row.omitted = true;
        break;
      }
      // The variance in double for the summary's sums; as a real for the listing.
      double VARD = sums.VAR / NCOL;
      if (normalizes) {
        normalize_row(YSTD, sums.SS);
        VARD = mean_square_deviation(YSTD);
      }
      const float VAR = static_cast<float>(VARD);
      row.variance = VAR;

      AnalysisResult& r = row.analyses[J - 1];
      r.row = L;
      r.position = J;
      r.code = AnalysisCode::from_number(KODES(J));
      if (r.code.empty()) continue;
      const i32 IMOD = r.code.model();
      if (IPRRES == 1) write_heading(io, IOUT, L, J, r.code);

      // Every analysis starts with the metric fit of the row as analysed.
      const Model& m = models[IMOD - 1];
      r.rank = m.rank;
      r.coefficients = m.NPAR;
      r.estimable = model_estimable(IMOD, m.rank, m.NPAR);
      if (!r.estimable) {
        ++t.not_estimable;
        if (IPRRES == 1) write_not_estimable(io, IOUT, IPRRES, r);
      }
      float FIT = 0.0f;
      METREG(YSTD, s.YPRED, m.DES, m.GINV, NCOL, m.NPAR, s.COEF, FIT, IMOD);
      r.metric_fit = FIT;
      r.variance = VAR;
      r.vaf = FIT * FIT * VAR;
      write_metric_fit(io, IOUT, IPRRES, r);
      if (!r.estimable && IPRRES > 1) write_not_estimable(io, IOUT, IPRRES, r);
      for (i32 I = 1; I <= NCOL; ++I) YCRIT(I) = YSTD(I);

      if (r.code.nonmetric()) {
        // The non-metric iteration starts from the row centred and normalized,
        // whatever the standardization option, and ends with a metric fit of
        // its criterion values.
        const RowSums c = centre_row(YRAW, YSTD, 0);
        normalize_row(YSTD, c.SS);
        for (i32 I = 1; I <= NCOL; ++I) YCRIT(I) = YSTD(I);
        const float TSS = static_cast<float>(NCOL);
        i32 ITIE = r.code.ties();
        const NonmetricOutcome outcome = NMREG(YSTD, YCRIT, m.DES, m.GINV, s.WORK1, s.WORK2, NCOL, m.NPAR,
                                               job.NITER, job.CRIT, ITIE, s.WORKA, FIT, TSS, observer);
        METREG(YCRIT, s.YPRED, m.DES, m.GINV, NCOL, m.NPAR, s.COEF, FIT, IMOD);
        r.nonmetric_fit = FIT;
        r.iterations = outcome.iterations;
        r.converged = outcome.converged;
        write_nonmetric_fit(io, IOUT, IPRRES, r);
      }
      add_to_totals(t, r, VARD);

      // WORKC serves the parameter recovery as reals and the row listing as integers.
      r.decomposition = m.decomposition;  // the recovery adds its own decomposition's status
      PARREC(io, s.COEF, s.ROWCO, s.ROWWT, s.ROWROT, NDIM, s.WDIM, job.ITRANS, s.WORKP, s.WORKB, s.WORKA,
             retype<float>(s.WORKC), RMAX, IPRRES, IOUT, r);
      if (!r.estimable) {
        r.original = OriginalPoint::not_estimable;
      } else {
        const Vec<float> out(original.data() + static_cast<std::size_t>(J - 1) * NDIM, NDIM);
        if (to_original(r.coordinates, centre, factors, frame.rotation_matrix(), out)) {
          r.coordinates_original = out;
        } else {
          r.original = OriginalPoint::no_inverse;
        }
      }
      ROWLST(io, r, YSTD, YCRIT, s.YPRED, s.WORKA, s.WORKB, retype<i32>(s.WORKC), IOUT, job.ISTPR, job.IUPRED,
             job.NSCAT, IPRRES);
    }

    if (!row.omitted) {
      store_row(io, job, s, row, config_pending);
      row.statistics = statistics_across_options(row, NCOL, NDIM);
      if (job.IPRSTA == 1) STATOP(io, row.statistics, L, IOUT);
      copy_to_stores(job, plan, s, L);
    }
    if (sink != nullptr) sink->row(row);
  }
}

}  // namespace stages

void PARREC(Io& io, Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Mat<float> ROWROT, i32 NDIM,
            Vec<const float> WDIM, i32 ITRANS, Vec<float> WORKP, Vec<float> WORKB, Vec<float> WORKA,
            Vec<float> WORKC, float RMAX, i32 IPRRES, i32 IOUT, AnalysisResult& r) {
  // Warning of a quadratic form whose eigen-decomposition needed too many iterations.
  static const Format NOCONV =
      parse_format(R"(" ", 15X, "WARNING - EIGENVALUES OF THE QUADRATIC FORM DID NOT CONVERGE")");

  const i32 IMOD = r.code.model(), J = r.position;
  if (r.code.empty()) return;
  const float limit = coordinate_limit(RMAX);
  switch (IMOD) {
    case 1: {
      // The values are used as they stand; the reader is told that they may be rough.
      if (!PARGEN(COEF, ROWCO, ROWWT, ROWROT, NDIM, J, WORKP, WORKB, WORKA, WORKC, r.slope, r.intercept, limit).ok()) {
        r.decomposition = Convergence::no_convergence;
        io.write(IOUT, NOCONV);
      }
      break;
    }
    case 2:
      PARWUN(COEF, ROWCO, ROWWT, NDIM, J, r.slope, r.intercept, limit);
      break;
    case 3:
      PARUNF(COEF, ROWCO, ROWWT, WDIM, NDIM, J, r.slope, r.intercept, limit);
      break;
    case 4:
      PARVEC(COEF, ROWCO, ROWWT, NDIM, J, RMAX, r.slope, r.intercept, r.fit());
      break;
  }
  const i32 o = (J - 1) * NDIM;
  r.coordinates = ROWCO.sub(o + 1, NDIM);
  r.weights = ROWWT.sub(o + 1, NDIM);
  r.rotation = IMOD == 1 ? Mat<const float>(ROWROT.cols_from(o + 1, NDIM)) : Mat<const float>();
  r.point = point_kind(IMOD, r.weights);
  // The unfolding models hold a point that lies too far away at the limit
  // (the vector's end point lies within the radius).
  r.at_limit = false;
  if (IMOD != 4)
    for (i32 k = 1; k <= NDIM; ++k)
      if (std::fabs(r.coordinates(k)) >= limit) r.at_limit = true;
  if (IPRRES == 1) PARLST(io, r, ITRANS, IOUT);
}

}  // namespace korvand
