// The pictures of a 1000-row study: 12 stimuli in 2 dimensions, the four models
// (GM WM UM VM) at four positions, statistics for every row. The goal is the
// whole of korvand-map (read, check, draw, write maps/ and index.html) in
// under a second on one core.
//
// BM_ParseOnly is the JSON parse of the same text alone, the floor that any
// reader pays; BM_Surface the 100 x 100 preference surface (1000 rows, 10^7
// predicted values); BM_DrawMaps every SVG; BM_WriteStudyMaps the lot, files
// included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "map/map.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Builds the document in memory from a fixed seed, so each run of the same build measures the same
// data. The draws come from one generator in sequence: adding or removing one changes all the
// values after it.
std::string study_text() {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1, 1);
  const int NROW = 1000, NCOL = 12, NDIM = 2;
  Json doc;
  doc["program"] = {{"name", "korvand"}, {"version", "1.0"}};
  doc["job"] = {{"title", "1000 CONSUMERS, 12 PRODUCTS"},
                {"direction", "low"},
                {"NROW", NROW},
                {"NCOL", NCOL},
                {"NDIM", NDIM},
                {"MAXANA", 4},
                {"MODEL", {1, 1, 1, 1}}};
  Json points = Json::array(), names = Json::array();
  double rmax = 0;
  // Places the stimuli 30 degrees apart on a rough ring. u is in [-1, 1), so r is in [0.8, 1.2): a
  // draw of 0 gives 0.8 + 0.4 * 0.5 = 1.0.
  for (int i = 0; i < NCOL; ++i) {
    double a = 2 * M_PI * i / NCOL, r = 0.8 + 0.4 * (u(rng) + 1) / 2;
    points.push_back({r * std::cos(a), r * std::sin(a)});
    names.push_back("Product " + std::to_string(i + 1));
    rmax = std::max(rmax, r);
  }
  doc["configuration"] = {
      {"NCOL", NCOL},
      {"NDIM", NDIM},
      {"names", names},
      {"points", points},
      {"WDIM", {1.0, 1.0}},
      {"RMAX", rmax},
      {"transformation", {{"ITRANS", 0}, {"status", "none"}, {"weights", nullptr}, {"rotation", nullptr}}}};
  // The order runs from the most general model to the simplest and is relied on below: k picks
  // code and name, k + 1 is the position, and models[k + 1] is the next simpler model.
  const char* codes[] = {"GM", "WM", "UM", "VM"};
  const char* models[] = {"general unfolding", "weighted unfolding", "unfolding", "vector"};
  Json rows = Json::array();
  for (int l = 1; l <= NROW; ++l) {
    Json analyses = Json::array(), stats = Json::array();
    for (int k = 0; k < 4; ++k) {
      std::vector<double> y = {0.9 * u(rng), 0.9 * u(rng)}, w = {1.0, 1.0};
      // Only GM and WM get unequal weights. Dividing by the root mean square makes the squares sum
      // to 2, as they do for the unit weights of the other models: (1, 0.7) has rms 0.863 and
      // becomes (1.159, 0.811).
      if (k < 2) {
        w = {1 + 0.3 * u(rng), 0.7 + 0.3 * u(rng)};
        double rms = std::sqrt((w[0] * w[0] + w[1] * w[1]) / 2);
        w = {w[0] / rms, w[1] / rms};
      }
      // Drawn for all four models though only GM uses it.
      double t = M_PI * u(rng);
      // The fixed figures agree with each other: vaf 0.81 is the square of the fit 0.9.
      Json a = {{"position", k + 1},
                {"code", codes[k]},
                {"model", models[k]},
                {"regression", "metric"},
                {"metric_fit", 0.9},
                {"variance", 1.0},
                {"vaf", 0.81},
                {"nonmetric_fit", nullptr},
                {"iterations", nullptr},
                {"converged", nullptr},
                {"slope", 1 + 0.5 * u(rng)},
                {"intercept", u(rng)},
                {"coordinates", y},
                {"weights", w}};
      // The rows (cos t, sin t) and (-sin t, cos t) are orthonormal, so this is a proper rotation
      // for any t. Both arms are wrapped in Json because the conditional needs one common type.
      a["rotation"] = k == 0 ? Json({{std::cos(t), std::sin(t)}, {-std::sin(t), std::cos(t)}}) : Json(nullptr);
      a["point"] = k == 3 ? "vector" : "ideal";
      a["decomposition"] = "ok";
      analyses.push_back(a);
      // df1 + df2 is 11 for every model, one less than the 12 stimuli: 5 + 6 for GM, down to 2 + 9
      // for VM.
      Json s = {{"model", models[k]},
                {"position", k + 1},
                {"pvaf", 0.8},
                {"perfect_fit", false},
                {"f_constant", {{"F", 10.0}, {"df1", 5 - k}, {"df2", 6 + k}, {"p", 0.01}}}};
      // VM is the last model and has nothing simpler to be compared with, so it gets null; only
      // the chosen arm is evaluated, so models[4] is never read.
      s["f_smaller"] = k == 3 ? Json(nullptr)
                              : Json({{"versus", models[k + 1]}, {"F", 2.0}, {"df1", 1}, {"df2", 6 + k}, {"p", 0.2}});
      stats.push_back(s);
    }
    rows.push_back({{"row", l},
                    {"name", "Consumer " + std::to_string(l)},
                    {"variance", 1.0},
                    {"omitted", false},
                    {"analyses", analyses},
                    {"statistics", {{"nonmetric_note", false}, {"models", stats}}}});
  }
  doc["rows"] = rows;
  doc["summary"] = Json::array();
  // The totals follow from the rows: 1000 rows of variance 1.0 make 1000, and 0.81 of that is 810.
  for (int k = 0; k < 4; ++k)
    doc["summary"].push_back({{"code", codes[k]},
                              {"count", NROW},
                              {"average_fit", 0.9},
                              {"rms_fit", 0.9},
                              {"total_variance", 1000.0},
                              {"variance_accounted_for", 810.0},
                              {"proportion", 0.81}});
  doc["complete"] = true;
  return doc.dump();
}

// Built at the first call and kept, so all the benchmarks work on the same bytes.
const std::string& text() {
  static const std::string t = study_text();
  return t;
}

void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text()));
  // Iterations times text size lets the library report a throughput besides the time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ReadResults(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(korvand::map::parse_results(text(), "bench.json"));
}
BENCHMARK(BM_ReadResults)->Unit(benchmark::kMillisecond);

void BM_Surface(benchmark::State& state) {
  // Parsed before the loop, so that only the surface is timed.
  auto r = korvand::map::parse_results(text(), "bench.json");
  for (auto _ : state) benchmark::DoNotOptimize(korvand::map::preference_surface(r, 1, 0, 1, 100));
}
BENCHMARK(BM_Surface)->Unit(benchmark::kMillisecond);

void BM_DrawMaps(benchmark::State& state) {
  auto r = korvand::map::parse_results(text(), "bench.json");
  for (auto _ : state) benchmark::DoNotOptimize(korvand::map::draw_maps(r, {}));
}
BENCHMARK(BM_DrawMaps)->Unit(benchmark::kMillisecond);

// The process id in the folder name keeps two runs at the same time apart. The first iteration
// creates the study folder; the later ones write into the one already there.
void BM_WriteStudyMaps(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("korvand-bench-map-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loop reads it.
  std::ofstream(dir / "results.json", std::ios::binary) << text();
  for (auto _ : state) korvand::map::write_study_maps((dir / "results.json").string(), (dir / "study").string());
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteStudyMaps)->Unit(benchmark::kMillisecond);

}  // namespace
