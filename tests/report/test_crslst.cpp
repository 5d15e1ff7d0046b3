// Cross-analysis listings and plots at the end of a run.
//
// Listing lines are built by hand from the record layouts. The plots are checked
// by their titles, by the NOT PLOTTED messages and by the characters found in the
// grid; one plot reproduces the worked example of the line-printer plot (four
// points with R = 3), whose cells were computed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "report/report.hpp"
#include "report/report_text.hpp"

namespace korvand {
namespace {

using testing::blanks;
using testing::capture_report;
using testing::records;

std::string sp(int n) { return blanks(n); }
// A hand-formatted value right-justified in its field.
std::string rj(const std::string& text, int w) { return sp(w - static_cast<int>(text.size())) + text; }

// The cross-analysis stores of a small job, sized as the storage plan sizes them
// when the cross-analysis report is asked for.
struct Job {
  i32 NROW, NCOL, NDIM, MAXANA;
  std::vector<std::vector<i32>> codes;  // per row, MAXANA codes
  std::vector<float> ALLCO, ALLWT, ALLROT, XCONF, WORKA, WORKB;
  std::vector<i32> WORKC, NGW, KODES;

  Job(i32 nrow, i32 ncol, i32 ndim, i32 maxana)
      : NROW(nrow),
        NCOL(ncol),
        NDIM(ndim),
        MAXANA(maxana),
        codes(static_cast<std::size_t>(nrow), std::vector<i32>(static_cast<std::size_t>(maxana), 0)),
        ALLCO(static_cast<std::size_t>(nrow * ndim * maxana), 0.0f),
        ALLWT(ALLCO.size(), 0.0f),
        ALLROT(static_cast<std::size_t>(nrow * ndim * ndim * maxana), 0.0f),
        XCONF(static_cast<std::size_t>(ncol * ndim), 0.0f),
        WORKA(static_cast<std::size_t>(nrow + ncol), -99.0f),
        WORKB(WORKA.size(), -99.0f),
        WORKC(WORKA.size(), -99),
        NGW(static_cast<std::size_t>(maxana), 0),
        KODES(static_cast<std::size_t>(maxana), 0) {}

  i32 NDANA() const { return NDIM * MAXANA; }
  i32 NROTST() const { return NROW * NDIM; }
  Mat<float> co() { return Mat<float>(ALLCO.data(), NROW, NROW, NDANA()); }
  Mat<float> wt() { return Mat<float>(ALLWT.data(), NROW, NROW, NDANA()); }
  Mat<float> rot() { return Mat<float>(ALLROT.data(), NROTST(), NROTST(), NDANA()); }
  Mat<float> conf() { return Mat<float>(XCONF.data(), NCOL, NCOL, NDIM); }

  // Row L's values at position J (coordinates or weights), dimension by dimension.
  void set(Mat<float> store, i32 L, i32 J, std::vector<float> v) {
    for (i32 d = 1; d <= NDIM; ++d) store(L, NDIM * (J - 1) + d) = v[static_cast<std::size_t>(d - 1)];
  }
  void set_conf(i32 I, std::vector<float> v) {
    for (i32 d = 1; d <= NDIM; ++d) conf()(I, d) = v[static_cast<std::size_t>(d - 1)];
  }

