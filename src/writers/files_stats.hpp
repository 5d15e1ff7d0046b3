// The statistics across options as the results file and the table give them:
// the metric models refitted in double precision. The classic listing prints
// its F ratios from the single-precision fits, whose squared multiple
// correlations carry some seven digits; where two nested models fit nearly
// alike, their difference, and with it the F ratio and its p-value, keeps only
// two or three. Here each model's design is decomposed in double once per
// job, and each row's fits are a product with its orthonormal basis.
//
// The degrees of freedom are those of the design's rank r (with the constant
// column), as a least-squares program that drops aliased coefficients counts
// them: r - 1 and NCOL - r against the constant, r - r' and NCOL - r against a
// smaller model of rank r'. A singular value counts as zero at or below
// max(NCOL, NPAR) * 2^-24 times the largest, the engine's own relative cut-off.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "results/results.hpp"

namespace korvand::files {

// A double as text, made once for both files: P_DIGITS significant digits
// (the digits of the p-values' computation, and more than any F ratio or
// P.VAF. of a least-squares fit in double holds), never "-0".
struct Number {
  bool known = false;
  double value = 0;
  std::uint8_t len = 0;
  char text[31];
  void set(double v) {  // v finite
    hold(v);
    make_text();
  }
  // The value now, its text later (make_text), where the text is written.
  void hold(double v) {
    known = true;
    value = v == 0 ? 0.0 : v;  // never -0
    len = 0;
  }
  void make_text();
  std::string_view view() const { return {text, len}; }
};

// An F test: F, p and the degrees of freedom; `reason` says why F (and with
// it p) is not given, empty when it is.
struct DoubleTest {
  Number F, p;
  i32 df1 = 0, df2 = 0;
  std::string_view reason;
  bool p_due = false;  // F is held, its p not yet computed (RowTests::make_texts)
};

// One entry of a row's statistics: one model, or one position of a model that
// fits perfectly.
struct ModelTests {
  i32 model = 0;             // IMOD
  i32 position = 0;          // the analysis position whose metric fit is tested
  i32 rank = 0;              // of the model's design
  Number pvaf;               // the squared multiple correlation
  bool perfect_fit = false;  // P.VAF. above 0.9995: no F tests
  DoubleTest constant;       // against the constant alone
  i32 versus = 0;            // the next smaller model of the option set, 0 none
  // The test against `versus`; when its design has the same rank there is no
  // test, and `smaller.reason` says so.
  DoubleTest smaller;
};

// The statistics of one row, in the order of the listing (general, weighted,
// unfolding, vector), and the model they prefer.
struct RowTests {
  bool nonmetric_note = false;
  i32 count = 0;
  std::array<ModelTests, CARD_POSITIONS> models{};
  i32 preferred = 0;                  // IMOD, 0 none
  std::string_view preferred_reason;  // when none
  // The entry of model IMOD whose tests every analysis of the model shares
  // (the last of its entries), or null.
  const ModelTests* of_model(i32 IMOD) const;
  // What MetricRefit::row leaves for later: the p-values of the F ratios and
  // the preferred model (from them), then the text of every number held.
  void complete();
  void make_texts();
};

// The significance level of the rule that picks a row's preferred model.
inline constexpr double PREFERENCE_LEVEL = 0.05;

// The preferred model of a row's statistics, as korvand-map's page chooses
// it: going down the nested models from the largest, a model is preferred
// when its test against the next smaller model present is significant
// (p < PREFERENCE_LEVEL), or when it fits perfectly and the next smaller model
// does not; the smallest model is preferred when its test against the
// constant is significant or it fits perfectly. A test without a p counts as
// not significant. Sets t.preferred and t.preferred_reason.
void choose_preferred(RowTests& t);

// The refit of a job's metric models: told the configuration as fitted, it
// gives every row's tests.
class MetricRefit {
 public:
  void configuration(const JobHeader& job, const ConfigurationResult& config);
  // The tests of an analysed row (not one left out), from its data: the fits
  // and F ratios, held without their p-values and texts (RowTests::make_texts).
  void row(const RowResult& row, RowTests& out);
  // The rank of model IMOD's design (decomposed on first use).
  i32 rank(i32 IMOD);

 private:
  struct Design {
    bool built = false;
    i32 rank = 0;     // by the cut-off above
    i32 columns = 0;  // of the basis: min(NCOL, NPAR)
    // columns x NCOL, row after row: the left singular vectors, the largest
    // singular value's first; the first `rank` are an orthonormal basis of
    // the design's columns.
    std::vector<double> basis;
  };
  const Design& design(i32 IMOD);
  const Design& row_design(i32 IMOD);
  // Builds and decomposes model IMOD's design on the stimuli `present`
  // (0-based, ascending), or on all of them.
  void build(i32 IMOD, const std::vector<i32>* present, Design& d) const;
  i32 NCOL_ = 0, NDIM_ = 0;
  std::vector<double> X_;     // NCOL x NDIM, column-major: the configuration as fitted
  std::vector<double> WDIM_;  // NDIM
  std::array<Design, MODELS> designs_{};
  // A row with missing cells: the stimuli it has (0-based) and its designs.
  std::vector<i32> present_;
  std::array<Design, MODELS> row_designs_{};
  std::vector<double> y_;  // the row, centred
  std::vector<double> c_;  // its coefficients on a basis
};

}  // namespace korvand::files
