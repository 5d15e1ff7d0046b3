// Analysis codes: the one owner of the code table and of what a code says
// (model, regression, ties, table entry, label). The models themselves are
// models.hpp's.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "array.hpp"
#include "models.hpp"

namespace korvand {

// The regression of an analysis: metric, or non-metric with the primary or the
// secondary approach to ties.
enum class Regression : i32 { metric = 0, primary = 1, secondary = 2 };

// The numeric code of an analysis, 10 r + m with the model m (IMOD) and the
// regression r (0 metric, 1 primary, 2 secondary), or 0 for no analysis. Only
// the twelve codes of the table and 0 exist: any other number is no analysis.
class AnalysisCode {
 public:
  // The regressions, by their code letter: M metric, P primary, S secondary.
  static constexpr i32 REGRESSIONS = 3;
  static constexpr std::string_view REGRESSION_LETTERS = "MPS";
  // Entries K = 1..ENTRIES of the code table; K = MODELS r + m.
  static constexpr i32 ENTRIES = REGRESSIONS * MODELS;

  constexpr AnalysisCode() = default;

  static constexpr AnalysisCode from_number(i32 number) {
    const i32 r = number / 10, m = number % 10;
    return (number > 0 && r < REGRESSIONS && m >= 1 && m <= MODELS) ? AnalysisCode(number) : AnalysisCode();
  }
  static constexpr AnalysisCode from_entry(i32 K) {
    return (K >= 1 && K <= ENTRIES) ? AnalysisCode(10 * ((K - 1) / MODELS) + (K - 1) % MODELS + 1) : AnalysisCode();
  }
  // An option field of four characters: only an exact match of all four, in
  // upper or in lower case, names an analysis (the letters in the first two
  // columns, two blanks after them).
  static constexpr AnalysisCode from_field(std::string_view field) {
    if (field.size() != 4 || field[2] != ' ' || field[3] != ' ') return AnalysisCode();
    const char r = field[1];
    const std::size_t k = REGRESSION_LETTERS.find(r >= 'a' && r <= 'z' ? static_cast<char>(r - 'a' + 'A') : r);
    const ModelFacts* m = ModelFacts::from_letter(field[0]);
    // One case for both letters: "Gm" names nothing.
    const bool lower0 = field[0] >= 'a' && field[0] <= 'z', lower1 = r >= 'a' && r <= 'z';
    if (!m || k == std::string_view::npos || lower0 != lower1) return AnalysisCode();
    return AnalysisCode(10 * static_cast<i32>(k) + m->IMOD);
  }

  constexpr i32 number() const { return number_; }
  constexpr bool empty() const { return number_ == 0; }
  // IMOD: 1 general unfolding, 2 weighted unfolding, 3 unfolding, 4 vector; 0 none.
  constexpr i32 model() const { return number_ % 10; }
  constexpr Regression regression() const { return static_cast<Regression>(number_ / 10); }
  constexpr bool nonmetric() const { return number_ > 10; }
  // ITIE of the non-metric iteration: 1 primary, 2 secondary approach to ties.
  constexpr i32 ties() const { return number_ / 10; }
  // The entry K (1..12) of the code table, 0 for no analysis.
  constexpr i32 entry() const { return empty() ? 0 : MODELS * (number_ / 10) + number_ % 10; }
  // The label in upper case, four characters: "GM  " ... "VS  ", "N.A." for none.
  constexpr std::string_view text() const {
    return std::string_view(LABELS[static_cast<std::size_t>(entry())].data(), 4);
  }

  constexpr bool operator==(const AnalysisCode&) const = default;

 private:
  constexpr explicit AnalysisCode(i32 number) : number_(number) {}
  // The labels of the entries, made from the models' and the regressions' letters.
  static constexpr std::array<std::array<char, 4>, ENTRIES + 1> LABELS = [] {
    std::array<std::array<char, 4>, ENTRIES + 1> t{};
    t[0] = {'N', '.', 'A', '.'};
    for (i32 K = 1; K <= ENTRIES; ++K)
      t[static_cast<std::size_t>(K)] = {MODEL_TABLE[static_cast<std::size_t>((K - 1) % MODELS)].letter,
                                        REGRESSION_LETTERS[static_cast<std::size_t>((K - 1) / MODELS)], ' ', ' '};
    return t;
  }();
  i32 number_ = 0;
};

}  // namespace korvand
