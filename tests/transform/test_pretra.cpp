// The preliminary transformation of the configuration.
//
// The rows of data are generated from a common quadratic function that the test
// builds from chosen eigenvalues and eigenvectors, so the expected weights,
// signs, rotation and stretch factors follow by hand from those choices (factor
// j = sqrt(|e(j)|·NDIM / Σ|e|)); the transformed configuration is then checked
// by an independent least-squares fit of the unfolding design in double.
// Expected records come from the layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "support/capture.hpp"
#include "support/numeric.hpp"
#include "transform/transform.hpp"

namespace korvand {
namespace {

using testing::capture_records;

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// A positive value below 1000 in F9.3: no digit before the point when the
// integer part is zero.
std::string f93(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%9.3f", v);
  std::string s(buf);
  const auto p = s.find("0.");
  if (v < 1.0 && p != std::string::npos && (p == 0 || s[p - 1] == ' ')) s[p] = ' ';
  return s;
}

// The slices PRETRA works in, sized as the storage plan sizes them, each in its
// own allocation so that a write outside a slice is caught.
struct Slices {
  i32 NCOL, NDIM, NPARG, NPARV, NPMAX;
  std::vector<float> xconf, cprod, desg, ginvg, desv, ginvv, svecg, svecv, workp, wdim;
  Slices(i32 ncol, i32 ndim)
      : NCOL(ncol),
        NDIM(ndim),
        NPARG(ndim * (ndim + 3) / 2 + 1),
        NPARV(ndim + 1),
        NPMAX(NPARG),
        xconf(ncol * ndim),
        cprod(ncol * ncol),
        desg(ncol * NPARG),
        ginvg(ncol * NPARG),
        desv(ncol * NPARV),
        ginvv(ncol * NPARV),
        svecg(NPARG * NPARG),
        svecv(NPARV * NPARV),
        workp(NPMAX),
        wdim(ndim, 1.0f) {}
  float& x(i32 t, i32 k) { return xconf[(k - 1) * NCOL + (t - 1)]; }
  // A standardized row added to the cross products, as the data pass does.
  void add_row(std::vector<double> y) {
    double m = 0, ss = 0;
    for (double v : y) m += v;
    m /= NCOL;
    for (double v : y) ss += (v - m) * (v - m);
    const double sd = std::sqrt(ss / NCOL);
    for (double& v : y) v = (v - m) / sd;
    for (i32 i = 0; i < NCOL; ++i)
      for (i32 t = 0; t < NCOL; ++t) cprod[i * NCOL + t] += static_cast<float>(y[t] * y[i]);
  }
  // The transformation, and its listing as the driver makes it.
  Transformation run(Io& io, i32 ITRANS) {
    const Transformation t =
        PRETRA(Mat<float>(xconf.data(), NCOL, NCOL, NDIM), Mat<const float>(cprod.data(), NCOL, NCOL, NCOL),
               Mat<float>(desg.data(), NCOL, NCOL, NPARG), Mat<float>(ginvg.data(), NCOL, NCOL, NPARG),
               Mat<float>(desv.data(), NCOL, NCOL, NPARV), Mat<float>(ginvv.data(), NCOL, NCOL, NPARV),
               Mat<float>(svecg.data(), NPARG, NPARG, NPARG), Mat<float>(svecv.data(), NPARV, NPARV, NPARV),
               Vec<float>(workp.data(), NPMAX), Vec<float>(wdim.data(), NDIM), ITRANS, NCOL, NDIM, NPARG, NPARV);
    write_transformation(io, 6, t);
    return t;
  }
};

// A centred configuration of NCOL points in general position.
void fill_config(Slices& s, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> U(-2.0f, 2.0f);
  for (float& v : s.xconf) v = U(gen);
  for (i32 k = 1; k <= s.NDIM; ++k) {
    double m = 0;
    for (i32 t = 1; t <= s.NCOL; ++t) m += s.x(t, k);
    for (i32 t = 1; t <= s.NCOL; ++t) s.x(t, k) = static_cast<float>(s.x(t, k) - m / s.NCOL);
  }
}

// The residual sum of squares of the least-squares fit of y on the columns of
// X (rows are points).
double residual_ss(const testing::Rows& X, const std::vector<double>& y) {
  const std::vector<double> fit = testing::least_squares(X, y).fitted;
  double rss = 0;
  for (std::size_t i = 0; i < y.size(); ++i) rss += (y[i] - fit[i]) * (y[i] - fit[i]);
  return rss;
}

std::vector<std::string> weight_records(const std::vector<double>& f) {
  std::string line = " " + sp(12);
  for (double v : f) line += f93(v);
  return {"0", "", sp(5) + "NORMALIZED WEIGHTS PER DIMENSION", sp(5) + std::string(32, '-'), line};
}

// ---- The common quadratic function is found and made a signed sum of squares ----

struct Common {
  const char* what;
  i32 ITRANS, NDIM, NCOL;
  std::vector<double> e;  // eigenvalues of the common form, descending for ITRANS 2
  double angle;           // NDIM 2: eigenvectors (cos, sin) and (-sin, cos); NDIM 3: a reflection
  bool rotate_config;     // turn the configuration by `angle` and the form with it
  std::vector<float> wdim;
  std::vector<i32> order;  // new dimension j comes from eigenvector order[j]
};

const Common COMMON[] = {
    // x1² + 4 x2²: a ∝ (1, 4), factors √0.4 and √1.6.
    {"weighted, the worked example", 1, 2, 7, {1, 4}, 0, false, {1, 1}, {0, 1}},
    // x1² - 2 x2²: the sum of the squared terms is negative, so a is turned
    // over: weights (-1, 2), signs (-1, +1), factors √(2/3) and √(4/3).
    {"weighted, mixed signs", 1, 2, 9, {1, -2}, 0, false, {-1, 1}, {0, 1}},
    {"weighted, three dimensions", 1, 3, 10, {0.5, 2, 1}, 0, false, {1, 1, 1}, {0, 1, 2}},
    // B diagonal: the rotation only reorders the dimensions by descending weight.
    {"rotated, diagonal form", 2, 2, 8, {1, 4}, 0, false, {1, 1}, {1, 0}},
    {"rotated, turned form", 2, 2, 9, {3, -1}, 0.6, false, {1, -1}, {0, 1}},
    // The configuration turned by the same angle: the same points in other axes.
    {"rotated, turned configuration", 2, 2, 9, {3, -1}, 0.6, true, {1, -1}, {0, 1}},
    {"rotated, three dimensions", 2, 3, 12, {2.5, 1, -0.5}, 1.0, false, {1, 1, -1}, {0, 1, 2}},
};

// Column j of the orthogonal matrix of the test's common form.
std::vector<double> eigvec(const Common& c, i32 j) {
  if (c.NDIM == 2) {
    const double co = std::cos(c.angle), si = std::sin(c.angle);
    return j == 0 ? std::vector<double>{co, si} : std::vector<double>{-si, co};
  }
  std::vector<double> v(static_cast<std::size_t>(c.NDIM), 0.0);
  if (c.angle == 0) {
    v[static_cast<std::size_t>(j)] = 1;
    return v;
  }
  // Householder reflection I - 2 h h^T / h^T h with h = (1, angle, -1).
  const double h[3] = {1, c.angle, -1};
  const double hh = 2 + c.angle * c.angle;
  for (i32 i = 0; i < 3; ++i) v[static_cast<std::size_t>(i)] = (i == j ? 1.0 : 0.0) - 2 * h[i] * h[j] / hh;
  return v;
}

TEST(Pretra, CommonQuadraticFunction) {
  for (const Common& c : COMMON) {
    SCOPED_TRACE(c.what);
    Slices s(c.NCOL, c.NDIM);
    fill_config(s, 7u + static_cast<unsigned>(c.NCOL));
    const i32 d = c.NDIM;
    if (c.rotate_config) {
      // Point coordinates in the eigenvector axes: the form becomes diagonal.
      for (i32 t = 1; t <= c.NCOL; ++t) {
        const double x1 = s.x(t, 1), x2 = s.x(t, 2);
        const auto v1 = eigvec(c, 0), v2 = eigvec(c, 1);
        s.x(t, 1) = static_cast<float>(x1 * v1[0] + x2 * v1[1]);
        s.x(t, 2) = static_cast<float>(x1 * v2[0] + x2 * v2[1]);
      }
    }
    const std::vector<float> before = s.xconf;
    // The form's value at point t, and its coordinate along eigenvector j.
    auto along = [&](i32 t, i32 j) {
      if (c.rotate_config) return static_cast<double>(before[j * c.NCOL + (t - 1)]);
      const auto v = eigvec(c, j);
      double z = 0;
      for (i32 k = 0; k < d; ++k) z += v[static_cast<std::size_t>(k)] * before[k * c.NCOL + (t - 1)];
      return z;
    };
    auto form = [&](i32 t) {
      double q = 0;
      for (i32 j = 0; j < d; ++j) q += c.e[static_cast<std::size_t>(j)] * along(t, j) * along(t, j);
      return q;
    };
    // Rows: the common form with its own scale and sign, its own linear part and constant.
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    const double scales[] = {1.0, 2.5, -0.7, 0.4};
    std::vector<std::vector<double>> rows;
    for (double sc : scales) {
      std::vector<double> lin(static_cast<std::size_t>(d));
      for (double& v : lin) v = U(gen);
      const double c0 = 5 * U(gen);
      std::vector<double> y(static_cast<std::size_t>(c.NCOL));
      for (i32 t = 1; t <= c.NCOL; ++t) {
        double f = c0 + sc * form(t);
        for (i32 k = 0; k < d; ++k) f += lin[static_cast<std::size_t>(k)] * s.x(t, k + 1);
        y[static_cast<std::size_t>(t - 1)] = f;
      }
      s.add_row(y);
      rows.push_back(y);
    }

    Transformation t;
    const auto lines = capture_records([&](Io& io) { t = s.run(io, c.ITRANS); });
    // The result names the factors and, with a rotation, the rotation itself.
    ASSERT_EQ(t.status, TransformStatus::applied);
    ASSERT_EQ(t.weights.size(), c.NDIM);
    EXPECT_EQ(t.weights.data(), s.workp.data());
    if (c.ITRANS == 2) {
      ASSERT_EQ(t.rotation.rows(), c.NDIM);
      ASSERT_EQ(t.rotation.cols(), c.NDIM);
      EXPECT_EQ(t.rotation.data(), s.svecv.data());
    } else {
      EXPECT_EQ(t.rotation.cols(), 0);
    }

    // Signs and factors from the chosen eigenvalues.
    double sum_abs = 0;
    for (double v : c.e) sum_abs += std::fabs(v);
    std::vector<double> f;
    for (i32 j = 0; j < d; ++j) {
      const double e = c.e[static_cast<std::size_t>(c.order[static_cast<std::size_t>(j)])];
      f.push_back(std::sqrt(std::fabs(e) * d / sum_abs));
      EXPECT_EQ(s.wdim[static_cast<std::size_t>(j)], c.wdim[static_cast<std::size_t>(j)]) << "WDIM " << j + 1;
      EXPECT_NEAR(s.workp[static_cast<std::size_t>(j)], f.back(), 2e-4) << "factor " << j + 1;
    }
    // The factors have a mean square of 1.
    double msq = 0;
    for (i32 j = 0; j < d; ++j)
      msq += double(s.workp[static_cast<std::size_t>(j)]) * s.workp[static_cast<std::size_t>(j)];
    EXPECT_NEAR(msq / d, 1.0, 1e-5);

    // New dimension j: the coordinate along its eigenvector times its factor,
    // up to one sign for the whole column.
    for (i32 j = 1; j <= d; ++j) {
      const i32 src = c.order[static_cast<std::size_t>(j - 1)];
      double sign = 0;
      for (i32 t = 1; t <= c.NCOL; ++t) {
        const double want = along(t, src) * f[static_cast<std::size_t>(j - 1)];
        if (sign == 0 && std::fabs(want) > 0.5) sign = s.x(t, j) * want > 0 ? 1 : -1;
      }
      ASSERT_NE(sign, 0);
      if (c.ITRANS == 1) {
        EXPECT_EQ(sign, 1) << "weighting alone never reflects an axis";
      }
      for (i32 t = 1; t <= c.NCOL; ++t)
        EXPECT_NEAR(s.x(t, j), sign * along(t, src) * f[static_cast<std::size_t>(j - 1)], 2e-4)
            << "point " << t << " dimension " << j;
    }

    // The unfolding design of the new configuration fits every row exactly.
    testing::Rows A(static_cast<std::size_t>(c.NCOL), std::vector<double>(static_cast<std::size_t>(d + 2)));
    for (i32 t = 1; t <= c.NCOL; ++t) {
      auto& a = A[static_cast<std::size_t>(t - 1)];
      a[0] = 1;
      double q = 0;
      for (i32 k = 1; k <= d; ++k) {
        a[static_cast<std::size_t>(k)] = s.x(t, k);
        q += s.wdim[static_cast<std::size_t>(k - 1)] * double(s.x(t, k)) * s.x(t, k);
      }
      a[static_cast<std::size_t>(d + 1)] = q;
    }
    for (const auto& y : rows) {
      double m = 0, tss = 0;
      for (double v : y) m += v;
      m /= c.NCOL;
      for (double v : y) tss += (v - m) * (v - m);
      EXPECT_LT(residual_ss(A, y) / tss, 1e-8);
    }

    // The listing: the weights, and with a rotation its heading and matrix.
    const auto w = weight_records(f);
    ASSERT_GE(lines.size(), w.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(lines[i], w[i]) << "record " << i + 1;
    if (c.ITRANS == 1) {
      EXPECT_EQ(lines.size(), w.size());
    } else {
      const std::vector<std::string> head = {"0", "", "", sp(5) + "ROTATION MATRIX", sp(5) + std::string(15, '-')};
      ASSERT_GE(lines.size(), w.size() + head.size() + 2 + static_cast<std::size_t>(d));
      for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[w.size() + i], head[i]);
      // Then the matrix printer: its column header, a blank record and one record per dimension.
      EXPECT_EQ(lines.size(), w.size() + head.size() + 2 + static_cast<std::size_t>(d));
      EXPECT_EQ(lines[w.size() + head.size()].substr(0, 1), "0");
      // Row i, column j of the rotation: component i of the eigenvector that
      // became new dimension j (its sign is the decomposition's own).
      for (i32 i = 1; i <= d; ++i) {
        const std::string& rec = lines[w.size() + head.size() + 1 + static_cast<std::size_t>(i)];
        ASSERT_EQ(rec.size(), 13u + 9u * static_cast<std::size_t>(d)) << rec;
        for (i32 j = 1; j <= d; ++j) {
          const i32 src = c.order[static_cast<std::size_t>(j - 1)];
          const double want =
              c.rotate_config ? (i - 1 == src ? 1.0 : 0.0) : eigvec(c, src)[static_cast<std::size_t>(i - 1)];
          const double got = std::strtod(rec.substr(13 + 9 * static_cast<std::size_t>(j - 1), 9).c_str(), nullptr);
          EXPECT_NEAR(std::fabs(got), std::fabs(want), 1.5e-3) << "rotation (" << i << ", " << j << ")";
        }
      }
    }
  }
}

TEST(Pretra, OneDimensionKeepsTheConfiguration) {
  Slices s(5, 1);
  const float x[] = {-2.0f, -0.5f, 0.25f, 1.0f, 1.25f};
  std::copy(std::begin(x), std::end(x), s.xconf.begin());
  s.add_row({4, 1, 2, 0, 3});
  s.add_row({1, 0, 0.5, 2, 2.5});
  const auto lines = capture_records([&](Io& io) { s.run(io, 1); });
  EXPECT_EQ(s.wdim[0], 1.0f);
  for (i32 t = 0; t < 5; ++t) EXPECT_NEAR(s.xconf[t], x[t], 1e-6f);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], " " + sp(12) + "    1.000");
}

// More than twelve dimensions continue the factors on a further record.
TEST(Pretra, ThirteenFactorsTakeTwoRecords) {
  const i32 d = 13, n = 40;
  Slices s(n, d);
  fill_config(s, 5);
  std::vector<double> y(n);
  for (i32 t = 1; t <= n; ++t) {
    y[t - 1] = 0;
    for (i32 k = 1; k <= d; ++k) y[t - 1] += s.x(t, k) * s.x(t, k);
  }
  s.add_row(y);
  const auto lines = capture_records([&](Io& io) { s.run(io, 1); });
  // The common function is the plain squared length: every factor is 1.
  for (i32 j = 0; j < d; ++j) EXPECT_NEAR(s.workp[j], 1.0f, 1e-3f) << "factor " << j + 1;
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].size(), 13u + 12u * 9u);
  EXPECT_EQ(lines[5].size(), 13u + 9u);
  EXPECT_EQ(lines[5].substr(0, 13), sp(13));
}

// ---- Breakdown and degenerate transformations ----

struct Broken {
  const char* what;
  i32 ITRANS, NDIM;
  enum { NO_VARIANCE, NO_ROWS, UNDEFINED } kind;
};

const Broken BROKEN[] = {
    // Every squared coordinate equals 1: nothing quadratic is left after the linear fit.
    {"no quadratic variance", 1, 1, Broken::NO_VARIANCE},
    {"no rows, weighted", 1, 2, Broken::NO_ROWS},
    {"no rows, rotated", 2, 2, Broken::NO_ROWS},
    // An undefined cross product keeps the second decomposition from converging.
    {"second decomposition fails, weighted", 1, 2, Broken::UNDEFINED},
    {"second decomposition fails, rotated", 2, 3, Broken::UNDEFINED},
};

