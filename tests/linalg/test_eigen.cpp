// Symmetric eigen-decomposition: tridiagonal reduction followed by QL and the sort.
//
// Hand-traced cases pin signs, order and the SIGN convention; normalized residuals
// over many random and structured matrices check the decomposition as a whole.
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
using testing::THRESH;
using testing::ULP;

// An n x n matrix stored with leading dimension nm >= n.
struct Sym {
  i32 nm = 0, n = 0;
  std::vector<float> a;
  Sym(i32 order, i32 lead) : nm(lead), n(order), a(static_cast<size_t>(lead) * order, 0.0F) {}
  float& operator()(i32 i, i32 j) { return a[static_cast<size_t>(j - 1) * nm + (i - 1)]; }
  float operator()(i32 i, i32 j) const { return a[static_cast<size_t>(j - 1) * nm + (i - 1)]; }
  Mat<float> view() { return Mat<float>(a.data(), nm, nm, n); }
};

Sym from_rows(i32 n, std::initializer_list<float> rows) {
  Sym S(n, n);
  auto it = rows.begin();
  for (i32 i = 1; i <= n; ++i)
    for (i32 j = 1; j <= n; ++j) S(i, j) = *it++;
  return S;
}

struct Eig {
  Sym Z;
  std::vector<float> D, E;
  Decomposition status;
  explicit Eig(const Sym& S) : Z(S), D(S.n), E(S.n) {
    TRIRED(S.nm, S.n, Vec<float>(D.data(), S.n), Vec<float>(E.data(), S.n), Z.view());
    status = TRIQL(S.nm, S.n, Vec<float>(D.data(), S.n), Vec<float>(E.data(), S.n), Z.view());
  }
};

// The symmetric matrix as given by its lower triangle.
double lower(const Sym& S, i32 i, i32 j) { return i >= j ? S(i, j) : S(j, i); }

double reconstruction_ratio(const Sym& S, const Eig& e) {
  const i32 n = S.n;
  auto r = [&](i32 i, i32 j) {
    double t = 0.0;
    for (i32 k = 1; k <= n; ++k) t += static_cast<double>(e.Z(i, k)) * e.D[k - 1] * e.Z(j, k);
    return t - lower(S, i, j);
  };
  const double sn = norm1(n, n, [&](i32 i, i32 j) { return lower(S, i, j); });
  return testing::normalized(norm1(n, n, r), sn, n);
}

double orthogonality_ratio(const Eig& e) { return testing::orthogonality_ratio(e.Z.n, e.Z.n, e.Z); }

// ---------------------------------------------------------------------------

enum class Kind { Zero, Diagonal, Uniform, Graded, LowRank, Repeated, NegativeDefinite, Tiny, Huge, Tridiagonal };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Zero: return "zero";
    case Kind::Diagonal: return "diagonal";
    case Kind::Uniform: return "uniform";
    case Kind::Graded: return "graded";
    case Kind::LowRank: return "low rank";
    case Kind::Repeated: return "repeated eigenvalues";
    case Kind::NegativeDefinite: return "negative definite";
    case Kind::Tiny: return "tiny";
    case Kind::Huge: return "huge";
    case Kind::Tridiagonal: return "tridiagonal";
  }
  return "?";
}

// Fills the lower triangle (the upper one is left as the caller set it).
void make(Kind kind, Sym& S, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const i32 n = S.n;
  auto set = [&](i32 i, i32 j, double v) { S(std::max(i, j), std::min(i, j)) = static_cast<float>(v); };
  // Q diag(lam) Q' with a random orthogonal Q.
  auto spectral = [&](const std::vector<double>& lam) {
    const std::vector<double> q = testing::random_orthonormal(rng, n, n);
    for (i32 i = 0; i < n; ++i)
      for (i32 j = 0; j <= i; ++j) {
        double t = 0.0;
        for (i32 k = 0; k < n; ++k) t += q[k * n + i] * lam[k] * q[k * n + j];
        set(i + 1, j + 1, t);
      }
  };
  switch (kind) {
    case Kind::Zero:
      for (i32 i = 1; i <= n; ++i)
        for (i32 j = 1; j <= i; ++j) set(i, j, 0.0);
      break;
    case Kind::Diagonal:
      for (i32 i = 1; i <= n; ++i)
        for (i32 j = 1; j <= i; ++j) set(i, j, i == j ? 5.0 * u(rng) : 0.0);
      break;
    case Kind::Uniform:
    case Kind::Tiny:
    case Kind::Huge: {
      const double scale = kind == Kind::Tiny ? 1.0E-15 : kind == Kind::Huge ? 1.0E15 : 1.0;
      for (i32 i = 1; i <= n; ++i)
        for (i32 j = 1; j <= i; ++j) set(i, j, scale * u(rng));
      break;
    }
    case Kind::Graded: {
      // D R D with D = 10**(-k): entries spanning eight orders of magnitude.
      for (i32 i = 1; i <= n; ++i)
        for (i32 j = 1; j <= i; ++j) {
          const double di = std::pow(10.0, -4.0 * (i - 1) / std::max(1, n - 1));
          const double dj = std::pow(10.0, -4.0 * (j - 1) / std::max(1, n - 1));
          set(i, j, di * dj * u(rng));
        }
      break;
    }
    case Kind::LowRank: {
      std::vector<double> lam(n, 0.0);
      for (i32 k = 0; k < std::max(1, n / 3); ++k) lam[k] = 1.0 + u(rng);
      spectral(lam);
      break;
    }
    case Kind::Repeated: {
      std::vector<double> lam(n);
      for (i32 k = 0; k < n; ++k) lam[k] = k % 2 == 0 ? 2.0 : -1.0;
      spectral(lam);
      break;
    }
    case Kind::NegativeDefinite: {
      std::vector<double> lam(n);
      for (i32 k = 0; k < n; ++k) lam[k] = -0.1 - std::fabs(u(rng));
      spectral(lam);
      break;
    }
    case Kind::Tridiagonal:
      for (i32 i = 1; i <= n; ++i)
        for (i32 j = 1; j <= i; ++j) set(i, j, i == j ? 2.0 : (i == j + 1 ? -1.0 : 0.0));
      break;
  }
}

TEST(TriredTriql, NormalizedResidualsOverManyMatrices) {
  std::mt19937 rng(31415);
  const Kind kinds[] = {Kind::Zero,     Kind::Diagonal,         Kind::Uniform, Kind::Graded, Kind::LowRank,
                        Kind::Repeated, Kind::NegativeDefinite, Kind::Tiny,    Kind::Huge,   Kind::Tridiagonal};
  for (Kind kind : kinds) {
    for (i32 n : {1, 2, 3, 4, 6, 10, 15}) {
      for (i32 extra : {0, 3}) {  // leading dimension n and n + 3
        for (int rep = 0; rep < 3; ++rep) {
          Sym S(n, n + extra);
          make(kind, S, rng);
          const Eig e(S);
          SCOPED_TRACE(std::string(kind_name(kind)) + " n=" + std::to_string(n) + " nm=" + std::to_string(n + extra));
          EXPECT_EQ(e.status.status, Convergence::ok);
          EXPECT_EQ(e.status.index, 0);
          EXPECT_LE(e.status.iterations, 30);
          // A full matrix leaves a subdiagonal to reduce: at least one QL step.
          if (kind == Kind::Uniform && n >= 2) {
            EXPECT_GT(e.status.iterations, 0);
          }
          EXPECT_LT(reconstruction_ratio(S, e), THRESH);
          EXPECT_LT(orthogonality_ratio(e), THRESH);
          for (i32 k = 2; k <= n; ++k) EXPECT_GE(e.D[k - 2], e.D[k - 1]);
        }
      }
    }
  }
}

