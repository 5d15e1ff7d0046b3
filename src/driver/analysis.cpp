// The fifth stage of the analysis: every analysis position of every row,
// metric and non-metric, with the parameter recovery, the row listing, the
// stored results and the statistics across options.
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "driver/missing.hpp"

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

// The line on a row with missing cells, under the heading of its first
// analysis (or before its first fit line when the heading is not listed).
void write_missing_line(Io& io, i32 IOUT, i32 IPRRES, i32 L, i32 missing, i32 NCOL, i32 n) {
  static const Format MISS1 =
      parse_format(R"(" ", 4X, "MISSING VALUES:", I5, " OF", I5, " STIMULI; THE ROW IS FITTED ON", I5, " STIMULI")");
  static const Format MISS2 = parse_format(
      R"("0", 3X, "ROW", I5, " MISSING VALUES:", I5, " OF", I5, " STIMULI; THE ROW IS FITTED ON", I5, " STIMULI")");
  if (IPRRES == 1)
    io.write(IOUT, MISS1, missing, NCOL, n);
  else
    io.write(IOUT, MISS2, L, missing, NCOL, n);
}

// The predicted values of all NCOL stimuli from the coefficients B of the
// model (negated for the vector model), each summed in double over the
// coefficients in order, as the metric regression sums its own.
void predict_all(Mat<const float> D, Vec<const float> B, i32 NCOL, i32 NPAR, i32 IMOD, Vec<float> YHAT) {
  const double sigma = IMOD == 4 ? -1.0 : 1.0;
  for (i32 i = 1; i <= NCOL; ++i) {
    double acc = 0.0;
    for (i32 j = 1; j <= NPAR; ++j) acc += D(i, j) * (static_cast<double>(B(j)) * sigma);
    YHAT(i) = static_cast<float>(acc);
  }
}

}  // namespace

