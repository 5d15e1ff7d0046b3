// The non-metric iteration: the projection against the literal point-by-point
// sum, whole iterations against a double-precision iteration written
// independently (least squares by Gram-Schmidt, pooling with a stack), the
// stopping rule, the degenerate rows, the row whose fit used to collapse, and
// the history listing with the positions of its layout.
//
// Designs are vector-model designs [1, x1, .., xd] (or random full-rank ones)
// built here; their pseudo-inverse matrix is G = D (D^T D)^-1, computed here in
// double, which is the pseudo-inverse for a design of full column rank.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "recio/recio.hpp"
#include "report/report.hpp"
#include "support/capture.hpp"
#include "support/numeric.hpp"
#include "support/residuals.hpp"

namespace korvand {
namespace {

Vec<float> vf(std::vector<float>& v) { return Vec<float>(v.data(), static_cast<i32>(v.size())); }
Vec<i32> vi(std::vector<i32>& v) { return Vec<i32>(v.data(), static_cast<i32>(v.size())); }

using testing::Rows;
using testing::solve;

struct Design {
  i32 n = 0, p = 0;
  std::vector<float> D, G;  // n x p, column-major
  Mat<const float> d() const { return Mat<const float>(D.data(), n, n, p); }
  Mat<const float> g() const { return Mat<const float>(G.data(), n, n, p); }
  double dd(int i, int j) const { return D[static_cast<std::size_t>(j) * n + i]; }

  // The design's rows, in double.
  Rows rows() const {
    Rows X(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(p)));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) X[i][j] = dd(i, j);
    return X;
  }
  // G = D (D^T D)^-1: row i of G solves (D^T D) g = D(i, :).
  void make_pinv() {
    G.assign(static_cast<std::size_t>(n) * p, 0.0f);
    Rows A(static_cast<std::size_t>(p), std::vector<double>(static_cast<std::size_t>(p), 0.0));
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b)
        for (int i = 0; i < n; ++i) A[a][b] += dd(i, a) * dd(i, b);
    for (int i = 0; i < n; ++i) {
      std::vector<double> row(p);
      for (int j = 0; j < p; ++j) row[j] = dd(i, j);
      const std::vector<double> x = solve(A, row);
      for (int j = 0; j < p; ++j) G[static_cast<std::size_t>(j) * n + i] = static_cast<float>(x[j]);
    }
  }
  // Least-squares predictions of y in double (no G).
  std::vector<double> hat(const std::vector<double>& y) const { return testing::least_squares(rows(), y).fitted; }
};

// [1, x1, .., xd] for an n x d configuration given point by point.
Design vector_design(const std::vector<std::vector<float>>& pts) {
  Design ds;
  ds.n = static_cast<i32>(pts.size());
  ds.p = static_cast<i32>(pts[0].size()) + 1;
  ds.D.assign(static_cast<std::size_t>(ds.n) * ds.p, 1.0f);
  for (i32 i = 0; i < ds.n; ++i)
    for (i32 j = 1; j < ds.p; ++j) ds.D[static_cast<std::size_t>(j) * ds.n + i] = pts[i][j - 1];
  ds.make_pinv();
  return ds;
}

// Centred and divided by the root mean square, as the driver prepares a row.
std::vector<float> standardize(const std::vector<float>& raw) {
  const double n = static_cast<double>(raw.size());
  double m = 0.0;
  for (float v : raw) m += v;
  m /= n;
  double ss = 0.0;
  for (float v : raw) ss += (v - m) * (v - m);
  std::vector<float> y;
  for (float v : raw) y.push_back(static_cast<float>((v - m) / std::sqrt(ss / n)));
  return y;
}

double corr_fit(const std::vector<double>& y, const std::vector<double>& z) {
  return testing::spread(z) / testing::spread(y);
}

