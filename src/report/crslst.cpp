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

// The model number IMOD of an analysis code, 0 none.
i32 model_of(i32 code) { return AnalysisCode::from_number(code).model(); }

// The two plots of the row points of a position: ideal points and vectors (rows
// with positive weights), then anti-ideal and saddle points (a negative weight).
enum class Pass { ideal, anti };

// The pieces of one report: what it is made from, its work arrays and the codes.
struct CrossReport {
  Io& io;
  const CrossAnalysis& x;
  CodeRecords& codes;
  Vec<i32> CODES;  // the codes of the row being read
  Vec<float> XP, YP;
  Vec<i32> INDEX;
  i32 IOUT;

  void read_codes() { codes.read(CODES); }

  // Row L's values in columns K1 .. K1+NDIM-1 of a store, as one item.
  Strided<const float> row_of(Mat<const float> A, i32 L, i32 K1) const { return {&A(L, K1), x.NDIM, A.ld()}; }

  void list_position(i32 J);
  i32 plot_pass(Pass pass, i32 J, i32 D1, i32 D2);
  void plot_weights(i32 J);
};

// ---- Listings ----

// Coordinates of every row, then the weights of the rows with a general,
// weighted or simple unfolding there, then the rotations of the general ones;
// a section without rows prints nothing.
void CrossReport::list_position(i32 J) {
  static const Format COHEAD =
      parse_format(R"("0", /, /, /, 12X, "ANALYSIS", I2, " COORDINATES", /, " ", 11X, "----------------------")");
  static const Format WTHEAD =
      parse_format(R"("0", /, /, 12X, "ANALYSIS", I2, " WEIGHTS", /, " ", 11X, "------------------")");
  static const Format ROHEAD = parse_format(
      R"("0", /, /, 12X, "ANALYSIS", I2, " ROTATION MATRICES", /, " ", 11X, "----------------------------")");
  // One row of coordinates or weights; more than ten dimensions continue under the first value.
  static const Format ROWREC = parse_format(R"(" ", 25X, I6, 5X, A4, 10F9.3, /, (" ", 40X, 10F9.3))");
  // The first and the further lines of one row's rotation matrix.
  static const Format ROTFST = parse_format(R"(" ", 25X, I6, 5X, A4, I2, 10F7.3, /, (" ", 42X, 10F7.3))");
  static const Format ROTNXT = parse_format(R"(" ", 40X, I2, 10F7.3, /, (" ", 42X, 10F7.3))");

  const i32 NDIM = x.NDIM, K1 = NDIM * (J - 1) + 1;

  io.write(IOUT, COHEAD, J);
  for (i32 L = 1; L <= x.NROW; ++L) {
    read_codes();
    io.write(IOUT, ROWREC, L, code_label(CODES(J)), row_of(x.ALLCO, L, K1));
  }
  codes.rewind();

  bool first = true;
  for (i32 L = 1; L <= x.NROW; ++L) {
    read_codes();
    // Every model with a point has weights; a vector has none.
    const ModelFacts* m = ModelFacts::of(model_of(CODES(J)));
    if (!m || m->direction) continue;
    if (first) io.write(IOUT, WTHEAD, J);
    first = false;
    io.write(IOUT, ROWREC, L, code_label(CODES(J)), row_of(x.ALLWT, L, K1));
  }
  codes.rewind();

  first = true;
  for (i32 L = 1; L <= x.NROW; ++L) {
    read_codes();
    if (const ModelFacts* m = ModelFacts::of(model_of(CODES(J))); !m || !m->rotation) continue;
    if (first) io.write(IOUT, ROHEAD, J);
    first = false;
    const i32 IR = NDIM * (L - 1);
    const i32 ONE = 1;
    io.write(IOUT, ROTFST, L, code_label(CODES(J)), ONE, row_of(x.ALLROT, IR + 1, K1));
    for (i32 D = 2; D <= NDIM; ++D) io.write(IOUT, ROTNXT, D, row_of(x.ALLROT, IR + D, K1));
  }
  codes.rewind();
}

