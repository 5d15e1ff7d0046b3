// Model parameters from fitted coefficients.
//
// Expected values of the case table are worked out by hand from the formulas
// (ideal point y = -Q+ b / 2, intercept = fitted value at the ideal point,
// slope = root mean square of the weights). The round trip checks the
// recovered parameters against the tree's own design, pseudo-inverse and metric
// regression, recomputing the predicted values independently in double.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "fit/fit.hpp"
#include "linalg/linalg.hpp"
#include "support/capture.hpp"
#include "transform/transform.hpp"

namespace korvand {
namespace {

using testing::capture_records;

constexpr float SENTINEL = 77.0f;

// The row result arrays of a job with MAXANA positions, filled with a sentinel so
// that writes outside block J show up, and the work vectors PARREC needs.
struct Row {
  i32 NDIM, MAXANA, NDANA, NPMAX;
  std::vector<float> co, wt, rot, wp, wa, wb, wc, wdim;
  Row(i32 ndim, i32 maxana)
      : NDIM(ndim),
        MAXANA(maxana),
        NDANA(ndim * maxana),
        NPMAX(ndim * (ndim + 3) / 2 + 1),
        co(NDANA, SENTINEL),
        wt(NDANA, SENTINEL),
        rot(NDIM * NDANA, SENTINEL),
        wp(NPMAX),
        wa(NDIM * NDIM),
        wb(NDIM * NDIM),
        wc(NDIM),
        wdim(NDIM, 1.0f) {}
  Vec<float> ROWCO() { return {co.data(), NDANA}; }
  Vec<float> ROWWT() { return {wt.data(), NDANA}; }
  Mat<float> ROWROT() { return {rot.data(), NDIM, NDIM, NDANA}; }
  // The analysis of position J of row 1 whose final fit is FIT; SLOPE and
  // XINTCP keep their values when the code names no analysis.
  AnalysisResult parrec(Io& io, const std::vector<float>& coef, i32 icode, i32 J, float RMAX, float FIT, i32 IPRRES,
                        i32 ITRANS, float& SLOPE, float& XINTCP) {
    std::vector<float> c(coef);
    c.resize(NPMAX, 0.0f);
    AnalysisResult r;
    r.row = 1;
    r.position = J;
    r.code = AnalysisCode::from_number(icode);
    r.metric_fit = FIT;
    r.nonmetric_fit = FIT;
    r.slope = SLOPE;
    r.intercept = XINTCP;
    PARREC(io, Vec<const float>(c.data(), NPMAX), ROWCO(), ROWWT(), ROWROT(), NDIM, Vec<const float>(wdim.data(), NDIM),
           ITRANS, Vec<float>(wp.data(), NPMAX), Vec<float>(wb.data(), NDIM * NDIM), Vec<float>(wa.data(), NDIM * NDIM),
           Vec<float>(wc.data(), NDIM), RMAX, IPRRES, 6, r);
    SLOPE = r.slope;
    XINTCP = r.intercept;
    return r;
  }
};

struct Case {
  const char* what;
  i32 ICODE;  // the model is the last digit
  i32 NDIM;
  i32 J;
  std::vector<float> COEF;
  std::vector<float> WDIM;  // empty: all 1.0
  float RMAX, FIT;
  std::vector<float> co, wt;
  float SLOPE, XINTCP;
  std::vector<float> rot;  // expected rotation block (general model), column-major; empty: not checked
};

const float R14_3 = std::sqrt(14.0f / 3.0f);

const Case CASES[] = {
    // w = (2, 2, 2): y = -b/4, s = -0.25 - 1 - 4.
    {"weighted, equal positive weights",
     2,
     3,
     2,
     {0.5f, 1, -2, 4, 2, 2, 2},
     {},
     0,
     0,
     {-0.25f, 0.5f, -1.0f},
     {1, 1, 1},
     2.0f,
     -2.125f,
     {}},
    // w = (1, -1): a saddle point; s = -2 + 2.
    {"weighted, saddle", 12, 2, 1, {3, 2, 2, 1, -1}, {}, 0, 0, {-1, 1}, {1, -1}, 1.0f, 3.0f, {}},
    // y(1) = -5.0E4 clamps; the sum takes the clamped value: s = -9999 - 2.
    {"weighted, clamp before the sum",
     2,
     2,
     1,
     {1, 1, 2, 1.0E-5f, 1},
     {},
     0,
     0,
     {-9999, -1},
     {1.0E-5f / std::sqrt(0.5f), 1.0f / std::sqrt(0.5f)},
     std::sqrt(0.5f),
     -4999.5f,
     {}},
    // The limit grows with a radius above 100, to 99.99 radii: at radius 1000,
    // y(1) = -5.0E4 stays; s = -5.0E4 - 2.
    {"weighted, radius 1000: no clamp",
     2,
     2,
     1,
     {1, 1, 2, 1.0E-5f, 1},
     {},
     1000,
     0,
     {-5.0E4f, -1},
     {1.0E-5f / std::sqrt(0.5f), 1.0f / std::sqrt(0.5f)},
     std::sqrt(0.5f),
     -25000.0f,
     {}},
    // At radius 1.0E4 the limit is 999900: y(1) = -5.0E8 clamps; s = -999900 - 2.
    {"weighted, radius 1.0E4: clamp at 99.99 radii",
     2,
     2,
     1,
     {1, 1, 2, 1.0E-9f, 1},
     {},
     1.0E4f,
     0,
     {-999900, -1},
     {1.0E-9f / std::sqrt(0.5f), 1.0f / std::sqrt(0.5f)},
     std::sqrt(0.5f),
     -499950.0f,
     {}},
    // A zero squared term has no stationary point: its coordinate is 0.
    {"weighted, one weight zero", 2, 2, 1, {1, 4, 6, 2, 0}, {}, 0, 0, {-1, 0}, {1.4142135f, 0}, 1.4142135f, -1.0f, {}},
    {"weighted, all weights zero", 2, 2, 2, {1.5f, 4, 6, 0, 0}, {}, 0, 0, {0, 0}, {0, 0}, 0.0f, 1.5f, {}},
    // w < 0: y = -(0.5 b)/w = b/4, both weights -1; s = 0.25 + 1.
    {"unfolding, w negative", 3, 2, 1, {1, 1, 2, -2}, {}, 0, 0, {0.25f, 0.5f}, {-1, -1}, 2.0f, 1.625f, {}},
    // y = -5.0E4 clamps, but the sum takes it before the clamp: s = -5.0E4.
    {"unfolding, sum before the clamp", 23, 1, 1, {1, 1, 1.0E-5f}, {}, 0, 0, {-9999}, {1}, 1.0E-5f, -24999.0f, {}},
    // Signs from a transformation: y(2) = -(-1 * (1/1)) = 1, weights follow WDIM.
    {"unfolding, WDIM (1, -1)", 3, 2, 3, {0, 2, 2, 1}, {1, -1}, 0, 0, {-1, 1}, {1, -1}, 1.0f, 0.0f, {}},
    {"unfolding, w zero", 3, 2, 1, {2, 1, 1, 0}, {}, 0, 0, {0, 0}, {0, 0}, 0.0f, 2.0f, {}},
    // len = 5; FIT 1 reaches RMAX = 2.
    {"vector, FIT 1", 4, 2, 1, {0.5f, 3, 4}, {}, 2, 1, {1.2f, 1.6f}, {1, 1}, 2.5f, 0.5f, {}},
    {"vector, FIT 0.5", 24, 2, 2, {-1, 0, -2}, {}, 4, 0.5f, {0, -2}, {1, 1}, 1.0f, -1.0f, {}},
    {"vector, zero length", 4, 2, 1, {0.5f, 0, 0}, {}, 2, 1, {0, 0}, {0, 0}, 0.0f, 0.5f, {}},
    {"vector, FIT 0", 4, 2, 1, {0.5f, 3, 4}, {}, 2, 0, {0, 0}, {0, 0}, 0.0f, 0.5f, {}},
    {"vector, RMAX 0", 4, 2, 1, {0.5f, 3, 4}, {}, 0, 1, {0, 0}, {0, 0}, 0.0f, 0.5f, {}},
    // No cross products, squared terms (1, 3, 2): eigenvalues (3, 2, 1), the
    // rotation picks dimensions 2, 3, 1; y = -b/(2q) = (-1, -1, -1); s = -2 - 6 - 4.
    {"general, no cross products",
     1,
     3,
     2,
     {1, 2, 6, 4, 1, 3, 2, 0, 0, 0},
     {},
     0,
     0,
     {-1, -1, -1},
     {3 / R14_3, 2 / R14_3, 1 / R14_3},
     R14_3,
     -5.0f,
     {0, 1, 0, 0, 0, 1, 1, 0, 0}},
    // A zero squared term: that eigenvalue is 0 and so is the coordinate.
    {"general, zero squared term",
     1,
     2,
     1,
     {1, 4, 3, 2, 0, 0},
     {},
     0,
     0,
     {-1, 0},
     {1.4142135f, 0},
     1.4142135f,
     -1.0f,
     {1, 0, 0, 1}},
    // Eigenvalue 1.0E-5 is kept: y = -0.5 * 1.0E5 clamps, and the sum takes the clamped value.
    {"general, clamp before the sum", 1, 1, 1, {1, 1, 1.0E-5f}, {}, 0, 0, {-9999}, {1}, 1.0E-5f, -4998.5f, {1}},
    // Eigenvalues are negligible beside the largest, not below a fixed size: of
    // (4.0E-8, 1.0E-16) the first is kept, y(1) = -0.5 * 8.0E-8 / 4.0E-8 = -1,
    // the second dropped; s = -8.0E-8, slope 4.0E-8 / sqrt(2).
    {"general, small quadratic form",
     1,
     2,
     1,
     {1, 8.0E-8f, 0, 4.0E-8f, 1.0E-16f, 0},
     {},
     0,
     0,
     {-1, 0},
     {std::sqrt(2.0f), 0},
     4.0E-8f / std::sqrt(2.0f),
     1.0f - 4.0E-8f,
     {1, 0, 0, 1}},
    {"general, no quadratic form", 11, 2, 1, {2.5f, 4, 3, 0, 0, 0}, {}, 0, 0, {0, 0}, {0, 0}, 0.0f, 2.5f, {}},
    // Q = [[2, 1], [1, 2]]: eigenvalues 3 and 1, Q+ b for b = (3, 3) is (1, 1), y = (-0.5, -0.5);
    // s = -3, slope sqrt(5).
    {"general, with a cross product",
     1,
     2,
     1,
     {0, 3, 3, 2, 2, 2},
     {},
     0,
     0,
     {-0.5f, -0.5f},
     {3 / std::sqrt(5.0f), 1 / std::sqrt(5.0f)},
     std::sqrt(5.0f),
     -1.5f,
     {}},
};

TEST(Parrec, CaseTable) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    Row row(c.NDIM, 3);
    if (!c.WDIM.empty()) row.wdim = c.WDIM;
    float SLOPE = -1, XINTCP = -1;
    AnalysisResult r;
    const auto lines = capture_records([&](Io& io) {
      r = row.parrec(io, c.COEF, c.ICODE, c.J, c.RMAX, c.FIT, 0, c.WDIM.empty() ? 0 : 1, SLOPE, XINTCP);
    });
    const i32 o = (c.J - 1) * c.NDIM;
    // The record's views are block J of the row's arrays.
    EXPECT_EQ(r.coordinates.data(), row.co.data() + o);
    EXPECT_EQ(r.coordinates.size(), c.NDIM);
    EXPECT_EQ(r.weights.data(), row.wt.data() + o);
    EXPECT_EQ(r.weights.size(), c.NDIM);
    if (c.ICODE % 10 == 1) {
      EXPECT_EQ(r.rotation.data(), row.rot.data() + o * c.NDIM);
      EXPECT_EQ(r.rotation.rows(), c.NDIM);
      EXPECT_EQ(r.rotation.cols(), c.NDIM);
    } else {
      EXPECT_EQ(r.rotation.cols(), 0);
    }
    EXPECT_EQ(r.decomposition, Convergence::ok);
    const float tol = 2e-6f;
    EXPECT_NEAR(SLOPE, c.SLOPE, tol * (1 + std::fabs(c.SLOPE)));
    EXPECT_NEAR(XINTCP, c.XINTCP, tol * (1 + std::fabs(c.XINTCP)));
    for (i32 p = 1; p <= row.NDANA; ++p) {
      const bool in = p > o && p <= o + c.NDIM;
      if (in) {
        EXPECT_NEAR(row.co[p - 1], c.co[p - o - 1], tol * (1 + std::fabs(c.co[p - o - 1]))) << "coordinate " << p;
        EXPECT_NEAR(row.wt[p - 1], c.wt[p - o - 1], tol) << "weight " << p;
      } else {
        EXPECT_EQ(row.co[p - 1], SENTINEL) << "coordinate outside block J " << p;
        EXPECT_EQ(row.wt[p - 1], SENTINEL) << "weight outside block J " << p;
      }
    }
    // Only the general model writes a rotation, and only block J.
    for (i32 j = 1; j <= row.NDANA; ++j)
      for (i32 i = 1; i <= c.NDIM; ++i) {
        const float v = row.rot[(j - 1) * c.NDIM + (i - 1)];
        const bool in = c.ICODE % 10 == 1 && j > o && j <= o + c.NDIM;
        if (!in) {
          EXPECT_EQ(v, SENTINEL) << "rotation (" << i << ", " << j << ")";
        } else {
          EXPECT_TRUE(std::isfinite(v));
          if (!c.rot.empty()) {
            EXPECT_NEAR(std::fabs(v), c.rot[(j - o - 1) * c.NDIM + (i - 1)], 1e-6f);
          }
        }
      }
    // Nothing is listed without IPRRES 1.
    EXPECT_TRUE(lines.empty());
  }
}

