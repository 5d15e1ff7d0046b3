// A sensory profile as panels deliver it: 1,000 panelist lines (50 a stimulus,
// panelists x replicates) of 40 attributes for 20 stimuli. The goal is the
// whole of it read and analysed (averaged by name, standardized, principal
// components, correlations) in well under a second.
//
// BM_ReadProfile is the CSV parse of the same text alone, the floor any
// reader pays; BM_ReadAndAnalyse adds the averaging and the components;
// BM_Analyse is the analysis of a parsed table alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "study/study.hpp"

namespace {

std::string profile_text() {
  std::mt19937 rng(23);
  std::normal_distribution<double> noise(0, 0.8);
  const int STIMULI = 20, ATTRIBUTES = 40, LINES_EACH = 50;
  std::vector<double> level(static_cast<std::size_t>(STIMULI * ATTRIBUTES));
  for (auto& v : level) v = 5 + 2 * noise(rng);
  std::string t = "product";
  for (int a = 0; a < ATTRIBUTES; ++a) t += ",attribute " + std::to_string(a + 1);
  t += "\n";
  char cell[32];
  for (int line = 0; line < LINES_EACH; ++line)
    for (int s = 0; s < STIMULI; ++s) {
      t += "Product " + std::to_string(s + 1);
      for (int a = 0; a < ATTRIBUTES; ++a) {
        std::snprintf(cell, sizeof cell, ",%.1f", level[static_cast<std::size_t>(s * ATTRIBUTES + a)] + noise(rng));
        t += cell;
      }
      t += "\n";
    }
  return t;
}

const std::string& text() {
  static const std::string t = profile_text();
  return t;
}

void BM_ReadProfile(benchmark::State& state) {
  for (auto _ : state) {
    auto t = korvand::study::parse_csv(text(), "profile.csv", {});
    benchmark::DoNotOptimize(t.records.size());
  }
}
BENCHMARK(BM_ReadProfile)->Unit(benchmark::kMillisecond);

void BM_ReadAndAnalyse(benchmark::State& state) {
  korvand::study::Settings s;
  for (auto _ : state) {
    auto b = korvand::study::profile_configuration(korvand::study::parse_csv(text(), "profile.csv", {}), s);
    benchmark::DoNotOptimize(b.points.data());
  }
}
BENCHMARK(BM_ReadAndAnalyse)->Unit(benchmark::kMillisecond);

void BM_Analyse(benchmark::State& state) {
  korvand::study::Settings s;
  const auto t = korvand::study::parse_csv(text(), "profile.csv", {});
  for (auto _ : state) {
    auto b = korvand::study::profile_configuration(t, s);
    benchmark::DoNotOptimize(b.points.data());
  }
}
BENCHMARK(BM_Analyse)->Unit(benchmark::kMillisecond);

}  // namespace
