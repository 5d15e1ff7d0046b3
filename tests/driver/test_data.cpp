// The data pass: the listing of the external data, the standardization of a
// row under every ISTAND, zero-variance rows, the radius of the configuration,
// the transformation step, and bad data input.
#include "driver/job_fixture.hpp"

namespace korvand::driver_test {
namespace {

// A configuration of ten centred points in two dimensions.
const std::vector<std::vector<double>> TEN = {{1, 0},   {-1, 0}, {0, 2},  {0, -2}, {2, 1},
                                              {-2, -1}, {1, -2}, {-1, 2}, {3, -1}, {-3, 1}};

// NROW rows of NCOL values over a configuration, with no analyses at all (a
// blank option card) unless options are given.
Job data_job(int NROW, const std::vector<std::vector<double>>& pts, const std::vector<std::vector<double>>& rows) {
  Job j;
  j.NROW = NROW;
  j.NCOL = static_cast<int>(pts.size());
  j.NDIM = static_cast<int>(pts[0].size());
  j.config_format = j.NDIM == 1 ? "(F10.5)" : "(2F10.5)";
  j.config = points(pts);
  // Ten values to a record; a longer row continues by format reversion.
  j.data_format = "(10F8.3)";
  for (const auto& r : rows)
    for (std::size_t k = 0; k < r.size(); k += 10)
      j.data.push_back(fields(std::vector<double>(r.begin() + k, r.begin() + std::min(r.size(), k + 10)), 8, 3));
  j.MAXANA = 1;
  j.options = {"    "};
  return j;
}

std::vector<std::vector<double>> counting_rows(int NROW, int NCOL) {
  std::vector<std::vector<double>> rows;
  for (int L = 1; L <= NROW; ++L) {
    std::vector<double> r;
    for (int i = 1; i <= NCOL; ++i) r.push_back(L + 0.5 * i + (i % 3));
    rows.push_back(r);
  }
  return rows;
}

// The listing line of row L begins with its number after six blanks.
std::string row_prefix(int L) { return "      " + i5(L) + "  "; }

TEST(DataPass, ListingFollowsIprin) {
  struct Case {
    int IPRIN;
    int announced;
    int listed;
  } cases[] = {{0, 10, 10}, {1, 10, 10}, {2, 25, 25}, {3, 25, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE("IPRIN " + std::to_string(c.IPRIN));
    TempDir dir;
    Job j = data_job(25, TEN, counting_rows(25, 10));
    j.card4[0] = c.IPRIN;
    const auto r = run_job(dir, j);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_EQ(count(r.lines, i5(c.announced) + " ROWS OF THE EXTERNAL DATA"), 1);
    // The listing follows its head (the configuration's listing has row labels too).
    const int head = find_text(r.lines, " ROWS OF THE EXTERNAL DATA");
    ASSERT_GE(head, 0);
    int listed = 0;
    for (int L = 1; L <= 25; ++L) listed += find_prefix(r.lines, row_prefix(L), head) >= 0;
    EXPECT_EQ(listed, c.listed);
    // Rows are listed with their values as read, F9.3.
    const int first = find_prefix(r.lines, row_prefix(1), head);
    ASSERT_GE(first, 0);
    EXPECT_EQ(r.lines[first], row_prefix(1) +
                                  "    2.500    4.000    2.500    4.000    5.500    4.000    5.500    7.000"
                                  "    5.500    7.000");
  }
}

TEST(DataPass, FourteenColumnsContinueOnASecondLine) {
  std::vector<std::vector<double>> pts;
  for (int i = 1; i <= 14; ++i) pts.push_back({double(i - 7), double((i * 5) % 14) - 6.5});
  std::vector<double> row;
  for (int i = 1; i <= 14; ++i) row.push_back(i);
  TempDir dir;
  const auto r = run_job(dir, data_job(1, pts, {row}));
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  // Column numbers 1 to 10 in I9 fields after ten blanks, the 14 columns notwithstanding.
  const std::string head = std::string(10, ' ') +
                           "        1        2        3        4        5        6        7"
                           "        8        9       10";
  EXPECT_EQ(count(r.lines, head), 1);
  EXPECT_EQ(count(r.lines, head + "       11"), 0);
  const int at = find_prefix(r.lines, row_prefix(1));
  ASSERT_GE(at, 0);
  EXPECT_EQ(r.lines[at + 1], std::string(13, ' ') + "   11.000   12.000   13.000   14.000");
}

// Standardization as seen in the stored data as analysed (unit 9, ISTPR 2)
// and in the variance of the fit line (IPRRES 2). The one-dimensional vector
// model on x = -1, 0, 1 fits a straight row exactly.
TEST(DataPass, StandardizationOfARow) {
  struct Case {
    int ISTAND;
    std::vector<double> row;
    std::vector<double> ystd;
    const char* variance;  // F11.3
  } cases[] = {
      {0, {1, 2, 3}, {-1.224745, 0, 1.224745}, "      1.000"},
      {1, {1, 2, 3}, {-1, 0, 1}, "       .667"},
      {2, {2, 4, 4}, {0.577350, 1.154701, 1.154701}, "       .074"},
      {3, {2, 4, 4}, {2, 4, 4}, "       .889"},
      // Outside 0..3: centred and normalized as with 0.
      {7, {2, 4, 4}, {-1.414214, 0.707107, 0.707107}, "      1.000"},
      {-1, {1, 2, 3}, {-1.224745, 0, 1.224745}, "      1.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ISTAND " + std::to_string(c.ISTAND));
    TempDir dir;
    Job j = data_job(1, {{-1}, {0}, {1}}, {c.row});
    j.ISTAND = c.ISTAND;
    j.MU = j.MW = j.MG = 0;
    j.options = {"VM  "};
    j.card4[1] = 2;  // IPRRES
    j.card4[8] = 2;  // ISTPR
    j.card5[8] = 9;  // IUPRED
    const auto r = run_job(dir, j, {dir.file("pred.dat")});
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    const auto p = predicted(dir.read("pred.dat"));
    ASSERT_EQ(p.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p[i].I, i + 1);
      EXPECT_NEAR(p[i].YSTD, c.ystd[i], 2e-6);
      EXPECT_NEAR(p[i].YCRIT, c.ystd[i], 2e-6);  // a metric analysis fits the row as analysed
    }
    const int at = find_prefix(r.lines, "0   ROW    1 OPTION 1 METRIC FIT   ");
    ASSERT_GE(at, 0);
    EXPECT_EQ(r.lines[at].substr(41, 21), std::string("  VARIANCE") + c.variance);
  }
}

TEST(DataPass, ZeroVarianceRowIsReportedAndLeftOut) {
  const std::string message = "     ROW    2 WILL BE OMITTED FROM THE ANALYSIS SINCE IT HAS ZERO VARIANCE";
  const std::vector<double> constant(10, 7.5), tenth(10, 0.1);
  for (int ISTAND : {0, 1, 2, 3, 4}) {
    for (const auto* flat : {&constant, &tenth}) {
      SCOPED_TRACE("ISTAND " + std::to_string(ISTAND) + " value " + std::to_string((*flat)[0]));
      auto rows = counting_rows(3, 10);
      rows[1] = *flat;
      TempDir dir;
      Job j = data_job(3, TEN, rows);
      j.ISTAND = ISTAND;
      j.options = {"VM  "};
      j.card4[1] = 2;
      j.card4[8] = 1;
      j.card5[8] = 9;
      const auto r = run_job(dir, j, {dir.file("pred.dat")});
      ASSERT_EQ(r.status, EXIT_DONE) << r.console;
      const int listed = find_prefix(r.lines, row_prefix(2));
      const int msg = find_text(r.lines, message);
      ASSERT_GE(listed, 0);
      EXPECT_GT(msg, listed);  // the row is listed before the message
      EXPECT_EQ(count(r.lines, message), 1);
      // Rows 1 and 3 are analysed, row 2 is not; record 3 of scratch file 1 is still row 3.
      EXPECT_EQ(count(r.lines, "ROW    1 OPTION 1 METRIC FIT"), 1);
      EXPECT_EQ(count(r.lines, "ROW    2 OPTION"), 0);
      EXPECT_EQ(count(r.lines, "ROW    3 OPTION 1 METRIC FIT"), 1);
      int row3 = 0;
      for (const auto& p : predicted(dir.read("pred.dat"))) {
        EXPECT_NE(p.L, 2);
        row3 += p.L == 3;
      }
      EXPECT_EQ(row3, 10);
    }
  }
}

// The vector of a perfectly fitting row ends at distance RMAX from the origin,
// against the direction in which the data grow.
TEST(DataPass, RadiusOfTheConfiguration) {
  TempDir dir;
  Job j = data_job(1, {{1, 0}, {-1, 0}, {0, 2}, {0, -2}}, {{1, -1, 1, -1}});  // y = x1 + 0.5 x2
  j.MU = j.MW = j.MG = 0;
  j.options = {"VM  "};
  j.card4[7] = 1;
  j.card5[5] = 7;
  const auto r = run_job(dir, j, {dir.file("coords.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const auto recs = records(dir.read("coords.dat"));
  std::size_t at = 0;
  stored(recs, at, 4, {10}, 2, 5);
  const auto row = stored(recs, at, 1, {5, 5}, 2, 5);
  ASSERT_EQ(row.size(), 1u);
  const double len = std::sqrt(1.25);
  EXPECT_NEAR(row[0].values[0], -2.0 * 1.0 / len, 2e-5);
  EXPECT_NEAR(row[0].values[1], -2.0 * 0.5 / len, 2e-5);
}

TEST(DataPass, TransformationListingOnlyWithItrans) {
  for (int ITRANS : {-1, 0, 1, 2}) {
    SCOPED_TRACE("ITRANS " + std::to_string(ITRANS));
    TempDir dir;
    Job j = data_job(4, TEN, counting_rows(4, 10));
    j.ITRANS = ITRANS;
    const auto r = run_job(dir, j);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_EQ(count(r.lines, "TARGET CONFIGURATION AFTER TRANSFORMATION"), ITRANS > 0 ? 1 : 0);
  }
}

TEST(DataPass, BadInputEndsTheRunWithAnError) {
  struct Case {
    const char* what;
    std::string format;
    std::vector<std::string> data;
    bool cut;                        // the deck ends inside the data
    std::vector<std::string> named;  // what the message must name
    bool row1_listed;
  } cases[] = {
      // Title, four cards, format card, ten points, format card, row 1: row 2 is record 19.
      {"letter in a field",
       "(10F8.3)",
       {fields({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8, 3), "   1.000   2.00X"},
       false,
       {"READ", "job.dat", "record 19"},
       true},
      {"deck ends early", "(10F8.3)", {fields({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8, 3)}, true, {"READ"}, true},
      {"unparsable format", "(10F8.3", {}, false, {"the format card of the external data read from unit 5"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Job j = data_job(2, TEN, {});
    j.data_format = c.format;
    j.data = c.data;
    if (c.cut) j.options.clear();
    const auto r = korvand::testing::run_deck(dir, deck_of(j));
    EXPECT_EQ(r.status, EXIT_IO) << r.console;
    for (const auto& n : c.named) EXPECT_NE(r.console.find(n), std::string::npos) << n << "\n" << r.console;
    // What was read before the failure is in the report.
    EXPECT_EQ(r.report.find(row_prefix(1)) != std::string::npos, c.row1_listed);
    EXPECT_NE(r.report.find("CENTERED:"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvand::driver_test
