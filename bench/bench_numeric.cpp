// Kernels of the numerical core: the pseudo-inverse of a 40 x 15 design (in a
// configuration's unit of order 1, and in a unit 1000 times smaller), the
// eigen-decomposition of order 10, and the metric regression of one row of 40
// with 15 coefficients (the per-row hot path).
//
// Each decomposition works in place, so its iteration first copies the input
// back; BM_CopyOnly measures that copy alone, to be subtracted. BM_MetregPlain
// is the regression written as plain single-precision loops in the order of its
// sums, as a reference for the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fit/fit.hpp"
#include "linalg/linalg.hpp"

namespace {

using korvand::i32;
using korvand::Mat;
using korvand::Vec;

constexpr i32 NCOL = 40;
constexpr i32 NDIM = 4;
constexpr i32 NPAR = 1 + 2 * NDIM + NDIM * (NDIM - 1) / 2;  // 15, the general design
constexpr i32 NEIG = 10;

struct Problem {
  std::vector<float> X, D, G, V, W, E, Y, YHAT, B, S, Z, DE, EE;
  korvand::Convergence status = korvand::Convergence::ok;
  // scale: the unit of the configuration; 1000 makes the design's columns
  // differ by a factor of about a million, which PSINV scales and decomposes in double.
  explicit Problem(float scale = 1.0F)
      : X(NCOL * NDIM),
        D(NCOL * NPAR),
        G(NCOL * NPAR),
        V(NPAR * NPAR),
        W(NPAR),
        E(NPAR),
        Y(NCOL),
        YHAT(NCOL),
        B(NPAR),
        S(NEIG * NEIG),
        Z(NEIG * NEIG),
        DE(NEIG),
        EE(NEIG) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1.0F, 1.0F);
    for (float& v : X) v = u(rng) * scale;
    for (float& v : Y) v = u(rng);
    for (i32 i = 0; i < NEIG; ++i)
      for (i32 j = 0; j <= i; ++j) S[j * NEIG + i] = S[i * NEIG + j] = u(rng);
    korvand::DESGEN(Mat<const float>(X.data(), NCOL, NCOL, NDIM), Mat<float>(D.data(), NCOL, NCOL, NPAR),
                    Mat<float>(G.data(), NCOL, NCOL, NPAR), NCOL, NDIM, NPAR);
    pinv();
  }
  void pinv() {
    status = korvand::PSINV(Mat<float>(G.data(), NCOL, NCOL, NPAR), Mat<float>(V.data(), NPAR, NPAR, NPAR),
                            Vec<float>(W.data(), NPAR), NPAR, NCOL, Vec<float>(E.data(), NPAR))
                 .status;
  }
};

void BM_CopyOnly(benchmark::State& state) {
  Problem p;
  for (auto _ : state) {
    std::memcpy(p.G.data(), p.D.data(), sizeof(float) * p.D.size());
    benchmark::DoNotOptimize(p.G.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyOnly);

void BM_Psinv40x15(benchmark::State& state) {
  Problem p;
  for (auto _ : state) {
    std::memcpy(p.G.data(), p.D.data(), sizeof(float) * p.D.size());
    p.pinv();
    benchmark::DoNotOptimize(p.G.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Psinv40x15);

void BM_Psinv40x15Unit1000(benchmark::State& state) {
  Problem p(1000.0F);
  for (auto _ : state) {
    std::memcpy(p.G.data(), p.D.data(), sizeof(float) * p.D.size());
    p.pinv();
    benchmark::DoNotOptimize(p.G.data());
    benchmark::ClobberMemory();
  }
  if (p.status != korvand::Convergence::ok) state.SkipWithError("PSINV did not converge");
}
BENCHMARK(BM_Psinv40x15Unit1000);

void BM_TriredTriql10(benchmark::State& state) {
  Problem p;
  korvand::Decomposition status;
  for (auto _ : state) {
    std::memcpy(p.Z.data(), p.S.data(), sizeof(float) * p.S.size());
    korvand::TRIRED(NEIG, NEIG, Vec<float>(p.DE.data(), NEIG), Vec<float>(p.EE.data(), NEIG),
                    Mat<float>(p.Z.data(), NEIG, NEIG, NEIG));
    status = korvand::TRIQL(NEIG, NEIG, Vec<float>(p.DE.data(), NEIG), Vec<float>(p.EE.data(), NEIG),
                            Mat<float>(p.Z.data(), NEIG, NEIG, NEIG));
    benchmark::DoNotOptimize(p.Z.data());
    benchmark::ClobberMemory();
  }
  if (!status.ok()) state.SkipWithError("TRIQL did not converge");
}
BENCHMARK(BM_TriredTriql10);

void BM_Metreg40x15(benchmark::State& state) {
  Problem p;
  float fit = 0.0F;
  for (auto _ : state) {
    korvand::METREG(Vec<const float>(p.Y.data(), NCOL), Vec<float>(p.YHAT.data(), NCOL),
                    Mat<const float>(p.D.data(), NCOL, NCOL, NPAR), Mat<const float>(p.G.data(), NCOL, NCOL, NPAR),
                    NCOL, NPAR, Vec<float>(p.B.data(), NPAR), fit, 1);
    benchmark::DoNotOptimize(fit);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Metreg40x15);

// The same regression as straightforward single-precision loops. Kept out of
// line, with the sizes passed at run time, as METREG itself receives them.
[[gnu::noinline]] void metreg_plain(const float* Y, float* YHAT, const float* D, const float* G, i32 ncol, i32 npar,
                                    float* B, float& FIT, i32 imod) {
  const float sigma = imod == 4 ? -1.0F : 1.0F;
  for (i32 j = 0; j < npar; ++j) {
    float s = 0.0F;
    for (i32 k = 0; k < ncol; ++k) s += G[j * ncol + k] * Y[k] * sigma;
    B[j] = s;
  }
  float mh = 0.0F;
  for (i32 i = 0; i < ncol; ++i) {
    float s = 0.0F;
    for (i32 j = 0; j < npar; ++j) s += D[j * ncol + i] * B[j] * sigma;
    YHAT[i] = s;
    mh += s;
  }
  mh /= static_cast<float>(ncol);
  float sp = 0.0F, my = 0.0F, sy = 0.0F;
  for (i32 i = 0; i < ncol; ++i) sp += (YHAT[i] - mh) * (YHAT[i] - mh);
  for (i32 i = 0; i < ncol; ++i) my += Y[i];
  my /= static_cast<float>(ncol);
  for (i32 i = 0; i < ncol; ++i) sy += (Y[i] - my) * (Y[i] - my);
  FIT = std::sqrt(sp) / std::sqrt(sy);
}

void BM_MetregPlain(benchmark::State& state) {
  Problem p;
  float fit = 0.0F;
  i32 ncol = NCOL;
  i32 npar = NPAR;
  benchmark::DoNotOptimize(ncol);
  benchmark::DoNotOptimize(npar);
  for (auto _ : state) {
    metreg_plain(p.Y.data(), p.YHAT.data(), p.D.data(), p.G.data(), ncol, npar, p.B.data(), fit, 1);
    benchmark::DoNotOptimize(fit);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MetregPlain);

}  // namespace
