// The listing of the preliminary transformation: the factors by which the
// dimensions were stretched, the rotation, or the breakdown message.
#include "report/report.hpp"

namespace korvand {

void write_transformation(Io& io, i32 IOUT, const Transformation& t) {
  // Heading and values of the stretch factors.
  static const Format WTHEAD = parse_format(
      R"("0", /, /, 5X, "NORMALIZED WEIGHTS PER DIMENSION", /, " ", 4X, "--------------------------------")");
  static const Format WTLINE = parse_format(R"(" ", 12X, 12F9.3)");
  // Heading of the rotation listing.
  static const Format ROTHEAD = parse_format(R"("0", /, /, /, 5X, "ROTATION MATRIX", /, " ", 4X, "---------------")");
  // Breakdown of an eigen-decomposition, or a transformation that does not exist.
  static const Format TROUBL = parse_format(
      R"("1", "T R O U B L E                    ", /, "0", "ONE OF THE EIGENVALUE ROUTINES    ", /, "0", "IN TRANSFORMATION STEP BREAKS DOWN", /, "0", "CONFIGURATION LEFT UNCHANGED      ")");

  switch (t.status) {
    case TransformStatus::none: return;
    case TransformStatus::breakdown: io.write(IOUT, TROUBL); return;
    case TransformStatus::applied:
      io.write(IOUT, WTHEAD);
      io.write(IOUT, WTLINE, t.weights);
      if (t.rotation.cols() > 0) {
        io.write(IOUT, ROTHEAD);
        MATPRT(io, t.rotation.flat(), t.rotation.rows(), t.rotation.cols(), t.rotation.ld(), IOUT, 0);
      }
      return;
  }
}

}  // namespace korvand
