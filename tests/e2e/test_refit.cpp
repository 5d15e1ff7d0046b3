// The statistics of the results file and the table, refitted in double:
// against R's lm and anova on the same data (tests/e2e/refit: the decks and
// R's values, made by make_refit.R there; R itself is not needed to run
// this), the preferred model against the rule applied to the file's own
// p-values, and no "-0" in either file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_files.hpp"
#include "job/job.hpp"
#include "support/job_runner.hpp"
#include "writers/files.hpp"

namespace korvand::e2e_test {
namespace {

using Json = nlohmann::ordered_json;
using korvand::testing::read_file;
using korvand::testing::records;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

std::string refit_file(const std::string& name) {
  return read_file(std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/refit/" + name);
}

// Lines of comma-separated fields, without quotes (R's values; a table
// without names); CR LF or LF line ends.
std::vector<std::vector<std::string>> plain_csv(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::size_t a = 0;
    for (std::size_t b; (b = line.find(',', a)) != std::string::npos; a = b + 1) f.push_back(line.substr(a, b - a));
    f.push_back(line.substr(a));
    out.push_back(f);
  }
  return out;
}

struct Files {
  int status = -1;
  std::string json_text, table_text;
  Json json;
  std::vector<std::vector<std::string>> table;
};

// A deck run with --results and --table.
Files run_deck(const std::string& deck, RunOptions o = {}) {
  TempDir dir;
  if (o.input.empty()) {
    dir.write("job.dat", deck);
    o.input = dir.file("job.dat");
  }
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.table = dir.file("table.csv");
  ScriptedConsole console;
  Files f;
  f.status = run_with_results(console, o).code;
  EXPECT_EQ(f.status, EXIT_DONE) << console.out;
  f.json_text = dir.read("results.json");
  f.table_text = dir.read("table.csv");
  f.json = Json::parse(f.json_text);
  f.table = plain_csv(f.table_text);
  return f;
}

// aliased.job with some of its data cards replaced (row L by rows[L - 1],
// where that is not empty).
std::string aliased_with(const std::vector<std::string>& rows) {
  auto cards = records(refit_file("aliased.job"));
  std::size_t data = 0;
  while (data < cards.size() && cards[data].rfind("(8F6.3)", 0) != 0) ++data;
  EXPECT_LT(data + rows.size(), cards.size());
  for (std::size_t L = 1; L <= rows.size() && data + L < cards.size(); ++L)
    if (!rows[L - 1].empty()) cards[data + L] = rows[L - 1];
  std::string deck;
  for (const auto& c : cards) deck += c + "\r\n";
  return deck;
}

const Json* model_entry(const Json& row, const std::string& model) {
  const Json* e = nullptr;
  for (const Json& m : row["statistics"]["models"])
    if (m["model"] == model) e = &m;
  return e;
}

TEST(RefittedTests, AgreeWithRsLmAndAnova) {
  const auto expected = plain_csv(refit_file("expected.csv"));
  ASSERT_GT(expected.size(), 1u);
  const std::vector<std::string> header = {"job", "row",    "model",       "df1",         "df2",       "F",
                                           "p",   "versus", "df1_smaller", "df2_smaller", "F_smaller", "p_smaller"};
  ASSERT_EQ(expected[0], header);
  std::map<std::string, Files> runs;
  for (const char* job : {"close", "aliased"}) runs[job] = run_deck(refit_file(std::string(job) + ".job"));
  std::size_t same_rank = 0, close = 0;
  for (std::size_t i = 1; i < expected.size(); ++i) {
    const auto& e = expected[i];
    ASSERT_EQ(e.size(), header.size());
    SCOPED_TRACE(e[0] + " row " + e[1] + " " + e[2]);
    const Files& f = runs.at(e[0]);
    const Json& row = f.json["rows"][static_cast<std::size_t>(std::stoi(e[1]) - 1)];
    const Json* m = model_entry(row, e[2]);
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE((*m)["perfect_fit"].get<bool>());
    const Json& c = (*m)["f_constant"];
    EXPECT_EQ(c["df1"], std::stoi(e[3]));
    EXPECT_EQ(c["df2"], std::stoi(e[4]));
    EXPECT_NEAR(c["F"].get<double>() / std::stod(e[5]), 1.0, 1e-8);
    EXPECT_NEAR(c["p"].get<double>(), std::stod(e[6]), 1e-6);
    // The degrees of freedom are those of the rank each analysis of the model gives.
    for (const Json& a : row["analyses"])
      if (a["model"] == e[2]) {
        EXPECT_EQ(a["rank"], std::stoi(e[3]) + 1);
      }
    // The table's cells of the model's analysis say the same.
    const auto& head = f.table.at(0);
    auto column = [&](const char* name) {
      return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    const std::size_t model = column("model"), p = column("p"), versus = column("versus");
    ASSERT_LT(versus, head.size());
    for (const auto& t : f.table)
      if (t[0] == e[1] && t[model] == e[2]) {
        EXPECT_NEAR(std::stod(t[p]), std::stod(e[6]), 1e-6);
        EXPECT_EQ(t[versus], std::stoi(e[8].empty() ? "0" : e[8]) > 0 ? e[7] : "");
      }
    if (e[7].empty()) {
      EXPECT_TRUE((*m)["f_smaller"].is_null());
    } else if (std::stoi(e[8]) == 0) {
      // anova has no test against a smaller model of the same rank; neither has the file.
      EXPECT_TRUE((*m)["f_smaller"].is_null());
      EXPECT_NE((*m)["f_smaller_reason"].get<std::string>().find("same rank"), std::string::npos);
      ++same_rank;
    } else {
      const Json& s = (*m)["f_smaller"];
      EXPECT_EQ(s["versus"], e[7]);
      EXPECT_EQ(s["df1"], std::stoi(e[8]));
      EXPECT_EQ(s["df2"], std::stoi(e[9]));
      EXPECT_NEAR(s["F"].get<double>() / std::stod(e[10]), 1.0, 1e-7);
      EXPECT_NEAR(s["p"].get<double>(), std::stod(e[11]), 1e-6);
      if (e[0] == "close" && e[7] == "vector") ++close;
    }
  }
  // The fixture holds what it is for: tests against a smaller model of the
  // same rank, and unfolding models that add little to the vector model.
  EXPECT_GT(same_rank, 0u);
  EXPECT_GT(close, 0u);
}

// ------------------------------------------------------------ the preferred model

// The rule, written from its description: take the row's statistics from the
// largest model down; the first whose test against the next smaller model is
// significant at .05 is preferred; a perfect fit is preferred unless the next
// model fits perfectly too; the smallest model is preferred when it is
// significant against the constant or fits perfectly; else none.
std::string rule(const Json& statistics) {
  const Json& m = statistics["models"];
  auto p_below = [](const Json& test) {
    return test.is_object() && test["p"].is_number() && test["p"].get<double>() < 0.05;
  };
  for (std::size_t k = 0; k < m.size(); ++k) {
    const bool smallest = k + 1 == m.size();
    if (m[k]["perfect_fit"].get<bool>()) {
      if (smallest || !m[k + 1]["perfect_fit"].get<bool>()) return m[k]["model"];
    } else if (smallest) {
      return p_below(m[k]["f_constant"]) ? m[k]["model"].get<std::string>() : "";
    } else if (p_below(m[k]["f_smaller"])) {
      return m[k]["model"];
    }
  }
  return "";
}

void expect_preferred_by_the_rule(const Files& f) {
  std::map<std::string, int> counts;
  std::map<int, std::string> of_row;
  for (const Json& row : f.json["rows"]) {
    SCOPED_TRACE("row " + std::to_string(row["row"].get<int>()));
    if (row["omitted"].get<bool>()) {
      EXPECT_TRUE(row["preferred_model"].is_null());
      EXPECT_FALSE(row["preferred_model_reason"].get<std::string>().empty());
      continue;
    }
    const std::string want = rule(row["statistics"]);
    if (want.empty()) {
      EXPECT_TRUE(row["preferred_model"].is_null());
      EXPECT_FALSE(row["preferred_model_reason"].get<std::string>().empty());
    } else {
      EXPECT_EQ(row["preferred_model"], want);
    }
    ++counts[want.empty() ? "none" : want];
    of_row[row["row"]] = want;
  }
  const Json& total = f.json["preferred_models"];
  std::vector<std::string> keys;
  for (const auto& item : total.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"general unfolding", "weighted unfolding", "unfolding", "vector", "none"}));
  for (const auto& k : keys) EXPECT_EQ(total[k], counts[k]) << k;
  // The table: its last column, on every line of the row.
  ASSERT_FALSE(f.table.empty());
  EXPECT_EQ(f.table[0].back(), "preferred");
  for (std::size_t i = 1; i < f.table.size(); ++i) EXPECT_EQ(f.table[i].back(), of_row.at(std::stoi(f.table[i][0])));
}

TEST(PreferredModel, FollowsTheRuleOnTheFilesOwnPValues) {
  std::vector<std::pair<std::string, Files>> runs;
  for (const char* name : {"typical", "ties", "property"})
    runs.emplace_back(name, run_deck(example(std::string(name) + ".job")));
  for (const char* job : {"close", "aliased"}) runs.emplace_back(job, run_deck(refit_file(std::string(job) + ".job")));
  // A row whose two copies of the design differ by a constant: no model
  // accounts for any of it.
  runs.emplace_back("aliased, a row of noise",
                    run_deck(aliased_with({"", "", "", " 1.000 1.000 1.000 1.000 2.000 2.000 2.000 2.000"})));
  std::map<std::string, int> seen;
  for (const auto& [name, f] : runs) {
    SCOPED_TRACE(name);
    expect_preferred_by_the_rule(f);
    for (const auto& item : f.json["preferred_models"].items()) seen[item.key()] += item.value().get<int>();
  }
  // Between them the decks prefer several models, and none for some rows.
  int kinds = 0;
  for (const auto& [k, n] : seen) kinds += n > 0;
  EXPECT_GE(kinds, 3);
  EXPECT_GT(seen["none"], 0);
}

// ------------------------------------------------------------ no "-0"

// Every number of a text that is a negative zero ("-0", "-0.0", "-0e+00").
std::vector<std::string> negative_zeros(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && std::string(",:[\n").find(text[i - 1]) == std::string::npos)) continue;
    std::size_t j = i + 1;
    while (j < text.size() && std::string("0123456789.eE+-").find(text[j]) != std::string::npos) ++j;
    const std::string number = text.substr(i, j - i);
    if (std::strtod(number.c_str(), nullptr) == 0.0) found.push_back(number);
  }
  return found;
}

TEST(ResultsText, NeverANegativeZero) {
  // The 2 x 2 design with rows that depend on one dimension only: the other
  // dimension's coefficients are zeros of either sign (the vector model's
  // are negated), which the engine's listing prints as it always has.
  const Files f = run_deck(aliased_with(
      {" 1.000 1.000 2.000 2.000 1.000 1.000 2.000 2.000", " 1.000 2.000 1.000 2.000 1.000 2.000 1.000 2.000"}));
  EXPECT_EQ(negative_zeros(f.json_text), std::vector<std::string>{});
  EXPECT_EQ(negative_zeros(f.table_text), std::vector<std::string>{});
  // The rows' zero coordinates are there, as zeros.
  int zeros = 0;
  for (const Json& row : f.json["rows"])
    for (const Json& a : row["analyses"])
      for (const Json& x : a["coordinates"]) zeros += x.is_number() && x.get<double>() == 0.0;
  EXPECT_GT(zeros, 0);
}

}  // namespace
}  // namespace korvand::e2e_test