// One iteration of the non-metric regression in double: the least-squares
// predictions, then the disparity step under the treatment of ties. Returns
// the fit S2 / S1.
double reference_step(const Design& ds, const std::vector<float>& data, int itie, std::vector<double>& disp,
                      double tss) {
  const std::vector<double> z = ds.hat(disp);
  const testing::Disparities d = testing::disparity_step(data, z, itie, tss);
  disp = d.values;
  return std::sqrt(d.ss) / testing::spread(z);
}

// The projection summed point by point in its defining order: for every m
// and i, t = sum over j of D(m, j) * G(i, j) * y(m), added to Z(i).
std::vector<float> literal_projection(const Design& ds, const std::vector<float>& y) {
  std::vector<float> z(ds.n, 0.0f);
  for (int m = 0; m < ds.n; ++m)
    for (int i = 0; i < ds.n; ++i) {
      float t = 0.0f;
      for (int j = 0; j < ds.p; ++j)
        t += ds.D[static_cast<std::size_t>(j) * ds.n + m] * ds.G[static_cast<std::size_t>(j) * ds.n + i] * y[m];
      z[i] += t;
    }
  return z;
}

using testing::capture_records;

// One analysis: the arrays the driver passes, set up for a row.
struct Analysis {
  const Design& ds;
  std::vector<float> y, ycrit, z;
  std::vector<i32> iperm, iblk;
  i32 itie;
  float fit;
  NonmetricOutcome outcome;
  Analysis(const Design& d, const std::vector<float>& ystd, i32 tie, float metric_fit)
      : ds(d),
        y(ystd),
        ycrit(ystd),
        z(2 * ystd.size()),
        iperm(ystd.size()),
        iblk(ystd.size()),
        itie(tie),
        fit(metric_fit) {}
  void go(Io& io, i32 niter, float crit, i32 iprhis) {
    const i32 n = ds.n;
    HistoryListing history(io, 6, iprhis);
    outcome = NMREG(Vec<const float>(y.data(), n), vf(ycrit), ds.d(), ds.g(), vi(iperm), vi(iblk), n, ds.p, niter, crit,
                    itie, vf(z), fit, static_cast<float>(n), &history);
  }
};

// A history line: iteration number, fit and difference read back from their
// columns (positions 27-30, 32-43, 47-58), after checking the blanks between.
struct HistLine {
  int it;
  double fit, diff;
};
HistLine parse_line(const std::string& r) {
  EXPECT_EQ(r.size(), 58u) << r;
  EXPECT_EQ(r[0], '0');
  EXPECT_EQ(r.substr(1, 25), std::string(25, ' '));
  EXPECT_EQ(r[30], ' ');
  EXPECT_EQ(r.substr(43, 3), "   ");
  if (r.size() < 58) return {-1, NAN, NAN};
  return {std::stoi(r.substr(26, 4)), std::stod(r.substr(31, 12)), std::stod(r.substr(46, 12))};
}

// The row of the collapse: ten points, data with ties, a configuration on which
// the metric fit of the vector model is about 0.29.
const std::vector<float> COLLAPSE_DATA{3, 2, 5, 1, 5, 4, 1, 1, 3, 1};
const std::vector<std::vector<float>> COLLAPSE_CONF{{-0.9f, 0.2f}, {2.0f, -0.5f}, {-1.6f, 1.0f}, {-0.4f, 0.5f},
                                                    {0.2f, -1.6f}, {1.7f, 0.8f},  {0.7f, 1.2f},  {-1.7f, 1.6f},
                                                    {-1.5f, 0.2f}, {-1.2f, -0.6f}};

