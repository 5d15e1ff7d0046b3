// Rows with missing cells: which cells of a row are present, and the designs
// and pseudo-inverses of the models restricted to the stimuli present, one set
// for each distinct pattern of present cells, kept while rows share it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "array.hpp"
#include "driver/stages.hpp"

namespace korvand::stages {

// The cells of one row: `present` and `missing` hold stimulus numbers
// (1-based, ascending). A value is missing when it equals the job's code
// exactly, as read with the data's format.
struct RowCells {
  std::vector<i32> present, missing;
  void classify(Vec<const float> YRAW, float code);
  i32 count() const { return static_cast<i32>(present.size()); }
};

// One model restricted to the stimuli of a pattern: its design's rows of the
// present stimuli (n x NPAR) and that design's pseudo-inverse matrix, with the
// rank the pseudo-inverse kept and the status of its decomposition.
struct PatternModel {
  std::vector<float> des, ginv;
  i32 rank = 0;
  Convergence decomposition = Convergence::ok;
  Mat<const float> DES(i32 n, i32 NPAR) const { return Mat<const float>(des.data(), n > 0 ? n : 1, n, NPAR); }
  Mat<const float> GINV(i32 n, i32 NPAR) const { return Mat<const float>(ginv.data(), n > 0 ? n : 1, n, NPAR); }
};

struct Pattern {
  std::vector<i32> present;
  std::array<PatternModel, MODELS> models;  // [IMOD - 1]; empty for a model not applied
  std::uint64_t used = 0;                   // the cache's clock at the last use
};

// The patterns met so far, at most `capacity` of them and at most `budget`
// bytes of matrices; past that the pattern used longest ago makes room. A
// pattern is decomposed once for every model applied, whatever the rows ask.
class PatternCache {
 public:
  // 64 patterns hold every block of the usual incomplete block designs (a
  // balanced design of 12 stimuli in blocks of 6 needs 22 at least, most
  // studies use fewer than 40) while rows come in any order of blocks; the
  // budget keeps a job of many stimuli from holding more than 64 MiB.
  static constexpr std::size_t CAPACITY = 64;
  static constexpr std::size_t BUDGET = std::size_t{64} << 20;

  PatternCache(const Models& models, const std::array<i32, MODELS>& MODEL, i32 NPMAX)
      : models_(models), MODEL_(MODEL), NPMAX_(NPMAX) {}
  // The pattern of the row's present stimuli, decomposed when new.
  const Pattern& get(const std::vector<i32>& present);
  std::size_t size() const { return map_.size(); }
  std::size_t decompositions() const { return made_; }

 private:
  void build(Pattern& p) const;
  std::size_t bytes(const Pattern& p) const;
  const Models& models_;
  std::array<i32, MODELS> MODEL_;
  i32 NPMAX_;
  std::unordered_map<std::string, Pattern> map_;
  std::size_t held_ = 0;
  std::uint64_t clock_ = 0;
  std::size_t made_ = 0;
};

}  // namespace korvand::stages
