// Fits in any unit of the configuration.
//
// Multiplying every coordinate by one factor leaves the column space of every
// design unchanged, so the fits and predicted values must not change, and the
// recovered parameters must change only by the factor (ideal points and vectors
// with it, slopes with its inverse square). Each configuration of the table is
// analysed at scales 1e-6 to 1e6 the way the driver analyses a row: design,
// pseudo-inverse, metric regression, the non-metric iteration with the primary
// and the secondary approach to ties and its closing metric regression, and
// the parameter recovery. Every fit is compared with the fit at scale 1 and,
// for the metric ones, with least squares in double precision (modified
// Gram-Schmidt on the design built from the same single-precision
// coordinates); none may exceed 1.
//
// The table holds irregular configurations in two and three dimensions, points
// on a line (every design is rank-deficient: its coefficients must be the
// minimum-norm ones, orthogonal to the dependences that the line defines), and
// repeated points (fewer distinct points than the general design has columns).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "linalg/linalg.hpp"
#include "support/numeric.hpp"
#include "transform/transform.hpp"

namespace korvand {
namespace {

using Points = std::vector<std::vector<double>>;

// Point i of a configuration, centred on the origin.
Points centred(Points p) {
  const std::size_t d = p[0].size();
  for (std::size_t k = 0; k < d; ++k) {
    double m = 0.0;
    for (const auto& x : p) m += x[k];
    m /= static_cast<double>(p.size());
    for (auto& x : p) x[k] -= m;
  }
  return p;
}

Points irregular(int n, int d) {
  Points p;
  for (int i = 0; i < n; ++i) {
    std::vector<double> x;
    for (int k = 0; k < d; ++k) x.push_back(1.6 * std::sin(1.3 * i + 2.1 * k + 0.4 * i * k) + 0.3 * std::cos(5.0 * i));
    p.push_back(x);
  }
  return centred(p);
}

// Points on the line through the origin in direction (cos 0.4, sin 0.4).
constexpr double LINE = 0.4;
Points on_a_line() {
  Points p;
  const double t[] = {-2.3, -1.7, -1.1, -0.8, -0.2, 0.1, 0.5, 0.9, 1.2, 1.6, 2.4, -0.6};
  for (double v : t) p.push_back({v * std::cos(LINE), v * std::sin(LINE)});
  return centred(p);
}

// Nine points with only five distinct ones.
Points repeated() {
  const Points five = irregular(5, 2);
  return {five[0], five[1], five[2], five[3], five[4], five[0], five[2], five[2], five[4]};
}

// Rows of data from the configuration at scale 1: squared weighted distances
// from a point that moves with the row (a negative weight in row 3), a linear
// trend, and a deterministic disturbance. Rows 5 and 6 are rounded to whole
// numbers, so that they have ties.
std::vector<std::vector<double>> rows_for(const Points& p) {
  std::vector<std::vector<double>> rows;
  for (int L = 1; L <= 6; ++L) {
    std::vector<double> r;
    for (std::size_t i = 0; i < p.size(); ++i) {
      double v = 0.4 * L * p[i][0];
      for (std::size_t k = 0; k < p[i].size(); ++k) {
        const double w = (L == 3 && k == 1) ? -0.6 : 1.0 + 0.3 * k;
        const double c = p[i][k] - 0.5 * std::cos(L + 1.9 * k);
        v += w * c * c;
      }
      v += 0.25 * std::sin(7.0 * i + 3.0 * L);
      r.push_back(L >= 5 ? std::round(2.0 * v) : v);
    }
    rows.push_back(r);
  }
  return rows;
}

// Columns of a model's design at point x, in the order of the design routines.
std::vector<double> design_row(i32 IMOD, const std::vector<double>& x) {
  const std::size_t d = x.size();
  std::vector<double> r{1.0};
  for (double v : x) r.push_back(v);
  if (IMOD == 1 || IMOD == 2)
    for (double v : x) r.push_back(v * v);
  if (IMOD == 1)
    for (std::size_t j = 0; j + 1 < d; ++j)
      for (std::size_t l = j + 1; l < d; ++l) r.push_back(x[l] * x[j]);
  if (IMOD == 3) {
    double s = 0.0;
    for (double v : x) s += v * v;
    r.push_back(s);
  }
  return r;
}

// What one analysis yields.
struct Analysis {
  float FIT = -1.0F;
  std::vector<float> COEF, YHAT, ROWCO, ROWWT, ROWROT;
  float SLOPE = 0.0F, XINTCP = 0.0F;
};

// The analyses of one configuration at one scale, for every model, row and
// kind of regression (0 metric, 1 primary, 2 secondary), as the driver makes them.
struct ScaledRun {
  Points X;  // the coordinates as stored, in double
  float RMAX = 0.0F;
  std::map<std::tuple<int, int, int>, Analysis> at;  // (IMOD, row, regression)
};

ScaledRun analyse(const Points& config, double scale, const std::vector<std::vector<double>>& rows) {
  const i32 NCOL = static_cast<i32>(config.size());
  const i32 NDIM = static_cast<i32>(config[0].size());
  const i32 NPMAX = 1 + 2 * NDIM + NDIM * (NDIM - 1) / 2;
  ScaledRun run;
  std::vector<float> X(static_cast<std::size_t>(NCOL) * NDIM);
  for (i32 i = 0; i < NCOL; ++i) {
    std::vector<double> x;
    for (i32 k = 0; k < NDIM; ++k) {
      X[static_cast<std::size_t>(k) * NCOL + i] = static_cast<float>(scale * config[i][k]);
      x.push_back(X[static_cast<std::size_t>(k) * NCOL + i]);
    }
    run.X.push_back(x);
  }
  float largest = 0.0F;
  for (i32 i = 0; i < NCOL; ++i) {
    float sq = 0.0F;
    for (i32 k = 0; k < NDIM; ++k)
      sq += X[static_cast<std::size_t>(k) * NCOL + i] * X[static_cast<std::size_t>(k) * NCOL + i];
    largest = std::max(largest, sq);
  }
  run.RMAX = std::sqrt(largest);
  const Mat<const float> XC(X.data(), NCOL, NCOL, NDIM);
  std::vector<float> WDIM(NDIM, 1.0F);

  for (i32 IMOD = 1; IMOD <= 4; ++IMOD) {
    const i32 NPAR = IMOD == 1 ? NPMAX : IMOD == 2 ? 2 * NDIM + 1 : IMOD == 3 ? NDIM + 2 : NDIM + 1;
    std::vector<float> D(static_cast<std::size_t>(NCOL) * NPAR), G(D.size()), V(NPAR * NPAR), W(NPAR), E(NPAR);
    const Mat<float> DM(D.data(), NCOL, NCOL, NPAR), GM(G.data(), NCOL, NCOL, NPAR);
    switch (IMOD) {
      case 1: DESGEN(XC, DM, GM, NCOL, NDIM, NPAR); break;
      case 2: DESWUN(XC, DM, GM, NCOL, NDIM, NPAR); break;
      case 3: DESUNF(XC, DM, GM, Vec<const float>(WDIM.data(), NDIM), NCOL, NDIM, NPAR); break;
      default: DESVEC(XC, DM, GM, NCOL, NDIM, NPAR); break;
    }
    EXPECT_EQ(PSINV(GM, Mat<float>(V.data(), NPAR, NPAR, NPAR), Vec<float>(W.data(), NPAR), NPAR, NCOL,
                    Vec<float>(E.data(), NPAR))
                  .status,
              Convergence::ok)
        << "model " << IMOD;

    for (std::size_t L = 0; L < rows.size(); ++L) {
      // The row centred and normalized to a sum of squares of NCOL.
      std::vector<float> Y(NCOL), YCRIT(NCOL), YHAT(NCOL), COEF(NPMAX), Z(2 * NCOL);
      std::vector<i32> IPERM(NCOL), IBLK(NCOL);
      double m = 0.0, ss = 0.0;
      for (double v : rows[L]) m += v;
      m /= NCOL;
      for (double v : rows[L]) ss += (v - m) * (v - m);
      for (i32 i = 0; i < NCOL; ++i) Y[i] = static_cast<float>((rows[L][i] - m) / std::sqrt(ss / NCOL));

      for (int reg = 0; reg <= 2; ++reg) {
        Analysis a;
        float FIT = 0.0F;
        METREG(Vec<const float>(Y.data(), NCOL), Vec<float>(YHAT.data(), NCOL), DM, GM, NCOL, NPAR,
               Vec<float>(COEF.data(), NPMAX), FIT, IMOD);
        if (reg > 0) {
          YCRIT = Y;
          i32 ITIE = reg;
          NMREG(Vec<const float>(Y.data(), NCOL), Vec<float>(YCRIT.data(), NCOL), DM, GM, Vec<i32>(IPERM.data(), NCOL),
                Vec<i32>(IBLK.data(), NCOL), NCOL, NPAR, 50, 1.0E-5F, ITIE, Vec<float>(Z.data(), 2 * NCOL), FIT,
                static_cast<float>(NCOL));
          METREG(Vec<const float>(YCRIT.data(), NCOL), Vec<float>(YHAT.data(), NCOL), DM, GM, NCOL, NPAR,
                 Vec<float>(COEF.data(), NPMAX), FIT, IMOD);
        }
        a.FIT = FIT;
        a.COEF.assign(COEF.begin(), COEF.begin() + NPAR);
        a.YHAT = YHAT;
        a.ROWCO.assign(NDIM, 0.0F);
        a.ROWWT.assign(NDIM, 0.0F);
        a.ROWROT.assign(static_cast<std::size_t>(NDIM) * NDIM, 0.0F);
        std::vector<float> WP(NPMAX), WB(NDIM * NDIM), WA(NDIM * NDIM), WC(NDIM);
        // The recovery routine of the model, with the coordinate limit of the
        // configuration, as the analysis stage calls it.
        const Vec<const float> B(COEF.data(), NPMAX);
        const Vec<float> CO(a.ROWCO.data(), NDIM), WT(a.ROWWT.data(), NDIM);
        const float limit = coordinate_limit(run.RMAX);
        Convergence eigen = Convergence::ok;
        switch (IMOD) {
          case 1:
            eigen = PARGEN(B, CO, WT, Mat<float>(a.ROWROT.data(), NDIM, NDIM, NDIM), NDIM, 1,
                           Vec<float>(WP.data(), NPMAX), Vec<float>(WB.data(), NDIM * NDIM),
                           Vec<float>(WA.data(), NDIM * NDIM), Vec<float>(WC.data(), NDIM), a.SLOPE, a.XINTCP, limit)
                        .status;
            break;
          case 2: PARWUN(B, CO, WT, NDIM, 1, a.SLOPE, a.XINTCP, limit); break;
          case 3: PARUNF(B, CO, WT, Vec<const float>(WDIM.data(), NDIM), NDIM, 1, a.SLOPE, a.XINTCP, limit); break;
          default: PARVEC(B, CO, WT, NDIM, 1, run.RMAX, a.SLOPE, a.XINTCP, FIT); break;
        }
        EXPECT_EQ(eigen, Convergence::ok);
        run.at[{IMOD, static_cast<int>(L), reg}] = a;
      }
    }
  }
  return run;
}

struct Case {
  const char* name;
  Points config;
  bool full_rank;  // parameters are compared across scales only then
};

const char* const REGRESSION[] = {"metric", "primary", "secondary"};
const char* const MODEL[] = {"", "general", "weighted", "unfolding", "vector"};
const double SCALES[] = {1.0E-6, 1.0E-3, 1.0, 1.0E2, 1.0E3, 1.0E6};

TEST(Scale, FitsAndParametersDoNotDependOnTheUnitOfTheConfiguration) {
  const Case cases[] = {
      {"irregular, 2 dimensions", irregular(12, 2), true},
      {"irregular, 3 dimensions", irregular(15, 3), true},
      {"points on a line", on_a_line(), false},
      {"repeated points", repeated(), false},
  };
  for (const Case& c : cases) {
    const auto rows = rows_for(c.config);
    const ScaledRun base = analyse(c.config, 1.0, rows);
    for (double scale : SCALES) {
      const ScaledRun run = analyse(c.config, scale, rows);
      for (const auto& [key, a] : run.at) {
        const auto [IMOD, L, reg] = key;
        SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale) + ", " + MODEL[IMOD] + " model, row " +
                     std::to_string(L + 1) + ", " + REGRESSION[reg]);
        const Analysis& b = base.at.at(key);
        EXPECT_LE(a.FIT, 1.0F);
        EXPECT_NEAR(a.FIT, b.FIT, 1.0E-4);
        if (reg == 0) {
          std::vector<std::vector<double>> X;
          for (const auto& x : run.X) X.push_back(design_row(IMOD, x));
          std::vector<double> y(rows[L].begin(), rows[L].end());
          EXPECT_NEAR(a.FIT, testing::multiple_r(X, y), 1.0E-4);
        }
        // The non-metric iteration stops once its fit changes by less than its
        // criterion; the disparities it stops at may differ a little more than
        // the fit with the rounding, so the rest is compared for metric analyses.
        if (reg != 0) continue;
        // Predicted values are those of the standardized row: no unit at all.
        for (std::size_t i = 0; i < a.YHAT.size(); ++i) EXPECT_NEAR(a.YHAT[i], b.YHAT[i], 1.0E-4) << "point " << i + 1;

        if (!c.full_rank) continue;
        // Ideal points and vectors go with the scale, weights and rotations do
        // not, the slope goes with its inverse square, the intercept (a fitted
        // value) stays. A point farther than 50 radii is a far point, held at
        // a limit: it is compared only when near.
        const double R1 = base.RMAX;
        for (std::size_t k = 0; k < a.ROWCO.size(); ++k) {
          if (std::fabs(b.ROWCO[k]) > 50.0 * R1) continue;
          EXPECT_NEAR(a.ROWCO[k] / scale, b.ROWCO[k], 1.0E-4 * (R1 + std::fabs(b.ROWCO[k]))) << "coordinate " << k + 1;
          EXPECT_NEAR(a.ROWWT[k], b.ROWWT[k], 1.0E-4) << "weight " << k + 1;
        }
        const std::size_t d = a.ROWCO.size();
        for (std::size_t j = 0; j < d; ++j) {
          // An eigenvector's sign is arbitrary: compare the axis.
          double same = 0.0, flipped = 0.0;
          for (std::size_t i = 0; i < d; ++i) {
            same = std::max(same, std::fabs(static_cast<double>(a.ROWROT[j * d + i]) - b.ROWROT[j * d + i]));
            flipped = std::max(flipped, std::fabs(static_cast<double>(a.ROWROT[j * d + i]) + b.ROWROT[j * d + i]));
          }
          EXPECT_LT(std::min(same, flipped), 1.0E-4) << "axis " << j + 1;
        }
        EXPECT_NEAR(a.SLOPE * scale * scale, b.SLOPE, 1.0E-4 * std::fabs(b.SLOPE));
        EXPECT_NEAR(a.XINTCP, b.XINTCP, 1.0E-4 * (1.0 + std::fabs(b.XINTCP)));
      }
    }
  }
}

