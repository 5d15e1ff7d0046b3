// The fifth stage of the analysis, its listing: a computed row on the
// report, analysis after analysis, as the line printer has it.
#include "driver/rows.hpp"
#include "report/report.hpp"

namespace korvand {

namespace {

// Warning of a quadratic form whose eigen-decomposition needed too many iterations.
void write_eigen_warning(Io& io, i32 IOUT) {
  static const Format NOCONV =
      parse_format(R"(" ", 15X, "WARNING - EIGENVALUES OF THE QUADRATIC FORM DID NOT CONVERGE")");
  io.write(IOUT, NOCONV);
}

// The heading of one analysis: the model, then the kind of regression written
// over the same line, underlined.
void write_heading(Io& io, i32 IOUT, i32 L, i32 J, AnalysisCode code) {
  // The model's name from the table of the models, padded to its column.
  static const Format MODEL = parse_format(R"("0", /, /, 5X, "ROW=", I5, " ANALYSIS=", I2, " ", A)");
  static const Format METRIC = parse_format(
      R"("+", 51X, " METRIC REGRESSION", /, " ", 4X, "====================================================", "=============")");
  static const Format NONMETRIC = parse_format(R"("+", 51X, " NON-METRIC REGRESSION")");
  static const Format PRIMARY = parse_format(
      R"("+", 74X, "   PRIMARY APPROACH TO TIES", /, " ", 4X, "====================================================", "=============================================")");
  static const Format SECONDARY = parse_format(
      R"("+", 74X, " SECONDARY APPROACH TO TIES", /, " ", 4X, "====================================================", "=============================================")");

  const std::string_view name = report_model_name(code.model());
  io.write(IOUT, MODEL, L, J, ConstText{name.data(), static_cast<i32>(name.size())});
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
  static const Format METFIT1 =
      parse_format(R"("0", /, 16X, "METRIC FIT    ", F11.3, "  VARIANCE", F11.3, "    V.A.F.", F11.3)");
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

}  // namespace

namespace stages {

void list_row(Io& io, const JobParams& job, const RowResult& row, Vec<float> WORKA, Vec<float> WORKB, Vec<i32> WORKC) {
  if (row.omitted) return;
  const i32 IOUT = job.IOUT, IPRRES = job.IPRRES, L = row.row, NCOL = job.NCOL;
  HistoryListing history(io, IOUT, job.IPRHIS);
  bool told = row.present.empty();  // the line on the row's missing cells is written
  for (i32 J = 1; J <= row.MAXANA; ++J) {
    const AnalysisResult& r = row.analyses[static_cast<std::size_t>(J - 1)];
    if (r.code.empty()) continue;
    if (IPRRES == 1) write_heading(io, IOUT, L, J, r.code);
    if (!told) {
      write_missing_line(io, IOUT, IPRRES, L, NCOL - row.stimuli, NCOL, row.stimuli);
      told = true;
    }
    if (!r.estimable && IPRRES == 1) write_not_estimable(io, IOUT, IPRRES, r);
    write_metric_fit(io, IOUT, IPRRES, r);
    if (!r.estimable && IPRRES > 1) write_not_estimable(io, IOUT, IPRRES, r);
    if (r.code.nonmetric()) {
      if (history.active()) {
        history.start();
        for (const IterationStep& step : r.history) history.iteration(step.iteration, step.fit, step.change);
      }
      write_nonmetric_fit(io, IOUT, IPRRES, r);
    }
    if (r.eigen_failed) write_eigen_warning(io, IOUT);
    if (IPRRES == 1) PARLST(io, r, job.ITRANS, IOUT);
    ROWLST(io, r, r.standardized, r.criterion, r.fitted, WORKA, WORKB, WORKC, IOUT, job.ISTPR, job.IUPRED, job.NSCAT,
           IPRRES, row.present);
  }
}

void list_statistics(Io& io, const JobParams& job, const RowResult& row) {
  if (!row.omitted && job.IPRSTA == 1) STATOP(io, row.statistics, row.row, job.IOUT);
}

}  // namespace stages

void PARREC(Io& io, Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Mat<float> ROWROT, i32 NDIM,
            Vec<const float> WDIM, i32 ITRANS, Vec<float> WORKP, Vec<float> WORKB, Vec<float> WORKA, Vec<float> WORKC,
            float RMAX, i32 IPRRES, i32 IOUT, AnalysisResult& r) {
  if (r.code.empty()) return;
  if (!recover_parameters(COEF, ROWCO, ROWWT, ROWROT, NDIM, WDIM, WORKP, WORKB, WORKA, WORKC, RMAX, r))
    write_eigen_warning(io, IOUT);
  if (IPRRES == 1) PARLST(io, r, ITRANS, IOUT);
}

}  // namespace korvand