void analyse_rows(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s, const Models& models,
                  float RMAX, CodeRecords& codes, Totals& t, ResultSink* sink, const OriginalFrame& frame) {
  const i32 NROW = job.NROW, NCOL = job.NCOL, NDIM = job.NDIM, MAXANA = job.MAXANA;
  const i32 IOUT = job.IOUT, IPRRES = job.IPRRES;
  const i32 IST = standardization(job.ISTAND);
  const bool normalizes = IST != 1 && IST != 3;
  const Vec<float> YRAW = s.YRAW;
  const Vec<i32> KODES = s.KODES;

  HistoryListing history(io, IOUT, job.IPRHIS);
  NonmetricObserver* const observer = history.active() ? &history : nullptr;
  RowResult row;
  bool config_pending = true;
  // The row's points in the configuration's own units, block J for position J.
  std::vector<float> original(static_cast<std::size_t>(plan.NDANA));
  const Vec<const float> centre(frame.centre.data(), NDIM);
  const Vec<const float> factors(frame.factors.data(), static_cast<i32>(frame.factors.size()));

  // A job with a missing-value code: a row with missing cells is fitted on the
  // cells present, gathered into the arrays below (the data, the row as
  // analysed, the criterion and the predicted values of the cells present),
  // with the models restricted to the same stimuli; its values are then
  // spread back over the NCOL stimuli for the listing and the stored records.
  // A complete row takes the classic path through the work array's slices.
  const bool HASMIS = job.HASMIS;
  RowCells cells;
  std::vector<float> gYRAW, gYSTD, gYCRIT, gYPRED, predicted;
  std::optional<PatternCache> patterns;
  if (HASMIS) {
    for (std::vector<float>* v : {&gYRAW, &gYSTD, &gYCRIT, &gYPRED}) v->resize(static_cast<std::size_t>(NCOL));
    predicted.resize(static_cast<std::size_t>(NCOL) * 4);
    patterns.emplace(models, job.MODEL, plan.NPMAX);
  }

  for (i32 L = 1; L <= NROW; ++L) {
    io.read_unf(Scratch::ONE, YRAW);
    codes.read(KODES);
    RZERO(s.ROWCO, plan.NDANA);
    RZERO(s.ROWWT, plan.NDANA);
    RZERO(s.ROWROT.flat(), NDIM * plan.NDANA);
    row = RowResult{};
    row.row = L;
    row.MAXANA = MAXANA;
    row.data = YRAW;
    row.stimuli = NCOL;

    // The arrays the row is fitted with: the slices, or the gathered cells.
    i32 n = NCOL;
    Vec<const float> Y = YRAW;
    Vec<float> YSTD = s.YSTD, YCRIT = s.YCRIT, YPRED = s.YPRED;
    const Pattern* pattern = nullptr;
    if (HASMIS) {
      row.missing_code = true;
      cells.classify(YRAW, job.XMISS);
      row.missing = std::span<const i32>(cells.missing);
      if (!cells.missing.empty()) {
        n = cells.count();
        row.stimuli = n;
        for (i32 k = 0; k < n; ++k) gYRAW[static_cast<std::size_t>(k)] = YRAW(cells.present[static_cast<std::size_t>(k)]);
        Y = Vec<const float>(gYRAW.data(), n);
        YSTD = Vec<float>(gYSTD.data(), n);
        YCRIT = Vec<float>(gYCRIT.data(), n);
        YPRED = Vec<float>(gYPRED.data(), n);
        // A row with no variance among its cells is left out below, before
        // any pattern is needed.
        const RowSums probe = n > 0 ? centre_row(Y, YSTD, IST) : RowSums{};
        if (probe.VAR != 0.0) pattern = &patterns->get(cells.present);
      }
    }
    bool told = false;  // the line on the row's missing cells is written

    for (i32 J = 1; J <= MAXANA; ++J) {
      // The row as analysed, afresh for every position: a non-metric analysis
      // leaves its own standardization in YSTD.
      const RowSums sums = n > 0 ? centre_row(Y, YSTD, IST) : RowSums{};
      if (sums.VAR == 0.0) {  // reported by the data pass; the row is left out
        row.omitted = true;
        break;
      }
      // The variance in double for the summary's sums; as a real for the listing.
      double VARD = sums.VAR / n;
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
      if (pattern != nullptr && !told) {
        write_missing_line(io, IOUT, IPRRES, L, NCOL - n, NCOL, n);
        told = true;
      }

      // Every analysis starts with the metric fit of the row as analysed.
      const Model& m = models[IMOD - 1];
      Mat<const float> DES = m.DES, GINV = m.GINV;
      r.rank = m.rank;
      r.coefficients = m.NPAR;
      r.decomposition = m.decomposition;
      if (pattern != nullptr) {
        const PatternModel& pm = pattern->models[static_cast<std::size_t>(IMOD) - 1];
        DES = pm.DES(n, m.NPAR);
        GINV = pm.GINV(n, m.NPAR);
        r.rank = pm.rank;
        r.decomposition = pm.decomposition;
      }
      // A model with more coefficients than the row has stimuli has a rank
      // below them and is not estimable by the same rule.
      r.estimable = model_estimable(IMOD, r.rank, m.NPAR);
      if (!r.estimable) {
        ++t.not_estimable;
        if (IPRRES == 1) write_not_estimable(io, IOUT, IPRRES, r);
      }
      float FIT = 0.0f;
      METREG(YSTD, YPRED, DES, GINV, n, m.NPAR, s.COEF, FIT, IMOD);
      r.metric_fit = FIT;
      r.variance = VAR;
      r.vaf = FIT * FIT * VAR;
      write_metric_fit(io, IOUT, IPRRES, r);
      if (!r.estimable && IPRRES > 1) write_not_estimable(io, IOUT, IPRRES, r);
      for (i32 I = 1; I <= n; ++I) YCRIT(I) = YSTD(I);

      if (r.code.nonmetric()) {
        // The non-metric iteration starts from the row centred and normalized,
        // whatever the standardization option, and ends with a metric fit of
        // its criterion values.
        const RowSums c = centre_row(Y, YSTD, 0);
        normalize_row(YSTD, c.SS);
        for (i32 I = 1; I <= n; ++I) YCRIT(I) = YSTD(I);
        const float TSS = static_cast<float>(n);
        i32 ITIE = r.code.ties();
        const NonmetricOutcome outcome = NMREG(YSTD, YCRIT, DES, GINV, s.WORK1.sub(1, n), s.WORK2.sub(1, n), n,
                                               m.NPAR, job.NITER, job.CRIT, ITIE, s.WORKA, FIT, TSS, observer);
        METREG(YCRIT, YPRED, DES, GINV, n, m.NPAR, s.COEF, FIT, IMOD);
        r.nonmetric_fit = FIT;
        r.iterations = outcome.iterations;
        r.converged = outcome.converged;
        write_nonmetric_fit(io, IOUT, IPRRES, r);
      }
      add_to_totals(t, r, VARD);

      // WORKC serves the parameter recovery as reals and the row listing as integers.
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
      if (pattern == nullptr) {
        if (HASMIS) {
          const Vec<float> p(predicted.data() + static_cast<std::size_t>(J - 1) * NCOL, NCOL);
          for (i32 I = 1; I <= NCOL; ++I) p(I) = YPRED(I);
          r.predicted = p;
        }
        ROWLST(io, r, YSTD, YCRIT, YPRED, s.WORKA, s.WORKB, retype<i32>(s.WORKC), IOUT, job.ISTPR, job.IUPRED,
               job.NSCAT, IPRRES);
      } else {
        // Back over every stimulus: the prediction of each from the row's
        // coefficients (the same sums as the fit's for the cells present), and
        // the data and criterion values of the cells present, the missing
        // ones holding the missing-value code.
        const Vec<float> p(predicted.data() + static_cast<std::size_t>(J - 1) * NCOL, NCOL);
        predict_all(m.DES, s.COEF, NCOL, m.NPAR, IMOD, p);
        r.predicted = p;
        for (i32 I = 1; I <= NCOL; ++I) s.YSTD(I) = s.YCRIT(I) = job.XMISS;
        for (i32 k = 1; k <= n; ++k) {
          const i32 I = cells.present[static_cast<std::size_t>(k) - 1];
          s.YSTD(I) = YSTD(k);
          s.YCRIT(I) = YCRIT(k);
        }
        ROWLST(io, r, s.YSTD, s.YCRIT, p, s.WORKA, s.WORKB, retype<i32>(s.WORKC), IOUT, job.ISTPR, job.IUPRED,
               job.NSCAT, IPRRES, std::span<const i32>(cells.present));
      }
    }

    if (!row.omitted) {
      store_row(io, job, s, row, config_pending);
      // The degrees of freedom of the row's own number of stimuli.
      row.statistics = statistics_across_options(row, n, NDIM);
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
