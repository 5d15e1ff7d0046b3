// A 10,000-row job of a block design (12 stimuli in 2 dimensions, 6 of them
// tasted by each consumer, 20 distinct blocks) fitted with GM WM UM VM, next
// to the same job with every cell present. The goal: the incomplete job within
// 3 times the complete one. Both are whole runs of the engine (deck read,
// report written, no listings of the rows), side by side in one run of this
// program; the ratio is the figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "job/job.hpp"

namespace {

constexpr int NROW = 10000, NCOL = 12, NBLOCK = 20, TASTED = 6;
constexpr float CODE = -9.0f;

class QuietConsole final : public korvand::Console {
 public:
  bool read_line(std::string&) override { return false; }
  void write(std::string_view) override {}
};

// The deck, with the cells outside each row's block missing or, for the
// complete job, present.
std::string deck(bool incomplete) {
  std::mt19937 gen(24);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<bool>> blocks;
  while (static_cast<int>(blocks.size()) < NBLOCK) {
    std::vector<int> idx(NCOL);
    for (int i = 0; i < NCOL; ++i) idx[static_cast<std::size_t>(i)] = i;
    std::shuffle(idx.begin(), idx.end(), gen);
    std::vector<bool> b(NCOL, false);
    for (int k = 0; k < TASTED; ++k) b[static_cast<std::size_t>(idx[static_cast<std::size_t>(k)])] = true;
    if (std::find(blocks.begin(), blocks.end(), b) == blocks.end()) blocks.push_back(b);
  }
  char buf[96];
  std::string d = "A BLOCK DESIGN OF 10000 CONSUMERS\r\n";
  std::snprintf(buf, sizeof buf, "%5d%5d%5d\r\n", NROW, NCOL, 0);
  d += buf;
  d += "    2    4    0    0    1    1    1    1    0\r\n";
  d += "    0    0    0    0    0    0    0    0    0\r\n";
  d += "    0    0    0    1    2    0    0    0    0\r\n";
  d += "(2F10.4)\r\n";
  std::vector<std::array<double, 2>> X(NCOL);
  for (auto& x : X) {
    x = {u(gen), u(gen)};
    std::snprintf(buf, sizeof buf, "%10.4f%10.4f\r\n", x[0], x[1]);
    d += buf;
  }
  d += "(12F6.2)\r\n";
  for (int L = 0; L < NROW; ++L) {
    const auto& b = blocks[static_cast<std::size_t>(L % NBLOCK)];
    const double p0 = u(gen), p1 = u(gen);
    for (int i = 0; i < NCOL; ++i) {
      const double y = (X[i][0] - p0) * (X[i][0] - p0) + (X[i][1] - p1) * (X[i][1] - p1) + 0.1 * u(gen);
      std::snprintf(buf, sizeof buf, "%6.2f", incomplete && !b[static_cast<std::size_t>(i)] ? CODE : y);
      d += buf;
    }
    d += "\r\n";
  }
  d += "GM  WM  UM  VM  \r\n";
  return d;
}

void run_job(benchmark::State& state, bool incomplete) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvand-bench-missing-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "job.dat").string();
  std::ofstream(in, std::ios::binary) << deck(incomplete);
  korvand::RunOptions o;
  o.input = in;
  o.report = (dir / "job.lst").string();
  o.missing_value = CODE;  // in both: the complete job has no cell equal to it
  for (auto _ : state) {
    QuietConsole console;
    if (korvand::run(console, o, nullptr).code != korvand::EXIT_DONE) state.SkipWithError("the job did not run");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(NROW) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}

void BM_Complete(benchmark::State& state) { run_job(state, false); }
void BM_BlockDesign(benchmark::State& state) { run_job(state, true); }

BENCHMARK(BM_Complete)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlockDesign)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
