// The study's CSV reading at the size of the largest job: a data file of
// 99,999 rows x 20 stimuli (about 4 MB), read as a stream into the compact
// table and then into the data matrix. BM_ReadBytes is the floor: the file's
// bytes read into memory and nothing else. Each benchmark reports the
// process's peak resident memory after it ran (getrusage), in MB, and the
// table's own bytes a row.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "study/study.hpp"

namespace {

using namespace korvand::study;

constexpr int NROW = 99999, NCOL = 20;

struct Files {
  std::filesystem::path dir;
  std::string stimuli, data;
  Files() {
    dir = std::filesystem::temp_directory_path() / ("korvand-bench-csv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    stimuli = (dir / "s.csv").string();
    data = (dir / "d.csv").string();
    std::ofstream s(stimuli);
    s << "name,x,y\n";
    for (int i = 0; i < NCOL; ++i) s << "S" << i << "," << i % 5 << "," << i / 5 << "\n";
    std::ofstream d(data);
    std::mt19937 rng(7);
    d << "panelist";
    for (int i = 0; i < NCOL; ++i) d << ",S" << i;
    d << "\n";
    for (int L = 0; L < NROW; ++L) {
      d << "P" << L;
      for (int i = 0; i < NCOL; ++i) d << "," << 1 + rng() % 9;
      d << "\n";
    }
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ReadBytes(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    std::ifstream in(f.data, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    benchmark::DoNotOptimize(s.str().size());
  }
  state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

void BM_ReadTable(benchmark::State& state) {
  const Files& f = files();
  std::size_t rows = 0;
  for (auto _ : state) {
    const CsvTable t = read_csv(f.data, {});
    rows = t.records.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);

void BM_ReadStudyData(benchmark::State& state) {
  const Files& f = files();
  const Configuration config = read_configuration(read_csv(f.stimuli, {}), 0);
  for (auto _ : state) {
    const ExternalData d = read_external_data(read_csv(f.data, {}), false, config);
    benchmark::DoNotOptimize(d.Y.data());
  }
  state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_ReadStudyData)->Unit(benchmark::kMillisecond);

}  // namespace
