// Singular value decomposition and pseudo-inverse.
//
// Hand-traced small cases pin the signs, the order and the tolerances; normalized
// residuals over many random, structured and ill-conditioned matrices check the
// decomposition as a whole; the four Penrose conditions check the pseudo-inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "linalg/linalg.hpp"
#include "support/residuals.hpp"

namespace korvand {
namespace {

using testing::norm1;
using testing::normalized;
using testing::THRESH;
using testing::ULP;

// A column-major float matrix that owns its storage.
struct FMat {
  i32 m = 0, n = 0;
  std::vector<float> a;
  FMat(i32 rows, i32 cols) : m(rows), n(cols), a(static_cast<size_t>(rows) * cols, 0.0F) {}
  float& operator()(i32 i, i32 j) { return a[static_cast<size_t>(j - 1) * m + (i - 1)]; }
  float operator()(i32 i, i32 j) const { return a[static_cast<size_t>(j - 1) * m + (i - 1)]; }
  Mat<float> view() { return Mat<float>(a.data(), m, m, n); }
};

FMat from_rows(i32 m, i32 n, std::initializer_list<float> rows) {
  FMat A(m, n);
  auto it = rows.begin();
  for (i32 i = 1; i <= m; ++i)
    for (i32 j = 1; j <= n; ++j) A(i, j) = *it++;
  return A;
}

struct Svd {
  FMat U, V;
  std::vector<float> W, E;
  Decomposition status;
  explicit Svd(const FMat& A) : U(A), V(A.n, A.n), W(A.n), E(A.n) {
    status = SVDEC(A.m, A.n, Vec<float>(W.data(), A.n), U.view(), V.view(), Vec<float>(E.data(), A.n));
  }
};

// ||A - U diag(W) V'|| / (||A|| max(M,N) ulp); exactly 0 is required for A = 0.
double reconstruction_ratio(const FMat& A, const Svd& s) {
  const i32 m = A.m, n = A.n;
  auto r = [&](i32 i, i32 j) {
    double t = 0.0;
    for (i32 k = 1; k <= n; ++k) t += static_cast<double>(s.U(i, k)) * s.W[k - 1] * s.V(j, k);
    return static_cast<double>(A(i, j)) - t;
  };
  const double an = norm1(m, n, [&](i32 i, i32 j) { return static_cast<double>(A(i, j)); });
  return normalized(norm1(m, n, r), an, std::max(m, n));
}

double orthogonality_ratio(const FMat& Q) { return testing::orthogonality_ratio(Q.m, Q.n, Q); }

// ---------------------------------------------------------------------------
// Matrices for the residual checks.

using Rng = std::mt19937;

double uni(Rng& rng) { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng); }

// U diag(sv) V' with random orthonormal U (m x n) and V (n x n).
FMat with_singular_values(Rng& rng, i32 m, i32 n, const std::vector<double>& sv) {
  const auto u = testing::random_orthonormal(rng, m, n);
  const auto v = testing::random_orthonormal(rng, n, n);
  FMat A(m, n);
  for (i32 i = 1; i <= m; ++i)
    for (i32 j = 1; j <= n; ++j) {
      double t = 0.0;
      for (i32 k = 0; k < n; ++k) t += u[k * m + (i - 1)] * sv[k] * v[k * n + (j - 1)];
      A(i, j) = static_cast<float>(t);
    }
  return A;
}

enum class Kind {
  Zero,
  Identity,
  Uniform,
  GradedCols,
  GradedRows,
  RankDeficient,
  IllConditioned,
  Clustered,
  Huge,
  Tiny,
  DesignLike,
  SingleNonzero
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Zero: return "zero";
    case Kind::Identity: return "identity";
    case Kind::Uniform: return "uniform";
    case Kind::GradedCols: return "graded columns";
    case Kind::GradedRows: return "graded rows";
    case Kind::RankDeficient: return "rank deficient";
    case Kind::IllConditioned: return "ill conditioned";
    case Kind::Clustered: return "clustered singular values";
    case Kind::Huge: return "huge entries";
    case Kind::Tiny: return "tiny entries";
    case Kind::DesignLike: return "design with constant column";
    case Kind::SingleNonzero: return "single nonzero";
  }
  return "?";
}

