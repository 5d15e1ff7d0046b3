// The listing of one analysis: the heading of the coordinates by model and
// transformation, the coordinates, weights and rotation of block J. Expected
// records come from the layouts; the matrix listings from an independent
// builder of the matrix printer's records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace korvand {
namespace {

using testing::blanks;
using testing::capture_report;
using testing::fmt_f;
using testing::matrix_listing;
using testing::records;

// Result arrays of one row with MAXANA blocks of NDIM; every element is distinct,
// so a listing of the wrong block shows.
struct RowResults {
  i32 ndim, maxana;
  std::vector<float> co, wt, rot;
  RowResults(i32 nd, i32 ma) : ndim(nd), maxana(ma) {
    const i32 ndana = nd * ma;
    co.resize(ndana);
    wt.resize(ndana);
    rot.resize(static_cast<std::size_t>(nd) * ndana);
    for (i32 p = 0; p < ndana; ++p) {
      co[p] = 1.25f + static_cast<float>(p);
      wt[p] = 0.5f + static_cast<float>(p) / 4.0f;
    }
    for (std::size_t k = 0; k < rot.size(); ++k) rot[k] = static_cast<float>(k) / 8.0f - 2.0f;
  }
  // The record of analysis J (metric, of model IMOD) of row L: views of block J.
  std::vector<std::string> run(i32 J, i32 IMOD, i32 L, i32 ITRANS) const {
    const i32 o = ndim * (J - 1);
    AnalysisResult r;
    r.row = L;
    r.position = J;
    r.code = AnalysisCode::from_number(IMOD);
    r.coordinates = Vec<const float>(co.data() + o, ndim);
    r.weights = Vec<const float>(wt.data() + o, ndim);
    if (IMOD == 1) r.rotation = Mat<const float>(rot.data() + static_cast<std::size_t>(o) * ndim, ndim, ndim, ndim);
    return records(capture_report([&](Io& io) { PARLST(io, r, ITRANS, 6); }));
  }
};

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

const std::string COORD = blanks(16) + "COORDINATES";

TEST(Parlst, HeadingsAndBlocksByModel) {
  // NDIM 2, analysis position 3: positions 5 and 6 of ROWCO and ROWWT and
  // columns 5 and 6 of ROWROT.
  struct Case {
    const char* name;
    i32 imod, itrans;
    float first_weight;
    std::vector<std::string> heading;  // after the blank record and COORDINATES
    bool weights, rotation;
  };
  const Case cases[] = {
      {"vector", 4, 0, 1.0f, {" " + blanks(15) + std::string(11, '-')}, false, false},
      {"weighted unfolding", 2, 1, 1.0f, {" " + blanks(15) + std::string(11, '-')}, true, false},
      {"general unfolding", 1, 2, -1.0f, {" " + blanks(15) + std::string(11, '-')}, true, true},
      {"ideal point at a first weight of 0",
       3,
       0,
       0.0f,
       {"+" + blanks(27) + "IDEAL POINT", " " + blanks(15) + std::string(23, '-')},
       false,
       false},
      {"anti-ideal point",
       3,
       0,
       -0.25f,
       {"+" + blanks(27) + "ANTI-IDEAL POINT", " " + blanks(15) + std::string(28, '-')},
       false,
       false},
      {"with weights under a transformation, whatever their sign",
       3,
       1,
       -1.0f,
       {"+" + blanks(27) + "WITH WEIGHTS:", "+" + blanks(40) + " -1." + "  3.",
        " " + blanks(15) + std::string(25, '-')},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowResults r(2, 4);
    r.wt[4] = c.first_weight;
    r.wt[5] = 3.0f;
    std::vector<std::string> expected{"0", COORD};
    append(expected, c.heading);
    append(expected, matrix_listing(&r.co[4], 1, 2, 1, 17));
    if (c.weights) {
      append(expected, {"0", blanks(16) + "NORMALIZED WEIGHTS", " " + blanks(15) + std::string(18, '-')});
      append(expected, matrix_listing(&r.wt[4], 1, 2, 1, 17));
    }
    if (c.rotation) {
      append(expected, {"0", blanks(16) + "ROTATION", " " + blanks(15) + std::string(8, '-')});
      append(expected, matrix_listing(&r.rot[2 * 4], 2, 2, 2, 0));
    }
    EXPECT_EQ(r.run(3, c.imod, 17, c.itrans), expected);
  }
}

TEST(Parlst, HeadingTextsOnPaper) {
  // The qualifier starts one blank after COORDINATES (printed column 28), the
  // weights from printed column 41, each in four positions without decimals.
  RowResults r(3, 1);
  r.wt = {1.0f, 2.0f, -1.0f};
  const auto recs = r.run(1, 3, 1, 2);
  ASSERT_GE(recs.size(), 4u);
  EXPECT_EQ(recs[1].find("COORDINATES"), 16u);
  EXPECT_EQ(recs[2].find("WITH WEIGHTS:"), 28u);
  EXPECT_EQ(recs[3].substr(41), "  1.  2. -1.");
}

TEST(Parlst, TwelveDimensionsInTwoBands) {
  RowResults r(12, 1);
  const auto recs = r.run(1, 4, 5, 0);
  std::vector<std::string> expected{"0", COORD, " " + blanks(15) + std::string(11, '-')};
  append(expected, matrix_listing(r.co.data(), 1, 12, 1, 5));
  EXPECT_EQ(recs, expected);
  // Two bands, each with its own header, both rows labelled with the row number.
  ASSERT_EQ(recs.size(), 9u);
  EXPECT_EQ(recs[3].substr(0, 19), "0" + blanks(17) + "1");
  EXPECT_EQ(recs[6], "0" + blanks(9) + "       11       12");
  EXPECT_EQ(recs[5].substr(0, 11), " " + blanks(9) + "5");
  EXPECT_EQ(recs[8].substr(0, 11), " " + blanks(9) + "5");
}

TEST(Parlst, MoreThanTwentyWeightsContinueOnReadableLines) {
  // The first twenty weights overprint the heading line; the others follow on
  // lines of their own (carriage control blank), aligned under the first ones,
  // and the underline comes after them.
  RowResults r(45, 1);
  for (int k = 0; k < 45; ++k) r.wt[k] = static_cast<float>(k % 7 - 3);
  const auto recs = r.run(1, 3, 2, 1);
  auto weights = [&](int from, int to) {
    std::string s;
    for (int k = from; k <= to; ++k) s += fmt_f(r.wt[k - 1], 4, 0);
    return s;
  };
  std::vector<std::string> expected{"0",
                                    COORD,
                                    "+" + blanks(27) + "WITH WEIGHTS:",
                                    "+" + blanks(40) + weights(1, 20),
                                    " " + blanks(40) + weights(21, 40),
                                    " " + blanks(40) + weights(41, 45),
                                    " " + blanks(15) + std::string(25, '-')};
  append(expected, matrix_listing(r.co.data(), 1, 45, 1, 2));
  EXPECT_EQ(recs, expected);
}

}  // namespace
}  // namespace korvand