// Only the lower triangle is read: garbage (even NaN) above the diagonal gives
// bit-identical results.
TEST(TriredTriql, StrictUpperTriangleIsIgnored) {
  std::mt19937 rng(2718);
  for (i32 n : {2, 5, 10}) {
    Sym clean(n, n);
    make(Kind::Uniform, clean, rng);
    Sym dirty = clean;
    for (i32 i = 1; i <= n; ++i)
      for (i32 j = i + 1; j <= n; ++j) dirty(i, j) = (i + j) % 2 ? std::numeric_limits<float>::quiet_NaN() : 1.0E30F;
    const Eig a(clean), b(dirty);
    EXPECT_TRUE(a.status.ok());
    EXPECT_TRUE(b.status.ok());
    EXPECT_EQ(a.D, b.D);
    EXPECT_EQ(a.Z.a, b.Z.a);
  }
}

TEST(TriredTriql, HandTracedSmallMatrices) {
  const float r = 1.0F / std::sqrt(2.0F);
  struct Case {
    const char* name;
    Sym S;
    std::vector<float> D;
    Sym Z;
    i32 iterations;  // QL steps of the slowest eigenvalue
  };
  const Case cases[] = {
      {"N = 1", from_rows(1, {-4}), {-4}, from_rows(1, {1}), 0},
      {"diagonal: Z is the permutation that sorts it",
       from_rows(3, {1, 0, 0, 0, 3, 0, 0, 0, 2}),
       {3, 2, 1},
       from_rows(3, {0, 0, 1, 1, 0, 0, 0, 1, 0}),
       0},
      {"zero matrix: Z = I",
       from_rows(3, {0, 0, 0, 0, 0, 0, 0, 0, 0}),
       {0, 0, 0},
       from_rows(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}),
       0},
      {"equal eigenvalues are not exchanged",
       from_rows(3, {2, 0, 0, 0, 1, 0, 0, 0, 2}),
       {2, 2, 1},
       from_rows(3, {1, 0, 0, 0, 0, 1, 0, 1, 0}),
       0},
      {"negative values sort last",
       from_rows(3, {-3, 0, 0, 0, 1, 0, 0, 0, 0}),
       {1, 0, -3},
       from_rows(3, {0, 0, 1, 1, 0, 0, 0, 1, 0}),
       0},
      {"2 x 2 with zero off-diagonal: exchanged", from_rows(2, {1, 0, 0, 2}), {2, 1}, from_rows(2, {0, 1, 1, 0}), 0},
      // The shift has g = 0/(2*(-1)) = -0.0, and SIGN(r, -0.0) = +r: with -r the
      // second eigenvector would come out as (-r, -r). The shift is exact for
      // a 2 x 2 block: one QL step leaves a negligible subdiagonal.
      {"SIGN of -0.0 is positive", from_rows(2, {1, -1, -1, 1}), {2, 0}, from_rows(2, {r, r, -r, r}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eig e(c.S);
    EXPECT_EQ(e.status.status, Convergence::ok);
    EXPECT_EQ(e.status.iterations, c.iterations);
    for (i32 k = 1; k <= c.S.n; ++k) EXPECT_NEAR(e.D[k - 1], c.D[k - 1], 1.0E-6);
    for (i32 i = 1; i <= c.S.n; ++i)
      for (i32 j = 1; j <= c.S.n; ++j) EXPECT_NEAR(e.Z(i, j), c.Z(i, j), 1.0E-6) << i << "," << j;
  }
}

// The reduction alone. N = 1: D(1) = Z(1,1), E(1) = 0, Z = 1. N = 2: no
// reflection. N = 3: one reflection of row 3 = (3, 4), traced by hand in
// fractions (scale 7, g = -5/7, h = 45/49, u = (3/7, 9/7)); T = Z' S Z is
// tridiagonal with diagonal D and subdiagonal E(2..3).
TEST(TriredTriql, ReductionHandTraced) {
  struct Case {
    const char* name;
    Sym S;
    std::vector<float> D, E;
    Sym Z;
  };
  const Case cases[] = {
      {"N = 1", from_rows(1, {7}), {7}, {0}, from_rows(1, {1})},
      {"N = 2, upper element ignored", from_rows(2, {4, 99, 3, 5}), {4, 5}, {0, 3}, from_rows(2, {1, 0, 0, 1})},
      {"N = 3, one reflection",
       from_rows(3, {2, 0, 0, 0, 1, 0, 3, 4, 5}),
       {41.0F / 25, 34.0F / 25, 5},
       {0, -12.0F / 25, -5},
       from_rows(3, {0.8F, -0.6F, 0, -0.6F, -0.8F, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sym Z = c.S;
    const i32 n = c.S.n;
    std::vector<float> D(n, -1.0F), E(n, -1.0F);
    TRIRED(n, n, Vec<float>(D.data(), n), Vec<float>(E.data(), n), Z.view());
    for (i32 k = 0; k < n; ++k) {
      EXPECT_NEAR(D[k], c.D[k], 1.0E-6) << "D " << k + 1;
      EXPECT_NEAR(E[k], c.E[k], 1.0E-6) << "E " << k + 1;
    }
    for (i32 i = 1; i <= n; ++i)
      for (i32 j = 1; j <= n; ++j) EXPECT_NEAR(Z(i, j), c.Z(i, j), 1.0E-6) << i << "," << j;
  }
}

// Non-convergence is made with a NaN: every comparison with it is false, so no
// subdiagonal element next to it is ever found negligible and the iteration for
// that eigenvalue runs until the 31st step is refused.
TEST(TriredTriql, NanStopsTheIterationWithTheIndexOfTheEigenvalue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  {
    // A NaN in the matrix spreads through the whole reduction: l = 1 fails.
    Sym S = from_rows(3, {nan, 0, 0, 1, 2, 0, 0.5F, 1, 3});
    const Eig e(S);
    EXPECT_EQ(e.status.status, Convergence::no_convergence);
    EXPECT_EQ(e.status.index, 1);
    EXPECT_EQ(e.status.iterations, 30);
  }
  {
    // A tridiagonal form given directly: D = (1, 2, NaN), subdiagonal (0, 1).
    // D(1) is split off and converges; the block of D(2) never does.
    std::vector<float> D = {1, 2, nan}, E = {0, 0, 1};
    Sym Z = from_rows(3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const Decomposition status = TRIQL(3, 3, Vec<float>(D.data(), 3), Vec<float>(E.data(), 3), Z.view());
    EXPECT_EQ(status.status, Convergence::no_convergence);
    EXPECT_EQ(status.index, 2);
    EXPECT_EQ(D[0], 1.0F);
  }
}

// A rotation with f and g both exactly zero, reached on finite input through
// underflow: with D = (0, 0, 0, -1) and subdiagonal (1, 1e-26, 1e20) the shift g
// is exactly 0, the first rotation gets c = 0/1e20 = 0, the second
// s = 1e-26/1e20, which underflows to 0, and the third sees f = 0*1 and g = 0.
// The identity rotation is taken there; the result has no NaN or Inf and is a
// valid decomposition of the tridiagonal matrix.
TEST(TriredTriql, RotationWithBothTermsZeroStaysFinite) {
  std::vector<float> D = {0, 0, 0, -1}, E = {0, 1, 1.0E-26F, 1.0E20F};
  const std::vector<float> d0 = D, e0 = E;
  Sym Z = from_rows(4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  EXPECT_TRUE(TRIQL(4, 4, Vec<float>(D.data(), 4), Vec<float>(E.data(), 4), Z.view()).ok());
  for (float v : D) EXPECT_TRUE(std::isfinite(v));
  for (float v : Z.a) EXPECT_TRUE(std::isfinite(v));
  // Z diag(D) Z' against the tridiagonal matrix, relative to its size 1e20.
  for (i32 i = 1; i <= 4; ++i)
    for (i32 j = 1; j <= 4; ++j) {
      double t = 0.0;
      for (i32 k = 1; k <= 4; ++k) t += static_cast<double>(Z(i, k)) * D[k - 1] * Z(j, k);
      double want = i == j ? d0[i - 1] : (i == j + 1 ? e0[i - 1] : (j == i + 1 ? e0[j - 1] : 0.0));
      EXPECT_NEAR(t, want, 1.0E20 * 4 * ULP * THRESH) << i << "," << j;
    }
}

}  // namespace
}  // namespace korvand
