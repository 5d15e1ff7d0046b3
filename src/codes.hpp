// Analysis codes and the models they name: the one owner of the code table, of
// what a code says (model, regression, ties, table entry, label) and of the
// number of coefficients of each model.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "array.hpp"

namespace korvand {

// The regression of an analysis: metric, or non-metric with the primary or the
// secondary approach to ties.
enum class Regression : i32 { metric = 0, primary = 1, secondary = 2 };

// The number of regression coefficients of model IMOD (1 general unfolding,
// 2 weighted unfolding, 3 unfolding, 4 vector) in NDIM dimensions, the constant
// included: NPARG, NPARW, NPARU, NPARV. In 64 bits, since the storage plan asks
// it of card values that are not yet known to be small; 0 for no model.
constexpr std::int64_t model_coefficients(i32 IMOD, std::int64_t NDIM) {
  switch (IMOD) {
    case 1: return NDIM * (NDIM + 3) / 2 + 1;
    case 2: return 2 * NDIM + 1;
    case 3: return NDIM + 2;
    case 4: return NDIM + 1;
    default: return 0;
  }
}

// The numeric code of an analysis, 10 r + m with the model m (IMOD) and the
// regression r (0 metric, 1 primary, 2 secondary), or 0 for no analysis. Only
// the twelve codes of the table and 0 exist: any other number is no analysis.
class AnalysisCode {
 public:
  // Entries K = 1..12 of the code table, in upper and lower case; K = 4 r + m.
  static constexpr i32 ENTRIES = 12;
  static constexpr std::array<std::string_view, ENTRIES + 1> UPPER = {
      "N.A.", "GM  ", "WM  ", "UM  ", "VM  ", "GP  ", "WP  ", "UP  ", "VP  ", "GS  ", "WS  ", "US  ", "VS  "};
  static constexpr std::array<std::string_view, ENTRIES + 1> LOWER = {
      "", "gm  ", "wm  ", "um  ", "vm  ", "gp  ", "wp  ", "up  ", "vp  ", "gs  ", "ws  ", "us  ", "vs  "};

  constexpr AnalysisCode() = default;

  static constexpr AnalysisCode from_number(i32 number) {
    const i32 r = number / 10, m = number % 10;
    return (number > 0 && r <= 2 && m >= 1 && m <= 4) ? AnalysisCode(number) : AnalysisCode();
  }
  static constexpr AnalysisCode from_entry(i32 K) {
    return (K >= 1 && K <= ENTRIES) ? AnalysisCode(10 * ((K - 1) / 4) + (K - 1) % 4 + 1) : AnalysisCode();
  }
  // An option field of four characters: only an exact match of all four, in
  // upper or in lower case, names an analysis (the letters in the first two
  // columns, two blanks after them).
  static constexpr AnalysisCode from_field(std::string_view field) {
    for (i32 K = 1; K <= ENTRIES; ++K)
      if (field == UPPER[K] || field == LOWER[K]) return from_entry(K);
    return AnalysisCode();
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
  constexpr i32 entry() const { return empty() ? 0 : 4 * (number_ / 10) + number_ % 10; }
  // The label in upper case, four characters: "GM  " ... "VS  ", "N.A." for none.
  constexpr std::string_view text() const { return UPPER[static_cast<std::size_t>(entry())]; }

  constexpr bool operator==(const AnalysisCode&) const = default;

 private:
  constexpr explicit AnalysisCode(i32 number) : number_(number) {}
  i32 number_ = 0;
};

}  // namespace korvand
