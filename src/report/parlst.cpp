// PARLST: the listing of one analysis of one row from its result record: the
// coordinates of the row point (ideal point, anti-ideal point or vector), the
// normalized weights of the two weighted models and the rotation of the general
// model.
#include <algorithm>

#include "report/report.hpp"

namespace korvand {

void PARLST(Io& io, const AnalysisResult& r, i32 ITRANS, i32 IOUT) {
  static const Format COHEAD = parse_format(R"("0", /, 16X, "COORDINATES")");
  static const Format COLINE = parse_format(R"(" ", 15X, "-----------")");
  static const Format IDEAL = parse_format(R"("+", 27X, "IDEAL POINT", /, " ", 15X, "-----------------------")");
  static const Format ANTI =
      parse_format(R"("+", 27X, "ANTI-IDEAL POINT", /, " ", 15X, "----------------------------")");
  static const Format WITHWT = parse_format(R"("+", 27X, "WITH WEIGHTS:")");
  static const Format WTS = parse_format(R"("+", 40X, 20F4.0)");
  // Weights beyond the twentieth: further lines of twenty, aligned under the
  // first ones (an overprint would print them over one another).
  static const Format WTSMORE = parse_format(R"(" ", 40X, 20F4.0)");
  static const Format WTLINE = parse_format(R"(" ", 15X, "-------------------------")");
  static const Format NWHEAD = parse_format(R"("0", /, 16X, "NORMALIZED WEIGHTS", /, " ", 15X, "------------------")");
  static const Format ROHEAD = parse_format(R"("0", /, 16X, "ROTATION", /, " ", 15X, "--------")");

  const i32 L = r.row;
  const ModelFacts* model = ModelFacts::of(r.code.model());
  if (!model) return;
  // The unfolding model's point carries one weight for all dimensions.
  const bool one_weight = !model->weights && !model->direction;
  const Vec<const float> CO = r.coordinates, WT = r.weights;
  const i32 NDIM = CO.size();
  const i32 n = std::max<i32>(NDIM, 0);

  io.write(IOUT, COHEAD);
  if (!one_weight) {
    io.write(IOUT, COLINE);
  } else if (ITRANS == 0) {
    // The sign of the first weight tells an ideal point from an anti-ideal one.
    const bool anti = n >= 1 && WT(1) < 0.0f;
    io.write(IOUT, anti ? ANTI : IDEAL);
  } else {
    io.write(IOUT, WITHWT);
    const i32 first = std::min<i32>(n, 20);
    io.write(IOUT, WTS, WT.sub(1, first));
    for (i32 k = 21; k <= n; k += 20) io.write(IOUT, WTSMORE, WT.sub(k, std::min<i32>(20, n - k + 1)));
    io.write(IOUT, WTLINE);
  }
  MATPRT(io, CO, 1, NDIM, 1, IOUT, L);

  if (model->weights) {
    io.write(IOUT, NWHEAD);
    MATPRT(io, WT, 1, NDIM, 1, IOUT, L);
  }
  if (model->rotation && n >= 1) {
    io.write(IOUT, ROHEAD);
    MATPRT(io, r.rotation.flat(), NDIM, NDIM, r.rotation.ld(), IOUT, 0);
  }
}

}  // namespace korvand
