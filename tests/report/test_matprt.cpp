// The matrix printer: bands of ten columns, header of column numbers, blank
// record, one record per row with its label. Expected records are written out
// from the layouts "0", 9X, 10I9 / " " / " ", I10, 2X, 10F9.3 by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace korvand {
namespace {

using testing::blanks;
using testing::capture_report;
using testing::records;

std::vector<std::string> run_matprt(const std::vector<float>& a, i32 nr, i32 nc, i32 lda, i32 label) {
  const std::string text = capture_report(
      [&](Io& io) { MATPRT(io, Vec<const float>(a.data(), static_cast<i32>(a.size())), nr, nc, lda, 6, label); });
  return records(text);
}

// Column numbers end in printed columns 18, 27, ...: nine positions per number
// after the carriage control and nine blanks.
std::string header(int first, int last) {
  std::string h = "0" + blanks(9);
  for (int j = first; j <= last; ++j) {
    const std::string n = std::to_string(j);
    h += blanks(9 - static_cast<int>(n.size())) + n;
  }
  return h;
}

TEST(Matprt, BandsRowsAndLabels) {
  // A 3 x 11 matrix, element (i, j) = i + j / 100, stored with leading dimension 4.
  std::vector<float> a(4 * 11, -99.0f);
  for (int j = 1; j <= 11; ++j)
    for (int i = 1; i <= 3; ++i) a[(j - 1) * 4 + (i - 1)] = static_cast<float>(i) + static_cast<float>(j) / 100.0f;

  auto row_text = [](int label, int i, int j1, int j2) {
    std::string r = " " + blanks(10 - static_cast<int>(std::to_string(label).size())) + std::to_string(label) + "  ";
    for (int j = j1; j <= j2; ++j)
      r += "    " + std::to_string(i) + "." + (j < 10 ? "0" : "") + std::to_string(j) + "0";
    return r;
  };

  struct Case {
    const char* name;
    i32 nr, nc, label;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nc 0 prints nothing", 3, 0, 0, {}},
      {"nc 10, one band", 2, 10, 0, {header(1, 10), " ", row_text(1, 1, 1, 10), row_text(2, 2, 1, 10)}},
      {"nc 11, a band of one column",
       1,
       11,
       0,
       {header(1, 10), " ", row_text(1, 1, 1, 10), "0" + blanks(9) + "       11", " ", row_text(1, 1, 11, 11)}},
      {"nr 0, headers only", 0, 11, 0, {header(1, 10), " ", header(11, 11), " "}},
      {"label 7 on every row",
       3,
       3,
       7,
       {header(1, 3), " ", row_text(7, 1, 1, 3), row_text(7, 2, 1, 3), row_text(7, 3, 1, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_matprt(a, c.nr, c.nc, 4, c.label), c.expected);
  }
}

TEST(Matprt, PositionsOnPaper) {
  // Printed columns exclude the carriage control: numbers end in 18, 27, ...;
  // the label fills 1 to 10; values end in 21, 30, ...
  const std::vector<float> a{1.5f, 2.5f, 3.5f};
  const auto recs = run_matprt(a, 1, 3, 1, 12);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].substr(1), blanks(17) + "1" + blanks(8) + "2" + blanks(8) + "3");
  EXPECT_EQ(recs[2].substr(1, 10), blanks(8) + "12");
  EXPECT_EQ(recs[2].substr(1 + 16, 5), "1.500");
  EXPECT_EQ(recs[2].substr(1 + 25, 5), "2.500");
  EXPECT_EQ(recs[2].size(), 1u + 39u);
}

TEST(Matprt, OneRowOfALargerMatrix) {
  // Row 2 of a 3 x 4 matrix: its first element as A, NR 1 and the matrix's own
  // leading dimension as the stride between columns.
  std::vector<float> a(12);
  for (int k = 0; k < 12; ++k) a[k] = static_cast<float>(k + 1);
  const std::string text =
      capture_report([&](Io& io) { MATPRT(io, Vec<const float>(a.data(), 12).from(2), 1, 4, 3, 6, 2); });
  const std::vector<std::string> expected{
      header(1, 4), " ", " " + blanks(9) + "2" + "  " + "    2.000" + "    5.000" + "    8.000" + "   11.000"};
  EXPECT_EQ(records(text), expected);
}

TEST(Matprt, ValuesTooWideShowAsterisksAlone) {
  // Six integer digits, or five with a minus sign, need ten positions in F9.3.
  const std::vector<float> a{123456.0f, 1.25f, -12345.0f, 99999.5f, -9999.5f};
  const auto recs = run_matprt(a, 1, 5, 1, 0);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2],
            " " + blanks(9) + "1" + "  " + "*********" + "    1.250" + "*********" + "99999.500" + "-9999.500");
}

}  // namespace
}  // namespace korvand
