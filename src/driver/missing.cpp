// The patterns of present cells and their pseudo-inverses.
#include "driver/missing.hpp"

#include <algorithm>

#include "linalg/linalg.hpp"

namespace korvand::stages {

void RowCells::classify(Vec<const float> YRAW, float code) {
  present.clear();
  missing.clear();
  for (i32 i = 1; i <= YRAW.size(); ++i) (YRAW(i) == code ? missing : present).push_back(i);
}

std::size_t PatternCache::bytes(const Pattern& p) const {
  std::size_t b = p.present.size() * sizeof(i32);
  for (const PatternModel& m : p.models) b += (m.des.size() + m.ginv.size()) * sizeof(float);
  return b;
}

void PatternCache::build(Pattern& p) const {
  const i32 n = static_cast<i32>(p.present.size());
  for (std::size_t k = 0; k < MODELS; ++k) {
    if (MODEL_[k] != 1) continue;
    const Model& full = models_[k];
    const i32 NPAR = full.NPAR;
    // Both are counts, n of the cells present and NPAR of the model's coefficients.
    const auto rows = static_cast<std::size_t>(n), cols = static_cast<std::size_t>(NPAR);
    // (j, r), 0-based, of a column-major matrix of `ld` rows.
    const auto at = [](i32 j, std::size_t ld, i32 r) {
      return static_cast<std::size_t>(j) * ld + static_cast<std::size_t>(r);
    };
    PatternModel& m = p.models[k];
    m.des.assign(rows * cols, 0.0f);
    for (i32 j = 1; j <= NPAR; ++j)
      for (i32 r = 1; r <= n; ++r)
        m.des[at(j - 1, rows, r - 1)] = full.DES(p.present[static_cast<std::size_t>(r - 1)], j);
    m.ginv = m.des;
    if (n == 0) continue;
    std::vector<float> V(cols * cols), W(static_cast<std::size_t>(std::max(NPAR, n)));
    std::vector<float> E(static_cast<std::size_t>(std::max({NPMAX_, NPAR, n})));
    if (n >= NPAR) {
      // The same decomposition as the complete design's, on the rows present.
      m.decomposition = PSINV(Mat<float>(m.ginv.data(), n, n, NPAR), Mat<float>(V.data(), NPAR, NPAR, NPAR),
                              Vec<float>(W.data(), NPAR), NPAR, n, Vec<float>(E.data(), static_cast<i32>(E.size())))
                            .status;
      for (i32 j = 0; j < NPAR; ++j)
        if (W[static_cast<std::size_t>(j)] != 0.0f) ++m.rank;
    } else {
      // Fewer stimuli than coefficients: the decomposition wants at least as
      // many rows as columns, so the transposed design (NPAR x n) is
      // decomposed. Its result is the pseudo-inverse of the design itself
      // (NPAR x n), whose transpose is the matrix wanted. The rank is at most
      // n, below NPAR: the model is not estimable, its fit is kept.
      std::vector<float> T(cols * rows);
      for (i32 j = 0; j < NPAR; ++j)
        for (i32 r = 0; r < n; ++r) T[at(r, cols, j)] = m.des[at(j, rows, r)];
      std::vector<float> Vn(rows * rows);
      m.decomposition = PSINV(Mat<float>(T.data(), NPAR, NPAR, n), Mat<float>(Vn.data(), n, n, n),
                              Vec<float>(W.data(), n), n, NPAR, Vec<float>(E.data(), static_cast<i32>(E.size())))
                            .status;
      for (i32 j = 0; j < NPAR; ++j)
        for (i32 r = 0; r < n; ++r) m.ginv[at(j, rows, r)] = T[at(r, cols, j)];
      for (i32 j = 0; j < n; ++j)
        if (W[static_cast<std::size_t>(j)] != 0.0f) ++m.rank;
    }
  }
}

const Pattern& PatternCache::get(const std::vector<i32>& present) {
  std::string key(reinterpret_cast<const char*>(present.data()), present.size() * sizeof(i32));
  ++clock_;
  if (auto it = map_.find(key); it != map_.end()) {
    it->second.used = clock_;
    return it->second;
  }
  Pattern p;
  p.present = present;
  build(p);
  ++made_;
  const std::size_t need = bytes(p);
  // Room first: the pattern used longest ago goes, until the new one fits.
  while (!map_.empty() && (map_.size() >= CAPACITY || held_ + need > BUDGET)) {
    auto oldest = map_.begin();
    for (auto it = map_.begin(); it != map_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    held_ -= bytes(oldest->second);
    map_.erase(oldest);
  }
  p.used = clock_;
  held_ += need;
  return map_.emplace(std::move(key), std::move(p)).first->second;
}

}  // namespace korvand::stages