  // Writes the codes to scratch file 2 as the option pass does, and leaves the file
  // at its end as the analysis pass leaves it; the listing must rewind it itself.
  std::vector<std::string> run(i32 IPLDIM, i32 IPRANA, float RMAX) {
    // The listings and plots as the storage plan decides them for these options.
    JobParams job;
    job.NROW = NROW;
    job.NCOL = NCOL;
    job.NDIM = NDIM;
    job.MAXANA = MAXANA;
    job.IPRANA = IPRANA;
    job.IPLDIM = IPLDIM;
    job.MODEL = {1, 1, 1, 1};
    const StoragePlan plan = plan_storage(job);
    return records(capture_report([&](Io& io) {
      io.connect_scratch(Scratch::TWO);
      CodeRecords records(io, MAXANA);
      for (const auto& row : codes) records.write(Vec<const i32>(row.data(), MAXANA));
      CrossAnalysis x;
      x.ALLCO = co();
      x.ALLWT = wt();
      x.ALLROT = rot();
      x.XCONF = conf();
      x.NGW = Vec<const i32>(NGW.data(), MAXANA);
      x.RMAX = RMAX;
      x.NROW = NROW;
      x.NCOL = NCOL;
      x.NDIM = NDIM;
      x.MAXANA = MAXANA;
      x.listings = plan.cross_listings;
      x.plots = plan.cross_plots;
      x.IPLDIM = IPLDIM;
      CRSLST(io, x, Vec<float>(WORKA.data(), NROW + NCOL), Vec<float>(WORKB.data(), NROW + NCOL),
             Vec<i32>(WORKC.data(), NROW + NCOL), Vec<i32>(KODES.data(), MAXANA), records, 6);
    }));
  }
};

// Lines that start a new page: the plot titles.
std::vector<std::string> titles(const std::vector<std::string>& lines) {
  std::vector<std::string> t;
  for (const auto& l : lines)
    if (!l.empty() && l[0] == '1') t.push_back(l);
  return t;
}

// The grid of the plot whose title is lines[t]: 56 lines of 71 positions. A grid
// record holds its line value, the border, two blanks and the positions, so
// position p is character 18 + p of the record.
std::vector<std::string> grid_after(const std::vector<std::string>& lines, std::size_t t) {
  std::vector<std::string> g;
  for (std::size_t n = 1; n <= 56; ++n) {
    std::string rec = lines.at(t + 1 + n);
    rec.resize(93, ' ');
    EXPECT_EQ(rec[16], 'I') << "grid line " << n;
    g.push_back(rec.substr(19, 71));
  }
  return g;
}

std::map<char, int> census(const std::vector<std::string>& grid) {
  std::map<char, int> m;
  for (const auto& l : grid)
    for (char c : l)
      if (c != ' ') ++m[c];
  return m;
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& what) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == what) return i;
  ADD_FAILURE() << "missing line: " << what;
  return 0;
}

const std::string IDEAL12 =
    "1   IDEAL POINTS AND/OR VECTORS (INTEGERS) IN TARGET CONFIGURATION. ANALYSIS 1 DIM 1 (X-AXIS) VS DIM 2 (Y-AXIS)";

std::string ideal(int j, int d1, int d2) {
  return "1" + sp(3) + "IDEAL POINTS AND/OR VECTORS (INTEGERS) IN TARGET CONFIGURATION. ANALYSIS " + std::to_string(j) +
         " DIM " + std::to_string(d1) + " (X-AXIS) VS DIM " + std::to_string(d2) + " (Y-AXIS)";
}
std::string anti(int j, int d1, int d2) {
  return "1" + sp(3) + "ANTI-IDEAL AND/OR SADDLE POINTS (INTEGERS) IN TARGET CONFIGURATION. ANALYSIS " +
         std::to_string(j) + " DIM " + std::to_string(d1) + " (X-AXIS) VS DIM " + std::to_string(d2) + " (Y-AXIS)";
}
std::string weights(int j, int d1, int d2) {
  return "1" + sp(3) + "PLOT OF WEIGHTS FOR ANALYSIS " + std::to_string(j) + " DIMENSION " + std::to_string(d1) +
         " (X-AXIS) VERSUS DIMENSION " + std::to_string(d2) + " (Y-AXIS)";
}
std::string ideal1(int j) {
  return "1" + sp(3) + "ONE-DIMENSIONAL PLOT OF IDEAL POINTS AND/OR VECTORS (INTEGERS) FOR ANALYSIS " +
         std::to_string(j);
}
std::string anti1(int j) {
  return "1" + sp(3) + "ONE-DIMENSIONAL PLOT OF ANTI-IDEAL AND/OR SADDLE POINTS FOR ANALYSIS " + std::to_string(j);
}
std::string weights1(int j) {
  return "1" + sp(3) + "ONE-DIMENSIONAL PLOT OF WEIGHTS FOR ANALYSIS " + std::to_string(j);
}

// One listed row: row number, label and values (hand-formatted, F9.3).
std::string row_line(int L, const std::string& label, std::vector<std::string> values) {
  std::string s = " " + sp(25) + rj(std::to_string(L), 6) + sp(5) + label;
  for (const auto& v : values) s += rj(v, 9);
  return s;
}

