// The bootstrap's regions and the permutation p-values, on the room itself.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resample/coverage.hpp"
#include "resample/resample.hpp"

namespace korvand {
namespace {

using resample::Designs;
using resample::Region;
using resample::Stream;

// The 95 % regions hold the truth in 93 % to 97 % of 2000 simulated rows of
// 12 stimuli, for the vector and the unfolding model (and the weighted one,
// which the studentized calibration serves as well).
TEST(Bootstrap, RegionsCoverTheTruth) {
  for (int IMOD : {4, 3, 2}) {
    const test::Coverage c = test::simulate(IMOD, 12, 0.3, 2000, 499, 0.95, 2026);
    EXPECT_GE(c.share(), 0.93) << "model " << IMOD;
    EXPECT_LE(c.share(), 0.97) << "model " << IMOD;
    EXPECT_EQ(c.unbounded, 0) << "model " << IMOD;
  }
}

// The row of a known ideal point with a little noise, on the simulation's stimuli.
struct Row {
  std::vector<double> X = test::spread_configuration(12);
  std::vector<double> y;
  explicit Row(double t1, double t2, double noise) {
    for (int i = 0; i < 12; ++i) {
      const double a = X[static_cast<std::size_t>(i)] - t1, b = X[static_cast<std::size_t>(12 + i)] - t2;
      // A fixed pattern of noise, the same for every run.
      y.push_back(a * a + b * b + noise * std::sin(7.3 * i + 1.1));
    }
  }
};

Region run(Designs& d, int IMOD, const std::vector<double>& y, std::uint64_t seed, int row, int B = 200) {
  Stream s(seed, row, 1, resample::BOOTSTRAP_STREAM);
  return resample::bootstrap(d, IMOD, y.data(), B, 0.95, s);
}

TEST(Bootstrap, SameSeedSameNumbersOtherSeedOthers) {
  const Row r(0.3, -0.2, 0.3);
  const double W[2] = {1, 1};
  Designs d1, d2;
  d1.configure(12, 2, r.X.data(), W, 9999.0);
  d2.configure(12, 2, r.X.data(), W, 9999.0);
  const Region a = run(d1, 3, r.y, 42, 5), b = run(d2, 3, r.y, 42, 5);
  ASSERT_TRUE(a.bounded);
  ASSERT_TRUE(b.bounded);
  EXPECT_EQ(a.mean, b.mean);
  EXPECT_EQ(a.covariance, b.covariance);
  EXPECT_EQ(a.ellipses[0].a, b.ellipses[0].a);
  EXPECT_EQ(a.ellipses[0].angle, b.ellipses[0].angle);
  // Another seed, or another row's stream, draws other resamples.
  EXPECT_NE(a.mean, run(d1, 3, r.y, 43, 5).mean);
  EXPECT_NE(a.mean, run(d1, 3, r.y, 42, 6).mean);
}

// The region's centre is the least-squares point (the data's curvature is
// exact, so the point of a noiseless row is the truth), its shape the
// delta-method covariance's: for the unfolding model with equal weights on a
// symmetric design, and the bootstrap mean lies near the centre.
TEST(Bootstrap, CentreIsTheFittedPointAndMeanIsNear) {
  const Row r(0.4, 0.1, 0.2);
  const double W[2] = {1, 1};
  Designs d;
  d.configure(12, 2, r.X.data(), W, 9999.0);
  const Region g = run(d, 3, r.y, 1, 1, 400);
  ASSERT_TRUE(g.bounded);
  ASSERT_EQ(g.ellipses.size(), 1u);
  // The fitted point, by normal equations in the test: y = b0 + b'x + w |x|^2.
  double A[4][4] = {}, c[4] = {};
  for (int i = 0; i < 12; ++i) {
    const double x1 = r.X[static_cast<std::size_t>(i)], x2 = r.X[static_cast<std::size_t>(12 + i)];
    const double row[4] = {1, x1, x2, x1 * x1 + x2 * x2};
    for (int p = 0; p < 4; ++p) {
      c[p] += row[p] * r.y[static_cast<std::size_t>(i)];
      for (int q = 0; q < 4; ++q) A[p][q] += row[p] * row[q];
    }
  }
  for (int p = 0; p < 4; ++p)  // Gauss-Jordan
    for (int q = 0; q < 4; ++q) {
      if (q == p) continue;
      const double f = A[q][p] / A[p][p];
      for (int k = 0; k < 4; ++k) A[q][k] -= f * A[p][k];
      c[q] -= f * c[p];
    }
  const double b1 = c[1] / A[1][1], b2 = c[2] / A[2][2], w = c[3] / A[3][3];
  EXPECT_NEAR(g.ellipses[0].c1, -0.5 * b1 / w, 1e-9);
  EXPECT_NEAR(g.ellipses[0].c2, -0.5 * b2 / w, 1e-9);
  EXPECT_NEAR(g.mean[0], g.ellipses[0].c1, 0.05);
  EXPECT_NEAR(g.mean[1], g.ellipses[0].c2, 0.05);
  EXPECT_GT(g.ellipses[0].a, 0);
  EXPECT_GE(g.ellipses[0].a, g.ellipses[0].b);
  // The covariance is symmetric with positive variances.
  EXPECT_EQ(g.covariance[1], g.covariance[2]);
  EXPECT_GT(g.covariance[0], 0);
  EXPECT_GT(g.covariance[3], 0);
}

// A point near the coordinate limit, with noise that throws many resamples
// beyond it: no finite region, with the reason; less noise bounds it.
TEST(Bootstrap, ManyResamplesAtTheLimitLeaveTheRegionUnbounded) {
  const double W[2] = {1, 1};
  const Row noisy(2.0, 0.0, 2.5), quiet(2.0, 0.0, 0.05);
  Designs d;
  d.configure(12, 2, noisy.X.data(), W, 2.5);
  const Region u = run(d, 3, noisy.y, 9, 1, 400);
  EXPECT_FALSE(u.bounded);
  EXPECT_TRUE(u.ellipses.empty());
  EXPECT_NE(u.reason.find("resamples put the point at the coordinate limit"), std::string::npos) << u.reason;
  EXPECT_GT(u.at_limit, 0.025 * 400);
  const Region b = run(d, 3, quiet.y, 9, 1, 400);
  EXPECT_TRUE(b.bounded) << b.reason;
}

// Cases without residuals to resample or without a determined point.
TEST(Bootstrap, NoRegionWithoutResidualsOrPoint) {
  const double W[2] = {1, 1};
  const Row exact(0.2, 0.1, 0.0);
  Designs d;
  d.configure(12, 2, exact.X.data(), W, 9999.0);
  EXPECT_NE(run(d, 3, exact.y, 1, 1).reason.find("fits the row exactly"), std::string_view::npos);
  // Four stimuli for the four coefficients of the unfolding model: no residual left.
  const double X4[8] = {1, -1, 0.5, -0.5, 0.3, 0.2, -1, 0.5};
  Designs d4;
  d4.configure(4, 2, X4, W, 9999.0);
  const std::vector<double> y4 = {1, 2, 0.5, 3};
  EXPECT_NE(run(d4, 3, y4, 1, 1).reason.find("no residual degrees of freedom"), std::string_view::npos);
  // Collinear stimuli: the design has not full rank.
  const double Xc[12] = {-1, -0.5, 0, 0.5, 1, 1.5, -2, -1, 0, 1, 2, 3};
  Designs dc;
  dc.configure(6, 2, Xc, W, 9999.0);
  const std::vector<double> yc = {1, 2, 0.5, 3, 2, 1};
  EXPECT_NE(run(dc, 4, yc, 1, 1).reason.find("not estimable"), std::string_view::npos);
}

// A vector's interval holds the direction in which the values fall, and
// narrows as the noise falls.
TEST(Bootstrap, VectorIntervalAroundItsDirection) {
  const std::vector<double> X = test::spread_configuration(12);
  const double W[2] = {1, 1};
  Designs d;
  d.configure(12, 2, X.data(), W, 9999.0);
  auto width = [&](double noise) {
    std::vector<double> y;
    for (int i = 0; i < 12; ++i)
      y.push_back(0.6 * X[static_cast<std::size_t>(i)] + 0.8 * X[static_cast<std::size_t>(12 + i)] +
                  noise * std::sin(5.1 * i));
    const Region r = run(d, 4, y, 3, 1, 400);
    EXPECT_TRUE(r.bounded);
    EXPECT_TRUE(r.mean.empty());
    const resample::Angles& a = r.angles.at(0);
    EXPECT_TRUE(test::inside(a, std::atan2(-0.8, -0.6)));
    EXPECT_FALSE(test::inside(a, std::atan2(0.8, 0.6)));
    return std::remainder(a.to - a.from, 2 * std::numbers::pi);
  };
  const double wide = width(0.5), narrow = width(0.05);
  EXPECT_GT(narrow, 0);
  EXPECT_LT(narrow, wide);
}

// ------------------------------------------------------------ permutations

// Data that the model fits exactly beat every permutation but the ones that
// fit as well, which for a dozen distinct values are the identity alone:
// p = 1 / (B + 1) up to the rare identity.
TEST(Permutation, ExactFitIsAsSmallAsItGets) {
  const std::vector<double> X = test::spread_configuration(12);
  const double W[2] = {1, 1};
  Designs d;
  d.configure(12, 2, X.data(), W, 9999.0);
  std::vector<double> y;
  for (int i = 0; i < 12; ++i) y.push_back(2 * X[static_cast<std::size_t>(i)] - X[static_cast<std::size_t>(12 + i)]);
  Stream s(1, 1, 1, resample::PERMUTATION_STREAM);
  EXPECT_DOUBLE_EQ(resample::permutation_p(d, 4, y.data(), 999, s), 1.0 / 1000);
  // A constant model: every permutation fits alike, p = 1.
  const std::vector<double> X1(12, 0.0);
  Designs flat;
  flat.configure(12, 1, X1.data(), W, 9999.0);
  Stream s2(1, 1, 1, resample::PERMUTATION_STREAM);
  EXPECT_DOUBLE_EQ(resample::permutation_p(flat, 4, y.data(), 99, s2), 1.0);
}

// vegan's envfit p-values of 8 properties (9999 permutations, computed by R
// with tests/resample/envfit.R and committed as envfit.csv) against ours
// (4999 permutations): within 4 standard errors of the difference of two
// Monte Carlo estimates of the same p.
TEST(Permutation, AgreesWithEnvfit) {
  std::ifstream in(std::string(KORVAND_SOURCE_DIR) + "/tests/resample/envfit.csv");
  ASSERT_TRUE(in) << "tests/resample/envfit.csv";
  std::vector<std::vector<double>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<double> v;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');)
      v.push_back(cell.empty() || cell == "config" ? 0.0 : std::stod(cell));
    lines.push_back(v);
  }
  ASSERT_EQ(lines.size(), 10u);
  std::vector<double> X;
  for (int k = 0; k < 2; ++k)
    X.insert(X.end(), lines[static_cast<std::size_t>(k)].begin() + 2, lines[static_cast<std::size_t>(k)].end());
  ASSERT_EQ(X.size(), 24u);
  const double W[2] = {1, 1};
  Designs d;
  d.configure(12, 2, X.data(), W, 9999.0);
  const int B = 4999;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    const double r2 = lines[k][0], p_vegan = lines[k][1];
    const std::vector<double> y(lines[k].begin() + 2, lines[k].end());
    // The statistic is the same: the fit's squared multiple correlation.
    const Designs::Model& m = d.model(4);
    double mean = 0, tss = 0, ess = 0;
    for (double v : y) mean += v / 12;
    for (double v : y) tss += (v - mean) * (v - mean);
    for (int c = 0; c < m.rank; ++c) {
      double dot = 0;
      for (int i = 0; i < 12; ++i)
        dot += m.basis[static_cast<std::size_t>(c * 12 + i)] * (y[static_cast<std::size_t>(i)] - mean);
      ess += dot * dot;
    }
    EXPECT_NEAR(ess / tss, r2, 1e-12);
    Stream s(77, static_cast<std::int64_t>(k), 1, resample::PERMUTATION_STREAM);
    const double p = resample::permutation_p(d, 4, y.data(), B, s);
    const double se = std::sqrt(p_vegan * (1 - p_vegan) * (1.0 / B + 1.0 / 9999)) + 1.0 / B;
    EXPECT_NEAR(p, p_vegan, 4 * se) << "property " << k - 1;
  }
}

}  // namespace
}  // namespace korvand

