// --bootstrap and --permutations end to end: what they add to the results
// file and the table, that they add nothing else, that a seed gives the same
// files again, and the command lines refused.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "e2e/example_files.hpp"
#include "job/job.hpp"
#include "support/process.hpp"
#include "support/scripted.hpp"
#include "writers/files.hpp"

namespace korvand::e2e_test {
namespace {

using Json = nlohmann::ordered_json;
using korvand::testing::Process;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

struct Files {
  int status = -1;
  std::string report, json, csv;
};

Files run_typical(const TempDir& dir, const RunOptions::Resampling& r, const std::string& tag) {
  dir.write("job.dat", example("typical.job"));
  RunOptions o;
  o.input = dir.file("job.dat");
  o.report = dir.file(tag + ".lst");
  o.results = dir.file(tag + ".json");
  o.table = dir.file(tag + ".csv");
  o.resampling = r;
  ScriptedConsole console;
  Files f;
  f.status = run_with_results(console, o).code;
  f.report = dir.read(tag + ".lst");
  f.json = dir.read(tag + ".json");
  f.csv = dir.read(tag + ".csv");
  return f;
}

RunOptions::Resampling asked(int bootstrap, int permutations, std::uint64_t seed = 1) {
  RunOptions::Resampling r;
  r.bootstrap = bootstrap;
  r.permutations = permutations;
  r.seed = seed;
  return r;
}

// The table's lines split at commas (the typical job has no names to quote).
std::vector<std::vector<std::string>> cells(const std::string& csv) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> line(1);
  for (char c : csv) {
    if (c == ',') {
      line.emplace_back();
    } else if (c == '\n') {
      out.push_back(line);
      line.assign(1, "");
    } else if (c != '\r') {
      line.back() += c;
    }
  }
  return out;
}

// The options add their fields and the table's column, and change nothing
// else: the report is the same bytes, and the files less what was added are
// the files of a run without them.
TEST(Resampling, AddsItsFieldsAndNothingElse) {
  TempDir dir;
  const Files plain = run_typical(dir, {}, "plain");
  const Files with = run_typical(dir, asked(200, 199), "with");
  ASSERT_EQ(plain.status, EXIT_DONE);
  ASSERT_EQ(with.status, EXIT_DONE);
  EXPECT_EQ(with.report, plain.report);
  Json a = Json::parse(with.json);
  const Json b = Json::parse(plain.json);
  int regions = 0, nulls = 0;
  for (auto& row : a["rows"])
    for (auto& an : row["analyses"]) {
      ASSERT_TRUE(an.contains("confidence"));
      ASSERT_TRUE(an.contains("p_permutation"));
      if (an["confidence"].is_null()) {
        ++nulls;
        EXPECT_TRUE(an["confidence_reason"].is_string());
      } else {
        ++regions;
      }
      for (const char* k : {"confidence", "confidence_reason", "p_permutation", "p_permutation_reason"}) an.erase(k);
    }
  EXPECT_GT(regions, 0);
  EXPECT_GT(nulls, 0);  // the non-metric analyses of the typical job
  EXPECT_EQ(a, b);
  // The table: the one column more, beside the F test's p.
  auto t = cells(with.csv);
  const auto u = cells(plain.csv);
  ASSERT_EQ(t.size(), u.size());
  ASSERT_GE(t[0].size(), 15u);
  EXPECT_EQ(t[0][13], "p");
  EXPECT_EQ(t[0][14], "p_permutation");
  for (auto& line : t) line.erase(line.begin() + 14);
  EXPECT_EQ(t, u);
}

// The regions and p-values as the file gives them, against what the engine
// itself found for each analysis: the centre is the analysis's point (the
// engine's in single precision, the bootstrap's refit in double), a vector's
// interval holds the vector's direction, a p-value is a share of the
// permutations; a non-metric analysis has neither, with the reasons.
TEST(Resampling, RegionsSitOnTheEnginesPoints) {
  TempDir dir;
  const int B = 300, P = 199;
  const Files f = run_typical(dir, asked(B, P, 12345), "r");
  ASSERT_EQ(f.status, EXIT_DONE);
  const Json j = Json::parse(f.json);
  for (const auto& row : j["rows"])
    for (const auto& an : row["analyses"]) {
      const std::string where = "row " + std::to_string(row["row"].get<int>()) + " " + an["code"].get<std::string>();
      if (an["regression"] != "metric") {
        EXPECT_TRUE(an["confidence"].is_null()) << where;
        EXPECT_TRUE(an["p_permutation"].is_null()) << where;
        EXPECT_TRUE(an["p_permutation_reason"].is_string()) << where;
        continue;
      }
      const double p = an["p_permutation"].get<double>();
      EXPECT_GE(p, 1.0 / (P + 1)) << where;
      EXPECT_LE(p, 1.0) << where;
      // (count + 1) / (B + 1) to the file's ten digits.
      const double count = p * (P + 1) - 1;
      EXPECT_NEAR(count, std::round(count), 1e-6) << where;
      const Json& c = an["confidence"];
      if (c.is_null()) {
        EXPECT_TRUE(an["confidence_reason"].is_string()) << where;
        continue;
      }
      EXPECT_EQ(c["level"].get<double>(), 0.95);
      EXPECT_EQ(c["B"].get<int>(), B);
      EXPECT_EQ(c["seed"].get<int>(), 12345);
      const double x = an["coordinates"][0].get<double>(), y = an["coordinates"][1].get<double>();
      if (an["model"] == "vector") {
        ASSERT_EQ(c["angles"].size(), 1u) << where;
        const Json& g = c["angles"][0];
        EXPECT_EQ(g["dims"], Json::parse("[1,2]"));
        const double from = g["from"].get<double>(), to = g["to"].get<double>();
        const double span = std::fmod(to - from + 4 * std::numbers::pi, 2 * std::numbers::pi);
        const double off = std::fmod(std::atan2(y, x) - from + 4 * std::numbers::pi, 2 * std::numbers::pi);
        EXPECT_LE(off, span) << where;
        EXPECT_FALSE(c.contains("ellipses"));
      } else {
        ASSERT_EQ(c["ellipses"].size(), 1u) << where;
        const Json& e = c["ellipses"][0];
        EXPECT_EQ(e["dims"], Json::parse("[1,2]"));
        EXPECT_NEAR(e["centre"][0].get<double>(), x, 2e-4 * (1 + std::fabs(x))) << where;
        EXPECT_NEAR(e["centre"][1].get<double>(), y, 2e-4 * (1 + std::fabs(y))) << where;
        EXPECT_GE(e["axes"][0].get<double>(), e["axes"][1].get<double>()) << where;
        EXPECT_GT(e["axes"][1].get<double>(), 0) << where;
        EXPECT_EQ(c["mean"].size(), 2u);
        EXPECT_EQ(c["covariance"].size(), 2u);
        EXPECT_EQ(c["covariance"][0][1], c["covariance"][1][0]);
      }
    }
}

// Rows with missing cells are resampled on the stimuli they have, as the
// engine fits them: the regions' centres are the engine's points there too.
TEST(Resampling, RowsWithMissingCellsOnTheStimuliTheyHave) {
  TempDir dir;
  dir.write("job.dat",
            korvand::testing::read_file(std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/missing/incomplete2.job"));
  RunOptions o;
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  o.results = dir.file("r.json");
  o.missing_value = -99.0f;
  o.resampling = asked(200, 99);
  ScriptedConsole console;
  ASSERT_EQ(run_with_results(console, o).code, EXIT_DONE) << console.err;
  const Json j = Json::parse(dir.read("r.json"));
  int incomplete = 0;
  for (const auto& row : j["rows"]) {
    if (row.contains("missing") && row["missing"].is_array() && !row["missing"].empty()) ++incomplete;
    for (const auto& an : row["analyses"]) {
      const Json& c = an["confidence"];
      if (c.is_null() || !c.contains("ellipses")) continue;
      for (int k = 0; k < 2; ++k) {
        const double x = an["coordinates"][k].get<double>();
        EXPECT_NEAR(c["ellipses"][0]["centre"][k].get<double>(), x, 2e-4 * (1 + std::fabs(x)))
            << "row " << row["row"] << " " << an["code"];
      }
    }
  }
  EXPECT_GT(incomplete, 0);
}

TEST(Resampling, SameSeedSameFiles) {
  TempDir dir;
  const Files a = run_typical(dir, asked(100, 99, 7), "a");
  const Files b = run_typical(dir, asked(100, 99, 7), "b");
  const Files c = run_typical(dir, asked(100, 99, 8), "c");
  EXPECT_EQ(a.json, b.json);
  EXPECT_EQ(a.csv, b.csv);
  EXPECT_NE(a.json, c.json);
}

// Command lines that cannot be carried out: status 64, a message naming the
// option, and no file written.
TEST(Resampling, WrongCommandLines) {
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--results", "r.json", "--bootstrap", "10"},
       "--bootstrap 10: at level 0.95 the bootstrap needs at least 40 resamples"},
      {{"--results", "r.json", "--bootstrap", "0"}, "--bootstrap 0: give 1 to 1000000 resamples"},
      {{"--results", "r.json", "--permutations", "-3"}, "--permutations -3"},
      {{"--results", "r.json", "--bootstrap", "100", "--level", "1"}, "--level 1: give a level between 0 and 1"},
      {{"--results", "r.json", "--level", "0.9"}, "--level: give it with --bootstrap"},
      {{"--results", "r.json", "--seed", "3"}, "--seed: give it with --bootstrap or --permutations"},
      {{"--bootstrap", "100"}, "give --results or --table"},
      {{"--results", "r.json", "--bootstrap", "100", "--seed", "-1"}, "--seed -1: give a whole number from 0 to"},
      {{"--results", "r.json", "--permutations", "9", "--seed", "18446744073709551616"}, "--seed 18446744073709551616"},
      {{"--results", "r.json", "--bootstrap", "100", "--level", "0.9x"}, "--level 0.9x: give a level between 0 and 1"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> argv = {KORVAND_BINARY, "-i", dir.file("job.dat"), "-o", dir.file("job.lst")};
    for (const auto& a : args) argv.push_back(a == "r.json" ? dir.file(a) : a);
    int status;
    {
      Process p(argv, dir.file(".out"), dir.file(".err"));
      p.close_input();
      status = p.wait();
    }
    EXPECT_EQ(status, EXIT_USAGE) << message;
    EXPECT_NE(dir.read(".err").find(message), std::string::npos) << dir.read(".err");
    EXPECT_FALSE(dir.exists("job.lst"));
    EXPECT_FALSE(dir.exists("r.json"));
  }
}

}  // namespace
}  // namespace korvand::e2e_test
