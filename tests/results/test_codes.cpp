// The analysis codes: the code table, what a code says, and the number of
// coefficients of each model. Expected values are the table of the option
// cards (entry K, upper and lower case, numeric code 10 r + m) and the
// coefficient counts of the four designs, written out here by hand.
#include <gtest/gtest.h>

#include <string>

#include "codes.hpp"

namespace korvand {
namespace {

struct Entry {
  const char* upper;
  const char* lower;
  i32 number, model;
  Regression regression;
  i32 ties;
};

// Entry K of the table is ENTRY[K - 1].
const Entry ENTRY[] = {
    {"GM  ", "gm  ", 1, 1, Regression::metric, 0},     {"WM  ", "wm  ", 2, 2, Regression::metric, 0},
    {"UM  ", "um  ", 3, 3, Regression::metric, 0},     {"VM  ", "vm  ", 4, 4, Regression::metric, 0},
    {"GP  ", "gp  ", 11, 1, Regression::primary, 1},   {"WP  ", "wp  ", 12, 2, Regression::primary, 1},
    {"UP  ", "up  ", 13, 3, Regression::primary, 1},   {"VP  ", "vp  ", 14, 4, Regression::primary, 1},
    {"GS  ", "gs  ", 21, 1, Regression::secondary, 2}, {"WS  ", "ws  ", 22, 2, Regression::secondary, 2},
    {"US  ", "us  ", 23, 3, Regression::secondary, 2}, {"VS  ", "vs  ", 24, 4, Regression::secondary, 2},
};

TEST(AnalysisCode, EveryEntryOfTheTable) {
  // A model added to the table needs its entries here too.
  ASSERT_EQ(std::size(ENTRY), static_cast<std::size_t>(AnalysisCode::ENTRIES));
  for (i32 K = 1; K <= AnalysisCode::ENTRIES; ++K) {
    const Entry& e = ENTRY[K - 1];
    SCOPED_TRACE(e.upper);
    for (const AnalysisCode c : {AnalysisCode::from_field(e.upper), AnalysisCode::from_field(e.lower),
                                 AnalysisCode::from_number(e.number), AnalysisCode::from_entry(K)}) {
      EXPECT_EQ(c.number(), e.number);
      EXPECT_FALSE(c.empty());
      EXPECT_EQ(c.model(), e.model);
      EXPECT_EQ(c.regression(), e.regression);
      EXPECT_EQ(c.nonmetric(), e.regression != Regression::metric);
      if (c.nonmetric()) {
        EXPECT_EQ(c.ties(), e.ties);
      }
      EXPECT_EQ(c.entry(), K);
      EXPECT_EQ(c.text(), e.upper);  // the label is always the upper-case entry
    }
  }
}

TEST(AnalysisCode, NoAnalysis) {
  // Fields that match no entry exactly, and numbers that are not codes of the table
  // (among them 5 to 10, which the two listings' old tables read differently).
  const char* fields[] = {" VM ", "  VM", "VM", "V M ", "Vm  ", "VMX ", "XM  ", "N.A.", "    ", "GM 1"};
  for (const char* f : fields) {
    SCOPED_TRACE(std::string("'") + f + "'");
    EXPECT_TRUE(AnalysisCode::from_field(f).empty());
  }
  for (i32 n : {0, -1, -14, 5, 6, 9, 10, 15, 20, 25, 30, 31, 34, 100}) {
    SCOPED_TRACE(n);
    const AnalysisCode c = AnalysisCode::from_number(n);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.number(), 0);
    EXPECT_EQ(c.model(), 0);
    EXPECT_EQ(c.entry(), 0);
    EXPECT_EQ(c.text(), "N.A.");
  }
  for (i32 K : {0, 13, -1}) EXPECT_TRUE(AnalysisCode::from_entry(K).empty()) << K;
  EXPECT_EQ(AnalysisCode().text(), "N.A.");
}

TEST(ModelCoefficients, CountsOfTheFourDesigns) {
  struct Case {
    i32 NDIM;
    std::int64_t G, W, U, V;
  };
  // G: constant, NDIM linear, NDIM squares, NDIM(NDIM-1)/2 products; W: constant,
  // linear, squares; U: constant, linear, one sum of squares; V: constant, linear.
  const Case cases[] = {{1, 3, 3, 3, 2}, {2, 6, 5, 4, 3}, {3, 10, 7, 5, 4}, {4, 15, 9, 6, 5}, {10, 66, 21, 12, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.NDIM);
    EXPECT_EQ(model_coefficients(1, c.NDIM), c.G);
    EXPECT_EQ(model_coefficients(2, c.NDIM), c.W);
    EXPECT_EQ(model_coefficients(3, c.NDIM), c.U);
    EXPECT_EQ(model_coefficients(4, c.NDIM), c.V);
    EXPECT_EQ(model_coefficients(0, c.NDIM), 0);
  }
  // A five-column NDIM far beyond any job still counts without overflow.
  EXPECT_EQ(model_coefficients(1, 99999), std::int64_t{99999} * 100002 / 2 + 1);
}

// The readers of the files find a model by its name or its letter; anything
// else is no model (never a guess at the nearest one).
TEST(ModelTable, ByNameAndByLetter) {
  const struct {
    const char* text;
    char upper, lower;
    i32 IMOD;
  } models[] = {{"general unfolding", 'G', 'g', 1},
                {"weighted unfolding", 'W', 'w', 2},
                {"unfolding", 'U', 'u', 3},
                {"vector", 'V', 'v', 4}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.text);
    ASSERT_NE(ModelFacts::from_text(m.text), nullptr);
    EXPECT_EQ(ModelFacts::from_text(m.text)->IMOD, m.IMOD);
    EXPECT_EQ(ModelFacts::from_letter(m.upper), ModelFacts::of(m.IMOD));
    EXPECT_EQ(ModelFacts::from_letter(m.lower), ModelFacts::of(m.IMOD));
    EXPECT_EQ(model_text(m.IMOD), m.text);
  }
  for (const char* t : {"", "none", "Vector", "vector model", "unfolding ", "weighted"})
    EXPECT_EQ(ModelFacts::from_text(t), nullptr) << "'" << t << "'";
  for (char c : {'M', 'X', ' ', 'n'}) EXPECT_EQ(ModelFacts::from_letter(c), nullptr) << c;
  for (i32 IMOD : {0, 5, -1}) EXPECT_EQ(ModelFacts::of(IMOD), nullptr) << IMOD;
  EXPECT_EQ(model_text(0), "none");
}

// The nested chain: vector in unfolding in weighted unfolding in general unfolding.
TEST(ModelTable, EachModelContainsTheSmallerOnes) {
  for (i32 larger = 1; larger <= MODELS; ++larger)
    for (i32 smaller = 1; smaller <= MODELS; ++smaller)
      EXPECT_EQ(model_contains(larger, smaller), smaller >= larger) << larger << " " << smaller;
  EXPECT_FALSE(model_contains(0, 4));
  EXPECT_FALSE(model_contains(4, 0));
}

}  // namespace
}  // namespace korvand
