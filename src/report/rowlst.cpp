// ROWLST: the end of the report of one analysis of one row: the criterion and
// predicted values with the slope and intercept, the scatter plot of both
// against the data, and the stored records of the predicted values.
#include "report/report.hpp"

namespace korvand {

void ROWLST(Io& io, const AnalysisResult& r, Vec<const float> YSTD, Vec<const float> YCRIT, Vec<const float> YPRED,
            Vec<float> WORKA, Vec<float> WORKB, Vec<i32> WORKC, i32 IOUT, i32 ISTPR, i32 IUPRED, i32 NSCAT, i32 IPRRES,
            std::span<const i32> present) {
  static const Format CRHEAD = parse_format(
      R"fmt("0", /, 16X, "CRITERION VALUES", " (EXTERNAL DATA, POSSIBLY TRANSFORMED BY MONOTONE FUNCTION)", /, " ", 15X, "----------------")fmt");
  static const Format PRHEAD = parse_format(R"("0", /, 16X, "PREDICTED VALUES", /, " ", 15X, "----------------")");
  static const Format SLINE = parse_format(R"("0", /, 16X, "SLOPE", F11.5, 3X, "INTERCEPT", F11.5)");
  static const Format TITLE = parse_format(
      R"fmt("1", 3X, "SCATTER PLOT. DATA (X-AXIS) VS CRITERION (*)", " AND PREDICTED VALUES (D) (M=*+D), ROW", I5)fmt");
  // The model's name, overprinted on the title line after the row number.
  static const Format MNAME = parse_format(R"("+", 90X, " ", A)");
  static const Format STORED = parse_format(R"(3I5, 3F13.6)");

  const i32 IMOD = r.code.model(), L = r.row, J = r.position;
  const i32 NCOL = YSTD.size();

  if (IPRRES == 1 || IPRRES == 3) {
    io.write(IOUT, CRHEAD);
    MATPRT(io, YCRIT, 1, NCOL, 1, IOUT, L);
    io.write(IOUT, PRHEAD);
    MATPRT(io, YPRED, 1, NCOL, 1, IOUT, L);
    io.write(IOUT, SLINE, r.slope, r.intercept);
  }

  if (L <= NSCAT) {
    // Criterion values as the first series, predicted values as the second,
    // both against the data; of a row with missing cells, the cells present
    // only (the others have no data to plot against).
    const i32 N = present.empty() ? NCOL : static_cast<i32>(present.size());
    for (i32 K = 1; K <= N; ++K) {
      const i32 I = present.empty() ? K : present[static_cast<std::size_t>(K) - 1];
      WORKA(K) = YSTD(I);
      WORKB(K) = YCRIT(I);
      WORKA(N + K) = YSTD(I);
      WORKB(N + K) = YPRED(I);
    }
    io.write(IOUT, TITLE, L);
    // A code without a model (never passed by the analysis loop) gets no name.
    if (IMOD >= 1 && IMOD <= MODELS) {
      const std::string_view name = report_model_name(IMOD);
      io.write(IOUT, MNAME, ConstText{name.data(), static_cast<i32>(name.size())});
    }
    LPPLOT(io, WORKA, WORKB, WORKC, 2 * N, N, -1, IOUT, 0);
  }

  // ISTPR 1: the predicted value only; 2: also the data and the criterion value.
  if (ISTPR == 1) {
    for (i32 I = 1; I <= NCOL; ++I) io.write(IUPRED, STORED, L, J, I, YPRED(I));
  } else if (ISTPR == 2) {
    for (i32 I = 1; I <= NCOL; ++I) io.write(IUPRED, STORED, L, J, I, YPRED(I), YSTD(I), YCRIT(I));
  }
}

}  // namespace korvand
