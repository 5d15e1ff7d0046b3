// Criterion and predicted values of one analysis: the listing, the scatter
// plot with its title and model name, the stored records on IUPRED, each under
// its own option. Expected records come from the layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace korvand {
namespace {

using testing::blanks;
using testing::capture_units;
using testing::fmt_f;
using testing::fmt_i;
using testing::matrix_listing;
using testing::records;

// Input of one ROWLST call. The three vectors must have the same length, since run_rowlst takes
// the column count from ystd alone. The default code 4 selects the vector model.
struct Analysis {
  std::vector<float> ystd, ycrit, ypred;
  i32 L = 1, J = 1, code = 4;
  float slope = 1.5f, intercept = -0.25f;
};

// Records by destination: report holds those of unit 6, stored those of the prediction unit.
struct Output {
  std::vector<std::string> report, stored;
};

// Fills a result record from the Analysis, lets ROWLST write to captured units and splits each
// text into records. Coordinates, weights and rotation stay unset, as only row, position, code,
// slope and intercept are filled in.
Output run_rowlst(const Analysis& a, i32 istpr, i32 iupred, i32 nscat, i32 iprres) {
  const i32 ncol = static_cast<i32>(a.ystd.size());
  // Twice ncol, because the plot takes criterion and predictions as two series over the same data:
  // 3 columns give 6 points.
  std::vector<float> worka(2 * ncol), workb(2 * ncol);
  std::vector<i32> workc(2 * ncol);
  const auto texts = capture_units(iupred, [&](Io& io) {
    AnalysisResult r;
    r.row = a.L;
    r.position = a.J;
    r.code = AnalysisCode::from_number(a.code);
    r.slope = a.slope;
    r.intercept = a.intercept;
    ROWLST(io, r, Vec<const float>(a.ystd.data(), ncol), Vec<const float>(a.ycrit.data(), ncol),
           Vec<const float>(a.ypred.data(), ncol), Vec<float>(worka.data(), 2 * ncol),
           Vec<float>(workb.data(), 2 * ncol), Vec<i32>(workc.data(), 2 * ncol), 6, istpr, iupred, nscat, iprres);
  });
  return {records(texts.first), records(texts.second)};
}

// The data of the first worked plot: data 1, 2, 3 as the horizontal axis, the
// criterion equal to the data (a metric analysis) and predictions 1.1, 2, 2.5.
Analysis metric_row() {
  Analysis a;
  a.ystd = {1, 2, 3};
  a.ycrit = {1, 2, 3};
  a.ypred = {1.1f, 2, 2.5f};
  return a;
}

// Builds the full listing in print order. Three columns fit one band, so each matrix listing adds
// 3 records and the total is 3 + 3 + 3 + 3 + 2 = 14.
std::vector<std::string> listing(const Analysis& a) {
  const int ncol = static_cast<int>(a.ystd.size());
  std::vector<std::string> out{
      "0", blanks(16) + "CRITERION VALUES" + " (EXTERNAL DATA, POSSIBLY TRANSFORMED BY MONOTONE FUNCTION)",
      " " + blanks(15) + std::string(16, '-')};
  for (const auto& r : matrix_listing(a.ycrit.data(), 1, ncol, 1, a.L)) out.push_back(r);
  out.insert(out.end(), {"0", blanks(16) + "PREDICTED VALUES", " " + blanks(15) + std::string(16, '-')});
  for (const auto& r : matrix_listing(a.ypred.data(), 1, ncol, 1, a.L)) out.push_back(r);
  out.insert(out.end(),
             {"0", blanks(16) + "SLOPE" + fmt_f(a.slope, 11, 5) + "   INTERCEPT" + fmt_f(a.intercept, 11, 5)});
  return out;
}

// The leading "1" is the carriage control for a new page. The row number takes five positions, so
// the length is the same for rows 1 and 12.
std::string title(i32 L) {
  return "1" + blanks(3) + "SCATTER PLOT. DATA (X-AXIS) VS CRITERION (*)" + " AND PREDICTED VALUES (D) (M=*+D), ROW" +
         fmt_i(L, 5);
}

TEST(Rowlst, ListingOfCriterionPredictedSlopeAndIntercept) {
  Analysis a = metric_row();
  a.L = 4;
  // This slope is exact in binary and in five decimals, so no rounding enters the expected text.
  a.slope = -0.03125f;
  a.intercept = 12.5f;
  const Output out = run_rowlst(a, 0, 0, 0, 1);
  EXPECT_EQ(out.report, listing(a));
  // Stops the test before back() is called on an empty vector, which would be undefined.
  ASSERT_FALSE(out.report.empty());
  EXPECT_EQ(out.report.back(), blanks(16) + "SLOPE" + "    -.03125" + "   INTERCEPT" + "   12.50000");
}

TEST(Rowlst, EachPartFollowsItsOwnOption) {
  struct Case {
    const char* name;
    i32 L, nscat, iprres;
    bool listed, plotted;
  };
  // The listing appears for iprres 1 and 3, not for 0 and 2. The plot depends on L <= nscat alone:
  // row 3 is plotted with nscat 3, row 4 is not.
  const Case cases[] = {
      {"complete results, no plot", 1, 0, 1, true, false}, {"fit only", 1, 2, 2, false, true},
      {"nothing printed", 2, 2, 0, false, true},           {"fit and values", 3, 2, 3, true, false},
      {"last plotted row", 3, 3, 0, false, true},          {"first row past NSCAT", 4, 3, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis a = metric_row();
    a.L = c.L;
    const Output out = run_rowlst(a, 0, 0, c.nscat, c.iprres);
    const std::vector<std::string> list = listing(a);
    // An assertion, since the iterator range and the index below rely on this size.
    const std::size_t n_list = c.listed ? list.size() : 0;
    // Title, model name, frame, 56 lines, frame, labels.
    ASSERT_EQ(out.report.size(), n_list + (c.plotted ? 61u : 0u));
    if (c.listed) {
      EXPECT_EQ(std::vector<std::string>(out.report.begin(), out.report.begin() + n_list), list);
    }
    if (c.plotted) {
      EXPECT_EQ(out.report[n_list], title(c.L));
    }
  }
}

TEST(Rowlst, PlotTitleModelNameAndPoints) {
  struct Case {
    i32 code;
    const char* name;
  };
  // The last digit of the code picks the model, so 12 prints the name of model 2 and 23 that of
  // model 3. Names are padded to 25 characters.
  const Case cases[] = {
      {1, " GENERAL UNFOLDING MODEL "},
      {12, " WEIGHTED UNFOLDING MODEL"},
      {23, " UNFOLDING MODEL         "},
      {4, " VECTOR MODEL            "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Analysis a = metric_row();
    a.L = 7;
    a.code = c.code;
    // Row 7 lies within nscat 9 and iprres 0 leaves out the listing, so the title is record 0.
    const Output out = run_rowlst(a, 0, 0, 9, 0);
    ASSERT_EQ(out.report.size(), 61u);
    // The row number ends in printed column 90; the name is overprinted from 91.
    EXPECT_EQ(out.report[0], title(7));
    EXPECT_EQ(out.report[0].size(), 91u);
    // Carriage control "+" prints this record over the title's line, and the 90 blanks keep the
    // title readable.
    EXPECT_EQ(out.report[1], "+" + blanks(90) + c.name);
    // The criterion values (on the data's diagonal) as "*", the predictions as
    // "D", a position holding both as "M": the first worked plot.
    const std::vector<std::pair<int, int>> marks{{1, 71}, {15, 71}, {29, 36}, {53, 1}, {56, 1}};
    const std::string chars = "*DMD*";
    for (int line = 1; line <= 56; ++line) {
      std::string cells(71, ' ');
      for (std::size_t m = 0; m < marks.size(); ++m)
        if (marks[m].first == line) cells[static_cast<std::size_t>(marks[m].second - 1)] = chars[m];
      EXPECT_EQ(out.report[static_cast<std::size_t>(line + 2)].substr(19, 71), cells) << "line " << line;
    }
  }
}

TEST(Rowlst, StoredRecords) {
  Analysis a;
  a.ystd = {-1.5f, 0.25f, 2.0f, 0.125f};
  a.ycrit = {-1.0f, 0.5f, 3.0f, 0.0f};
  a.ypred = {-0.75f, 1.0f, 2.5f, -123.0625f};
  a.L = 12;
  a.J = 3;
  // Expected record for the 1-based column i: three 5-wide integers and one 13-wide value make 28
  // characters, and two more values make 54.
  auto record = [&](int i, bool all) {
    std::string r = fmt_i(a.L, 5) + fmt_i(a.J, 5) + fmt_i(i, 5) + fmt_f(a.ypred[i - 1], 13, 6);
    if (all) r += fmt_f(a.ystd[i - 1], 13, 6) + fmt_f(a.ycrit[i - 1], 13, 6);
    return r;
  };
  struct Case {
    const char* name;
    i32 istpr;
    std::size_t length;  // of every record; 0: no records
  };
  const Case cases[] = {{"predicted only", 1, 28}, {"with data and criterion", 2, 54}, {"other value", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unit 9 differs from the report unit, and nscat 0 with iprres 2 suppresses plot and listing,
    // so the report must stay empty.
    const Output out = run_rowlst(a, c.istpr, 9, 0, 2);
    EXPECT_TRUE(out.report.empty());
    std::vector<std::string> expected;
    if (c.length > 0)
      for (int i = 1; i <= 4; ++i) expected.push_back(record(i, c.istpr == 2));
    EXPECT_EQ(out.stored, expected);
    for (const auto& r : out.stored) EXPECT_EQ(r.size(), c.length);
  }
  // Written out by hand to pin the layout independently of the formatting helpers, including the
  // missing zero before the decimal point.
  EXPECT_EQ(record(4, true), "   12    3    4  -123.062500      .125000      .000000");
}

TEST(Rowlst, StoredRecordsOnTheReportUnitFollowThePlot) {
  Analysis a = metric_row();
  a.L = 2;
  a.J = 4;
  // With iupred 6 both outputs share one unit, so the stored records land in the report text.
  const Output out = run_rowlst(a, 1, 6, 2, 0);
  // The plot fills records 0 to 60, and the three predictions follow as 61 to 63.
  ASSERT_EQ(out.report.size(), 61u + 3u);
  EXPECT_EQ(out.report[0], title(2));
  EXPECT_EQ(out.report[61], "    2    4    1     1.100000");
  EXPECT_EQ(out.report[63], "    2    4    3     2.500000");
}

}  // namespace
}  // namespace korvand