TEST(Projec, CoefficientsFirstAgreesWithLiteralOrder) {
  struct Case {
    i32 n, p;
  };
  const Case cases[] = {{3, 3}, {5, 2}, {10, 3}, {12, 6}, {25, 10}, {40, 15}, {60, 21}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (const Case& c : cases) {
    Design ds;
    ds.n = c.n;
    ds.p = c.p;
    ds.D.resize(static_cast<std::size_t>(c.n) * c.p);
    for (std::size_t k = 0; k < ds.D.size(); ++k) ds.D[k] = k < static_cast<std::size_t>(c.n) ? 1.0f : u(rng);
    ds.make_pinv();
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<float> y(c.n);
      for (float& v : y) v = g(rng);
      const std::vector<float> lit = literal_projection(ds, y);
      const std::vector<double> exact = ds.hat(std::vector<double>(y.begin(), y.end()));
      double ynorm = 0.0;
      for (float v : y) ynorm += double(v) * v;
      ynorm = std::sqrt(ynorm);

      std::vector<float> yc = y, z(c.n);
      float S1 = -1.0f;
      PROJEC(ds.d(), ds.g(), vf(yc), vf(z), c.n, c.p, S1);
      const double tol = 1e-5 * ynorm;  // single precision, with room for the length of the sums
      double mz = 0.0;
      for (i32 i = 0; i < c.n; ++i) {
        EXPECT_NEAR(z[i], lit[i], tol) << c.n << "x" << c.p << " point " << i + 1;
        EXPECT_NEAR(z[i], exact[i], tol);
        EXPECT_EQ(yc[i], z[i]);  // the predictions feed the next disparity step
        mz += exact[i];
      }
      mz /= c.n;
      double s1 = 0.0;
      for (double v : exact) s1 += (v - mz) * (v - mz);
      EXPECT_NEAR(S1, std::sqrt(s1), tol);
    }
  }
}

// With more coefficients than points (a design of full row rank) the column
// space is everything: the projection returns the disparities themselves.
TEST(Projec, MoreCoefficientsThanPointsIsTheIdentity) {
  const i32 n = 3, p = 5;
  const float Dv[n * p] = {1, 1, 1, 0.5f, -1, 2, 3, 0, 1, -2, 1, 0.25f, 0, 4, -1};
  // G = (D D^T)^-1 D, so that D G^T = I.
  Rows A(n, std::vector<double>(n, 0.0));
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int j = 0; j < p; ++j) A[a][b] += double(Dv[j * n + a]) * Dv[j * n + b];
  std::vector<float> G(n * p);
  for (int j = 0; j < p; ++j) {
    const std::vector<double> x = solve(A, {Dv[j * n], Dv[j * n + 1], Dv[j * n + 2]});
    for (int i = 0; i < n; ++i) G[j * n + i] = static_cast<float>(x[i]);
  }
  std::vector<float> yc{0.3f, -1.2f, 0.9f}, z(n);
  float S1 = 0.0f;
  PROJEC(Mat<const float>(Dv, n, n, p), Mat<const float>(G.data(), n, n, p), vf(yc), vf(z), n, p, S1);
  const float want[n] = {0.3f, -1.2f, 0.9f};
  for (i32 i = 0; i < n; ++i) EXPECT_NEAR(z[i], want[i], 1e-5);
  EXPECT_NEAR(S1, std::sqrt(0.3 * 0.3 + 1.2 * 1.2 + 0.9 * 0.9), 1e-5);
}

// Whole iterations on random rows with ties, both treatments, against the
// iteration in double (CRIT 0: all NITER iterations are made).
TEST(Nmreg, IterationsAgreeWithDoublePrecisionReference) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coord(-20, 20), level(1, 4);
  int compared = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 8 + trial % 9, ndim = 1 + trial % 3, niter = 1 + trial % 6;
    std::vector<std::vector<float>> pts(n, std::vector<float>(ndim));
    for (auto& pt : pts)
      for (float& x : pt) x = coord(rng) / 10.0f;
    std::vector<float> raw(n);
    for (float& v : raw) v = static_cast<float>(level(rng));
    if (*std::min_element(raw.begin(), raw.end()) == *std::max_element(raw.begin(), raw.end())) continue;
    const Design ds = vector_design(pts);
    const std::vector<float> y = standardize(raw);
    const int itie = 1 + trial % 2;

    std::vector<double> disp(y.begin(), y.end());
    double ref_fit = 0.0;
    for (int it = 0; it < niter; ++it) ref_fit = reference_step(ds, y, itie, disp, n);
    if (!(ref_fit > 0.05)) continue;  // keep to rows with a fit worth comparing

    testing::ScriptedConsole con;
    Io io(con, {});
    Analysis run(ds, y, itie, 0.5f);
    run.go(io, niter, 0.0f, 0);
    EXPECT_NEAR(run.fit, ref_fit, 2e-4) << "trial " << trial;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(run.ycrit[i], disp[i], 2e-3) << "trial " << trial << " point " << i + 1;
    ++compared;
  }
  EXPECT_GT(compared, 20);  // the filter above must not have emptied the table
}

