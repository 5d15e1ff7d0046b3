// The typical job end to end: 20 rows, 10 points, 2 dimensions, VM UM WM GP.
// Half the rows are squared distances from known ideal points, half
// projections on known vectors, each with a little noise. The fits are checked
// against least squares in double, the summary against their pooling, and the
// stored ideal points and vectors against the generating ones.
#include "driver/job_fixture.hpp"
#include "support/numeric.hpp"

namespace korvand::driver_test {
namespace {

const int NROW = 20;

std::vector<double> ideal(int L) { return {1.2 * std::cos(L), 0.9 * std::sin(L)}; }
std::vector<double> direction(int L) { return {std::cos(0.7 * L), std::sin(0.7 * L)}; }

std::vector<std::vector<double>> typical_rows() {
  std::vector<std::vector<double>> rows;
  for (int L = 1; L <= NROW; ++L) {
    std::vector<double> r;
    for (std::size_t i = 0; i < ten_points().size(); ++i) {
      const auto& x = ten_points()[i];
      double v = 0;
      if (L % 2 == 1) {
        const auto p = ideal(L);
        v = (x[0] - p[0]) * (x[0] - p[0]) + (x[1] - p[1]) * (x[1] - p[1]);
      } else {
        const auto d = direction(L);
        v = 3.0 * (d[0] * x[0] + d[1] * x[1]);
      }
      v += 0.04 * std::sin(13.0 * L + 7.0 * i);
      r.push_back(std::round(v * 1000.0) / 1000.0);
    }
    rows.push_back(r);
  }
  return rows;
}

using testing::multiple_r;

// The design columns at point x of the model in option position m + 1 (VM, UM, WM, GP).
std::vector<double> columns(int model, const std::vector<double>& x) {
  switch (model) {
    case 0: return {1, x[0], x[1]};                                          // vector
    case 1: return {1, x[0], x[1], x[0] * x[0] + x[1] * x[1]};               // unfolding
    case 2: return {1, x[0], x[1], x[0] * x[0], x[1] * x[1]};                // weighted
    default: return {1, x[0], x[1], x[0] * x[0], x[1] * x[1], x[0] * x[1]};  // general
  }
}

TEST(TypicalJob, FitsSummaryAndRecoveredParameters) {
  const auto rows = typical_rows();
  Job j = rows_job(ten_points(), rows, {"VM  UM  WM  GP  "}, 4);
  j.card4[1] = 2;  // IPRRES: one fit line per analysis
  j.card4[7] = 1;  // ISTCO
  j.card5[5] = 7;  // IUCOOR
  TempDir dir;
  const auto r = run_job(dir, j, {dir.file("coords.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  EXPECT_NE(r.console.find("Stop - Program terminated."), std::string::npos);

  EXPECT_GE(find_prefix(r.lines, std::string(11, ' ') + "    1  VM  UM  WM  GP"), 0);
  EXPECT_EQ(count(r.lines, "     OPTION SET:   1   2   3   4"), 1);
  EXPECT_EQ(count(r.lines, "     MODEL:      V  = VECTOR            "), 1);
  EXPECT_EQ(count(r.lines, "                  P = NON-METRIC, PRIMARY APPROACH TO TIES"), 1);
  EXPECT_EQ(count(r.lines, "    10 ROWS OF THE EXTERNAL DATA"), 1);

  // Every metric fit against least squares; the data as analysed have variance 1.
  double sum[4] = {}, sum2[4] = {};
  for (int L = 1; L <= NROW; ++L) {
    for (int m = 0; m < 4; ++m) {
      std::vector<std::vector<double>> X;
      for (const auto& x : ten_points()) X.push_back(columns(m, x));
      const double R = multiple_r(X, rows[L - 1]);
      const int at = fit_line(r.lines, L, m + 1);
      ASSERT_GE(at, 0) << L << " " << m;
      const std::string& l = r.lines[at];
      EXPECT_NEAR(number_at(l, 36, 41), R, 0.0006) << "row " << L << " position " << m + 1;
      EXPECT_EQ(l.substr(41, 21), "  VARIANCE      1.000");
      EXPECT_NEAR(number_at(l, 73, 83), R * R, 0.0006);
      if (m < 3) sum[m] += R, sum2[m] += R * R;
    }
    // The non-metric fit of GP is at least the metric one it starts from.
    const int nm = find_prefix(r.lines, "0" + std::string(16, ' ') + " NON-METRIC FIT   ", fit_line(r.lines, L, 4));
    ASSERT_GE(nm, 0);
    const double nmfit = number_at(r.lines[nm], 36, 41);
    EXPECT_GE(nmfit, number_at(r.lines[fit_line(r.lines, L, 4)], 36, 41) - 0.002);
    EXPECT_LE(nmfit, 1.0);
  }

  // The summary pools the same fits: one block per kind, in table order.
  const char* kinds[3] = {"VM  ", "UM  ", "WM  "};
  int previous = -1;
  for (int m : {2, 1, 0}) {  // WM, UM, VM is the order of the code table
    const int k = find_prefix(r.lines, std::string("0    MODEL '  ") + kinds[m] + "' N =   20  AVERAGE FIT =");
    ASSERT_GE(k, 0) << kinds[m];
    EXPECT_GT(k, previous);
    previous = k;
    EXPECT_NEAR(number_at(r.lines[k], 44, 49), sum[m] / NROW, 0.0011);
    EXPECT_NEAR(number_at(r.lines[k + 1], 44, 49), std::sqrt(sum2[m] / NROW), 0.0011);
    EXPECT_EQ(r.lines[k + 2].substr(0, 27), "     TOTAL VARIANCE =20.000");
    EXPECT_NEAR(number_at(r.lines[k + 2], 61, 66), sum2[m], 0.005);
    EXPECT_NEAR(number_at(r.lines[k + 3], 50, 55), sum2[m] / NROW, 0.0011);
  }
  const int gp = find_prefix(r.lines, "0    MODEL '  GP  ' N =   20  AVERAGE FIT =");
  EXPECT_GT(gp, previous);
  EXPECT_EQ(count(r.lines, "MODEL '  "), 4);

  // Stored results: the ideal points of the unfolding analyses and the
  // directions of the vectors come back close to the generating ones.
  const auto recs = records(dir.read("coords.dat"));
  std::size_t at = 0;
  const auto conf = stored(recs, at, 10, {10}, 2, 5);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(conf[i].values[1], ten_points()[i][1], 1e-5);
  const auto res = stored(recs, at, NROW * 4, {5, 5}, 2, 5);
  ASSERT_EQ(res.size(), static_cast<std::size_t>(NROW * 4));
  EXPECT_EQ(at, recs.size());
  for (int L = 1; L <= NROW; ++L) {
    const auto& vm = res[4 * (L - 1)];
    const auto& um = res[4 * (L - 1) + 1];
    const auto& wm = res[4 * (L - 1) + 2];
    EXPECT_EQ(vm.ints, (std::vector<int>{L, 1}));
    EXPECT_EQ(wm.ints, (std::vector<int>{L, 3}));
    if (L % 2 == 1) {
      const auto p = ideal(L);
      EXPECT_NEAR(um.values[0], p[0], 0.05) << L;
      EXPECT_NEAR(um.values[1], p[1], 0.05) << L;
      EXPECT_NEAR(wm.values[0], p[0], 0.05) << L;
      EXPECT_NEAR(wm.values[1], p[1], 0.05) << L;
    } else {
      // The vector points against the growth of the data.
      const auto d = direction(L);
      const double len = std::hypot(vm.values[0], vm.values[1]);
      ASSERT_GT(len, 0.0);
      EXPECT_GT(-(vm.values[0] * d[0] + vm.values[1] * d[1]) / len, 0.999) << L;
      EXPECT_NEAR(len, std::sqrt(10.0), 0.01) << L;  // fit near 1 times RMAX
    }
  }
}

}  // namespace
}  // namespace korvand::driver_test
