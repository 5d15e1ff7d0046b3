// Whole jobs in any unit of the configuration: the same rows over the same
// configuration punched at scales 1e-6 to 1e6 (and points on a line at scale
// 100), all four models, metric, primary and secondary, without and with the
// preliminary transformation. Every printed fit equals the one at scale 1 to
// its printed digits, no fit is printed above 1.000, and the metric fits agree
// with least squares in double from the configuration as punched. A
// configuration whose squares overflow makes the decompositions of the
// quadratic designs fail: the job runs, and standard error names each model
// whose results are not to be trusted.
#include <cstdio>

#include "driver/job_fixture.hpp"
#include "support/numeric.hpp"

namespace korvand::driver_test {
namespace {

using testing::multiple_r;

// The design columns at point x of the model in option position m (G W U V).
std::vector<double> columns(int m, const std::vector<double>& x) {
  switch (m) {
    case 0: return {1, x[0], x[1], x[0] * x[0], x[1] * x[1], x[0] * x[1]};
    case 1: return {1, x[0], x[1], x[0] * x[0], x[1] * x[1]};
    case 2: return {1, x[0], x[1], x[0] * x[0] + x[1] * x[1]};
    default: return {1, x[0], x[1]};
  }
}

// Ten points, centred; and twelve on the line through the origin in direction
// (cos 0.4, sin 0.4), centred too.
std::vector<std::vector<double>> irregular_points() { return ten_points(); }
std::vector<std::vector<double>> line_points() {
  std::vector<std::vector<double>> p;
  const double t[] = {-2.3, -1.7, -1.1, -0.8, -0.2, 0.1, 0.5, 0.9, 1.2, 1.6, 2.4, 0.2};
  for (double v : t) p.push_back({v * std::cos(0.4), v * std::sin(0.4)});
  return p;
}

// The configuration punched in E16.8 at a scale, as the job reads it back.
std::vector<std::string> punched(const std::vector<std::vector<double>>& pts, double scale) {
  std::vector<std::string> r;
  char b[64];
  for (const auto& p : pts) {
    std::string rec;
    for (double v : p) {
      std::snprintf(b, sizeof b, "%16.8E", scale * v);
      rec += b;
    }
    r.push_back(rec);
  }
  return r;
}
std::vector<std::vector<double>> as_read(const std::vector<std::vector<double>>& pts, double scale) {
  std::vector<std::vector<double>> r;
  for (const auto& rec : punched(pts, scale))
    r.push_back({std::stod(rec.substr(0, 16)), std::stod(rec.substr(16, 16))});
  return r;
}

const char* const OPTION_CARDS[] = {"GM  WM  UM  VM  ", "GP  WP  UP  VP  ", "GS  WS  US  VS  "};

struct Ran {
  Result r;
  std::string err;  // standard error
};

// One job per option card; NCOL points, six rows from varied_rows, fit lines.
Ran run_at(const std::vector<std::vector<double>>& pts, double scale, int card, int ITRANS = 0) {
  Job j = rows_job(pts, varied_rows(pts, 6), {OPTION_CARDS[card]}, 4);
  j.ITRANS = ITRANS;
  j.config_format = "(2E16.8)";
  j.config = punched(pts, scale);
  j.card4[1] = 2;  // IPRRES: one fit line per analysis
  TempDir dir;
  Result r = run_job(dir, j);
  const std::string err = r.err;
  return {std::move(r), err};
}

// The printed fit of row L, position J: the metric one, or the non-metric one
// on the line after it.
double printed_fit(const std::vector<std::string>& lines, int L, int J, bool nonmetric) {
  const int at = fit_line(lines, L, J);
  if (at < 0) return NAN;
  if (!nonmetric) return number_at(lines[at], 36, 41);
  const int nm = find_prefix(lines, "0" + std::string(16, ' ') + " NON-METRIC FIT   ", at);
  return nm < 0 ? NAN : number_at(lines[nm], 36, 41);
}

TEST(ScaleJobs, EveryFitAsAtScaleOneAndNoneAboveOne) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> pts;
    std::vector<double> scales;
    int ITRANS;
  };
  const Case cases[] = {
      {"ten points", irregular_points(), {1.0E-6, 1.0E-3, 1.0E3, 1.0E6}, 0},
      {"points on a line", line_points(), {1.0E2}, 0},
      // The common metric of the rows found first: the same weights (and
      // rotation) at every scale, so the same fits.
      {"ten points, weighted first", irregular_points(), {1.0E-6, 1.0E6}, 1},
      {"ten points, rotated and weighted first", irregular_points(), {1.0E-6, 1.0E6}, 2},
  };
  const std::string WEIGHTS = "     NORMALIZED WEIGHTS PER DIMENSION";
  for (const Case& c : cases) {
    const auto rows = varied_rows(c.pts, 6);
    for (int card = 0; card < 3; ++card) {
      const Ran base = run_at(c.pts, 1.0, card, c.ITRANS);
      ASSERT_EQ(base.r.status, EXIT_DONE) << base.r.console;
      const int wt = find_prefix(base.r.lines, WEIGHTS);
      ASSERT_EQ(wt >= 0, c.ITRANS > 0);
      for (double scale : c.scales) {
        SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale) + ", " + OPTION_CARDS[card]);
        const Ran ran = run_at(c.pts, scale, card, c.ITRANS);
        ASSERT_EQ(ran.r.status, EXIT_DONE) << ran.r.console;
        // The rank does not depend on the unit: points on a line leave the
        // quadratic models not estimable at every scale, and only then.
        EXPECT_EQ(ran.err, base.err);
        EXPECT_EQ(base.err.empty(), std::string(c.name) != "points on a line") << base.err;
        if (c.ITRANS > 0) {
          const int at = find_prefix(ran.r.lines, WEIGHTS);
          ASSERT_GE(at, 0) << "the transformation broke down";
          EXPECT_EQ(ran.r.lines[at + 2], base.r.lines[wt + 2]);  // the weights, 12X, 12F9.3
        }
        const auto X = as_read(c.pts, scale);
        for (int L = 1; L <= 6; ++L)
          for (int J = 1; J <= 4; ++J) {
            SCOPED_TRACE("row " + std::to_string(L) + ", position " + std::to_string(J));
            const double fit = printed_fit(ran.r.lines, L, J, card > 0);
            EXPECT_LE(fit, 1.0);
            // The same value can round to either side of a printed digit.
            EXPECT_NEAR(fit, printed_fit(base.r.lines, L, J, card > 0), 0.0011);
            if (card == 0 && c.ITRANS == 0) {
              std::vector<std::vector<double>> D;
              for (const auto& x : X) D.push_back(columns(J - 1, x));
              EXPECT_NEAR(fit, multiple_r(D, rows[L - 1]), 0.0006);
            }
          }
      }
    }
  }
}

TEST(ScaleJobs, UnconvergedDecompositionIsNamedOnStandardError) {
  // Squares of 1e25 overflow single precision: the quadratic designs hold
  // infinities, while the vector design is fine.
  const Ran ran = run_at(irregular_points(), 1.0E25, 0);
  ASSERT_EQ(ran.r.status, EXIT_DONE) << ran.r.console;
  for (const char* model : {"general unfolding", "weighted unfolding", "unfolding"})
    EXPECT_NE(ran.err.find("warning: the singular value decomposition of the " + std::string(model) +
                           " model design did not converge; the results of that model are not reliable\n"),
              std::string::npos)
        << model << "\n"
        << ran.err;
  EXPECT_EQ(ran.err.find("vector model"), std::string::npos) << ran.err;
  // Their designs of infinities determine no parameter: six rows, three models.
  EXPECT_NE(ran.err.find("warning: 18 analyses are not estimable"), std::string::npos) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 4) << ran.err;
}

}  // namespace
}  // namespace korvand::driver_test
