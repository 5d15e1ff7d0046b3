// Missing cells in a study's data: refused by default (how many, the first
// places, the two ways on), fitted on the stimuli each row has (the deck
// holding a code that the engine is told, and that job.dat alone reproduces),
// or their rows left out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "study/study.hpp"
#include "study/study_fixture.hpp"

namespace korvand::study {
namespace {

using korvand::study_test::entries;
using korvand::study_test::run_program;
using korvand::study_test::run_study_program;
using korvand::testing::read_file;
using korvand::testing::TempDir;
using Json = nlohmann::ordered_json;

std::string example(const std::string& name) {
  return read_file(std::string(KORVAND_SOURCE_DIR) + "/examples/study/" + name);
}

// The liking table with cells blanked: {line, column} 1-based, as a spreadsheet counts them.
std::string with_cells(std::string text, const std::vector<std::pair<int, int>>& cells, const std::string& as = "") {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const auto& [l, c] : cells) {
    std::string& line = lines[static_cast<std::size_t>(l - 1)];
    std::size_t a = 0;
    for (int k = 1; k < c; ++k) a = line.find(',', a) + 1;
    const std::size_t b = line.find(',', a);
    line.replace(a, (b == std::string::npos ? line.size() : b) - a, as);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

const std::vector<std::string> ARGS{"--stimuli",   "products.csv", "--data", "liking.csv",
                                    "--direction", "high",         "--out",  "study"};
std::vector<std::string> args_with(std::vector<std::string> more) {
  std::vector<std::string> a = ARGS;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

const std::vector<std::pair<int, int>> FOUR = {{4, 3}, {6, 5}, {6, 8}, {10, 2}};  // rows P03, P05 (twice), P09

TEST(StudyMissing, RefusedByDefaultNamingTheCountTheFirstThreeAndTheWaysOn) {
  TempDir dir;
  dir.write("products.csv", example("products.csv"));
  dir.write("liking.csv", with_cells(example("liking.csv"), FOUR, "NA"));
  for (const auto& args : {ARGS, args_with({"--missing", "refuse"})}) {
    const auto r = run_study_program(dir, args);
    EXPECT_EQ(r.status, EXIT_DATA);
    EXPECT_EQ(
        r.err,
        "korvand-study: liking.csv, line 4, column 3 (\"Birchvale\"): the value is missing (\"NA\"); the data have "
        "4 missing cells, the next at liking.csv, line 6, column 5 (\"Dunmore\"); liking.csv, line 6, column 8 "
        "(\"Glenbrook\") and 1 more; missing values are refused: give --missing available to fit each row on the "
        "stimuli it has, or --missing drop-rows to leave the incomplete rows out, or fill them in\n");
    EXPECT_FALSE(dir.exists("study"));
    EXPECT_TRUE(entries(dir.path(), ".study").empty());
  }
}

// Each row fitted on the stimuli it has; the command of the last line makes
// the same report from job.dat alone.
TEST(StudyMissing, AvailableFitsEachRowOnItsStimuliAndJobDatAloneReproducesTheReport) {
  TempDir dir;
  dir.write("products.csv", example("products.csv"));
  dir.write("liking.csv", with_cells(example("liking.csv"), FOUR));
  const auto r = run_study_program(dir, args_with({"--missing", "available"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("korvand-study: note: 4 cells of liking.csv are missing, in 3 rows; each row is fitted on the "
                       "stimuli it has\n"),
            std::string::npos)
      << r.err;
  const Json results = Json::parse(read_file(dir.file("study/results.json")));
  ASSERT_EQ(results["rows"].size(), 12u);
  for (const Json& row : results["rows"]) {
    const std::string name = row["name"];
    const Json want = name == "P03"   ? Json::parse("[2]")
                      : name == "P05" ? Json::parse("[4,7]")
                      : name == "P09" ? Json::parse("[1]")
                                      : Json::array();
    EXPECT_EQ(row["missing"], want) << name;
  }
  // The page's table of rows says on how many stimuli each row was fitted.
  const std::string page = read_file(dir.file("study/index.html"));
  EXPECT_NE(page.find("<th>Row</th><th>Name</th><th>Stimuli</th>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"n\">3</td><td>P03</td><td class=\"n\">7</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"n\">5</td><td>P05</td><td class=\"n\">6</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"n\">1</td><td>P01</td><td class=\"n\">8</td>"), std::string::npos);
  // The last line names the command; run it where the study is.
  const std::string last = r.out.substr(r.out.rfind("korvand-study: ", r.out.size() - 2));
  const std::string lead = "korvand-study: job.dat alone makes the same report with: korvand ";
  ASSERT_EQ(last.rfind(lead, 0), 0u) << r.out;
  std::vector<std::string> args;
  std::string rest = last.substr(lead.size(), last.size() - lead.size() - 1);
  for (std::size_t a = 0; a < rest.size();) {
    const std::size_t b = std::min(rest.find(' ', a), rest.size());
    args.push_back(rest.substr(a, b - a));
    a = b + 1;
  }
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[4], "--missing-value");
  std::filesystem::rename(dir.file("study/report.lst"), dir.file("study/first.lst"));
  TempDir again;
  std::filesystem::copy_file(dir.file("study/job.dat"), again.file("job.dat"));
  const auto k = run_program(again, KORVAND_BINARY, args);
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(read_file(again.file("report.lst")), read_file(dir.file("study/first.lst")));
}

// A stimulus without a column is a missing cell in every row, with a note;
// without --missing available it is refused as before.
TEST(StudyMissing, AStimulusTheDataLackIsAColumnOfMissingCells) {
  TempDir dir;
  dir.write("products.csv", example("products.csv"));
  std::string liking = example("liking.csv"), cut;
  for (std::size_t at = 0; at < liking.size();) {  // every line without its last cell (Hollins)
    const std::size_t end = liking.find('\n', at);
    const std::string line = liking.substr(at, end - at);
    cut += line.substr(0, line.rfind(',')) + "\n";
    at = end + 1;
  }
  dir.write("liking.csv", cut);
  const auto r = run_study_program(dir, args_with({"--missing", "available"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("korvand-study: note: 1 stimulus of products.csv has no data in liking.csv, a missing cell in "
                       "every row: \"Hollins\"\n"),
            std::string::npos)
      << r.err;
  const Json results = Json::parse(read_file(dir.file("study/results.json")));
  for (const Json& row : results["rows"]) EXPECT_EQ(row["missing"], Json::parse("[8]"));
}

// The incomplete rows left out, by name; the results and the table hold the
// rows analysed.
TEST(StudyMissing, DropRowsLeavesTheIncompleteRowsOut) {
  TempDir dir;
  dir.write("products.csv", example("products.csv"));
  dir.write("liking.csv", with_cells(example("liking.csv"), FOUR));
  const auto r = run_study_program(dir, args_with({"--missing", "drop-rows"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("korvand-study: note: 3 rows of liking.csv have missing cells and are left out (--missing "
                       "drop-rows): \"P03\", \"P05\", \"P09\"\n"),
            std::string::npos)
      << r.err;
  const Json results = Json::parse(read_file(dir.file("study/results.json")));
  std::vector<std::string> names;
  for (const Json& row : results["rows"]) names.push_back(row["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"P01", "P02", "P04", "P06", "P07", "P08", "P10", "P11", "P12"}));
  const std::string table = read_file(dir.file("study/table.csv"));
  for (const char* gone : {"P03", "P05", "P09"}) EXPECT_EQ(table.find(gone), std::string::npos) << gone;

  // Every row incomplete: nothing is left to analyse.
  TempDir all;
  all.write("products.csv", example("products.csv"));
  std::vector<std::pair<int, int>> each;
  for (int l = 2; l <= 13; ++l) each.push_back({l, 2});
  all.write("liking.csv", with_cells(example("liking.csv"), each));
  const auto n = run_study_program(all, args_with({"--missing", "drop-rows"}));
  EXPECT_EQ(n.status, EXIT_DATA);
  EXPECT_EQ(n.err,
            "korvand-study: liking.csv: every row has a missing cell (12 in all, the first at liking.csv, line "
            "2, column 2 (\"Alder Farm\")), so --missing drop-rows leaves nothing to analyse; give --missing "
            "available to fit each row on the stimuli it has\n");
  EXPECT_FALSE(all.exists("study"));
}

// The code is a value the deck's data do not hold, after the direction.
TEST(StudyMissing, TheCodeIsNoValueOfTheDeck) {
  ExternalData d;
  d.NCOL = 3;
  d.row_names = {"a", "b"};
  d.Y = {-999.0f, 999.0f, std::nanf(""), 9999.0f, -99999.0f, 2.0f};
  EXPECT_EQ(missing_code(d, false), -9999.0f);  // -999 taken, -9999 free
  EXPECT_EQ(missing_code(d, true), -99999.0f);  // negated: -999 and -9999 taken, -99999 free
  EXPECT_EQ(missing_code_text(-99999.0f), "-99999");
  float back = 0.0f;
  EXPECT_TRUE(parse_missing_value(missing_code_text(-9.99999987e37f), back));
  EXPECT_EQ(back, -9.99999987e37f);
}

}  // namespace
}  // namespace korvand::study