namespace korvand {
namespace {

// In three dimensions: one ellipse or interval per pair (1,2), (1,3), (2,3),
// each about the fitted point's coordinates on its pair, and a vector's
// intervals holding the direction of its projection on each plane.
TEST(Bootstrap, EveryPairOfThreeDimensions) {
  const int n = 14;
  std::vector<double> X(3 * n);
  for (int i = 0; i < n; ++i) {
    X[static_cast<std::size_t>(i)] = std::cos(1.7 * i);
    X[static_cast<std::size_t>(n + i)] = std::sin(2.3 * i + 0.4);
    X[static_cast<std::size_t>(2 * n + i)] = std::cos(0.9 * i + 1.3);
  }
  const double W[3] = {1, 1, 1};
  Designs d;
  d.configure(n, 3, X.data(), W, 9999.0);
  const double t[3] = {0.2, -0.1, 0.15}, u[3] = {0.5, -0.7, 0.4};
  std::vector<double> y(n), v(n);
  for (int i = 0; i < n; ++i) {
    double s = 0, lin = 0;
    for (int k = 0; k < 3; ++k) {
      const double x = X[static_cast<std::size_t>(k * n + i)];
      s += (x - t[k]) * (x - t[k]);
      lin += u[k] * x;
    }
    y[static_cast<std::size_t>(i)] = s + 0.02 * std::sin(3.1 * i);
    v[static_cast<std::size_t>(i)] = -lin + 0.02 * std::cos(2.9 * i);
  }
  const Region r = run(d, 3, y, 4, 1, 300);
  ASSERT_TRUE(r.bounded) << r.reason;
  ASSERT_EQ(r.ellipses.size(), 3u);
  const int pairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
  for (int q = 0; q < 3; ++q) {
    const resample::Ellipse& e = r.ellipses[static_cast<std::size_t>(q)];
    EXPECT_EQ(e.d1, pairs[q][0]);
    EXPECT_EQ(e.d2, pairs[q][1]);
    EXPECT_TRUE(test::inside(e, t[e.d1 - 1], t[e.d2 - 1])) << "pair " << q;
  }
  EXPECT_EQ(r.covariance.size(), 9u);
  // The vector of values that fall along u points along u.
  const Region g = run(d, 4, v, 4, 1, 300);
  ASSERT_TRUE(g.bounded) << g.reason;
  ASSERT_EQ(g.angles.size(), 3u);
  for (const auto& a : g.angles) EXPECT_TRUE(test::inside(a, std::atan2(u[a.d2 - 1], u[a.d1 - 1])));
}

}  // namespace
}  // namespace korvand
