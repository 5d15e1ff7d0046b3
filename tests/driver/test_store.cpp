// Stored results: the coordinate, weight and rotation records on their units,
// with the configuration ahead of the rows, continuation records, rows left
// out, and the records in the report when the unit is the report's.
#include "driver/job_fixture.hpp"

namespace korvand::driver_test {
namespace {

// Three points, y = 2 x1 + x2 + 5 and y = -x2: the vector model (three
// coefficients) fits both rows exactly.
Job three_point_job() {
  Job j = rows_job({{1, 0}, {-1, 1}, {0, -1}}, {{7, 4, 4}, {0, -1, 1}}, {"VM      "}, 2);
  j.MU = j.MW = j.MG = 0;
  j.card4[7] = 1;  // ISTCO
  j.card5[5] = 7;  // IUCOOR
  return j;
}

TEST(StoredResults, CoordinatesOfTheConfigurationThenOfEveryRowAndPosition) {
  TempDir dir;
  const auto r = run_job(dir, three_point_job(), {dir.file("coords.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const auto recs = records(dir.read("coords.dat"));
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[0], "         1     1.00000      .00000");
  EXPECT_EQ(recs[1], "         2    -1.00000     1.00000");
  EXPECT_EQ(recs[2], "         3      .00000    -1.00000");
  // The vector points where the data fall, with the length of the farthest point (RMAX = sqrt 2).
  std::size_t at = 3;
  const auto rows = stored(recs, at, 4, {5, 5}, 2, 5);
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::vector<double>> expect = {
      {-2 * std::sqrt(2.0 / 5), -std::sqrt(2.0 / 5)}, {0, 0}, {0, std::sqrt(2.0)}, {0, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rows[k].ints, (std::vector<int>{k / 2 + 1, k % 2 + 1}));
    EXPECT_NEAR(rows[k].values[0], expect[k][0], 2e-5) << k;
    EXPECT_NEAR(rows[k].values[1], expect[k][1], 2e-5) << k;
  }
  // The empty position holds zeros.
  EXPECT_EQ(recs[4], "    1    2      .00000      .00000");
  EXPECT_EQ(recs[6], "    2    2      .00000      .00000");
}

// Weights for the three unfolding models, rotations for the general one; each
// kind on its own unit, named on the command line in order of first use.
TEST(StoredResults, WhatEachIstcoStores) {
  const int NROW = 3;
  struct Case {
    int ISTCO;
    bool weights, rotations;
  } cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {4, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ISTCO " + std::to_string(c.ISTCO));
    TempDir dir;
    Job j = rows_job(ten_points(), varied_rows(ten_points(), NROW), {"GM  VM  WM  "}, 3);
    j.card4[7] = c.ISTCO;
    j.card5[5] = 7, j.card5[6] = 8, j.card5[7] = 9;
    std::vector<std::string> args = {dir.file("coords.dat")};
    if (c.weights) args.push_back(dir.file("weights.dat"));
    if (c.rotations) args.push_back(dir.file("rot.dat"));
    const auto r = run_job(dir, j, args);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_EQ(r.console.find("File name missing"), std::string::npos);

    const auto coords = records(dir.read("coords.dat"));
    EXPECT_EQ(coords.size(), 10u + NROW * 3u);
    ASSERT_EQ(dir.exists("weights.dat"), c.weights);
    ASSERT_EQ(dir.exists("rot.dat"), c.rotations);
    if (c.weights) {
      const auto recs = records(dir.read("weights.dat"));
      std::size_t at = 0;
      const auto w = stored(recs, at, 2 * NROW, {5, 5}, 2, 5);
      ASSERT_EQ(w.size(), 2u * NROW);
      EXPECT_EQ(at, recs.size());
      for (int k = 0; k < 2 * NROW; ++k) {
        // Positions 1 (general) and 3 (weighted), never the vector model's 2.
        EXPECT_EQ(w[k].ints, (std::vector<int>{k / 2 + 1, k % 2 == 0 ? 1 : 3}));
        // Normalized weights have a root mean square of 1.
        EXPECT_NEAR(w[k].values[0] * w[k].values[0] + w[k].values[1] * w[k].values[1], 2.0, 2e-4);
      }
    }
    if (c.rotations) {
      const auto recs = records(dir.read("rot.dat"));
      std::size_t at = 0;
      const auto rot = stored(recs, at, 2 * NROW, {5, 5, 5}, 2, 4);
      ASSERT_EQ(rot.size(), 2u * NROW);
      EXPECT_EQ(at, recs.size());
      for (int L = 1; L <= NROW; ++L) {
        const auto& r1 = rot[2 * (L - 1)];
        const auto& r2 = rot[2 * (L - 1) + 1];
        EXPECT_EQ(r1.ints, (std::vector<int>{L, 1, 1}));
        EXPECT_EQ(r2.ints, (std::vector<int>{L, 1, 2}));
        // The rows of a rotation are orthonormal.
        EXPECT_NEAR(r1.values[0] * r1.values[0] + r1.values[1] * r1.values[1], 1.0, 1e-4);
        EXPECT_NEAR(r2.values[0] * r2.values[0] + r2.values[1] * r2.values[1], 1.0, 1e-4);
        EXPECT_NEAR(r1.values[0] * r2.values[0] + r1.values[1] * r2.values[1], 0.0, 1e-4);
      }
    }
  }
}

TEST(StoredResults, SevenDimensionsContinueOnASecondRecord) {
  std::vector<std::vector<double>> pts;
  for (int i = 0; i < 7; ++i) {
    std::vector<double> p(7, 0.0);
    p[i] = 1.0;
    pts.push_back(p);
  }
  pts.push_back(std::vector<double>(7, -1.0));
  Job j = rows_job(pts, {{1, 3, 2, 5, 4, 7, 6, 0}}, {"VM  "}, 1);
  j.MU = j.MW = j.MG = 0;
  j.card4[7] = 1;
  j.card5[5] = 7;
  TempDir dir;
  const auto r = run_job(dir, j, {dir.file("coords.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const auto recs = records(dir.read("coords.dat"));
  ASSERT_EQ(recs.size(), 2u * 8 + 2);
  for (std::size_t k = 0; k < recs.size(); k += 2) {
    EXPECT_EQ(recs[k].size(), 70u) << k;
    EXPECT_EQ(recs[k + 1].size(), 34u) << k;
    EXPECT_EQ(recs[k + 1].substr(0, 10), std::string(10, ' ')) << k;
  }
  std::size_t at = 0;
  const auto conf = stored(recs, at, 8, {10}, 7, 5);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(conf[i].ints[0], i + 1);
    for (int d = 0; d < 7; ++d) EXPECT_NEAR(conf[i].values[d], pts[i][d], 1e-5) << i << " " << d;
  }
  EXPECT_EQ(recs[16].substr(0, 10), "    1    1");
}

// A row left out for zero variance has no records. The configuration still
// goes out, once, ahead of the first row that is stored.
TEST(StoredResults, RowOneLeftOutStillGetsTheConfigurationStored) {
  auto rows = varied_rows(ten_points(), 3);
  rows[0] = std::vector<double>(10, 2.0);
  Job j = rows_job(ten_points(), rows, {"UM  VM  "}, 2);
  j.card4[7] = 1;
  j.card5[5] = 7;
  TempDir dir;
  const auto r = run_job(dir, j, {dir.file("coords.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const auto recs = records(dir.read("coords.dat"));
  ASSERT_EQ(recs.size(), 10u + 2 * 2);
  std::size_t at = 0;
  const auto conf = stored(recs, at, 10, {10}, 2, 5);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(conf[i].ints[0], i + 1);
    EXPECT_NEAR(conf[i].values[0], ten_points()[i][0], 1e-5);
  }
  const auto rest = stored(recs, at, 4, {5, 5}, 2, 5);
  EXPECT_EQ(rest[0].ints, (std::vector<int>{2, 1}));
  EXPECT_EQ(rest[3].ints, (std::vector<int>{3, 2}));
}

// With the report's unit the records appear in the report after the row's
// analyses and before the next row's.
TEST(StoredResults, ReportUnitTakesTheRecordsBetweenTheRows) {
  Job j = three_point_job();
  j.card5[5] = 0;
  j.card4[1] = 2;
  TempDir dir;
  const auto r = run_job(dir, j);
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const int fit1 = fit_line(r.lines, 1, 1), fit2 = fit_line(r.lines, 2, 1);
  const int conf = find_prefix(r.lines, "         1     1.00000      .00000");
  const int row1 = find_prefix(r.lines, "    1    1");
  const int row2 = find_prefix(r.lines, "    2    1");
  ASSERT_GE(fit1, 0);
  EXPECT_LT(fit1, conf);
  EXPECT_LT(conf, row1);
  EXPECT_LT(row1, fit2);
  EXPECT_LT(fit2, row2);
  EXPECT_EQ(r.lines[row1 + 1], "    1    2      .00000      .00000");
}

// A negative ISTCO stores nothing (its units have no default), like 0.
TEST(StoredResults, NegativeIstcoStoresNothing) {
  for (int ISTCO : {0, -1, -3}) {
    SCOPED_TRACE("ISTCO " + std::to_string(ISTCO));
    for (int unit : {0, 7}) {
      Job j = three_point_job();
      j.card4[7] = ISTCO;
      j.card5[5] = unit;
      TempDir dir;
      const auto r = run_job(dir, j);  // no file names: a stored record would have to ask for one
      ASSERT_EQ(r.status, EXIT_DONE) << r.console;
      EXPECT_EQ(r.console.find("File name missing"), std::string::npos);
      EXPECT_EQ(find_prefix(r.lines, "    1    1"), -1);
      EXPECT_EQ(find_prefix(r.lines, "         1"), -1);
    }
  }
}

// The row's results are cleared before its analyses: a position that a row
// leaves empty stores zeros even when the row before it filled that position.
TEST(StoredResults, APositionLeftEmptyAfterAFilledOneStoresZeros) {
  Job j = three_point_job();
  j.IOPSEL = 1;  // an option card for every row
  j.options = {"VM  VM  ", "VM      "};
  TempDir dir;
  const auto r = run_job(dir, j, {dir.file("coords.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const auto recs = records(dir.read("coords.dat"));
  ASSERT_EQ(recs.size(), 7u);
  // Row 1 has the same analysis twice; row 2's vector is (0, sqrt 2).
  std::size_t at = 3;
  const auto rows = stored(recs, at, 3, {5, 5}, 2, 5);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(rows[0].values[0], -2 * std::sqrt(2.0 / 5), 2e-5);
  EXPECT_EQ(rows[1].values, rows[0].values);
  EXPECT_NEAR(rows[2].values[1], std::sqrt(2.0), 2e-5);
  EXPECT_EQ(recs[6], "    2    2      .00000      .00000");
}

// A row whose option set has nothing left to analyse is still stored, as zeros.
TEST(StoredResults, RowWithoutAnalysesIsStoredAsZeros) {
  Job j = three_point_job();
  j.options = {"UM  gm  "};  // neither model is on
  TempDir dir;
  const auto r = run_job(dir, j, {dir.file("coords.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  EXPECT_EQ(count(r.lines, "WILL NOT BE APPLIED"), 2);
  const auto recs = records(dir.read("coords.dat"));
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[3], "    1    1      .00000      .00000");
  EXPECT_EQ(recs[6], "    2    2      .00000      .00000");
}

}  // namespace
}  // namespace korvand::driver_test