// The determinant of an n x n matrix (rows of a vector), by elimination with
// partial pivoting; the choice of pivots does not depend on the scale of a
// column, so columns of very different sizes keep their digits.
double determinant(std::vector<std::vector<double>> a) {
  const std::size_t n = a.size();
  double det = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (a[p][c] == 0.0) return 0.0;
    if (p != c) std::swap(a[p], a[c]), det = -det;
    det *= a[c][c];
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  return det;
}

// The vector orthogonal to the n - 1 rows of an (n - 1) x n matrix: component
// j is (-1)^j times the determinant without column j.
std::vector<double> orthogonal_to(const std::vector<std::vector<double>>& rows) {
  const std::size_t n = rows[0].size();
  std::vector<double> v(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<std::vector<double>> minor;
    for (const auto& r : rows) {
      std::vector<double> m;
      for (std::size_t k = 0; k < n; ++k)
        if (k != j) m.push_back(r[k]);
      minor.push_back(m);
    }
    v[j] = (j % 2 ? -1.0 : 1.0) * determinant(minor);
  }
  return v;
}

// Rank-deficient designs: the coefficients are the minimum-norm least-squares
// solution, orthogonal to every dependence among the design's columns, at any
// scale. Points on a line make x2 = t x1, and with it x2^2 = t^2 x1^2 and
// x1 x2 = t x1^2: each dependence ties columns of one degree. Five distinct
// points lie on one conic, whose coefficients tie the constant, linear and
// quadratic columns of the general design: a dependence across sizes that
// differ by the square of the scale, found here from the distinct points'
// design rows as stored.
TEST(Scale, RankDeficientDesignsGiveMinimumNormCoefficients) {
  using Nulls = std::vector<std::vector<double>>;
  const double t = std::tan(LINE);
  const Nulls on_line[] = {
      {},
      {{0, t, -1, 0, 0, 0}, {0, 0, 0, t * t, -1, 0}, {0, 0, 0, t, 0, -1}},
      {{0, t, -1, 0, 0}, {0, 0, 0, t * t, -1}},
      {{0, t, -1, 0}},
      {{0, t, -1}},
  };
  struct Case {
    const char* name;
    Points config;
    std::function<Nulls(i32 IMOD, const Points& X)> nulls;
  };
  const Case cases[] = {
      {"points on a line", on_a_line(), [&](i32 IMOD, const Points&) { return on_line[IMOD]; }},
      {"repeated points", repeated(),
       [](i32 IMOD, const Points& X) {
         if (IMOD != 1) return Nulls{};
         std::vector<std::vector<double>> rows;
         for (int i = 0; i < 5; ++i) rows.push_back(design_row(1, X[i]));
         return Nulls{orthogonal_to(rows)};
       }},
  };
  for (const Case& c : cases) {
    const auto rows = rows_for(c.config);
    for (double scale : SCALES) {
      const ScaledRun run = analyse(c.config, scale, rows);
      for (const auto& [key, a] : run.at) {
        const auto [IMOD, L, reg] = key;
        SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale) + ", " + MODEL[IMOD] + " model, row " +
                     std::to_string(L + 1) + ", " + REGRESSION[reg]);
        // The component of the coefficients along a dependence n, against the
        // length of n and of the coefficients of the columns that n ties.
        for (const auto& n : c.nulls(IMOD, run.X)) {
          double dot = 0.0, nn = 0.0, bb = 0.0;
          for (std::size_t j = 0; j < n.size(); ++j) {
            dot += n[j] * a.COEF[j];
            nn += n[j] * n[j];
            if (n[j] != 0.0) bb += static_cast<double>(a.COEF[j]) * a.COEF[j];
          }
          EXPECT_LE(std::fabs(dot), 1.0E-4 * std::sqrt(nn * bb));
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvand
