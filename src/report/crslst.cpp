// CRSLST: the cross-analysis listings and plots that end the report of a run.
//
// For every analysis position the results of all rows are listed side by side
// (coordinates, weights, rotation matrices), then plotted in the target
// configuration: ideal points and vectors, anti-ideal and saddle points, and the
// weights. Each row is labelled with the code of the analysis made for it at the
// position; the codes are read again from scratch file 2, one pass over the rows
// at a time, with a rewind after every pass.
#include <algorithm>
#include <cmath>

#include "report/report.hpp"

namespace korvand {

namespace {

// The label of an analysis code; a code outside the table (which the option pass
// never produces) is shown as no analysis.
Word code_label(i32 code) { return word_of(AnalysisCode::from_number(code).text()); }

// The model number of an analysis code: 1 general unfolding, 2 weighted,
// 3 unfolding, 4 vector, 0 none.
i32 model_of(i32 code) { return AnalysisCode::from_number(code).model(); }

}  // namespace

void CRSLST(Io& io, Mat<const float> ALLCO, Mat<const float> XCONF, Vec<float> WORKA, Vec<float> WORKB,
            Vec<i32> WORKC, i32 IPLDIM, i32 NROW, i32 NCOL, i32 NDIM, i32 NRNC, i32 /*NDANA*/, i32 /*NROTST*/,
            Mat<const float> ALLWT, Mat<const float> ALLROT, i32 MAXANA, Vec<const i32> NGW, i32 IPRANA,
            Vec<i32> KODES, float RMAX, i32 IOUT, Scratch IUSCR2) {
  static const Format COHEAD = parse_format(
      R"("0", /, /, /, 12X, "ANALYSIS", I2, " COORDINATES", /, " ", 11X, "----------------------")");
  static const Format WTHEAD = parse_format(
      R"("0", /, /, 12X, "ANALYSIS", I2, " WEIGHTS", /, " ", 11X, "------------------")");
  static const Format ROHEAD = parse_format(
      R"("0", /, /, 12X, "ANALYSIS", I2, " ROTATION MATRICES", /, " ", 11X, "----------------------------")");
  // One row of coordinates or weights; more than ten dimensions continue under the first value.
  static const Format ROWREC = parse_format(R"(" ", 25X, I6, 5X, A4, 10F9.3, /, (" ", 40X, 10F9.3))");
  // The first and the further lines of one row's rotation matrix.
  static const Format ROTFST = parse_format(R"(" ", 25X, I6, 5X, A4, I2, 10F7.3, /, (" ", 42X, 10F7.3))");
  static const Format ROTNXT = parse_format(R"(" ", 40X, I2, 10F7.3, /, (" ", 42X, 10F7.3))");
  static const Format OUTRG2 = parse_format(
      R"("0", /, /, 6X, "ANALYSIS", I2, " *** NOT PLOTTED ***", I6, 5X, A4, 2F9.3, " *** SEVERELY OUT OF RANGE ***")");
  static const Format OUTRG1 = parse_format(
      R"("0", /, /, 6X, "ANALYSIS", I2, " *** NOT PLOTTED ***", I6, 5X, A4, F9.3, " *** SEVERELY OUT OF RANGE ***")");
  static const Format TIDEAL = parse_format(
      R"~("1", 3X, "IDEAL POINTS AND/OR VECTORS (INTEGERS)", " IN TARGET CONFIGURATION. ", "ANALYSIS", I2, " DIM", I2, " (X-AXIS) VS DIM", I2, " (Y-AXIS)")~");
  static const Format TANTI = parse_format(
      R"~("1", 3X, "ANTI-IDEAL AND/OR SADDLE POINTS (INTEGERS)", " IN TARGET CONFIGURATION. ", "ANALYSIS", I2, " DIM", I2, " (X-AXIS) VS DIM", I2, " (Y-AXIS)")~");
  static const Format TIDEA1 = parse_format(
      R"("1", 3X, "ONE-DIMENSIONAL PLOT OF IDEAL POINTS AND/OR", " VECTORS (INTEGERS) FOR ANALYSIS", I2)");
  static const Format TANTI1 = parse_format(
      R"("1", 3X, "ONE-DIMENSIONAL PLOT OF ANTI-IDEAL AND/OR SADDLE", " POINTS FOR ANALYSIS", I2)");
  static const Format TWGT = parse_format(
      R"~("1", 3X, "PLOT OF WEIGHTS FOR ANALYSIS", I2, " DIMENSION", I2, " (X-AXIS) VERSUS DIMENSION", I2, " (Y-AXIS)")~");
  static const Format TWGT1 = parse_format(R"("1", 3X, "ONE-DIMENSIONAL PLOT OF WEIGHTS", " FOR ANALYSIS", I2)");

  const Vec<i32> CODES = KODES.sub(1, MAXANA);
  auto read_codes = [&] { io.read_unf(IUSCR2, CODES); };
  // Row L's values in columns K1 .. K1+NDIM-1 of a store, as one item.
  auto row_of = [NDIM](Mat<const float> A, i32 L, i32 K1) { return Strided<const float>{&A(L, K1), NDIM, A.ld()}; };

  io.rewind(IUSCR2);

  // Any value of IPRANA other than 0 asks for the listings (the driver calls
  // this only when IPRANA or IPLDIM is positive).
  if (IPRANA != 0) {
    for (i32 J = 1; J <= MAXANA; ++J) {
      const i32 K1 = NDIM * (J - 1) + 1;

      io.write(IOUT, COHEAD, J);
      for (i32 L = 1; L <= NROW; ++L) {
        read_codes();
        io.write(IOUT, ROWREC, L, code_label(CODES(J)), row_of(ALLCO, L, K1));
      }
      io.rewind(IUSCR2);

      bool first = true;
      for (i32 L = 1; L <= NROW; ++L) {
        read_codes();
        const i32 m = model_of(CODES(J));
        if (m < 1 || m > 3) continue;
        if (first) io.write(IOUT, WTHEAD, J);
        first = false;
        io.write(IOUT, ROWREC, L, code_label(CODES(J)), row_of(ALLWT, L, K1));
      }
      io.rewind(IUSCR2);

      first = true;
      for (i32 L = 1; L <= NROW; ++L) {
        read_codes();
        if (model_of(CODES(J)) != 1) continue;
        if (first) io.write(IOUT, ROHEAD, J);
        first = false;
        const i32 IR = NDIM * (L - 1);
        const i32 ONE = 1;
        io.write(IOUT, ROTFST, L, code_label(CODES(J)), ONE, row_of(ALLROT, IR + 1, K1));
        for (i32 D = 2; D <= NDIM; ++D) io.write(IOUT, ROTNXT, D, row_of(ALLROT, IR + D, K1));
      }
      io.rewind(IUSCR2);
    }
  }

  if (IPLDIM <= 0) return;

  const double LIMIT = 2.0 * static_cast<double>(RMAX);
  const Vec<float> XP = WORKA.sub(1, NRNC);
  const Vec<float> YP = WORKB.sub(1, NRNC);
  const Vec<i32> INDEX = WORKC.sub(1, NRNC);

  // One pass over the rows for the plot of ideal points and vectors (IPASS 1) or of
  // anti-ideal and saddle points (IPASS 2) on columns JX and JY of the stores
  // (JY 0: along one dimension). Returns the number of selected rows.
  auto plot_pass = [&](i32 IPASS, i32 J, i32 JX, i32 JY, i32 D1, i32 D2) -> i32 {
    const bool one_dim = JY == 0;
    i32 NPT = 0, NSEL = 0, NSHOW = 0;
    for (i32 L = 1; L <= NROW; ++L) {
      read_codes();
      const float WX = ALLWT(L, JX);
      const float WY = one_dim ? 0.0f : ALLWT(L, JY);
      bool selected;
      if (IPASS == 1) {
        selected = one_dim ? WX > 0.0f : (WX > 0.0f && WY > 0.0f);
      } else {
        selected = one_dim ? WX < 0.0f : (WX < 0.0f || WY < 0.0f);
      }
      ++NPT;
      XP(NPT) = 0.0f;
      YP(NPT) = 0.0f;
      if (!selected) continue;
      ++NSEL;
      ++NSHOW;
      const float X = ALLCO(L, JX);
      const float Y = one_dim ? 0.0f : ALLCO(L, JY);
      const double DIST = one_dim ? std::fabs(static_cast<double>(X)) : std::hypot(static_cast<double>(X), static_cast<double>(Y));
      // A point at exactly twice the radius is still plotted; farther away (or not a
      // number at all) it would crush the scale of the plot, so it is parked at the
      // origin and reported.
      if (DIST <= LIMIT) {
        XP(NPT) = X;
        YP(NPT) = Y;
      } else {
        --NSHOW;
        if (one_dim) {
          io.write(IOUT, OUTRG1, J, L, code_label(CODES(J)), X);
        } else {
          io.write(IOUT, OUTRG2, J, L, code_label(CODES(J)), X, Y);
        }
      }
    }
    io.rewind(IUSCR2);

    if (IPASS == 1) {
      for (i32 I = 1; I <= NCOL; ++I) {
        XP(NROW + I) = XCONF(I, D1);
        YP(NROW + I) = one_dim ? 0.0f : XCONF(I, D2);
      }
    }

    if (NSEL != 0 && NSHOW != 0) {
      if (one_dim) {
        io.write(IOUT, IPASS == 1 ? TIDEA1 : TANTI1, J);
      } else {
        io.write(IOUT, IPASS == 1 ? TIDEAL : TANTI, J, D1, D2);
      }
      LPPLOT(io, XP, YP, INDEX, NRNC, NROW, 1, IOUT, 1);
    }
    return NSEL;
  };

  for (i32 J = 1; J <= MAXANA; ++J) {
    const i32 KOFF = NDIM * (J - 1);
    const i32 NPD = std::min(NDIM, IPLDIM);

    if (NPD >= 2) {
      for (i32 D2 = 2; D2 <= NPD; ++D2) {
        for (i32 D1 = 1; D1 < D2; ++D1) {
          // When every row is an ideal point or vector there is nothing for the second plot.
          if (plot_pass(1, J, KOFF + D1, KOFF + D2, D1, D2) != NROW) plot_pass(2, J, KOFF + D1, KOFF + D2, D1, D2);
        }
      }
    } else if (NPD == 1) {
      if (plot_pass(1, J, KOFF + 1, 0, 1, 0) != NROW) plot_pass(2, J, KOFF + 1, 0, 1, 0);
    }

    // The weights are worth a plot only when at least two rows have fitted weights here.
    if (NGW(J) <= 1) continue;
    const Vec<i32> WINDEX = WORKC.sub(1, NROW);
    if (NPD >= 2) {
      for (i32 D2 = 2; D2 <= NPD; ++D2) {
        for (i32 D1 = 1; D1 < D2; ++D1) {
          io.write(IOUT, TWGT, J, D1, D2);
          LPPLOT(io, ALLWT.col(KOFF + D1).sub(1, NROW), ALLWT.col(KOFF + D2).sub(1, NROW), WINDEX, NROW, NROW, 1,
                 IOUT, 1);
        }
      }
    } else if (NPD == 1) {
      for (i32 L = 1; L <= NROW; ++L) WORKB(L) = 0.0f;
      io.write(IOUT, TWGT1, J);
      LPPLOT(io, ALLWT.col(KOFF + 1).sub(1, NROW), WORKB.sub(1, NROW), WINDEX, NROW, NROW, 1, IOUT, 1);
    }
  }
}

}  // namespace korvand