// A change exactly equal to CRIT does not stop the loop; one just below it does.
TEST(Nmreg, ChangeEqualToCritDoesNotStop) {
  const Design ds = vector_design(COLLAPSE_CONF);
  const std::vector<float> y = standardize(COLLAPSE_DATA);
  testing::ScriptedConsole con;
  Io io(con, {});
  const float metric = 0.25f;
  Analysis one(ds, y, 2, metric);
  one.go(io, 1, 0.0f, 0);
  EXPECT_EQ(one.outcome.iterations, 1);
  EXPECT_FALSE(one.outcome.converged) << "NITER ran out";
  Analysis two(ds, y, 2, metric);
  two.go(io, 2, 0.0f, 0);
  ASSERT_NE(one.fit, two.fit);  // the second iteration moves the fit

  const float diff1 = one.fit - metric;
  Analysis at(ds, y, 2, metric);
  at.go(io, 2, diff1, 0);
  EXPECT_EQ(at.fit, two.fit) << "|DIFF| = CRIT must not stop";
  EXPECT_EQ(at.outcome.iterations, 2);
  Analysis above(ds, y, 2, metric);
  above.go(io, 2, std::nextafter(diff1, 1.0f), 0);
  EXPECT_EQ(above.fit, one.fit) << "|DIFF| < CRIT stops";
  EXPECT_EQ(above.outcome.iterations, 1);
  EXPECT_TRUE(above.outcome.converged);
}

// Two coordinates that are orthogonal to the constant and to the data in double
// (Gram-Schmidt on fixed seeds) and then rounded to float.
std::vector<std::vector<float>> orthogonal_conf(const std::vector<float>& raw) {
  const i32 n = static_cast<i32>(raw.size());
  // Columns: the constant, the data, two fixed waves.
  std::vector<double> basis(static_cast<std::size_t>(4 * n), 1.0);
  for (i32 i = 0; i < n; ++i) {
    basis[n + i] = raw[i];
    for (int k = 0; k < 2; ++k) basis[(2 + k) * n + i] = std::sin(1.7 * static_cast<double>(i + 1) + k);
  }
  testing::orthonormalize(basis, n, 4);
  std::vector<std::vector<float>> pts(n, std::vector<float>(2));
  for (i32 i = 0; i < n; ++i)
    for (int k = 0; k < 2; ++k) pts[i][k] = static_cast<float>(basis[(2 + k) * n + i]);
  return pts;
}

