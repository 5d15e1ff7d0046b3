// The line-printer plot. Expected plots are built from the layouts: the frame
// 16X, ".--", 10("+------"), "+---."; grid records 8X, F7.3, 1X, "I", 2X, 71A1,
// 3X, "I"; labels 15X, 11F7.3. The points' lines and positions come from the
// worked examples or from hand computation with the scale rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace korvand {
namespace {

using testing::blanks;
using testing::capture_report;
using testing::fmt_f;
using testing::records;

struct Mark {
  int line, pos;  // 1-based grid line and position
  char c;
};

struct Plot {
  std::vector<std::string> records;
  std::vector<i32> index;
};

Plot run_plot(const std::vector<float>& x, const std::vector<float>& y, i32 nsplit, i32 mode, i32 iorig) {
  Plot p;
  const i32 n = static_cast<i32>(x.size());
  p.index.assign(x.size(), -1);
  const std::string text = capture_report([&](Io& io) {
    LPPLOT(io, Vec<const float>(x.data(), n), Vec<const float>(y.data(), n), Vec<i32>(p.index.data(), n), n, nsplit,
           mode, 6, iorig);
  });
  p.records = records(text);
  return p;
}

// The frame as its pieces read on paper: 15 blanks, ".--", a "+" every seven
// columns from printed column 19 to 89, "---." ending in column 93.
std::string frame() {
  std::string f = " " + blanks(15) + ".--";
  for (int k = 0; k < 10; ++k) f += "+------";
  return f + "+---.";
}

// Checks a whole plot: the frame, 56 grid records, the frame again and the
// labels. The cells are blank except for `marks`; the line values are
// top - (line-1)*ystep, computed here in double and so compared within half a
// unit of the last printed digit.
void expect_plot(const Plot& p, const std::vector<Mark>& marks, double top, double ystep, double xmin, double xstep7) {
  ASSERT_EQ(p.records.size(), 59u);
  EXPECT_EQ(p.records[0], frame());
  EXPECT_EQ(p.records[57], frame());
  std::vector<std::string> cells(56, std::string(71, ' '));
  for (const Mark& m : marks) cells[static_cast<std::size_t>(m.line - 1)][static_cast<std::size_t>(m.pos - 1)] = m.c;
  for (int line = 1; line <= 56; ++line) {
    SCOPED_TRACE("grid line " + std::to_string(line));
    const std::string& r = p.records[static_cast<std::size_t>(line)];
    ASSERT_EQ(r.size(), 94u);
    EXPECT_EQ(r.substr(0, 8), blanks(8));
    EXPECT_EQ(r.substr(15, 4), " I  ");
    EXPECT_EQ(r.substr(19, 71), cells[static_cast<std::size_t>(line - 1)]);
    EXPECT_EQ(r.substr(90), "   I");
    const double value = top - (line - 1) * ystep;
    EXPECT_NEAR(std::strtod(r.substr(8, 7).c_str(), nullptr), value, 0.0005 + 1e-5);
  }
  // The labels are sums in single precision, so they too are compared within
  // half a unit (a label at 0 may print as "-.000").
  const std::string& labels = p.records[58];
  ASSERT_EQ(labels.size(), 15u + 77u);
  EXPECT_EQ(labels.substr(0, 15), blanks(15));
  for (int k = 0; k <= 10; ++k) {
    SCOPED_TRACE("label " + std::to_string(k + 1));
    EXPECT_NEAR(std::strtod(labels.substr(15 + 7 * k, 7).c_str(), nullptr), xmin + k * xstep7, 0.0005 + 1e-5);
  }
}

// The label row as the layout prints it, from xmin by steps of xstep7.
std::string label_row(double xmin, double xstep7) {
  std::string labels = blanks(15);
  for (int k = 0; k <= 10; ++k) labels += fmt_f(xmin + k * xstep7, 7, 3);
  return labels;
}

TEST(Lpplot, WorkedExampleTwoSeries) {
  const std::vector<float> x{1, 2, 3, 1, 2, 3};
  const std::vector<float> y{1, 2, 3, 1.1f, 2, 2.5f};
  const Plot p = run_plot(x, y, 3, -1, 0);
  // R = 2: top line 3.000, a line every 71*(2/70)/56, labels 1.000 .. 3.000 by 0.200.
  expect_plot(p, {{1, 71, '*'}, {15, 71, 'D'}, {29, 36, 'M'}, {53, 1, 'D'}, {56, 1, '*'}}, 3.0, 71.0 * (2.0 / 70) / 56,
              1.0, 0.2);
  EXPECT_EQ(p.records[1].substr(8, 7), "  3.000");
  EXPECT_EQ(p.records[56].substr(8, 7), "  1.008");
  EXPECT_EQ(p.records[58], label_row(1.0, 0.2));
  // INDEX returns the point numbers by decreasing height.
  std::vector<i32> sorted = p.index;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<i32>{1, 2, 3, 4, 5, 6}));
  for (std::size_t k = 1; k < p.index.size(); ++k) EXPECT_GE(y[p.index[k - 1] - 1], y[p.index[k] - 1]);
}