// ---- Plots of the row points ----

// Whether a row with weights WX, WY on the two plotted dimensions belongs to
// the pass (WY unused along one dimension).
bool selected(Pass pass, bool one_dim, float WX, float WY) {
  if (pass == Pass::ideal) return one_dim ? WX > 0.0f : (WX > 0.0f && WY > 0.0f);
  return one_dim ? WX < 0.0f : (WX < 0.0f || WY < 0.0f);
}

// One pass over the rows for the plot of position J on dimensions D1 and D2
// (D2 0: along D1 alone). Rows not selected stand at the origin, as do rows
// severely out of range, which are reported. The column points follow the rows
// in the arrays; the ideal pass puts them there, the anti pass plots the same
// ones. Returns the number of selected rows.
i32 CrossReport::plot_pass(Pass pass, i32 J, i32 D1, i32 D2) {
  static const Format OUTRG2 = parse_format(
      R"("0", /, /, 6X, "ANALYSIS", I2, " *** NOT PLOTTED ***", I6, 5X, A4, 2F9.3, " *** SEVERELY OUT OF RANGE ***")");
  static const Format OUTRG1 = parse_format(
      R"("0", /, /, 6X, "ANALYSIS", I2, " *** NOT PLOTTED ***", I6, 5X, A4, F9.3, " *** SEVERELY OUT OF RANGE ***")");
  static const Format TIDEAL = parse_format(
      R"~("1", 3X, "IDEAL POINTS AND/OR VECTORS (INTEGERS)", " IN TARGET CONFIGURATION. ", "ANALYSIS", I2, " DIM", I2, " (X-AXIS) VS DIM", I2, " (Y-AXIS)")~");
  static const Format TANTI = parse_format(
      R"~("1", 3X, "ANTI-IDEAL AND/OR SADDLE POINTS (INTEGERS)", " IN TARGET CONFIGURATION. ", "ANALYSIS", I2, " DIM", I2, " (X-AXIS) VS DIM", I2, " (Y-AXIS)")~");
  static const Format TIDEA1 =
      parse_format(R"("1", 3X, "ONE-DIMENSIONAL PLOT OF IDEAL POINTS AND/OR", " VECTORS (INTEGERS) FOR ANALYSIS", I2)");
  static const Format TANTI1 =
      parse_format(R"("1", 3X, "ONE-DIMENSIONAL PLOT OF ANTI-IDEAL AND/OR SADDLE", " POINTS FOR ANALYSIS", I2)");

  const bool one_dim = D2 == 0;
  const i32 KOFF = x.NDIM * (J - 1), JX = KOFF + D1, JY = one_dim ? 0 : KOFF + D2;
  const double LIMIT = 2.0 * static_cast<double>(x.RMAX);

  // The rows.
  i32 NPT = 0, NSEL = 0, NSHOW = 0;
  for (i32 L = 1; L <= x.NROW; ++L) {
    read_codes();
    const float WX = x.ALLWT(L, JX);
    const float WY = one_dim ? 0.0f : x.ALLWT(L, JY);
    ++NPT;
    XP(NPT) = 0.0f;
    YP(NPT) = 0.0f;
    if (!selected(pass, one_dim, WX, WY)) continue;
    ++NSEL;
    ++NSHOW;
    const float X = x.ALLCO(L, JX);
    const float Y = one_dim ? 0.0f : x.ALLCO(L, JY);
    const double DIST =
        one_dim ? std::fabs(static_cast<double>(X)) : std::hypot(static_cast<double>(X), static_cast<double>(Y));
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
  codes.rewind();

  // The column points.
  if (pass == Pass::ideal) {
    for (i32 I = 1; I <= x.NCOL; ++I) {
      XP(x.NROW + I) = x.XCONF(I, D1);
      YP(x.NROW + I) = one_dim ? 0.0f : x.XCONF(I, D2);
    }
  }

  // The plot, when a selected row is in range.
  if (NSEL != 0 && NSHOW != 0) {
    if (one_dim) {
      io.write(IOUT, pass == Pass::ideal ? TIDEA1 : TANTI1, J);
    } else {
      io.write(IOUT, pass == Pass::ideal ? TIDEAL : TANTI, J, D1, D2);
    }
    LPPLOT(io, XP, YP, INDEX, x.NROW + x.NCOL, x.NROW, 1, IOUT, 1);
  }
  return NSEL;
}

// ---- Plots of the weights ----

// The weights of every row at position J, whatever its model there, for each
// pair of the plotted dimensions (or along the first).
void CrossReport::plot_weights(i32 J) {
  static const Format TWGT = parse_format(
      R"~("1", 3X, "PLOT OF WEIGHTS FOR ANALYSIS", I2, " DIMENSION", I2, " (X-AXIS) VERSUS DIMENSION", I2, " (Y-AXIS)")~");
  static const Format TWGT1 = parse_format(R"("1", 3X, "ONE-DIMENSIONAL PLOT OF WEIGHTS", " FOR ANALYSIS", I2)");

  const i32 NROW = x.NROW, KOFF = x.NDIM * (J - 1), NPD = std::min(x.NDIM, x.IPLDIM);
  const Vec<i32> WINDEX = INDEX.sub(1, NROW);
  if (NPD >= 2) {
    for (i32 D2 = 2; D2 <= NPD; ++D2) {
      for (i32 D1 = 1; D1 < D2; ++D1) {
        io.write(IOUT, TWGT, J, D1, D2);
        LPPLOT(io, x.ALLWT.col(KOFF + D1).sub(1, NROW), x.ALLWT.col(KOFF + D2).sub(1, NROW), WINDEX, NROW, NROW, 1,
               IOUT, 1);
      }
    }
  } else if (NPD == 1) {
    for (i32 L = 1; L <= NROW; ++L) YP(L) = 0.0f;
    io.write(IOUT, TWGT1, J);
    LPPLOT(io, x.ALLWT.col(KOFF + 1).sub(1, NROW), YP.sub(1, NROW), WINDEX, NROW, NROW, 1, IOUT, 1);
  }
}

}  // namespace

