// STATOP: F tests between the nested models fitted to one row.
//
// The four models are nested (vector in unfolding in weighted unfolding in
// general unfolding), so each model is tested against the constant-only model
// and against the next smaller model present in the row's option set. All
// statistics rest on the metric fit of each model.
#include <array>
#include <cassert>

#include "fit/fit.hpp"
#include "report/report.hpp"

namespace korvand {

namespace {

// Number of regression parameters of model m besides the constant.
i32 npar_of_model(i32 m, i32 NDIM) { return static_cast<i32>(model_coefficients(m, NDIM) - 1); }

}  // namespace

void STATOP(Io& io, Vec<const i32> KODES, i32 /*NROW*/, i32 NCOL, i32 NDIM, Vec<float> FITS, i32 MAXANA, i32 L,
            i32 IOUT) {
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

  // An option set holds at most four analyses; the working lists are that long.
  assert(MAXANA >= 0 && MAXANA <= 4);
  const i32 N = MAXANA < 0 ? 0 : (MAXANA > 4 ? 4 : MAXANA);

  io.write(IOUT, HEAD, L);

  // The statistics say nothing about a non-metric fit: tell the reader once.
  for (i32 k = 1; k <= N; ++k) {
    if (AnalysisCode::from_number(KODES(k)).nonmetric()) {
      io.write(IOUT, NOTE);
      break;
    }
  }

  std::array<float, 4> XMODEL{};
  std::array<i32, 4> KPOS{};
  for (i32 k = 1; k <= N; ++k) {
    FITS(k) = FITS(k) * FITS(k);
    XMODEL[k - 1] = static_cast<float>(AnalysisCode::from_number(KODES(k)).model());
    KPOS[k - 1] = k;
  }
  // Empty positions first, then general, weighted, unfolding and vector models.
  if (N > 0) SHSORT(Vec<float>(XMODEL.data(), N), Vec<i32>(KPOS.data(), N), N);

  const i32 NTOT = NCOL - 1;
  for (i32 k = 1; k <= N; ++k) {
    const i32 m = static_cast<i32>(XMODEL[k - 1]);
    if (m < 1 || m > 4) continue;
    const float R2 = FITS(KPOS[k - 1]);
    if (R2 > 0.9995f) {
      io.write(IOUT, PERFECT, KPOS[k - 1]);
      continue;
    }
    i32 MNEXT = 5;
    float D = 0.0f;
    if (k < N) {
      MNEXT = static_cast<i32>(XMODEL[k]);
      // Another analysis of the same model follows: its statistics come with the last one.
      if (MNEXT == m) continue;
      const float R2NEXT = FITS(KPOS[k]);
      D = (R2 - R2NEXT) / (1.0f - R2);
    }
    const i32 NP = npar_of_model(m, NDIM);
    const i32 NDF2 = NTOT - NP;
    const float F = (static_cast<float>(NDF2) / static_cast<float>(NP)) * R2 / (1.0f - R2);
    io.write(IOUT, MODLIN[m - 1], R2, F, NP, NDF2);
    if (MNEXT <= 4) {
      const i32 NDF1 = NP - npar_of_model(MNEXT, NDIM);
      // With one dimension the weighted unfolding and the unfolding model have the
      // same parameters: their comparison has no degrees of freedom and is left out.
      if (NDF1 > 0) {
        const float FC = (static_cast<float>(NDF2) / static_cast<float>(NDF1)) * D;
        io.write(IOUT, VERSUS[MNEXT - 2], FC, NDF1, NDF2);
      }
    }
  }

  io.write(IOUT, CLOSE);
}

}  // namespace korvand