// Rows where a step has nothing to work with: the iteration stops with a fit of
// 0 and the disparities it had; nothing is NaN or infinite.
TEST(Nmreg, DegenerateStepsKeepPreviousDisparities) {
  struct Case {
    const char* what;
    std::vector<std::vector<float>> conf;
    std::vector<float> data, start;  // start: starting disparities (empty: the data)
    i32 itie;
  };
  const Case cases[] = {
      // data orthogonal to both coordinates: the predictions are all 0 (S1 = 0)
      {"no variance in the predictions", {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}, {1, -1, -1, 1}, {}, 1},
      // coordinates orthogonal to the data up to their rounding to float: the
      // predictions are rounding noise, which counts as no variance
      {"predictions of rounding noise only", orthogonal_conf({3, 1, 4, 1, 5, 9, 2}), {3, 1, 4, 1, 5, 9, 2}, {}, 1},
      // starting disparities against the data order: the monotone values pool
      {"monotone values in one block", {{-1.5f}, {-0.5f}, {0.5f}, {1.5f}}, {1, 2, 3, 4}, {4, 3, 2, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Design ds = vector_design(c.conf);
    const std::vector<float> y = standardize(c.data);
    const std::vector<float> start = c.start.empty() ? y : standardize(c.start);
    testing::ScriptedConsole con;
    Io io(con, {});
    Analysis run(ds, y, c.itie, 0.4f);
    run.ycrit = start;
    run.go(io, 50, 0.00001f, 0);
    EXPECT_EQ(run.fit, 0.0f);
    EXPECT_EQ(run.ycrit, start);
    // the iteration ended at its first step, without converging
    EXPECT_EQ(run.outcome.iterations, 1);
    EXPECT_FALSE(run.outcome.converged);

    // a Z with no room to keep the disparities: still a fit of 0 and finite values
    Analysis tight(ds, y, c.itie, 0.4f);
    tight.ycrit = start;
    tight.z.resize(y.size());
    tight.go(io, 50, 0.00001f, 0);
    EXPECT_EQ(tight.fit, 0.0f);
    for (float v : tight.ycrit) EXPECT_TRUE(std::isfinite(v));
  }
}

// Listing tests: they need the record layer to write unit 6.

TEST(NmregHistory, HeaderAndOneLinePerIteration) {
  const Design ds = vector_design(COLLAPSE_CONF);
  const std::vector<float> y = standardize(COLLAPSE_DATA);
  const float metric = 0.29f;
  std::vector<double> disp(y.begin(), y.end());
  const double ref1 = reference_step(ds, y, 1, disp, 10.0);

  Analysis run(ds, y, 1, metric);
  const std::vector<std::string> r = capture_records([&](Io& io) { run.go(io, 1, 0.00001f, 1); });
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0], "0");
  // title and hyphens at positions 21-52, the first blank being the carriage control
  EXPECT_EQ(r[1], std::string(20, ' ') + "HISTORY OF NON-METRIC REGRESSION");
  EXPECT_EQ(r[2], std::string(20, ' ') + std::string(32, '-'));
  EXPECT_EQ(r[3], std::string(51, ' ') + "DIFFERENCE WITH");  // from position 52
  ASSERT_EQ(r[4].size(), 70u);
  EXPECT_EQ(r[4].substr(0, 20), std::string(20, ' '));
  EXPECT_EQ(r[4].substr(20, 9), "ITERATION");  // 21-29
  EXPECT_EQ(r[4].substr(29, 7), std::string(7, ' '));
  EXPECT_EQ(r[4].substr(36, 3), "FIT");  // 37-39
  EXPECT_EQ(r[4].substr(39, 12), std::string(12, ' '));
  EXPECT_EQ(r[4].substr(51, 19), "PRECEDING ITERATION");  // 52-70

  // NITER 1: one line, its difference measured against the metric fit
  const HistLine h = parse_line(r[5]);
  EXPECT_EQ(r[5].substr(26, 4), "   1");
  EXPECT_EQ(h.it, 1);
  EXPECT_NEAR(h.fit, ref1, 1e-5);
  EXPECT_NEAR(h.diff, ref1 - metric, 1e-5);
  EXPECT_NEAR(run.fit, ref1, 1e-5);
}

TEST(NmregHistory, OnlyIprhisOneLists) {
  const Design ds = vector_design(COLLAPSE_CONF);
  const std::vector<float> y = standardize(COLLAPSE_DATA);
  for (i32 iprhis : {0, 2, -1}) {
    Analysis run(ds, y, 2, 0.3f);
    const std::vector<std::string> r = capture_records([&](Io& io) { run.go(io, 3, 0.00001f, iprhis); });
    EXPECT_TRUE(r.empty()) << "IPRHIS " << iprhis;
  }
}