TEST(Pretra, BreakdownLeavesEverythingUntouched) {
  const std::vector<std::string> message = {"1T R O U B L E" + sp(20), "0ONE OF THE EIGENVALUE ROUTINES" + sp(4),
                                            "0IN TRANSFORMATION STEP BREAKS DOWN",
                                            "0CONFIGURATION LEFT UNCHANGED" + sp(6)};
  for (const Broken& b : BROKEN) {
    SCOPED_TRACE(b.what);
    const i32 n = 8;
    Slices s(n, b.NDIM);
    if (b.kind == Broken::NO_VARIANCE) {
      for (i32 t = 1; t <= n; ++t) s.x(t, 1) = t % 2 ? 1.0f : -1.0f;
    } else {
      fill_config(s, 3);
    }
    if (b.kind != Broken::NO_ROWS) {
      std::vector<double> y(n);
      for (i32 t = 1; t <= n; ++t) y[t - 1] = t * t % 5;
      s.add_row(y);
    }
    if (b.kind == Broken::UNDEFINED) s.cprod[3 * n + 2] = std::nanf("");
    for (float& v : s.wdim) v = 1.0f;
    const std::vector<float> before = s.xconf;
    Transformation t;
    const auto lines = capture_records([&](Io& io) { t = s.run(io, b.ITRANS); });
    EXPECT_EQ(t.status, TransformStatus::breakdown);
    EXPECT_EQ(t.weights.size(), 0);
    EXPECT_EQ(std::memcmp(s.xconf.data(), before.data(), before.size() * sizeof(float)), 0);
    for (float v : s.wdim) EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(lines, message);
  }
}

}  // namespace
}  // namespace korvand