TEST(Lpplot, WorkedExampleNumberedWithOrigin) {
  const std::vector<float> x{1, -1, 0.5f, 2};
  const std::vector<float> y{1, 0.5f, -1, 0};
  const Plot p = run_plot(x, y, 2, 1, 1);
  // R = 3, XMIN = -1, first line 1.500, labels -1.000 .. 2.000 by 0.300.
  expect_plot(p, {{10, 47, '1'}, {19, 1, '2'}, {29, 24, '*'}, {29, 71, 'B'}, {47, 36, 'A'}}, 1.5,
              71.0 * (3.0 / 70) / 56, -1.0, 0.3);
  EXPECT_EQ(p.records[1].substr(8, 7), "  1.500");
  EXPECT_EQ(p.records[58], label_row(-1.0, 0.3));
}

TEST(Lpplot, MarksWorkedByHand) {
  struct Case {
    const char* name;
    std::vector<float> x, y;
    i32 nsplit, mode, iorig;
    std::vector<Mark> marks;
    double top, ystep, xmin, xstep7;
  };
  const double s2 = 71.0 * (2.0 / 70) / 56;  // line height for a common range of 2
  const Case cases[] = {
      // R = 2 from (1,1) to (3,3): the bottom left position holds two points, then three.
      {"two points", {1, 1, 3}, {1, 1, 3}, 3, 0, 0, {{1, 71, '*'}, {56, 1, 'M'}}, 3.0, s2, 1.0, 0.2},
      {"three points", {1, 3, 1, 1}, {1, 3, 1, 1}, 2, -1, 0, {{1, 71, '*'}, {56, 1, 'M'}}, 3.0, s2, 1.0, 0.2},
      // From (-1,-1) to (1,1) with the origin: the origin mark is on line 29 at
      // position 36, and the point (0, 0) placed on it makes an "M".
      {"origin taken",
       {1, 0, -1},
       {1, 0, -1},
       3,
       1,
       1,
       {{1, 71, '1'}, {29, 36, 'M'}, {56, 1, '3'}},
       1.0,
       s2,
       -1.0,
       0.2},
      // Positive data with the origin drawn in: both extents start at 0, R = 2,
      // the first line is 2.000 and the origin mark falls on line 56.
      {"origin drawn into positive data",
       {1, 2},
       {1, 2},
       2,
       1,
       1,
       {{1, 71, '2'}, {29, 36, '1'}, {56, 1, '*'}},
       2.0,
       s2,
       0.0,
       0.2},
      // Negative data: both extents end at 0, the origin mark is at the top right.
      {"origin drawn into negative data",
       {-1, -2},
       {-1, -2},
       2,
       1,
       1,
       {{1, 71, '*'}, {29, 36, '1'}, {56, 1, '2'}},
       0.0,
       s2,
       -2.0,
       0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plot(run_plot(c.x, c.y, c.nsplit, c.mode, c.iorig), c.marks, c.top, c.ystep, c.xmin, c.xstep7);
  }
}

TEST(Lpplot, PointsExactlyHalfALineBelow) {
  // A common range of 245/64 makes every step exact in single precision:
  // XSTEP = 7/128, a line every 71/1024, HALF = 71/2048, first line 245/64.
  // Points 3 and 4 lie exactly HALF below line 10: the first point examined on
  // that line is taken, the second (distance not below HALF) waits for line 11.
  // The sort by height puts 3 before 4 (Shell passes with gaps 2 and 1).
  const float R = 245.0f / 64.0f;
  const float y = (3920.0f - 71.0f * 9.0f) / 1024.0f - 71.0f / 2048.0f;
  const float x3 = 10.5f * 7.0f / 128.0f, x4 = 40.5f * 7.0f / 128.0f;
  const Plot p = run_plot({0, R, x3, x4}, {0, R, y, y}, 4, 1, 0);
  expect_plot(p, {{1, 71, '2'}, {10, 11, '3'}, {11, 41, '4'}, {56, 1, '1'}}, R, 71.0 / 1024, 0.0, 49.0 / 128);
}

TEST(Lpplot, OriginExactlyHalfALineBelow) {
  // The same exact steps with the origin drawn in: heights from -1896.5/1024 to
  // 2023.5/1024 put line 29 at exactly HALF above 0, where the origin mark
  // belongs (line 30 is exactly HALF below it and does not take it). Both
  // points lie right of 0, so the horizontal extent starts at 0.
  const float R = 245.0f / 64.0f;
  const float top = 2023.5f / 1024.0f, bottom = -1896.5f / 1024.0f;
  const Plot p = run_plot({R / 2, R}, {top, bottom}, 2, 1, 1);
  expect_plot(p, {{1, 36, '1'}, {29, 1, '*'}, {56, 71, '2'}}, top, 71.0 / 1024, 0.0, 49.0 / 128);
}

TEST(Lpplot, EqualHeightsOnLine29) {
  // No vertical extent: the data are centred, on the middle line 29.
  const Plot p = run_plot({0, 1, 2}, {5, 5, 5}, 3, 0, 0);
  expect_plot(p, {{29, 1, '*'}, {29, 36, '*'}, {29, 71, '*'}}, 6.0, 71.0 * (2.0 / 70) / 56, 0.0, 0.2);
}

TEST(Lpplot, NarrowHorizontalRangeIsWidenedOnBothSides) {
  // Horizontal extent 1, vertical 4: XMIN = 1 - 1.5, R = 4, so the labels run
  // from -0.500 to 3.500 by 0.400 with the data's centre 1.5 in the middle;
  // x = 1 is at INT(1.5 * 70/4 + 1) = 27 and x = 2 at INT(2.5 * 70/4 + 1) = 44.
  const Plot p = run_plot({1, 2}, {0, 4}, 2, -1, 0);
  expect_plot(p, {{1, 44, '*'}, {56, 27, '*'}}, 4.0, 71.0 * (4.0 / 70) / 56, -0.5, 0.4);
  EXPECT_EQ(p.records[58],
            blanks(15) + "  -.500  -.100   .300   .700  1.100  1.500  1.900  2.300  2.700  3.100  3.500");
}

TEST(Lpplot, SymbolsOfEachMode) {
  // Twenty points on a diagonal, far enough apart to occupy distinct cells;
  // the first ten form the first series.
  std::vector<float> v(20);
  for (int k = 0; k < 20; ++k) v[k] = static_cast<float>(k + 1);
  struct Case {
    i32 mode;
    std::string symbols;  // every non-blank cell, sorted
  };
  const Case cases[] = {
      {0, std::string(20, '*')},
      {-1, std::string(10, '*') + std::string(10, 'D')},
      // Digits by k modulo 10, letters by (k - NSPLIT) modulo 10 with 0 as "J".
      {1, "0123456789ABCDEFGHIJ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Plot p = run_plot(v, v, 10, c.mode, 0);
    ASSERT_EQ(p.records.size(), 59u);
    std::string seen;
    for (int line = 1; line <= 56; ++line)
      for (char ch : p.records[static_cast<std::size_t>(line)].substr(19, 71))
        if (ch != ' ') seen += ch;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.symbols);
  }
}

TEST(Lpplot, ZeroCommonRangeKeepsTheShape) {
  // All points at one place: frame, 56 empty lines all showing that value, and
  // eleven equal labels; nothing is divided by the zero step.
  struct Case {
    const char* name;
    std::vector<float> x, y;
    i32 iorig;
    double at;
  };
  const Case cases[] = {
      {"one place", {2, 2, 2}, {2, 2, 2}, 0, 2.0},
      {"all at the origin", {0, 0}, {0, 0}, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plot p = run_plot(c.x, c.y, 1, -1, c.iorig);
    expect_plot(p, {}, c.at, 0.0, c.at, 0.0);
    for (int line = 1; line <= 56; ++line)
      EXPECT_EQ(p.records[static_cast<std::size_t>(line)].substr(8, 7), fmt_f(c.at, 7, 3));
  }
}

}  // namespace
}  // namespace korvand
