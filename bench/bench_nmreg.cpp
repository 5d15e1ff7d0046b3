// The non-metric iteration and monotone regression.
//
// NMREG for NCOL 40, NPAR 15, 50 iterations (CRIT 0, so every call makes all 50),
// beside the same loop with the projection summed point by point in NCOL^2*NPAR
// multiply-adds; the projection alone both ways; MONREG on long alternating,
// saw-tooth, random and pool-back sequences, with the fitted complexity, and
// beside it the pooling that writes every block out at once.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "fit/fit.hpp"

namespace {

using namespace korvand;

constexpr i32 NCOL = 40;
constexpr i32 NPAR = 15;
constexpr i32 NITER = 50;

// A random design with a constant column and its pseudo-inverse matrix
// G = D (D^T D)^-1, computed in double (the design has full column rank).
struct Problem {
  std::vector<float> D, G, y;
  Problem() {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::uniform_int_distribution<int> level(1, 9);
    D.resize(NCOL * NPAR);
    for (i32 k = 0; k < NCOL * NPAR; ++k) D[k] = k < NCOL ? 1.0f : u(rng);
    std::vector<double> A(NPAR * NPAR), inv(NPAR * NPAR, 0.0);
    for (i32 a = 0; a < NPAR; ++a)
      for (i32 b = 0; b < NPAR; ++b) {
        double s = 0.0;
        for (i32 i = 0; i < NCOL; ++i) s += double(D[a * NCOL + i]) * D[b * NCOL + i];
        A[b * NPAR + a] = s;
      }
    for (i32 a = 0; a < NPAR; ++a) inv[a * NPAR + a] = 1.0;
    for (i32 c = 0; c < NPAR; ++c) {  // Gauss-Jordan; the Gram matrix is positive definite
      const double d = A[c * NPAR + c];
      for (i32 k = 0; k < NPAR; ++k) {
        A[k * NPAR + c] /= d;
        inv[k * NPAR + c] /= d;
      }
      for (i32 r = 0; r < NPAR; ++r) {
        if (r == c) continue;
        const double f = A[c * NPAR + r];
        for (i32 k = 0; k < NPAR; ++k) {
          A[k * NPAR + r] -= f * A[k * NPAR + c];
          inv[k * NPAR + r] -= f * inv[k * NPAR + c];
        }
      }
    }
    G.assign(NCOL * NPAR, 0.0f);
    for (i32 i = 0; i < NCOL; ++i)
      for (i32 j = 0; j < NPAR; ++j) {
        double s = 0.0;
        for (i32 k = 0; k < NPAR; ++k) s += double(D[k * NCOL + i]) * inv[j * NPAR + k];
        G[j * NCOL + i] = static_cast<float>(s);
      }
    // a standardized row of ratings 1..9 (ties), like the driver prepares
    std::vector<double> raw(NCOL);
    double m = 0.0;
    for (double& v : raw) m += (v = level(rng));
    m /= NCOL;
    double ss = 0.0;
    for (double v : raw) ss += (v - m) * (v - m);
    for (double v : raw) y.push_back(static_cast<float>((v - m) / std::sqrt(ss / NCOL)));
  }
  Mat<const float> d() const { return Mat<const float>(D.data(), NCOL, NCOL, NPAR); }
  Mat<const float> g() const { return Mat<const float>(G.data(), NCOL, NCOL, NPAR); }
};

const Problem& problem() {
  static const Problem p;
  return p;
}

// The projection as a sum over every pair of points: for m and i,
// t = sum over j of D(m, j) * G(i, j) * YCRIT(m), added to Z(i).
void literal_projec(Mat<const float> D, Mat<const float> G, Vec<float> YCRIT, Vec<float> Z, i32 N, i32 P, float& S1) {
  for (i32 i = 1; i <= N; ++i) Z(i) = 0.0f;
  for (i32 m = 1; m <= N; ++m)
    for (i32 i = 1; i <= N; ++i) {
      float t = 0.0f;
      for (i32 j = 1; j <= P; ++j) t += D(m, j) * G(i, j) * YCRIT(m);
      Z(i) += t;
    }
  float sum = 0.0f;
  for (i32 i = 1; i <= N; ++i) {
    YCRIT(i) = Z(i);
    sum += Z(i);
  }
  const float mean = sum / static_cast<float>(N);
  float ss = 0.0f;
  for (i32 i = 1; i <= N; ++i) ss += (Z(i) - mean) * (Z(i) - mean);
  S1 = std::sqrt(ss);
}

void BM_NMREG(benchmark::State& state) {
  const Problem& p = problem();
  std::vector<float> yc(NCOL), z(2 * NCOL);
  std::vector<i32> iperm(NCOL), iblk(NCOL);
  for (auto _ : state) {
    yc = p.y;
    i32 itie = 1;
    float fit = 0.5f;
    NMREG(Vec<const float>(p.y.data(), NCOL), Vec<float>(yc.data(), NCOL), p.d(), p.g(), Vec<i32>(iperm.data(), NCOL),
          Vec<i32>(iblk.data(), NCOL), NCOL, NPAR, NITER, 0.0f, itie, Vec<float>(z.data(), 2 * NCOL), fit,
          static_cast<float>(NCOL));
    benchmark::DoNotOptimize(fit);
    benchmark::DoNotOptimize(yc.data());
  }
}
BENCHMARK(BM_NMREG);

// The same 50 iterations with the point-by-point projection.
void BM_NMREG_literal_projection(benchmark::State& state) {
  const Problem& p = problem();
  std::vector<float> yc(NCOL), z(NCOL);
  std::vector<i32> iperm(NCOL), iblk(NCOL);
  for (auto _ : state) {
    yc = p.y;
    i32 itie = 1;
    float fit = 0.5f;
    Vec<i32> IP(iperm.data(), NCOL), IB(iblk.data(), NCOL);
    NMSET(Vec<const float>(p.y.data(), NCOL), IP, IB, Vec<float>(z.data(), NCOL), itie, NCOL);
    for (i32 it = 1; it <= NITER; ++it) {
      float S1 = 0.0f, S2 = 0.0f;
      literal_projec(p.d(), p.g(), Vec<float>(yc.data(), NCOL), Vec<float>(z.data(), NCOL), NCOL, NPAR, S1);
      DISPAR(Vec<float>(yc.data(), NCOL), Vec<float>(z.data(), NCOL), IP, IB, itie, NCOL, S2, static_cast<float>(NCOL));
      fit = S2 / S1;
    }
    benchmark::DoNotOptimize(fit);
    benchmark::DoNotOptimize(yc.data());
  }
}
BENCHMARK(BM_NMREG_literal_projection);

void BM_PROJEC(benchmark::State& state) {
  const Problem& p = problem();
  std::vector<float> yc = p.y, z(NCOL);
  for (auto _ : state) {
    float S1 = 0.0f;
    PROJEC(p.d(), p.g(), Vec<float>(yc.data(), NCOL), Vec<float>(z.data(), NCOL), NCOL, NPAR, S1);
    benchmark::DoNotOptimize(S1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PROJEC);

void BM_PROJEC_literal(benchmark::State& state) {
  const Problem& p = problem();
  std::vector<float> yc = p.y, z(NCOL);
  for (auto _ : state) {
    float S1 = 0.0f;
    literal_projec(p.d(), p.g(), Vec<float>(yc.data(), NCOL), Vec<float>(z.data(), NCOL), NCOL, NPAR, S1);
    benchmark::DoNotOptimize(S1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PROJEC_literal);

// One disparity step on the row's first predictions, by treatment of ties.
void BM_DISPAR(benchmark::State& state) {
  const Problem& p = problem();
  std::vector<float> pred = p.y, z(NCOL), yc(NCOL);
  std::vector<i32> iperm(NCOL), iblk(NCOL);
  float S1 = 0.0f;
  PROJEC(p.d(), p.g(), Vec<float>(pred.data(), NCOL), Vec<float>(z.data(), NCOL), NCOL, NPAR, S1);
  i32 itie = static_cast<i32>(state.range(0));
  NMSET(Vec<const float>(p.y.data(), NCOL), Vec<i32>(iperm.data(), NCOL), Vec<i32>(iblk.data(), NCOL),
        Vec<float>(z.data(), NCOL), itie, NCOL);
  for (auto _ : state) {
    yc = pred;
    float S2 = 0.0f;
    DISPAR(Vec<float>(yc.data(), NCOL), Vec<float>(z.data(), NCOL), Vec<i32>(iperm.data(), NCOL),
           Vec<const i32>(iblk.data(), NCOL), itie, NCOL, S2, static_cast<float>(NCOL));
    benchmark::DoNotOptimize(S2);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DISPAR)->Arg(0)->Arg(1)->Arg(2);

// ---- MONREG on long sequences (each timed call includes copying the input) ----

std::vector<float> alternating(i32 n) {  // 1, 0, 1, 0, ...
  std::vector<float> v(n);
  for (i32 i = 0; i < n; ++i) v[i] = static_cast<float>((i + 1) % 2);
  return v;
}
std::vector<float> sawtooth(i32 n) {  // teeth of about sqrt(n) rising values
  const i32 tooth = std::max(2, static_cast<i32>(std::sqrt(static_cast<double>(n))));
  std::vector<float> v(n);
  for (i32 i = 0; i < n; ++i) v[i] = static_cast<float>(i % tooth);
  return v;
}
std::vector<float> falling_sawtooth(i32 n) {  // teeth of 8 over a falling trend
  std::vector<float> v(n);
  for (i32 i = 0; i < n; ++i) v[i] = static_cast<float>(i % 8) - 0.5f * static_cast<float>(i);
  return v;
}
std::vector<float> random_ties(i32 n) {  // ratings 0..9 over a slow rise
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> d(0, 9);
  std::vector<float> v(n);
  for (i32 i = 0; i < n; ++i) v[i] = static_cast<float>(d(rng) + i / 100);
  return v;
}
// The worst case of the remembered-block scan: every few values a small pool
// forms to the right of one big block, then a very low value pools everything
// back; the big block is not the last one remembered, so it is scanned element
// by element every time (quadratic).
std::vector<float> pool_back(i32 n) {
  std::vector<float> v{0.0f};
  for (i32 t = 1; static_cast<i32>(v.size()) + 3 <= n; ++t) {
    v.push_back(1.0f);
    v.push_back(0.5f);
    v.push_back(-1000.0f * static_cast<float>(t));
  }
  while (static_cast<i32>(v.size()) < n) v.push_back(1.0e9f);
  return v;
}

template <std::vector<float> (*Make)(i32)>
void BM_MONREG(benchmark::State& state) {
  const i32 n = static_cast<i32>(state.range(0));
  const std::vector<float> in = Make(n);
  std::vector<float> z(n);
  for (auto _ : state) {
    z = in;
    MONREG(Vec<float>(z.data(), n), n);
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(n);
}
// The same pooling with every pooled block written out in full as soon as it is
// formed: a block that grows one value at a time is rewritten each time.
void eager_monreg(float* z, i32 n) {
  i32 e = 0, q = 0;
  for (i32 i = 2; i <= n; ++i) {
    if (z[i - 2] <= z[i - 1]) continue;
    float S = z[i - 1], M = S;
    i32 K = 1, J = i;
    const float T = q > 0 ? z[e - 1] * static_cast<float>(q) : 0.0f;
    do {
      --J;
      if (J == e) {
        S += T;
        K += q;
        J = J - q + 1;
      } else {
        S += z[J - 1];
        ++K;
      }
      M = S / static_cast<float>(K);
    } while (J != 1 && z[J - 2] > M);
    for (i32 r = J; r <= i; ++r) z[r - 1] = M;
    q = i - J + 1;
    e = i;
  }
}

template <std::vector<float> (*Make)(i32)>
void BM_MONREG_eager(benchmark::State& state) {
  const i32 n = static_cast<i32>(state.range(0));
  const std::vector<float> in = Make(n);
  std::vector<float> z(n);
  for (auto _ : state) {
    z = in;
    eager_monreg(z.data(), n);
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(n);
}

BENCHMARK(BM_MONREG<alternating>)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
BENCHMARK(BM_MONREG<sawtooth>)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
BENCHMARK(BM_MONREG<falling_sawtooth>)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
BENCHMARK(BM_MONREG<random_ties>)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
BENCHMARK(BM_MONREG<pool_back>)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity();
BENCHMARK(BM_MONREG_eager<falling_sawtooth>)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity();

}  // namespace