namespace korvand {
namespace {

// The way back to the configuration's units, by hand: z = y / f, x = R z + centre.
TEST(ToOriginal, UndoesStretchRotationAndCentre) {
  const float centre[2] = {10.0f, -20.0f};
  const float f[2] = {2.0f, 0.5f};
  // Column j is new axis j: a quarter turn, new axis 1 along old axis 2.
  const float R[4] = {0.0f, 1.0f, -1.0f, 0.0f};
  const float y[2] = {4.0f, 3.0f};
  struct Case {
    const char* what;
    bool stretch, rotate;
    float want[2];
  };
  const Case cases[] = {
      {"centre only", false, false, {14.0f, -17.0f}},
      {"stretch", true, false, {12.0f, -14.0f}},             // z = (2, 6)
      {"stretch and rotation", true, true, {4.0f, -18.0f}},  // R z = (-6, 2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float out[2] = {0.0f, 0.0f};
    ASSERT_TRUE(to_original(Vec<const float>(y, 2), Vec<const float>(centre, 2),
                            c.stretch ? Vec<const float>(f, 2) : Vec<const float>(),
                            c.rotate ? Mat<const float>(R, 2, 2, 2) : Mat<const float>(), Vec<float>(out, 2)));
    EXPECT_EQ(out[0], c.want[0]);
    EXPECT_EQ(out[1], c.want[1]);
  }
}

TEST(ToOriginal, NoInverseForACollapsedDimension) {
  const float centre[2] = {1.0f, 1.0f};
  const float y[2] = {1.0f, 1.0f};
  for (float bad : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    const float f[2] = {1.0f, bad};
    float out[2] = {7.0f, 7.0f};
    EXPECT_FALSE(to_original(Vec<const float>(y, 2), Vec<const float>(centre, 2), Vec<const float>(f, 2),
                             Mat<const float>(), Vec<float>(out, 2)));
    EXPECT_EQ(out[0], 7.0f);  // untouched
  }
}

TEST(ToOriginal, ZeroIsNeverNegative) {
  const float centre[1] = {-0.0f};  // -0 + -0 is -0
  const float y[1] = {-0.0f};
  float out[1] = {1.0f};
  ASSERT_TRUE(to_original(Vec<const float>(y, 1), Vec<const float>(centre, 1), Vec<const float>(), Mat<const float>(),
                          Vec<float>(out, 1)));
  EXPECT_FALSE(std::signbit(out[0]));
}

}  // namespace
}  // namespace korvand