TEST(Crslst, ListingsByPosition) {
  // Position 1: general and weighted unfolding; position 2: vector models only;
  // position 3: no analysis. Row 3 was left out for zero variance: its stores hold
  // zeros but its codes are in the scratch file.
  Job job(3, 4, 2, 3);
  job.codes = {{1, 4, 0}, {12, 4, 0}, {1, 4, 0}};
  job.set(job.co(), 1, 1, {1.25f, -0.5f});
  job.set(job.co(), 1, 2, {0.125f, 2.0f});
  job.set(job.co(), 2, 1, {-3.0f, 0.75f});
  job.set(job.co(), 2, 2, {1.0f, -1.0f});
  job.set(job.wt(), 1, 1, {0.6f, 1.4f});
  job.set(job.wt(), 1, 2, {1.0f, 1.0f});
  job.set(job.wt(), 2, 1, {2.0f, -0.25f});
  job.set(job.wt(), 2, 2, {1.0f, 1.0f});
  Mat<float> R = job.rot();
  R(1, 1) = 0.8f;
  R(1, 2) = -0.6f;
  R(2, 1) = 0.6f;
  R(2, 2) = 0.8f;
  job.NGW = {3, 0, 0};

  const std::vector<std::string> expected = {
      "0",
      "",
      "",
      sp(12) + "ANALYSIS 1 COORDINATES",
      " " + sp(11) + std::string(22, '-'),
      row_line(1, "GM  ", {"1.250", "-.500"}),
      row_line(2, "WP  ", {"-3.000", ".750"}),
      row_line(3, "GM  ", {".000", ".000"}),
      "0",
      "",
      sp(12) + "ANALYSIS 1 WEIGHTS",
      " " + sp(11) + std::string(18, '-'),
      row_line(1, "GM  ", {".600", "1.400"}),
      row_line(2, "WP  ", {"2.000", "-.250"}),
      row_line(3, "GM  ", {".000", ".000"}),
      "0",
      "",
      sp(12) + "ANALYSIS 1 ROTATION MATRICES",
      " " + sp(11) + std::string(28, '-'),
      " " + sp(25) + "     1" + sp(5) + "GM  " + " 1" + "   .800" + "  -.600",
      " " + sp(40) + " 2" + "   .600" + "   .800",
      " " + sp(25) + "     3" + sp(5) + "GM  " + " 1" + "   .000" + "   .000",
      " " + sp(40) + " 2" + "   .000" + "   .000",
      // Vector models only: coordinates, and no weights or rotation sections.
      "0",
      "",
      "",
      sp(12) + "ANALYSIS 2 COORDINATES",
      " " + sp(11) + std::string(22, '-'),
      row_line(1, "VM  ", {".125", "2.000"}),
      row_line(2, "VM  ", {"1.000", "-1.000"}),
      row_line(3, "VM  ", {".000", ".000"}),
      "0",
      "",
      "",
      sp(12) + "ANALYSIS 3 COORDINATES",
      " " + sp(11) + std::string(22, '-'),
      row_line(1, "N.A.", {".000", ".000"}),
      row_line(2, "N.A.", {".000", ".000"}),
      row_line(3, "N.A.", {".000", ".000"}),
  };
  // IPLDIM 0: listings only.
  EXPECT_EQ(job.run(0, 1, 2.0f), expected);
}

TEST(Crslst, ElevenDimensionsContinueUnderTheFirstValue) {
  Job job(1, 2, 11, 1);
  job.codes = {{21}};
  job.NGW = {1};
  for (i32 d = 1; d <= 11; ++d) {
    job.co()(1, d) = static_cast<float>(d);
    job.wt()(1, d) = 0.5f;
    job.rot()(d, d) = 1.0f;
  }
  const auto lines = job.run(0, 1, 1.0f);

  std::string coord = row_line(1, "GS  ", {});
  for (int d = 1; d <= 10; ++d) coord += rj(std::to_string(d) + ".000", 9);
  std::string wgt = row_line(1, "GS  ", {});
  for (int d = 1; d <= 10; ++d) wgt += "     .500";
  std::vector<std::string> expected = {
      "0",
      "",
      "",
      sp(12) + "ANALYSIS 1 COORDINATES",
      " " + sp(11) + std::string(22, '-'),
      coord,
      " " + sp(40) + "   11.000",
      "0",
      "",
      sp(12) + "ANALYSIS 1 WEIGHTS",
      " " + sp(11) + std::string(18, '-'),
      wgt,
      " " + sp(40) + "     .500",
      "0",
      "",
      sp(12) + "ANALYSIS 1 ROTATION MATRICES",
      " " + sp(11) + std::string(28, '-'),
  };
  // Rotation row D is the unit vector D: 1.000 in column D, printed in F7.3.
  for (int D = 1; D <= 11; ++D) {
    std::string first =
        D == 1 ? " " + sp(25) + "     1" + sp(5) + "GS  " + " 1" : " " + sp(40) + rj(std::to_string(D), 2);
    for (int k = 1; k <= 10; ++k) first += k == D ? "  1.000" : "   .000";
    expected.push_back(first);
    expected.push_back(" " + sp(42) + (D == 11 ? "  1.000" : "   .000"));
  }
  EXPECT_EQ(lines, expected);
}