// Data that the model fits perfectly: the predictions are in data order, the fit
// stays at 1 and the loop stops at the first iteration.
TEST(NmregHistory, PerfectMetricFitStopsAtFirstIteration) {
  const std::vector<std::vector<float>> conf{{-2, 1}, {-1, -1}, {0, 2}, {1, 0}, {2, -2}, {0.5f, 1.5f}};
  std::vector<float> raw;
  for (const auto& pt : conf) raw.push_back(3.0f + 2.0f * pt[0] - pt[1]);
  const Design ds = vector_design(conf);
  const std::vector<float> y = standardize(raw);
  Analysis run(ds, y, 1, 1.0f);
  const std::vector<std::string> r = capture_records([&](Io& io) { run.go(io, 50, 0.00001f, 1); });
  ASSERT_EQ(r.size(), 6u);
  const HistLine h = parse_line(r[5]);
  EXPECT_EQ(h.it, 1);
  EXPECT_NEAR(h.fit, 1.0, 1e-5);
  EXPECT_NEAR(h.diff, 0.0, 1e-5);
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(run.ycrit[i], y[i], 1e-5);
}

// The row that collapsed when the disparities were only rescaled. Here the
// iteration converges: the difference falls below CRIT well before NITER, the
// fit is that of the reference iteration, and the disparities stay centred.
//
// Measured on this row: the listing shows .40136, .40178, .40209, ... and stops
// at iteration 16 with .40306. The same iteration with the rescaling alone
// let the mean of the disparities grow about sixfold per
// iteration (-4E-7, -2.6E-6, -1.6E-5, ...), past 0.1 at iteration 8 and to -1
// (all ten disparities equal) at iteration 11, while its fits still looked like
// convergence (.40298 at iteration 11); then it swung to .61237, fell to 0 at
// iteration 19 and was 0/0 from iteration 20 on.
TEST(NmregHistory, CollapseRowConvergesWithCentring) {
  const Design ds = vector_design(COLLAPSE_CONF);
  const std::vector<float> y = standardize(COLLAPSE_DATA);
  const std::vector<double> yd(y.begin(), y.end());
  const double metric = corr_fit(yd, ds.hat(yd));
  ASSERT_NEAR(metric, 0.3, 0.02);

  Analysis run(ds, y, 2, static_cast<float>(metric));
  const std::vector<std::string> r = capture_records([&](Io& io) { run.go(io, 50, 0.00001f, 1); });
  ASSERT_GE(r.size(), 6u);
  const std::size_t lines = r.size() - 5;
  EXPECT_LT(lines, 50u);
  const HistLine last = parse_line(r.back());
  EXPECT_EQ(last.it, static_cast<int>(lines));
  EXPECT_EQ(run.outcome.iterations, last.it);
  EXPECT_TRUE(run.outcome.converged);
  EXPECT_LT(std::fabs(last.diff), 0.00001 + 5e-6);  // printed to five decimals
  EXPECT_EQ(run.itie, 2);

  // the reference iteration in double, stopped by the same rule
  std::vector<double> disp = yd;
  double fitp = metric, ref_fit = 0.0;
  int ref_iters = 0;
  for (int it = 1; it <= 50; ++it) {
    ref_fit = reference_step(ds, y, 2, disp, 10.0);
    ref_iters = it;
    if (std::fabs(ref_fit - fitp) < 0.00001) break;
    fitp = ref_fit;
  }
  ASSERT_LT(ref_iters, 50);
  EXPECT_NEAR(run.fit, ref_fit, 1e-4);
  EXPECT_NEAR(last.fit, ref_fit, 1e-4);
  double mean = 0.0, ss = 0.0;
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(run.ycrit[i], disp[i], 2e-3) << "point " << i + 1;
    mean += run.ycrit[i];
    ss += double(run.ycrit[i]) * run.ycrit[i];
  }
  EXPECT_NEAR(mean / 10, 0.0, 1e-5);
  EXPECT_NEAR(ss, 10.0, 1e-4);
}

}  // namespace
}  // namespace korvand
