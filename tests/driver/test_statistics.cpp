// The statistics across options of a row come after the row's stored records,
// from the metric fits of its positions (also for non-metric analyses).
#include "driver/job_fixture.hpp"

namespace korvand::driver_test {
namespace {

TEST(StatisticsAcrossOptions, MadeFromTheMetricFitsAfterTheStoredRecords) {
  const int NROW = 3;
  // A steep monotone function of the squared distance from a point: the
  // non-metric fit is far better than the metric one.
  std::vector<std::vector<double>> rows;
  for (int L = 1; L <= NROW; ++L) {
    std::vector<double> r;
    for (const auto& x : ten_points()) {
      const double d = (x[0] - 0.3 * L) * (x[0] - 0.3 * L) + (x[1] + 0.2 * L) * (x[1] + 0.2 * L);
      r.push_back(std::round(std::exp(0.4 * d) * 1000.0) / 1000.0);
    }
    rows.push_back(r);
  }
  Job j = rows_job(ten_points(), rows, {"VM  UP      GM  "}, 4);
  j.card4[1] = 2;  // IPRRES
  j.card4[6] = 1;  // IPRSTA
  j.card4[7] = 1;  // ISTCO, into the report
  TempDir dir;
  const auto r = run_job(dir, j);
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;

  for (int L = 1; L <= NROW; ++L) {
    const int stats = find_text(r.lines, "STATISTICS ACROSS OPTIONS FOR ROW" + i5(L));
    const int stored = find_prefix(r.lines, i5(L) + "    4");  // the row's last coordinate record
    const int last_fit = fit_line(r.lines, L, 4);
    ASSERT_GE(stats, 0) << L;
    EXPECT_LT(last_fit, stored);
    EXPECT_LT(stored, stats);
    if (L < NROW) {
      EXPECT_LT(stats, fit_line(r.lines, L + 1, 1));
    }
    EXPECT_GE(find_text(r.lines, "THE STATISTICS GIVEN BELOW DEPEND ONLY ON THE METRIC FIT", stats), stats);

    const double metric_up = number_at(r.lines[fit_line(r.lines, L, 2)], 36, 41);
    const int nm = find_prefix(r.lines, "0" + std::string(16, ' ') + " NON-METRIC FIT   ", fit_line(r.lines, L, 2));
    const double nonmetric_up = number_at(r.lines[nm], 36, 41);
    ASSERT_GT(nonmetric_up * nonmetric_up - metric_up * metric_up, 0.01) << L;
    const int u = find_prefix(r.lines, "0" + std::string(12, ' ') + "UNFOLDING MODEL,          P.VAF. =", stats);
    ASSERT_GT(u, stats);
    EXPECT_NEAR(number_at(r.lines[u], 48, 53), metric_up * metric_up, 0.0015) << L;
    // The empty third position does not stop the comparisons of the others.
    EXPECT_GE(find_prefix(r.lines, "0" + std::string(12, ' ') + "GENERAL UNFOLDING MODEL,  P.VAF. =", stats), stats);
    EXPECT_GE(find_prefix(r.lines, "0" + std::string(12, ' ') + "VECTOR MODEL,             P.VAF. =", stats), stats);
  }
}

}  // namespace
}  // namespace korvand::driver_test