TEST(Parrec, NoAnalysisCodeTouchesNothing) {
  Row row(2, 2);
  float SLOPE = -1, XINTCP = -1;
  const auto lines = capture_records([&](Io& io) {
    for (i32 code : {0, 10, 20}) {
      const AnalysisResult r = row.parrec(io, {1, 2, 3, 4, 5, 6}, code, 1, 1, 1, 1, 0, SLOPE, XINTCP);
      EXPECT_EQ(r.coordinates.size(), 0);
      EXPECT_EQ(SLOPE, -1);
      EXPECT_EQ(XINTCP, -1);
    }
  });
  for (float v : row.co) EXPECT_EQ(v, SENTINEL);
  for (float v : row.wt) EXPECT_EQ(v, SENTINEL);
  EXPECT_TRUE(lines.empty());
}

TEST(Parrec, ListsTheAnalysisWhenAsked) {
  Row row(2, 1);
  float SLOPE, XINTCP;
  const auto lines = capture_records([&](Io& io) { row.parrec(io, {0.5f, 3, 4}, 4, 1, 2, 1, 1, 0, SLOPE, XINTCP); });
  ASSERT_FALSE(lines.empty());
  bool heading = false;
  for (const auto& l : lines) heading = heading || l.find("COORDINATES") != std::string::npos;
  EXPECT_TRUE(heading);
}