// The worked example of the plotter: rows (1, 1) and (-1, 0.5), column points
// (0.5, -1) and (2, 0). R = 3, XMIN = -1, first line 1.500; "1" at position 47 of
// line 10, "2" at 1 of line 19, the origin "*" at 24 and "B" at 71 of line 29,
// "A" at 36 of line 47.
TEST(Crslst, IdealPointPlotIsTheWorkedExample) {
  Job job(2, 2, 2, 1);
  job.codes = {{3}, {13}};
  job.set(job.co(), 1, 1, {1.0f, 1.0f});
  job.set(job.co(), 2, 1, {-1.0f, 0.5f});
  job.set(job.wt(), 1, 1, {1.0f, 1.0f});
  job.set(job.wt(), 2, 1, {1.0f, 1.0f});
  job.set_conf(1, {0.5f, -1.0f});
  job.set_conf(2, {2.0f, 0.0f});
  job.NGW = {0};
  // IPRANA 0: plots only. Every row an ideal point: no anti-ideal plot; NGW 0: no weights.
  const auto lines = job.run(2, 0, 2.0f);
  // A negative IPRANA asks for the listings too: they come before the same plots.
  const auto with_listing = job.run(2, -1, 2.0f);
  ASSERT_GT(with_listing.size(), lines.size());
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), with_listing.end() - static_cast<std::ptrdiff_t>(lines.size())));
  EXPECT_NE(std::find(with_listing.begin(), with_listing.end(), sp(12) + "ANALYSIS 1 COORDINATES"), with_listing.end());

  ASSERT_EQ(lines.size(), 60u);  // title, frame, 56 grid lines, frame, labels
  EXPECT_EQ(lines[0], IDEAL12);
  const auto g = grid_after(lines, 0);
  std::map<std::pair<int, int>, char> cells = {
      {{10, 47}, '1'}, {{19, 1}, '2'}, {{29, 24}, '*'}, {{29, 71}, 'B'}, {{47, 36}, 'A'}};
  for (int n = 1; n <= 56; ++n) {
    for (int p = 1; p <= 71; ++p) {
      auto it = cells.find({n, p});
      EXPECT_EQ(g[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(p - 1)],
                it == cells.end() ? ' ' : it->second)
          << "line " << n << " position " << p;
    }
  }
  EXPECT_EQ(lines[2].substr(8, 7), "  1.500");
  // Labels from -1.000 in steps of 7 positions (0.300), in F7.3.
  EXPECT_EQ(lines[59], sp(15) + " -1.000" + "  -.700" + "  -.400" + "  -.100" + "   .200" + "   .500" + "   .800" +
                           "  1.100" + "  1.400" + "  1.700" + "  2.000");
}

// Row 1 lies at exactly twice the radius and is plotted; row 2 lies beyond it and
// is reported and parked at the origin; row 3 is a saddle point (one negative
// weight) for the second plot.
TEST(Crslst, PointsBeyondTwiceTheRadiusAreParkedAndReported) {
  struct Case {
    const char* what;
    i32 IPLDIM;
    std::vector<float> row2, row3;
    std::string message;
    std::vector<std::string> titles;
    std::map<char, int> first, second;  // the characters of the two plots
  };
  const std::string head = sp(6) + "ANALYSIS 1 *** NOT PLOTTED ***     2     UM  ";
  const std::string tail = " *** SEVERELY OUT OF RANGE ***";
  const Case cases[] = {
      {"two dimensions",
       2,
       {5.5f, 0.5f},
       {0.5f, 0.5f},
       head + "    5.500     .500" + tail,
       {ideal(1, 1, 2), anti(1, 1, 2)},
       {{'1', 1}, {'M', 1}, {'A', 1}, {'B', 1}},
       {{'3', 1}, {'M', 1}, {'A', 1}, {'B', 1}}},
      {"one dimension",
       1,
       {5.5f, 0.5f},
       {0.5f, 0.5f},
       head + "    5.500" + tail,
       {ideal1(1), anti1(1)},
       {{'1', 1}, {'M', 1}, {'A', 1}, {'B', 1}},
       {{'3', 1}, {'M', 1}, {'A', 1}, {'B', 1}}},
      // The only row of the second plot is out of range too: its message, but no plot.
      {"no selected row in range",
       2,
       {5.5f, 0.5f},
       {9.0f, 0.5f},
       head + "    5.500     .500" + tail,
       {ideal(1, 1, 2)},
       {{'1', 1}, {'M', 1}, {'A', 1}, {'B', 1}},
       {}},
      // A coordinate that is not a number cannot be placed: it is treated as out of range.
      {"not a number",
       2,
       {std::nanf(""), 0.5f},
       {0.5f, 0.5f},
       head + "*********     .500" + tail,
       {ideal(1, 1, 2), anti(1, 1, 2)},
       {{'1', 1}, {'M', 1}, {'A', 1}, {'B', 1}},
       {{'3', 1}, {'M', 1}, {'A', 1}, {'B', 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job job(3, 2, 2, 1);
    job.codes = {{3}, {3}, {2}};
    job.set(job.co(), 1, 1, {-5.0f, 0.0f});
    job.set(job.co(), 2, 1, c.row2);
    job.set(job.co(), 3, 1, c.row3);
    job.set(job.wt(), 1, 1, {1.0f, 1.0f});
    job.set(job.wt(), 2, 1, {1.0f, 1.0f});
    job.set(job.wt(), 3, 1, {-1.0f, 2.0f});
    job.set_conf(1, {1.5f, 2.0f});
    job.set_conf(2, {-2.5f, 0.0f});
    job.NGW = {1};  // one weighted row: no weight plot
    const auto lines = job.run(c.IPLDIM, 0, 2.5f);

    EXPECT_EQ(titles(lines), c.titles);
    // The message comes before the first plot, after a blank line and an empty one.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], c.message);
    const std::size_t t1 = index_of(lines, c.titles[0]);
    EXPECT_EQ(t1, 3u);
    EXPECT_EQ(census(grid_after(lines, t1)), c.first);
    if (c.titles.size() > 1) {
      const std::size_t t2 = index_of(lines, c.titles[1]);
      EXPECT_EQ(t2, t1 + 60);
      EXPECT_EQ(census(grid_after(lines, t2)), c.second);
      EXPECT_EQ(lines.size(), t2 + 60);
    } else {
      // Row 3's message, then nothing more.
      const std::string m3 = sp(6) + "ANALYSIS 1 *** NOT PLOTTED ***" + rj("3", 6) + sp(5) + "WM  " + rj("9.000", 9) +
                             rj(".500", 9) + tail;
      ASSERT_EQ(lines.size(), t1 + 60 + 3);
      EXPECT_EQ(lines[t1 + 60], "0");
      EXPECT_EQ(lines[t1 + 62], m3);
    }
  }
}

TEST(Crslst, PlotsPerPairOfDimensionsAndWeightPlots) {
  // Position 1: three weighted unfolding rows, row 2 an anti-ideal point; position
  // 2: one general unfolding row and two vectors (NGW 1: no weight plot).
  Job job(3, 4, 3, 2);
  job.codes = {{2, 1}, {2, 4}, {22, 4}};
  const std::vector<std::vector<float>> pts = {{0.5f, 0.25f, -0.5f}, {-0.75f, 0.5f, 0.25f}, {0.25f, -0.5f, 0.75f}};
  for (i32 L = 1; L <= 3; ++L) {
    job.set(job.co(), L, 1, pts[static_cast<std::size_t>(L - 1)]);
    job.set(job.co(), L, 2, pts[static_cast<std::size_t>(3 - L)]);
  }
  job.set(job.wt(), 1, 1, {0.5f, 1.0f, 1.5f});
  job.set(job.wt(), 2, 1, {-0.5f, -1.0f, -1.5f});
  job.set(job.wt(), 3, 1, {1.5f, 1.0f, 0.5f});
  job.set(job.wt(), 1, 2, {0.8f, 1.2f, 1.0f});
  job.set(job.wt(), 2, 2, {1.0f, 1.0f, 1.0f});
  job.set(job.wt(), 3, 2, {1.0f, 1.0f, 1.0f});
  job.set_conf(1, {1.0f, 0.0f, 0.0f});
  job.set_conf(2, {0.0f, 1.0f, 0.0f});
  job.set_conf(3, {0.0f, 0.0f, 1.0f});
  job.set_conf(4, {-1.0f, -1.0f, -1.0f});
  job.NGW = {3, 1};

  struct Case {
    i32 IPLDIM;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      // IPLDIM above NDIM: the pairs (1,2), (1,3), (2,3) in that order.
      {5,
       {ideal(1, 1, 2), anti(1, 1, 2), ideal(1, 1, 3), anti(1, 1, 3), ideal(1, 2, 3), anti(1, 2, 3), weights(1, 1, 2),
        weights(1, 1, 3), weights(1, 2, 3), ideal(2, 1, 2), ideal(2, 1, 3), ideal(2, 2, 3)}},
      {2, {ideal(1, 1, 2), anti(1, 1, 2), weights(1, 1, 2), ideal(2, 1, 2)}},
      // Along the first dimension only.
      {1, {ideal1(1), anti1(1), weights1(1), ideal1(2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.IPLDIM);
    const auto lines = job.run(c.IPLDIM, 0, 2.0f);
    EXPECT_EQ(titles(lines), c.titles);
    // Nothing but the plots: each title followed by its 59 plot records.
    EXPECT_EQ(lines.size(), 60 * c.titles.size());
  }

  // The first weight plot of the pairs shows every row by its digit: rows 1 to 3,
  // (0.5, 1), (-0.5, -1), (1.5, 1), all apart from each other and from the origin.
  const auto lines = job.run(2, 0, 2.0f);
  const std::size_t t = index_of(lines, weights(1, 1, 2));
  EXPECT_EQ(census(grid_after(lines, t)), (std::map<char, int>{{'1', 1}, {'2', 1}, {'3', 1}, {'*', 1}}));
  // The ideal-point plot of position 1 leaves out the anti-ideal row 2 (parked at
  // the origin); the anti-ideal plot shows it alone.
  EXPECT_EQ(census(grid_after(lines, index_of(lines, ideal(1, 1, 2)))),
            (std::map<char, int>{{'1', 1}, {'3', 1}, {'M', 1}, {'A', 1}, {'B', 1}, {'D', 1}}));
  EXPECT_EQ(census(grid_after(lines, index_of(lines, anti(1, 1, 2)))),
            (std::map<char, int>{{'2', 1}, {'M', 1}, {'A', 1}, {'B', 1}, {'D', 1}}));
}

TEST(Crslst, TwoDigitNumbersShowTheirLastDigit) {
  // Twelve rows of which only row 12 has an analysis here, and twelve column points
  // on a circle: row 12 shows as "2", column points 2 and 12 both as "B".
  Job job(12, 12, 2, 1);
  job.codes[11] = {3};
  job.set(job.co(), 12, 1, {0.3f, 0.4f});
  job.set(job.wt(), 12, 1, {1.0f, 1.0f});
  for (i32 I = 1; I <= 12; ++I) {
    const double a = 2.0 * std::numbers::pi * I / 12.0;
    job.set_conf(I, {static_cast<float>(2.0 * std::cos(a)), static_cast<float>(2.0 * std::sin(a))});
  }
  const auto lines = job.run(2, 0, 2.0f);
  // Rows 1 to 11 have no analysis: they stand at the origin, and there is no
  // second plot because no row has a negative weight.
  EXPECT_EQ(titles(lines), std::vector<std::string>{IDEAL12});
  EXPECT_EQ(census(grid_after(lines, 0)), (std::map<char, int>{{'2', 1},
                                                               {'M', 1},
                                                               {'A', 2},
                                                               {'B', 2},
                                                               {'C', 1},
                                                               {'D', 1},
                                                               {'E', 1},
                                                               {'F', 1},
                                                               {'G', 1},
                                                               {'H', 1},
                                                               {'I', 1},
                                                               {'J', 1}}));
}

}  // namespace
}  // namespace korvand
