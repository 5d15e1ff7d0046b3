// The results of a row kept after its last analysis: formatted records on the
// output units that card 4 asks for, and the copy into the cross-analysis
// stores.
#include "driver/stages.hpp"

namespace korvand::stages {

void store_row(Io& io, const JobParams& job, const Slices& s, const RowResult& row, bool& config_pending) {
  static const Format CONFIG = parse_format(R"(I10, 5F12.5, /, (10X, 5F12.5))");
  static const Format SEGMENT = parse_format(R"(2I5, 5F12.5, /, (10X, 5F12.5))");
  static const Format ROTATION = parse_format(R"(3I5, 4F12.5, /, (15X, 4F12.5))");

  // A negative ISTCO stores nothing, as 0 does: its output units were never
  // given a default, so there is nowhere sound to write.
  const i32 ISTCO = job.ISTCO;
  if (ISTCO <= 0) return;
  const i32 NCOL = job.NCOL, NDIM = job.NDIM, MAXANA = job.MAXANA, L = row.row;
  const Mat<float> XCONF = s.XCONF, ROWROT = s.ROWROT;

  // The configuration as analysed goes out once, ahead of the first row that
  // is stored, so that the file always holds it even when row 1 has zero
  // variance and is left out.
  if (config_pending) {
    for (i32 I = 1; I <= NCOL; ++I) io.write(job.IUCOOR, CONFIG, I, Strided<float>{&XCONF(I, 1), NDIM, XCONF.ld()});
    config_pending = false;
  }
  for (i32 J = 1; J <= MAXANA; ++J) io.write(job.IUCOOR, SEGMENT, L, J, s.ROWCO.sub((J - 1) * NDIM + 1, NDIM));

  if (ISTCO >= 2) {
    for (i32 J = 1; J <= MAXANA; ++J) {
      // Every model with a point has weights; a vector has none.
      const ModelFacts* m = ModelFacts::of(row.analyses[J - 1].code.model());
      if (m && !m->direction) io.write(job.IUWGT, SEGMENT, L, J, s.ROWWT.sub((J - 1) * NDIM + 1, NDIM));
    }
  }
  if (ISTCO >= 3) {
    for (i32 J = 1; J <= MAXANA; ++J) {
      const ModelFacts* m = ModelFacts::of(row.analyses[J - 1].code.model());
      if (!m || !m->rotation) continue;
      for (i32 I = 1; I <= NDIM; ++I)
        io.write(job.IUROT, ROTATION, L, J, I, Strided<float>{&ROWROT(I, (J - 1) * NDIM + 1), NDIM, ROWROT.ld()});
    }
  }
}

void copy_to_stores(const JobParams& job, const StoragePlan& plan, Slices& s, i32 L) {
  const i32 NDIM = job.NDIM, NDANA = plan.NDANA;
  // The stores keep every row only when the plan sized them so.
  if (plan.store_rows) {
    for (i32 K = 1; K <= NDANA; ++K) {
      s.ALLCO(L, K) = s.ROWCO(K);
      s.ALLWT(L, K) = s.ROWWT(K);
    }
  }
  if (plan.store_rotations) {
    for (i32 K = 1; K <= NDANA; ++K)
      for (i32 I = 1; I <= NDIM; ++I) s.ALLROT((L - 1) * NDIM + I, K) = s.ROWROT(I, K);
  }
}

}  // namespace korvand::stages