// A decomposition that cannot converge (an undefined coefficient keeps the QL
// iteration from ever meeting its test): the values are used as they stand, but
// nothing undefined reaches the results, and the report says what happened.
TEST(Parrec, GeneralWithoutConvergenceStaysFinite) {
  Row row(3, 1);
  float SLOPE, XINTCP;
  AnalysisResult r;
  const auto lines = capture_records([&](Io& io) {
    r = row.parrec(io, {1, 1, 1, 1, 2, std::nanf(""), 1, 0.5f, 0, 0.25f}, 1, 1, 0, 0, 0, 0, SLOPE, XINTCP);
  });
  EXPECT_EQ(r.decomposition, Convergence::no_convergence);
  EXPECT_TRUE(std::isfinite(SLOPE));
  EXPECT_TRUE(std::isfinite(XINTCP));
  for (i32 p = 0; p < 3; ++p) {
    EXPECT_TRUE(std::isfinite(row.co[p]));
    EXPECT_TRUE(std::isfinite(row.wt[p]));
  }
  for (float v : row.rot) EXPECT_TRUE(std::isfinite(v));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(16, ' ') + "WARNING - EIGENVALUES OF THE QUADRATIC FORM DID NOT CONVERGE");
}

// ---- Round trip through the design, the pseudo-inverse and the fit ----

struct Model {
  i32 IMOD, NPAR;
};

// The ideal-point form at point x from the recovered parameters of block J
// (for the vector model the predicted value with reversed sign).
double predicted(i32 IMOD, const Row& row, i32 J, const double* x, float SLOPE, float XINTCP) {
  const i32 d = row.NDIM, o = (J - 1) * d;
  double sum = 0;
  if (IMOD == 4) {
    for (i32 k = 0; k < d; ++k) sum += row.co[o + k] * x[k];
    return XINTCP + SLOPE * sum;
  }
  for (i32 j = 0; j < d; ++j) {
    double dj = 0;
    if (IMOD == 1) {
      for (i32 i = 0; i < d; ++i) dj += row.rot[(o + j) * d + i] * (x[i] - row.co[o + i]);
    } else {
      dj = x[j] - row.co[o + j];
    }
    sum += row.wt[o + j] * dj * dj;
  }
  return XINTCP + SLOPE * sum;
}

TEST(Parrec, RoundTripReproducesTheFit) {
  std::mt19937 gen(20261231);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  for (i32 NDIM : {1, 2, 3}) {
    for (i32 trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE("NDIM " + std::to_string(NDIM) + " trial " + std::to_string(trial));
      const i32 NCOL = 14;
      const Model models[] = {{1, NDIM * (NDIM + 3) / 2 + 1}, {2, 2 * NDIM + 1}, {3, NDIM + 2}, {4, NDIM + 1}};
      std::vector<float> X(NCOL * NDIM);
      for (float& v : X) v = 2.0f * U(gen);
      // Data from a quadratic around a point inside the configuration, plus noise.
      std::vector<float> Y(NCOL);
      std::vector<float> p(NDIM), q(NDIM * NDIM);
      for (float& v : p) v = 0.5f * U(gen);
      for (i32 i = 0; i < NDIM; ++i)
        for (i32 k = 0; k <= i; ++k) q[i * NDIM + k] = q[k * NDIM + i] = (i == k ? 1.5f : 0.0f) + 0.4f * U(gen);
      for (i32 t = 0; t < NCOL; ++t) {
        double f = 3.0;
        for (i32 i = 0; i < NDIM; ++i)
          for (i32 k = 0; k < NDIM; ++k) f += (X[i * NCOL + t] - p[i]) * q[i * NDIM + k] * (X[k * NCOL + t] - p[k]);
        Y[t] = static_cast<float>(f) + 0.3f * U(gen);
      }
      Row row(NDIM, 4);
      Mat<const float> XC(X.data(), NCOL, NCOL, NDIM);
      testing::ScriptedConsole console;
      Io io(console, {});
      for (const Model& m : models) {
        SCOPED_TRACE("model " + std::to_string(m.IMOD));
        std::vector<float> D(NCOL * m.NPAR), G(NCOL * m.NPAR), V(m.NPAR * m.NPAR), W(m.NPAR), E(m.NPAR);
        Mat<float> DM(D.data(), NCOL, NCOL, m.NPAR), GM(G.data(), NCOL, NCOL, m.NPAR);
        switch (m.IMOD) {
          case 1: DESGEN(XC, DM, GM, NCOL, NDIM, m.NPAR); break;
          case 2: DESWUN(XC, DM, GM, NCOL, NDIM, m.NPAR); break;
          case 3: DESUNF(XC, DM, GM, Vec<const float>(row.wdim.data(), NDIM), NCOL, NDIM, m.NPAR); break;
          default: DESVEC(XC, DM, GM, NCOL, NDIM, m.NPAR); break;
        }
        ASSERT_EQ(PSINV(GM, Mat<float>(V.data(), m.NPAR, m.NPAR, m.NPAR), Vec<float>(W.data(), m.NPAR), m.NPAR, NCOL,
                        Vec<float>(E.data(), m.NPAR))
                      .status,
                  Convergence::ok);
        std::vector<float> YHAT(NCOL), B(row.NPMAX);
        float FIT = 0;
        METREG(Vec<const float>(Y.data(), NCOL), Vec<float>(YHAT.data(), NCOL), DM, GM, NCOL, m.NPAR,
               Vec<float>(B.data(), row.NPMAX), FIT, m.IMOD);
        float SLOPE, XINTCP;
        // RMAX from the configuration, as the driver does.
        float rmax = 0;
        for (i32 t = 0; t < NCOL; ++t) {
          float s = 0;
          for (i32 k = 0; k < NDIM; ++k) s += X[k * NCOL + t] * X[k * NCOL + t];
          rmax = std::max(rmax, s);
        }
        row.parrec(io, B, m.IMOD, m.IMOD, std::sqrt(rmax), FIT, 0, 0, SLOPE, XINTCP);
        const i32 o = (m.IMOD - 1) * NDIM;
        for (i32 k = 0; k < NDIM; ++k) ASSERT_LT(std::fabs(row.co[o + k]), 9999.0f) << "a clamp spoils the check";
        double scale = 1;
        for (float v : YHAT) scale = std::max(scale, std::fabs(static_cast<double>(v)));
        for (i32 t = 0; t < NCOL; ++t) {
          double x[3];
          for (i32 k = 0; k < NDIM; ++k) x[k] = X[k * NCOL + t];
          const double want = m.IMOD == 4 ? -YHAT[t] : YHAT[t];
          EXPECT_NEAR(predicted(m.IMOD, row, m.IMOD, x, SLOPE, XINTCP), want, 2e-5 * scale) << "point " << t + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvand
