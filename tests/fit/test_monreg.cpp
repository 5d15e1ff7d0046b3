// Monotone regression and the disparity step: the data order and tie blocks,
// the treatments of ties, pooling, and the centred, rescaled disparities.
// Expected values are traced by hand or come from fits written differently here
// (brute force over block partitions; pooling with a stack, in double).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "fit/fit.hpp"
#include "support/numeric.hpp"

namespace korvand {
namespace {

Vec<float> vf(std::vector<float>& v) { return Vec<float>(v.data(), static_cast<i32>(v.size())); }
Vec<i32> vi(std::vector<i32>& v) { return Vec<i32>(v.data(), static_cast<i32>(v.size())); }

// Least-squares nondecreasing fit by trying every partition into consecutive
// blocks: the best partition whose block means do not decrease is the fit.
std::vector<double> brute_force_monotone(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> best;
  double best_sse = INFINITY;
  for (unsigned cuts = 0; cuts < (1u << (n - 1)); ++cuts) {
    std::vector<double> fit(n);
    double prev = -INFINITY, sse = 0.0;
    bool ok = true;
    std::size_t start = 0;
    for (std::size_t k = 0; k < n && ok; ++k) {
      if (k + 1 == n || (cuts >> k & 1u)) {
        double s = 0.0;
        for (std::size_t r = start; r <= k; ++r) s += x[r];
        const double m = s / static_cast<double>(k - start + 1);
        if (m < prev - 1e-12) ok = false;
        for (std::size_t r = start; r <= k; ++r) {
          fit[r] = m;
          sse += (x[r] - m) * (x[r] - m);
        }
        prev = m;
        start = k + 1;
      }
    }
    if (ok && sse < best_sse - 1e-12) {
      best_sse = sse;
      best = fit;
    }
  }
  return best;
}

// The same pooling steps with every pooled block written out in full as soon as
// it is formed: MONREG, which writes blocks out late, must give the same values
// bit for bit.
void eager_pooling(std::vector<float>& z) {
  const int n = static_cast<int>(z.size());
  int e = 0, q = 0;
  for (int i = 2; i <= n; ++i) {
    if (z[i - 2] <= z[i - 1]) continue;
    float s = z[i - 1], m = 0.0f;
    int k = 1, j = i;
    const float t = q > 0 ? z[e - 1] * static_cast<float>(q) : 0.0f;
    do {
      --j;
      if (j == e) {
        s += t;
        k += q;
        j = j - q + 1;
      } else {
        s += z[j - 1];
        ++k;
      }
      m = s / static_cast<float>(k);
    } while (j != 1 && z[j - 2] > m);
    for (int r = j; r <= i; ++r) z[r - 1] = m;
    q = i - j + 1;
    e = i;
  }
}

TEST(Nmset, OrderTieBlocksAndTieSwitch) {
  struct Case {
    std::vector<float> y;
    i32 itie_in;
    std::vector<i32> iperm, iblk;
    i32 itie_out;
  };
  const Case cases[] = {
      // the 5s stay in the order the exchanges leave them
      {{5, 5, 1}, 1, {3, 1, 2}, {1, 2, 0}, 1},
      // no ties: ITIE becomes 0 even when the secondary approach was asked for
      {{0.3f, -1, 2}, 2, {2, 1, 3}, {1, 1, 1}, 0},
      // two distinct values give two blocks
      {{1, 2, 1, 2}, 2, {1, 3, 2, 4}, {2, 2, 0, 0}, 2},
      // the halving gaps put point 3 before point 2 although both hold 1
      {{2, 1, 1, 0}, 1, {4, 3, 2, 1}, {1, 2, 1, 0}, 1},
      {{7}, 2, {1}, {1}, 0},
  };
  for (const Case& c : cases) {
    const i32 n = static_cast<i32>(c.y.size());
    std::vector<i32> iperm(n, -9), iblk(n, -9);
    std::vector<float> z(n);
    i32 itie = c.itie_in;
    NMSET(Vec<const float>(c.y.data(), n), vi(iperm), vi(iblk), vf(z), itie, n);
    EXPECT_EQ(iperm, c.iperm);
    EXPECT_EQ(iblk, c.iblk);
    EXPECT_EQ(itie, c.itie_out);
    for (i32 r = 0; r < n; ++r) EXPECT_EQ(z[r], c.y[iperm[r] - 1]);
    EXPECT_TRUE(std::is_sorted(z.begin(), z.end()));
  }
}

TEST(Shsort, SortsAndCarriesThePermutation) {
  std::mt19937 rng(11);
  for (int n : {0, 1, 2, 3, 8, 33, 100}) {
    std::uniform_int_distribution<int> val(0, 6);  // many equal values
    std::vector<float> a(n), orig;
    for (float& v : a) v = static_cast<float>(val(rng));
    orig = a;
    std::vector<i32> p(n);
    std::iota(p.begin(), p.end(), 1);
    SHSORT(vf(a), vi(p), n);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    std::vector<i32> seen = p;
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(seen[i], i + 1);
      EXPECT_EQ(a[i], orig[p[i] - 1]);
    }
  }
}

TEST(Monreg, HandCases) {
  struct Case {
    std::vector<float> z, expect;
  };
  const float third = 5.0f / 3.0f;
  const Case cases[] = {
      {{3, 1, 1}, {third, third, third}},
      {{1, 1, 0}, {2.0f / 3, 2.0f / 3, 2.0f / 3}},
      {{1, 3, 2, 4}, {1, 2.5f, 2.5f, 4}},
      {{-2, -1, 0, 1, 2}, {-2, -1, 0, 1, 2}},    // already in order: unchanged
      {{4, 3, 2, 1}, {2.5f, 2.5f, 2.5f, 2.5f}},  // reverse order: one block
      {{2, 2, 2}, {2, 2, 2}},
      {{0.1f, -0.1f, -0.1f}, {0.1f / -3, 0.1f / -3, 0.1f / -3}},
      {{0.1f, -0.4f, 0.2f}, {-0.15f, -0.15f, 0.2f}},
      {{5, 1, 6, 2, 7, 3}, {3, 3, 4, 4, 5, 5}},
      {{9}, {9}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> z = c.z;
    MONREG(vf(z), static_cast<i32>(z.size()));
    ASSERT_EQ(z.size(), c.expect.size());
    for (std::size_t r = 0; r < z.size(); ++r) EXPECT_NEAR(z[r], c.expect[r], 1e-6) << "position " << r + 1;
  }
}

// Against the brute force for short sequences and the stack for long ones, on
// random sequences full of ties; and the invariants of the fit.
TEST(Monreg, AgreesWithIndependentFitsOnRandomSequences) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 600; ++trial) {
    const int n = trial < 400 ? 1 + trial % 9 : 10 + trial % 150;
    std::uniform_int_distribution<int> small(0, 4);
    std::normal_distribution<float> wide(0.0f, 3.0f);
    std::vector<float> z(n);
    for (float& v : z) v = trial % 2 ? static_cast<float>(small(rng)) : wide(rng);
    const std::vector<double> x(z.begin(), z.end());
    const std::vector<double> ref = n <= 9 ? brute_force_monotone(x) : testing::monotone(x);
    MONREG(vf(z), n);

    double sum_in = 0.0, sum_out = 0.0;
    for (int r = 0; r < n; ++r) {
      EXPECT_NEAR(z[r], ref[r], 1e-5 * (1.0 + std::fabs(ref[r]))) << "trial " << trial << " position " << r + 1;
      if (r > 0) {
        EXPECT_LE(z[r - 1], z[r]);
      }
      sum_in += x[r];
      sum_out += z[r];
    }
    EXPECT_NEAR(sum_out, sum_in, 1e-4 * (1.0 + n));
    // every run of equal results holds the mean of its inputs
    for (int s = 0; s < n;) {
      int e = s;
      double block = 0.0;
      while (e < n && z[e] == z[s]) block += x[e++];
      EXPECT_NEAR(z[s], block / (e - s), 1e-5 * (1.0 + std::fabs(z[s])));
      s = e;
    }
  }
}

