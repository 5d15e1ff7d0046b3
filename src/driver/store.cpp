// The results of a row kept after its last analysis: formatted records on the
// output units that card 4 asks for, and the copy into the cross-analysis
// stores.
#include "driver/stages.hpp"

namespace korvand::stages {

namespace {

// Block J of the row's results arrays: the analysis's values, zeros for a
// position without analysis (ZEROS: NDIM x NDIM of them).
struct Blocks {
  Blocks(i32 NDIM, Vec<const float> ZEROS) : zeros(ZEROS.data()), NDIM(NDIM) {}
  const float* zeros;
  i32 NDIM;
  Vec<const float> zero() const { return Vec<const float>(zeros, NDIM); }
  Vec<const float> coordinates(const AnalysisResult& a) const {
    return a.code.empty() || a.coordinates.size() == 0 ? zero() : a.coordinates;
  }
  Vec<const float> weights(const AnalysisResult& a) const {
    return a.code.empty() || a.weights.size() == 0 ? zero() : a.weights;
  }
  Mat<const float> rotation(const AnalysisResult& a) const {
    return a.rotation.cols() == NDIM ? a.rotation : Mat<const float>(zeros, NDIM, NDIM, NDIM);
  }
};

}  // namespace

void store_row(Io& io, const JobParams& job, const Slices& s, const RowResult& row, Vec<const float> ZEROS,
               bool& config_pending) {
  static const Format CONFIG = parse_format(R"(I10, 5F12.5, /, (10X, 5F12.5))");
  static const Format SEGMENT = parse_format(R"(2I5, 5F12.5, /, (10X, 5F12.5))");
  static const Format ROTATION = parse_format(R"(3I5, 4F12.5, /, (15X, 4F12.5))");

  // A negative ISTCO stores nothing, as 0 does: its output units were never
  // given a default, so there is nowhere sound to write.
  const i32 ISTCO = job.ISTCO;
  if (ISTCO <= 0) return;
  const i32 NCOL = job.NCOL, NDIM = job.NDIM, MAXANA = job.MAXANA, L = row.row;
  const Mat<float> XCONF = s.XCONF;
  const Blocks b(NDIM, ZEROS);

  // The configuration as analysed goes out once, ahead of the first row that
  // is stored, so that the file always holds it even when row 1 has zero
  // variance and is left out.
  if (config_pending) {
    for (i32 I = 1; I <= NCOL; ++I) io.write(job.IUCOOR, CONFIG, I, Strided<float>{&XCONF(I, 1), NDIM, XCONF.ld()});
    config_pending = false;
  }
  for (i32 J = 1; J <= MAXANA; ++J)
    io.write(job.IUCOOR, SEGMENT, L, J, b.coordinates(row.analyses[static_cast<std::size_t>(J - 1)]));

  if (ISTCO >= 2) {
    for (i32 J = 1; J <= MAXANA; ++J) {
      // Every model with a point has weights; a vector has none.
      const AnalysisResult& a = row.analyses[static_cast<std::size_t>(J - 1)];
      const ModelFacts* m = ModelFacts::of(a.code.model());
      if (m && !m->direction) io.write(job.IUWGT, SEGMENT, L, J, b.weights(a));
    }
  }
  if (ISTCO >= 3) {
    for (i32 J = 1; J <= MAXANA; ++J) {
      const AnalysisResult& a = row.analyses[static_cast<std::size_t>(J - 1)];
      const ModelFacts* m = ModelFacts::of(a.code.model());
      if (!m || !m->rotation) continue;
      const Mat<const float> R = b.rotation(a);
      for (i32 I = 1; I <= NDIM; ++I)
        io.write(job.IUROT, ROTATION, L, J, I, Strided<const float>{&R(I, 1), NDIM, R.ld()});
    }
  }
}

void copy_to_stores(const JobParams& job, const StoragePlan& plan, Slices& s, const RowResult& row,
                    Vec<const float> ZEROS) {
  const i32 NDIM = job.NDIM, L = row.row;
  const Blocks b(NDIM, ZEROS);
  for (i32 J = 1; J <= row.MAXANA; ++J) {
    const AnalysisResult& a = row.analyses[static_cast<std::size_t>(J - 1)];
    const i32 o = (J - 1) * NDIM;
    // The stores keep every row only when the plan sized them so.
    if (plan.store_rows) {
      const Vec<const float> co = b.coordinates(a), wt = b.weights(a);
      for (i32 k = 1; k <= NDIM; ++k) {
        s.ALLCO(L, o + k) = co(k);
        s.ALLWT(L, o + k) = wt(k);
      }
    }
    if (plan.store_rotations) {
      const Mat<const float> R = b.rotation(a);
      for (i32 k = 1; k <= NDIM; ++k)
        for (i32 I = 1; I <= NDIM; ++I) s.ALLROT((L - 1) * NDIM + I, o + k) = R(I, k);
    }
  }
}

}  // namespace korvand::stages
