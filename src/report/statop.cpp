// STATOP: the listing of the F tests between the nested models fitted to one
// row, from the row's statistics record. All statistics rest on the metric fit
// of each model.
#include "report/report.hpp"

namespace korvand {

void STATOP(Io& io, const RowStatistics& st, i32 L, i32 IOUT) {
  static const Format HEAD = parse_format(
      R"("0", /, /, 13X, "STATISTICS ACROSS OPTIONS FOR ROW", I5, /, " ", 12X, "--------------------------------------")");
  static const Format NOTE = parse_format(
      R"(" ", 12X, "THE STATISTICS GIVEN BELOW DEPEND ONLY", " ON THE METRIC FIT, NOT ON THE NON-METRIC FIT.")");
  static const Format PERFECT = parse_format(R"("0", /, 13X, "PERFECT FIT FOR OPTION", I2, ". NO STATISTICS.")");
  // One model line per model, indexed by the model number.
  static const Format MODLIN[4] = {
      parse_format(
          R"("0", 12X, "GENERAL UNFOLDING MODEL,  P.VAF. =", F6.3, ", F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")"),
      parse_format(
          R"("0", 12X, "WEIGHTED UNFOLDING MODEL, P.VAF. =", F6.3, ", F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")"),
      parse_format(
          R"("0", 12X, "UNFOLDING MODEL,          P.VAF. =", F6.3, ", F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")"),
      parse_format(
          R"("0", 12X, "VECTOR MODEL,             P.VAF. =", F6.3, ", F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")"),
  };
  // One comparison line per smaller model (weighted unfolding, unfolding, vector).
  static const Format VERSUS[3] = {
      parse_format(
          R"(" ", 15X, "VERSUS WEIGHTED UNFOLDING MODEL        F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")"),
      parse_format(
          R"(" ", 15X, "VERSUS UNFOLDING MODEL                 F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")"),
      parse_format(
          R"(" ", 15X, "VERSUS VECTOR MODEL                    F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")"),
  };
  static const Format CLOSE = parse_format(R"("0", /, /)");

  io.write(IOUT, HEAD, L);
  // The statistics say nothing about a non-metric fit: tell the reader once.
  if (st.nonmetric_note) io.write(IOUT, NOTE);
  for (i32 k = 0; k < st.count; ++k) {
    const ModelStatistics& m = st.models[static_cast<std::size_t>(k)];
    if (m.perfect_fit) {
      io.write(IOUT, PERFECT, m.position);
      continue;
    }
    io.write(IOUT, MODLIN[m.model - 1], m.pvaf, m.against_constant.F, m.against_constant.df1, m.against_constant.df2);
    if (m.compared) io.write(IOUT, VERSUS[m.versus - 2], m.against_smaller.F, m.against_smaller.df1, m.against_smaller.df2);
  }

  io.write(IOUT, CLOSE);
}

}  // namespace korvand