void CRSLST(Io& io, const CrossAnalysis& x, Vec<float> WORKA, Vec<float> WORKB, Vec<i32> WORKC, Vec<i32> KODES,
            CodeRecords& codes, i32 IOUT) {
  const i32 NRNC = x.NROW + x.NCOL;
  CrossReport r{io, x, codes, KODES.sub(1, x.MAXANA), WORKA.sub(1, NRNC), WORKB.sub(1, NRNC), WORKC.sub(1, NRNC), IOUT};

  codes.rewind();
  if (x.listings)
    for (i32 J = 1; J <= x.MAXANA; ++J) r.list_position(J);
  if (!x.plots) return;

  for (i32 J = 1; J <= x.MAXANA; ++J) {
    const i32 NPD = std::min(x.NDIM, x.IPLDIM);
    // When every row is an ideal point or vector there is nothing for the second plot.
    if (NPD >= 2) {
      for (i32 D2 = 2; D2 <= NPD; ++D2)
        for (i32 D1 = 1; D1 < D2; ++D1)
          if (r.plot_pass(Pass::ideal, J, D1, D2) != x.NROW) r.plot_pass(Pass::anti, J, D1, D2);
    } else if (NPD == 1) {
      if (r.plot_pass(Pass::ideal, J, 1, 0) != x.NROW) r.plot_pass(Pass::anti, J, 1, 0);
    }
    // The weights are worth a plot only when at least two rows have fitted weights here.
    if (x.NGW(J) > 1) r.plot_weights(J);
  }
}

}  // namespace korvand
