// Design matrices and the metric regression of one row.
//
// Design values are checked against columns written out by hand; the regression
// is checked against least squares solved independently in double (modified
// Gram-Schmidt), and on cases whose answer is known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "linalg/linalg.hpp"
#include "support/numeric.hpp"

namespace korvand {
namespace {

struct Grid {
  i32 m = 0, n = 0;
  std::vector<float> a;
  Grid(i32 rows, i32 cols, float fill = 0.0F) : m(rows), n(cols), a(static_cast<size_t>(rows) * cols, fill) {}
  float& operator()(i32 i, i32 j) { return a[static_cast<size_t>(j - 1) * m + (i - 1)]; }
  float operator()(i32 i, i32 j) const { return a[static_cast<size_t>(j - 1) * m + (i - 1)]; }
  Mat<float> view() { return Mat<float>(a.data(), m, m, n); }
  Mat<const float> cview() const { return Mat<const float>(a.data(), m, m, n); }
};

// ---------------------------------------------------------------------------
// Designs.

enum class Model { General, Weighted, Unfolding, Vector };

// Builds the design of a model for configuration X into D and D2, with one
// sentinel word after each matrix to show that nothing beyond NPAR columns is written.
void build(Model model, const Grid& X, const std::vector<float>& wdim, i32 npar, Grid& D, Grid& D2) {
  D = Grid(X.m, npar, -99.0F);
  D2 = Grid(X.m, npar, -77.0F);
  D.a.push_back(12345.0F);
  D2.a.push_back(12345.0F);
  const i32 ncol = X.m, ndim = X.n;
  switch (model) {
    case Model::General: DESGEN(X.cview(), D.view(), D2.view(), ncol, ndim, npar); break;
    case Model::Weighted: DESWUN(X.cview(), D.view(), D2.view(), ncol, ndim, npar); break;
    case Model::Unfolding:
      DESUNF(X.cview(), D.view(), D2.view(), Vec<const float>(wdim.data(), ndim), ncol, ndim, npar);
      break;
    case Model::Vector: DESVEC(X.cview(), D.view(), D2.view(), ncol, ndim, npar); break;
  }
}

TEST(Design, ColumnsOfEveryModel) {
  struct Case {
    const char* name;
    Model model;
    i32 ndim;
    std::vector<float> point;  // one configuration row per case; a second row is its negative scaled by 2
    std::vector<float> wdim;
    std::vector<float> row;  // expected design row for `point`
  };
  const Case cases[] = {
      {"NDIM 1 vector", Model::Vector, 1, {3}, {1}, {1, 3}},
      {"NDIM 1 unfolding, WDIM -1", Model::Unfolding, 1, {3}, {-1}, {1, 3, -9}},
      {"NDIM 1 weighted", Model::Weighted, 1, {3}, {1}, {1, 3, 9}},
      {"NDIM 1 general has no products", Model::General, 1, {3}, {1}, {1, 3, 9}},
      {"NDIM 3 general, products 12 13 23", Model::General, 3, {2, 3, 5}, {1, 1, 1}, {1, 2, 3, 5, 4, 9, 25, 6, 10, 15}},
      {"NDIM 3 weighted", Model::Weighted, 3, {2, 3, 5}, {1, 1, 1}, {1, 2, 3, 5, 4, 9, 25}},
      {"NDIM 3 unfolding, all WDIM 1: squared length", Model::Unfolding, 3, {2, 3, 5}, {1, 1, 1}, {1, 2, 3, 5, 38}},
      {"NDIM 3 unfolding, signed metric", Model::Unfolding, 3, {2, 3, 5}, {1, -1, 1}, {1, 2, 3, 5, 20}},
      {"NDIM 3 vector", Model::Vector, 3, {2, 3, 5}, {1, 1, 1}, {1, 2, 3, 5}},
      {"NDIM 4 general",
       Model::General,
       4,
       {1, 2, 3, 4},
       {1, 1, 1, 1},
       {1, 1, 2, 3, 4, 1, 4, 9, 16, 2, 3, 4, 6, 8, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid X(2, c.ndim);
    for (i32 j = 1; j <= c.ndim; ++j) {
      X(1, j) = c.point[j - 1];
      X(2, j) = -2.0F * c.point[j - 1];
    }
    const i32 npar = static_cast<i32>(c.row.size());
    Grid D(1, 1), D2(1, 1);
    build(c.model, X, c.wdim, npar, D, D2);
    for (i32 j = 1; j <= npar; ++j) {
      EXPECT_EQ(D(1, j), c.row[j - 1]) << "column " << j;
      // Row 2 is -2 times the point: linear columns scale by -2, quadratic ones by 4.
      const bool linear = j >= 2 && j <= c.ndim + 1;
      const float f = j == 1 ? 1.0F : (linear ? -2.0F : 4.0F);
      EXPECT_EQ(D(2, j), (j == 1 ? 1.0F : f * c.row[j - 1])) << "row 2 column " << j;
    }
    EXPECT_EQ(D.a, D2.a) << "D and D2 hold the same values";
    EXPECT_EQ(D.a.back(), 12345.0F);
  }
}

// ---------------------------------------------------------------------------
// Metric regression.

// A model ready for regression: design D and pseudo-inverse matrix G.
struct Fitted {
  Grid D, G;
  Fitted(Model model, const Grid& X, const std::vector<float>& wdim) : D(1, 1), G(1, 1) {
    const i32 d = X.n;
    const i32 npar = model == Model::General     ? 1 + 2 * d + d * (d - 1) / 2
                     : model == Model::Weighted  ? 2 * d + 1
                     : model == Model::Unfolding ? d + 2
                                                 : d + 1;
    build(model, X, wdim, npar, D, G);
    D.a.pop_back();
    G.a.pop_back();
    Grid V(npar, npar);
    std::vector<float> W(npar), E(npar);
    EXPECT_EQ(PSINV(G.view(), V.view(), Vec<float>(W.data(), npar), npar, X.m, Vec<float>(E.data(), npar)).status,
              Convergence::ok);
  }
  i32 npar() const { return D.n; }
};

struct Result {
  std::vector<float> B, YHAT;
  float FIT = -1.0F;
};

Result regress(const Fitted& f, const std::vector<float>& y, i32 imod) {
  Result r;
  const i32 ncol = f.D.m;
  r.B.assign(f.npar(), 0.0F);
  r.YHAT.assign(ncol, 0.0F);
  METREG(Vec<const float>(y.data(), ncol), Vec<float>(r.YHAT.data(), ncol), f.D.cview(), f.G.cview(), ncol, f.npar(),
         Vec<float>(r.B.data(), f.npar()), r.FIT, imod);
  return r;
}

// The least-squares coefficients of y on the columns of D, in double.
std::vector<double> least_squares(const Grid& D, const std::vector<float>& y) {
  testing::Rows X(static_cast<std::size_t>(D.m), std::vector<double>(static_cast<std::size_t>(D.n)));
  for (i32 i = 1; i <= D.m; ++i)
    for (i32 j = 1; j <= D.n; ++j) X[i - 1][j - 1] = D(i, j);
  return testing::least_squares(X, std::vector<double>(y.begin(), y.end())).coef;
}

const char* model_name(Model m) {
  switch (m) {
    case Model::General: return "general";
    case Model::Weighted: return "weighted";
    case Model::Unfolding: return "unfolding";
    case Model::Vector: return "vector";
  }
  return "?";
}

i32 imod_of(Model m) { return static_cast<i32>(m) + 1; }

TEST(Metreg, AgreesWithLeastSquaresInDoubleOnRandomRows) {
  std::mt19937 rng(5150);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Model models[] = {Model::General, Model::Weighted, Model::Unfolding, Model::Vector};
  for (i32 ndim : {1, 2, 4}) {
    for (i32 ncol : {16, 40}) {
      Grid X(ncol, ndim);
      for (float& v : X.a) v = static_cast<float>(u(rng));
      std::vector<float> wdim(ndim, 1.0F);
      if (ndim > 1) wdim[1] = -1.0F;
      for (Model model : models) {
        const Fitted f(model, X, wdim);
        for (int rep = 0; rep < 3; ++rep) {
          std::vector<float> y(ncol);
          for (float& v : y) v = static_cast<float>(2.0 * u(rng));
          SCOPED_TRACE(std::string(model_name(model)) + " ndim " + std::to_string(ndim) + " ncol " +
                       std::to_string(ncol));
          const Result r = regress(f, y, imod_of(model));
          const std::vector<double> b = least_squares(f.D, y);
          const double sign = model == Model::Vector ? -1.0 : 1.0;
          double bmax = 0.0;
          for (double v : b) bmax = std::max(bmax, std::fabs(v));
          for (i32 j = 0; j < f.npar(); ++j) EXPECT_NEAR(r.B[j], sign * b[j], 2.0E-4 * std::max(1.0, bmax));
          // Fitted values and the multiple correlation from the independent solution.
          double my = 0.0, mh = 0.0;
          std::vector<double> h(ncol);
          for (i32 i = 0; i < ncol; ++i) {
            double t = 0.0;
            for (i32 j = 0; j < f.npar(); ++j) t += f.D(i + 1, j + 1) * b[j];
            h[i] = t;
            my += y[i];
            mh += t;
          }
          my /= ncol;
          mh /= ncol;
          double sp = 0.0, sy = 0.0;
          for (i32 i = 0; i < ncol; ++i) {
            EXPECT_NEAR(r.YHAT[i], h[i], 2.0E-5);
            sp += (h[i] - mh) * (h[i] - mh);
            sy += (y[i] - my) * (y[i] - my);
          }
          EXPECT_NEAR(r.FIT, std::sqrt(sp / sy), 2.0E-5);
          EXPECT_GE(r.FIT, 0.0F);
          EXPECT_LE(r.FIT, 1.0F + 1.0E-6F);
        }
      }
    }
  }
}

// Configuration on a line: x = -3, -1, 1, 3 (NDIM 1).
Grid line4() {
  Grid X(4, 1);
  const float xs[] = {-3, -1, 1, 3};
  for (i32 i = 0; i < 4; ++i) X(i + 1, 1) = xs[i];
  return X;
}

TEST(Metreg, ExactFitOrthogonalDataAndTheVectorSign) {
  struct Case {
    const char* name;
    Model model;
    std::vector<float> y;
    std::vector<float> B;     // expected coefficients as returned
    std::vector<float> YHAT;  // expected predictions
    float FIT;
  };
  const Case cases[] = {
      // y = 2 + 0.5 x is in the column space.
      {"exact fit, unfolding",
       Model::Unfolding,
       {0.5F, 1.5F, 2.5F, 3.5F},
       {2, 0.5F, 0},
       {0.5F, 1.5F, 2.5F, 3.5F},
       1.0F},
      {"exact fit, vector: coefficients negated",
       Model::Vector,
       {0.5F, 1.5F, 2.5F, 3.5F},
       {-2, -0.5F},
       {0.5F, 1.5F, 2.5F, 3.5F},
       1.0F},
      // y - mean is orthogonal to x: only the mean is fitted.
      {"orthogonal to x, vector", Model::Vector, {3, 1, 1, 3}, {-2, 0}, {2, 2, 2, 2}, 0.0F},
      // y = x^2 - 5 exactly, so the quadratic models fit it.
      {"exact quadratic, weighted", Model::Weighted, {4, -4, -4, 4}, {-5, 0, 1}, {4, -4, -4, 4}, 1.0F},
      {"exact quadratic, general", Model::General, {4, -4, -4, 4}, {-5, 0, 1}, {4, -4, -4, 4}, 1.0F},
  };
  const Grid X = line4();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fitted f(c.model, X, {1.0F});
    const Result r = regress(f, c.y, imod_of(c.model));
    for (i32 j = 0; j < f.npar(); ++j) EXPECT_NEAR(r.B[j], c.B[j], 1.0E-5) << "B " << j + 1;
    for (i32 i = 0; i < 4; ++i) EXPECT_NEAR(r.YHAT[i], c.YHAT[i], 1.0E-5) << "YHAT " << i + 1;
    EXPECT_NEAR(r.FIT, c.FIT, 1.0E-5);
  }
}

// Two identical coordinates make the vector design [1, x, x] rank deficient; the
// minimum-norm solution of y = 1 + 2x splits the slope evenly: B = (1, 1, 1),
// returned negated. Predictions and fit are those of the full-rank model.
TEST(Metreg, DependentColumnsGiveTheMinimumNormSolution) {
  Grid X(5, 2);
  const float xs[] = {-2, -1, 0, 1, 2};
  std::vector<float> y(5);
  for (i32 i = 0; i < 5; ++i) {
    X(i + 1, 1) = xs[i];
    X(i + 1, 2) = xs[i];
    y[i] = 1.0F + 2.0F * xs[i];
  }
  const Fitted f(Model::Vector, X, {1, 1});
  const Result r = regress(f, y, 4);
  for (float b : r.B) EXPECT_NEAR(b, -1.0F, 1.0E-5);
  for (i32 i = 0; i < 5; ++i) EXPECT_NEAR(r.YHAT[i], y[i], 1.0E-5);
  EXPECT_NEAR(r.FIT, 1.0F, 1.0E-5);
}

// Disparities pooled into one block have no variance: the fit is 0, not 0/0.
TEST(Metreg, ValuesWithoutVarianceGiveFitZero) {
  const Fitted f(Model::Unfolding, line4(), {1.0F});
  const Result r = regress(f, {0.7F, 0.7F, 0.7F, 0.7F}, 3);
  EXPECT_EQ(r.FIT, 0.0F);
  for (float v : r.YHAT) EXPECT_NEAR(v, 0.7F, 1.0E-6);
  for (float b : r.B) EXPECT_TRUE(std::isfinite(b));
}

}  // namespace
}  // namespace korvand