TEST(Monreg, SameValuesAsEagerPooling) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 2 + trial % 97;
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::uniform_int_distribution<int> small(0, 3);
    std::vector<float> z(n);
    // plain noise, ties, and falling trends that build long blocks
    for (int i = 0; i < n; ++i)
      z[i] = trial % 3 == 0 ? g(rng) : trial % 3 == 1 ? static_cast<float>(small(rng)) : g(rng) - 0.3f * i;
    std::vector<float> want = z;
    eager_pooling(want);
    MONREG(vf(z), n);
    EXPECT_EQ(z, want) << "trial " << trial;
  }
}

TEST(Ties, PrimarySortsInsideBlocksSecondaryAverages) {
  // data (5, 5, 1), predictions (0.2, -0.4, 0.1) for points 1, 2, 3
  const std::vector<float> y{5, 5, 1}, pred{0.2f, -0.4f, 0.1f};
  std::vector<i32> iperm(3), iblk(3);
  std::vector<float> z(3);
  i32 itie = 1;
  NMSET(Vec<const float>(y.data(), 3), vi(iperm), vi(iblk), vf(z), itie, 3);
  ASSERT_EQ(iperm, (std::vector<i32>{3, 1, 2}));

  std::vector<i32> p = iperm;
  std::vector<float> prim{pred[2], pred[0], pred[1]};
  PRITIE(vf(prim), vi(p), Vec<const i32>(iblk.data(), 3), 3);
  EXPECT_EQ(prim, (std::vector<float>{0.1f, -0.4f, 0.2f}));
  EXPECT_EQ(p, (std::vector<i32>{3, 2, 1}));

  std::vector<float> sec{pred[2], pred[0], pred[1]};
  SECTIE(vf(sec), Vec<const i32>(iblk.data(), 3), 3);
  EXPECT_FLOAT_EQ(sec[0], 0.1f);
  EXPECT_FLOAT_EQ(sec[1], -0.1f);
  EXPECT_FLOAT_EQ(sec[2], -0.1f);
}

// The disparity step on hand-traced inputs. The disparities are the monotone
// values centred and scaled to sum of squares TSS.
TEST(Dispar, HandCases) {
  struct Case {
    const char* what;
    std::vector<float> y, pred;
    i32 itie;
    float tss;
    std::vector<float> disp;  // expected YCRIT, by column point
    std::vector<i32> iperm;   // expected IPERM afterwards
    double s2;
  };
  const float r2 = std::sqrt(2.0f);
  const Case cases[] = {
      // (0.1, -0.4, 0.2) pools to (-0.15, -0.15, 0.2); centred (-1, -1, 2) * 0.35/3
      {"primary (5,5,1)",
       {5, 5, 1},
       {0.2f, -0.4f, 0.1f},
       1,
       3.0f,
       {r2, -r2 / 2, -r2 / 2},
       {3, 2, 1},
       std::sqrt(6.0) * 0.35 / 3},
      // predictions already in data order with mean 0: only rescaled (SS 20 -> 80)
      {"in order", {1, 2, 3, 4}, {-3, -1, 1, 3}, 0, 80.0f, {-6, -2, 2, 6}, {1, 2, 3, 4}, std::sqrt(20.0)},
      // in order but off-centre: centred first, so the mean of 1 does not survive
      {"in order, mean 1", {1, 2, 3, 4}, {-2, 0, 2, 4}, 0, 80.0f, {-6, -2, 2, 6}, {1, 2, 3, 4}, std::sqrt(20.0)},
      // data order (2, 4, 1, 3) by point: (1, 3, 2, 4) pools its middle
      {"one violation", {3, 1, 4, 2}, {2, 1, 4, 3}, 0, 4.5f, {0, -1.5f, 1.5f, 0}, {2, 4, 1, 3}, std::sqrt(4.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const i32 n = static_cast<i32>(c.y.size());
    std::vector<i32> iperm(n), iblk(n);
    std::vector<float> z(n), yc = c.pred;
    i32 itie = c.itie;
    NMSET(Vec<const float>(c.y.data(), n), vi(iperm), vi(iblk), vf(z), itie, n);
    float S2 = -1.0f;
    DISPAR(vf(yc), vf(z), vi(iperm), Vec<const i32>(iblk.data(), n), itie, n, S2, c.tss);
    for (i32 i = 0; i < n; ++i) EXPECT_NEAR(yc[i], c.disp[i], 2e-6 * (1 + std::fabs(c.disp[i]))) << "point " << i + 1;
    EXPECT_EQ(iperm, c.iperm);
    EXPECT_NEAR(S2, c.s2, 1e-6 * (1 + c.s2));
    // Z returns the centred monotone values in data order
    double zsum = 0.0;
    for (float v : z) zsum += v;
    EXPECT_NEAR(zsum, 0.0, 1e-6);
  }
}

// All monotone values equal: nothing to scale. The step leaves YCRIT as it came
// and reports S2 = 0; the iteration then keeps the disparities it had.
TEST(Dispar, DegenerateLeavesCriterionAndReportsZero) {
  struct Case {
    const char* what;
    std::vector<float> y, pred;
    i32 itie;
  };
  const Case cases[] = {
      {"secondary (5,5,1) pools into one block", {5, 5, 1}, {0.2f, -0.4f, 0.1f}, 2},
      {"reverse order", {1, 2, 3, 4, 5}, {0.5f, 0.25f, 0.0f, -0.25f, -0.5f}, 0},
      {"all predictions zero", {1, 2, 3}, {0, 0, 0}, 0},
      {"all predictions equal", {3, 1, 2}, {0.7f, 0.7f, 0.7f}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const i32 n = static_cast<i32>(c.y.size());
    std::vector<i32> iperm(n), iblk(n);
    std::vector<float> z(n), yc = c.pred;
    i32 itie = c.itie;
    NMSET(Vec<const float>(c.y.data(), n), vi(iperm), vi(iblk), vf(z), itie, n);
    float S2 = -1.0f;
    DISPAR(vf(yc), vf(z), vi(iperm), Vec<const i32>(iblk.data(), n), itie, n, S2, static_cast<float>(n));
    EXPECT_EQ(S2, 0.0f);
    EXPECT_EQ(yc, c.pred);
    for (float v : z) EXPECT_EQ(v, 0.0f);
  }
}

// Random rows with ties against the disparity step written independently in
// double: order the points by data, untie (primary) or average (secondary) each
// block, pool with the stack, centre, scale to TSS.
TEST(Dispar, AgreesWithIndependentStepOnRandomRows) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 300; ++trial) {
    const i32 n = 3 + trial % 40;
    const i32 itie_req = 1 + trial % 2;
    std::uniform_int_distribution<int> level(1, std::max(2, n / 3));
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> y(n), pred(n);
    for (i32 i = 0; i < n; ++i) {
      y[i] = static_cast<float>(level(rng));
      pred[i] = 0.3f * y[i] + g(rng);  // some order, not too much
    }
    if (*std::min_element(y.begin(), y.end()) == *std::max_element(y.begin(), y.end())) continue;
    const float tss = static_cast<float>(n);

    const testing::Disparities want =
        testing::disparity_step(y, std::vector<double>(pred.begin(), pred.end()), itie_req, tss);
    const double ss = want.ss;
    const std::vector<double>& ref = want.values;

    std::vector<i32> iperm(n), iblk(n);
    std::vector<float> z(n), yc = pred;
    i32 itie = itie_req;
    NMSET(Vec<const float>(y.data(), n), vi(iperm), vi(iblk), vf(z), itie, n);
    float S2 = 0.0f;
    DISPAR(vf(yc), vf(z), vi(iperm), Vec<const i32>(iblk.data(), n), itie, n, S2, tss);
    if (ss < 1e-8) {  // the independent step pooled everything too
      EXPECT_EQ(S2, 0.0f);
      continue;
    }
    EXPECT_NEAR(S2, std::sqrt(ss), 1e-5 * (1 + std::sqrt(ss))) << "trial " << trial;
    double ysum = 0.0, yss = 0.0;
    for (i32 i = 0; i < n; ++i) {
      EXPECT_NEAR(yc[i], ref[i], 5e-5 * (1 + std::fabs(ref[i]))) << "trial " << trial << " point " << i + 1;
      ysum += yc[i];
      yss += double(yc[i]) * yc[i];
    }
    EXPECT_NEAR(ysum, 0.0, 1e-4);
    EXPECT_NEAR(yss, tss, 1e-4 * tss);
  }
}

// Without ties both treatments give the same disparities.
TEST(Dispar, NoTiesPrimaryEqualsSecondary) {
  const std::vector<float> y{0.4f, -1.2f, 2.5f, 0.9f, -0.3f, 1.7f};
  const std::vector<float> pred{0.5f, 0.1f, -0.2f, 0.8f, -0.6f, 0.3f};
  std::vector<float> out[2];
  for (i32 asked : {1, 2}) {
    std::vector<i32> iperm(6), iblk(6);
    std::vector<float> z(6), yc = pred;
    i32 itie = asked;
    NMSET(Vec<const float>(y.data(), 6), vi(iperm), vi(iblk), vf(z), itie, 6);
    EXPECT_EQ(itie, 0);
    float S2 = 0.0f;
    DISPAR(vf(yc), vf(z), vi(iperm), Vec<const i32>(iblk.data(), 6), itie, 6, S2, 6.0f);
    out[asked - 1] = yc;
  }
  EXPECT_EQ(out[0], out[1]);
}

}  // namespace
}  // namespace korvand