FMat make(Kind kind, i32 m, i32 n, Rng& rng) {
  FMat A(m, n);
  switch (kind) {
    case Kind::Zero: break;
    case Kind::Identity:
      for (i32 i = 1; i <= n; ++i) A(i, i) = 1.0F;
      break;
    case Kind::Uniform:
      for (float& v : A.a) v = static_cast<float>(uni(rng));
      break;
    case Kind::GradedCols:
    case Kind::GradedRows:
      for (i32 i = 1; i <= m; ++i)
        for (i32 j = 1; j <= n; ++j) {
          const i32 e = kind == Kind::GradedCols ? j - 1 : i - 1;
          const i32 top = kind == Kind::GradedCols ? n - 1 : m - 1;
          const double scale = top == 0 ? 1.0 : std::pow(10.0, -8.0 * e / top);
          A(i, j) = static_cast<float>(uni(rng) * scale);
        }
      break;
    case Kind::RankDeficient: {
      // Product of m x r and r x n factors, r about half of n: exact zeros in
      // theory, rounding-level values in practice.
      const i32 r = std::max(1, n / 2);
      std::vector<double> x(static_cast<size_t>(m) * r), y(static_cast<size_t>(r) * n);
      for (double& v : x) v = uni(rng);
      for (double& v : y) v = uni(rng);
      for (i32 i = 0; i < m; ++i)
        for (i32 j = 0; j < n; ++j) {
          double t = 0.0;
          for (i32 k = 0; k < r; ++k) t += x[k * m + i] * y[j * r + k];
          A(i + 1, j + 1) = static_cast<float>(t);
        }
      break;
    }
    case Kind::IllConditioned: {
      std::vector<double> sv(n);
      for (i32 k = 0; k < n; ++k) sv[k] = n == 1 ? 1.0 : std::pow(10.0, -7.0 * k / (n - 1));
      A = with_singular_values(rng, m, n, sv);
      break;
    }
    case Kind::Clustered: {
      std::vector<double> sv(n);
      for (i32 k = 0; k < n; ++k) sv[k] = 1.0 + 1.0E-6 * uni(rng);
      A = with_singular_values(rng, m, n, sv);
      break;
    }
    case Kind::Huge:
      for (float& v : A.a) v = static_cast<float>(uni(rng) * 1.0E12);
      break;
    case Kind::Tiny:
      for (float& v : A.a) v = static_cast<float>(uni(rng) * 1.0E-12);
      break;
    case Kind::DesignLike:
      // A constant column, coordinates, and their squares and products, as the
      // model designs have them.
      for (i32 i = 1; i <= m; ++i) {
        std::vector<double> x(4);
        for (double& v : x) v = 2.0 * uni(rng);
        for (i32 j = 1; j <= n; ++j) {
          double v = 1.0;
          if (j >= 2 && j <= 5) v = x[j - 2];
          if (j >= 6 && j <= 9) v = x[j - 6] * x[j - 6];
          if (j >= 10) v = x[(j - 10) % 4] * x[(j - 9) % 4];
          A(i, j) = static_cast<float>(v);
        }
      }
      break;
    case Kind::SingleNonzero: A(std::min(m, 2), n) = -7.0F; break;
  }
  return A;
}

struct Shape {
  i32 m, n;
};
constexpr Shape SHAPES[] = {{1, 1},  {2, 1},   {2, 2},   {3, 3},  {5, 2},  {6, 6},
                            {10, 4}, {15, 15}, {20, 10}, {25, 1}, {40, 6}, {40, 15}};
constexpr Kind KINDS[] = {Kind::Zero,       Kind::Identity,      Kind::Uniform,        Kind::GradedCols,
                          Kind::GradedRows, Kind::RankDeficient, Kind::IllConditioned, Kind::Clustered,
                          Kind::Huge,       Kind::Tiny,          Kind::DesignLike,     Kind::SingleNonzero};

TEST(Svdec, NormalizedResidualsOverManyMatrices) {
  Rng rng(20261231);
  for (Kind kind : KINDS) {
    for (Shape sh : SHAPES) {
      for (int rep = 0; rep < 3; ++rep) {
        const FMat A = make(kind, sh.m, sh.n, rng);
        const Svd s(A);
        SCOPED_TRACE(std::string(kind_name(kind)) + " " + std::to_string(sh.m) + "x" + std::to_string(sh.n) + " #" +
                     std::to_string(rep));
        EXPECT_EQ(s.status.status, Convergence::ok);
        EXPECT_EQ(s.status.index, 0);
        EXPECT_LE(s.status.iterations, 50);
        // A full matrix has a superdiagonal to chase: at least one QR step.
        if (kind == Kind::Uniform && sh.n >= 2) {
          EXPECT_GT(s.status.iterations, 0);
        }
        EXPECT_LT(reconstruction_ratio(A, s), THRESH);
        EXPECT_LT(orthogonality_ratio(s.U), THRESH);
        EXPECT_LT(orthogonality_ratio(s.V), THRESH);
        for (i32 k = 1; k <= sh.n; ++k) {
          EXPECT_GE(s.W[k - 1], 0.0F);
          if (k > 1) {
            EXPECT_GE(s.W[k - 2], s.W[k - 1]);
          }
        }
      }
    }
  }
}

