// The data pass feeds the preliminary transformation: rows that share one
// quadratic form (each with its own ideal point) make the transformed
// configuration one in which the simple unfolding model fits every row.
#include "driver/job_fixture.hpp"

namespace korvand::driver_test {
namespace {

// Rows (x1 - p1)^2 + 4 (x2 - p2)^2 in the coordinates `u` of each point, with
// p moving from row to row; row `flat` (if any) has zero variance.
std::vector<std::vector<double>> common_form_rows(const std::vector<std::vector<double>>& u, int NROW, int flat) {
  std::vector<std::vector<double>> rows;
  for (int L = 1; L <= NROW; ++L) {
    std::vector<double> r;
    const double p1 = 0.8 * std::cos(1.3 * L), p2 = 0.6 * std::sin(0.9 * L);
    for (const auto& x : u) r.push_back(L == flat ? 5.0 : (x[0] - p1) * (x[0] - p1) + 4 * (x[1] - p2) * (x[1] - p2));
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> exact_points(const std::vector<std::vector<double>>& pts) {
  std::vector<std::string> r;
  for (const auto& p : pts) r.push_back(fields(p, 12, 8));
  return r;
}

TEST(Transformation, CommonWeightedFormIsFittedByTheUnfoldingModel) {
  const int NROW = 6;
  struct Case {
    int ITRANS;
    double angle;  // the configuration is the generating one rotated by this angle
    int flat;      // a zero-variance row, which must not count
  } cases[] = {{1, 0.0, 0}, {1, 0.0, 3}, {2, 0.5, 0}, {0, 0.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ITRANS " + std::to_string(c.ITRANS) + " flat row " + std::to_string(c.flat));
    // The generating coordinates u (centred) and the configuration x = u rotated.
    const auto& u = ten_points();
    std::vector<std::vector<double>> x;
    for (const auto& p : u)
      x.push_back(
          {std::cos(c.angle) * p[0] - std::sin(c.angle) * p[1], std::sin(c.angle) * p[0] + std::cos(c.angle) * p[1]});
    const auto rows = common_form_rows(u, NROW, c.flat);
    Job j;
    j.NROW = NROW;
    j.NCOL = 10;
    j.MAXANA = 1;
    j.ITRANS = c.ITRANS;
    j.config_format = "(2F12.8)";
    j.config = exact_points(x);
    j.data_format = "(10F12.6)";
    for (const auto& r : rows) j.data.push_back(fields(r, 12, 6));
    j.options = {"UM  "};
    j.card4[1] = 2;
    j.card4[7] = 1;
    j.card5[5] = 7;
    TempDir dir;
    const auto r = run_job(dir, j, {dir.file("coords.dat")});
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;

    int perfect = 0;
    for (int L = 1; L <= NROW; ++L) {
      if (L == c.flat) continue;
      const int at = fit_line(r.lines, L, 1);
      ASSERT_GE(at, 0) << L;
      perfect += r.lines[at].substr(35, 6) == " 1.000";
    }
    const int analysed = NROW - (c.flat ? 1 : 0);
    EXPECT_EQ(perfect, c.ITRANS > 0 ? analysed : 0);

    if (c.ITRANS == 1) {
      // Each dimension stretched by the root of its normalized weight: 0.4 and 1.6.
      const auto recs = records(dir.read("coords.dat"));
      std::size_t at = 0;
      const auto conf = stored(recs, at, 10, {10}, 2, 5);
      for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(conf[i].values[0], u[i][0] * std::sqrt(0.4), 2e-4) << i;
        EXPECT_NEAR(conf[i].values[1], u[i][1] * std::sqrt(1.6), 2e-4) << i;
      }
    }
  }
}

}  // namespace
}  // namespace korvand::driver_test