// Small cases traced by hand through the steps: a positive diagonal element d
// becomes W = -d with U and V columns -e, and is turned positive through V.
TEST(Svdec, HandTracedSmallMatrices) {
  struct Case {
    const char* name;
    FMat A;
    std::vector<float> W;
    FMat U, V;
  };
  const Case cases[] = {
      {"diag(3,0,1): sorted to (3,1,0)",
       from_rows(3, 3, {3, 0, 0, 0, 0, 0, 0, 0, 1}),
       {3, 1, 0},
       from_rows(3, 3, {-1, 0, 0, 0, 0, 1, 0, -1, 0}),
       from_rows(3, 3, {-1, 0, 0, 0, 0, 1, 0, -1, 0})},
      {"diag(2,3): exchanged",
       from_rows(2, 2, {2, 0, 0, 3}),
       {3, 2},
       from_rows(2, 2, {0, -1, -1, 0}),
       from_rows(2, 2, {0, -1, -1, 0})},
      {"diag(2,1,2): equal values keep their order",
       from_rows(3, 3, {2, 0, 0, 0, 1, 0, 0, 0, 2}),
       {2, 2, 1},
       from_rows(3, 3, {-1, 0, 0, 0, 0, -1, 0, -1, 0}),
       from_rows(3, 3, {-1, 0, 0, 0, 0, -1, 0, -1, 0})},
      // Norms chosen so that every step is exact in binary arithmetic.
      {"orthogonal columns of norms 4, 1, 2",
       from_rows(3, 3, {0, 0, 2, 4, 0, 0, 0, 1, 0}),
       {4, 2, 1},
       from_rows(3, 3, {0, -1, 0, -1, 0, 0, 0, 0, -1}),
       from_rows(3, 3, {-1, 0, 0, 0, 0, -1, 0, -1, 0})},
      {"one column, negative top", from_rows(3, 1, {-5, 0, 0}), {5}, from_rows(3, 1, {-1, 0, 0}), from_rows(1, 1, {1})},
      {"zero 4x3: U = first columns of I, V = I",
       FMat(4, 3),
       {0, 0, 0},
       from_rows(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
       from_rows(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Svd s(c.A);
    // The superdiagonal is zero: every value is found converged without a QR step.
    EXPECT_EQ(s.status.status, Convergence::ok);
    EXPECT_EQ(s.status.iterations, 0);
    for (i32 k = 1; k <= c.A.n; ++k) EXPECT_NEAR(s.W[k - 1], c.W[k - 1], 1.0E-6);
    for (i32 i = 1; i <= c.A.m; ++i)
      for (i32 j = 1; j <= c.A.n; ++j) EXPECT_NEAR(s.U(i, j), c.U(i, j), 1.0E-6) << i << "," << j;
    for (i32 i = 1; i <= c.A.n; ++i)
      for (i32 j = 1; j <= c.A.n; ++j) EXPECT_NEAR(s.V(i, j), c.V(i, j), 1.0E-6) << i << "," << j;
  }
}

// A NaN defeats every splitting test (each comparison with it is false) except
// the one at E(1) = 0, so the bottom block never shrinks; every pass is counted,
// and the 51st returns at once, after 50 QR steps for the last value, without
// sorting.
TEST(Svdec, NanInputStopsAfterFiftyStepsWithoutConvergence) {
  Rng rng(7);
  FMat A = make(Kind::Uniform, 6, 4, rng);
  A(3, 2) = std::numeric_limits<float>::quiet_NaN();
  Svd s(A);
  EXPECT_EQ(s.status.status, Convergence::no_convergence);
  EXPECT_EQ(s.status.iterations, 50);
  EXPECT_EQ(s.status.index, 4);

  // The pseudo-inverse passes the failure on, and still returns.
  FMat G = A;
  FMat V(4, 4);
  std::vector<float> W(4), E(4);
  EXPECT_EQ(PSINV(G.view(), V.view(), Vec<float>(W.data(), 4), 4, 6, Vec<float>(E.data(), 4)).status,
            Convergence::no_convergence);
  for (float w : W) EXPECT_FALSE(w < 0.0F);
}

// ---------------------------------------------------------------------------
// Pseudo-inverse.

struct Pinv {
  FMat G, V;
  std::vector<float> W, E;
  Decomposition status;
  explicit Pinv(const FMat& A) : G(A), V(A.n, A.n), W(A.n), E(A.n) {
    status = PSINV(G.view(), V.view(), Vec<float>(W.data(), A.n), A.n, A.m, Vec<float>(E.data(), A.n));
  }
};

// The four Penrose conditions for P = G' (the pseudo-inverse, n x m), each
// normalized by the condition number kappa = ||A|| ||P||.
TEST(Psinv, PenroseConditionsOverManyMatrices) {
  Rng rng(424242);
  const Kind kinds[] = {Kind::Zero,           Kind::Identity,  Kind::Uniform, Kind::GradedCols, Kind::RankDeficient,
                        Kind::IllConditioned, Kind::Clustered, Kind::Huge,    Kind::DesignLike, Kind::SingleNonzero};
  const Shape shapes[] = {{2, 2}, {3, 3}, {5, 2}, {10, 4}, {15, 15}, {20, 10}, {40, 6}, {40, 15}};
  for (Kind kind : kinds) {
    for (Shape sh : shapes) {
      for (int rep = 0; rep < 2; ++rep) {
        const FMat A = make(kind, sh.m, sh.n, rng);
        const Pinv p(A);
        SCOPED_TRACE(std::string(kind_name(kind)) + " " + std::to_string(sh.m) + "x" + std::to_string(sh.n));
        const i32 m = sh.m, n = sh.n;
        auto P = [&](i32 i, i32 j) { return static_cast<double>(p.G(j, i)); };  // n x m
        auto a = [&](i32 i, i32 j) { return static_cast<double>(A(i, j)); };
        std::vector<double> AP(static_cast<size_t>(m) * m), PA(static_cast<size_t>(n) * n);
        for (i32 i = 1; i <= m; ++i)
          for (i32 j = 1; j <= m; ++j) {
            double t = 0.0;
            for (i32 k = 1; k <= n; ++k) t += a(i, k) * P(k, j);
            AP[(j - 1) * m + (i - 1)] = t;
          }
        for (i32 i = 1; i <= n; ++i)
          for (i32 j = 1; j <= n; ++j) {
            double t = 0.0;
            for (i32 k = 1; k <= m; ++k) t += P(i, k) * a(k, j);
            PA[(j - 1) * n + (i - 1)] = t;
          }
        auto ap = [&](i32 i, i32 j) { return AP[(j - 1) * m + (i - 1)]; };
        auto pa = [&](i32 i, i32 j) { return PA[(j - 1) * n + (i - 1)]; };
        const double an = norm1(m, n, a);
        const double pn = norm1(n, m, P);
        if (an == 0.0) {
          EXPECT_EQ(pn, 0.0);
          continue;
        }
        const double kappa = std::max(1.0, an * pn);
        const double unit = kappa * std::max(m, n) * ULP;
        const double c1 = norm1(m, n, [&](i32 i, i32 j) {
          double t = 0.0;
          for (i32 k = 1; k <= m; ++k) t += ap(i, k) * a(k, j);
          return t - a(i, j);
        });
        const double c2 = norm1(n, m, [&](i32 i, i32 j) {
          double t = 0.0;
          for (i32 k = 1; k <= n; ++k) t += pa(i, k) * P(k, j);
          return t - P(i, j);
        });
        const double c3 = norm1(m, m, [&](i32 i, i32 j) { return ap(i, j) - ap(j, i); });
        const double c4 = norm1(n, n, [&](i32 i, i32 j) { return pa(i, j) - pa(j, i); });
        EXPECT_LT(c1 / (an * unit), THRESH) << "A P A = A";
        EXPECT_LT(c2 / (std::max(pn, 1.0E-30) * unit), THRESH) << "P A P = P";
        EXPECT_LT(c3 / unit, THRESH) << "A P symmetric";
        EXPECT_LT(c4 / unit, THRESH) << "P A symmetric";
      }
    }
  }
}

// Small cases whose G is known by hand. Only the size of a singular value
// relative to the others counts, after the columns are brought to one length: a
// column of tiny or huge numbers is an ordinary column, while columns that are
// dependent up to the rounding of single precision are dependent.
TEST(Psinv, HandComputedCases) {
  const float d5 = 1.0E-5F, d8 = 1.0E-8F;
  struct Case {
    const char* name;
    FMat A;
    FMat G;
    i32 zeros;  // pseudo-reciprocals left at zero in W
  };
  const Case cases[] = {
      {"diag(3,0,1)", from_rows(3, 3, {3, 0, 0, 0, 0, 0, 0, 0, 1}),
       from_rows(3, 3, {1.0F / 3.0F, 0, 0, 0, 0, 0, 0, 0, 1}), 1},
      {"orthogonal columns of 1 and 1.0E-7 are both kept", from_rows(2, 2, {1, 0, 0, 1.0E-7F}),
       from_rows(2, 2, {1, 0, 0, 1.0E7F}), 0},
      {"orthogonal columns of 1.0E4 and 1.0E-5", from_rows(2, 2, {1.0E4F, 0, 0, 1.0E-5F}),
       from_rows(2, 2, {1.0E-4F, 0, 0, 1.0E5F}), 0},
      // [[1, 1], [0, d]]: G = inverse transposed = [[1, 0], [-1/d, 1/d]].
      {"columns at an angle of 1.0E-5 are independent", from_rows(2, 2, {1, 1, 0, d5}),
       from_rows(2, 2, {1, 0, -1.0F / d5, 1.0F / d5}), 0},
      {"... whatever the length of the second", from_rows(2, 2, {1, 1.0E6F, 0, 1.0E6F * d5}),
       from_rows(2, 2, {1, 0, -1.0F / d5, 1.0E-6F / d5}), 0},
      // At an angle of 1.0E-8 the columns are one: G of [[1, 1], [0, 0]].
      {"columns at an angle of 1.0E-8 are dependent", from_rows(2, 2, {1, 1, 0, d8}),
       from_rows(2, 2, {0.5F, 0.5F, 0, 0}), 1},
      // A = a b' with a = (1, 2, 2), b = (1, 1000): A+ = b a' / (|a|^2 |b|^2), so
      // G(i, j) = a(i) b(j) / 9000009, not the split that equal column lengths
      // would suggest.
      {"dependent columns of different lengths: minimum norm", from_rows(3, 2, {1, 1000, 2, 2000, 2, 2000}),
       from_rows(
           3, 2,
           {1.0F / 9000009, 1000.0F / 9000009, 2.0F / 9000009, 2000.0F / 9000009, 2.0F / 9000009, 2000.0F / 9000009}),
       1},
      {"zero 3x2", FMat(3, 2), FMat(3, 2), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pinv p(c.A);
    EXPECT_EQ(p.status.status, Convergence::ok);
    double big = 0.0;
    for (float v : c.G.a) big = std::max(big, std::fabs(static_cast<double>(v)));
    for (i32 i = 1; i <= c.A.m; ++i)
      for (i32 j = 1; j <= c.A.n; ++j) EXPECT_NEAR(p.G(i, j), c.G(i, j), 1.0E-6 * big) << i << "," << j;
    i32 zeros = 0;
    for (float w : p.W) zeros += w == 0.0F;
    EXPECT_EQ(zeros, c.zeros);
  }
}

// For a square non-singular A, G is the transposed inverse: G' A = I.
TEST(Psinv, SquareNonSingularGivesTransposedInverse) {
  Rng rng(99);
  for (i32 n : {2, 3, 7, 15}) {
    FMat A = make(Kind::Uniform, n, n, rng);
    for (i32 i = 1; i <= n; ++i) A(i, i) += 3.0F;  // well away from singular
    const Pinv p(A);
    for (i32 i = 1; i <= n; ++i)
      for (i32 j = 1; j <= n; ++j) {
        double t = 0.0;
        for (i32 k = 1; k <= n; ++k) t += static_cast<double>(p.G(k, i)) * A(k, j);
        EXPECT_NEAR(t, i == j ? 1.0 : 0.0, 1.0E-5) << n << ": " << i << "," << j;
      }
  }
}

}  // namespace
}  // namespace korvand
