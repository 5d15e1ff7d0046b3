// Broken jobs, run whole: each must end with one clear console message that
// names the file, the record (where there is one) and the problem, with the
// status of a run-time error, and must leave every input file as it was.
// The decks are the typical example (title, cards 2 to 5, the configuration's
// format card in record 6, ten points in records 7-16, the data's format card
// in record 17, twenty rows in records 18-37, the option card in record 38) or
// the units example, each broken in one place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_files.hpp"
#include "job/job.hpp"
#include "support/job_runner.hpp"

namespace korvand::e2e_test {
namespace {

using korvand::testing::deck;
using korvand::testing::records;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

using Cards = std::vector<std::string>;

// The record that the console shows last (the error message).
std::string last_line(const std::string& console) {
  const auto r = records(console);
  return r.empty() ? std::string() : r.back();
}

struct Case {
  const char* name;
  bool units;                          // the units example instead of the typical deck
  std::function<void(Cards&)> breaks;  // what is broken in job.dat
  Cards answers;                       // console answers; "@x" stands for the file x in the run's directory
  Cards args;                          // command-line arguments, same notation
  Cards expect;                        // fragments of the message, same notation
};

// Cases show by name in the test listing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string resolve(const TempDir& dir, const std::string& s) {
  std::string r = s;
  for (std::size_t at; (at = r.find('@')) != std::string::npos;) {
    std::size_t end = at + 1;
    while (end < r.size() && r[end] != ' ' && r[end] != ')' && r[end] != ',' && r[end] != ':') ++end;
    r.replace(at, end - at, dir.file(r.substr(at + 1, end - at - 1)));
  }
  return r;
}

const Case kCases[] = {
    {"DeckEndsInTheData",
     false,
     [](Cards& c) { c.resize(25); },
     {"@job.dat", "@job.lst"},
     {},
     {"READ error on unit 5 (@job.dat)", "record 26", "end of file"}},
    {"DeckEndsInTheConfiguration",
     false,
     [](Cards& c) { c.resize(10); },
     {"@job.dat", "@job.lst"},
     {},
     {"READ error on unit 5 (@job.dat)", "record 11", "end of file"}},
    {"MissingDataRow",
     false,
     [](Cards& c) { c.erase(c.begin() + 19); },
     {"@job.dat", "@job.lst"},
     {},
     // Row 20 is then read from the option card.
     {"READ error on unit 5 (@job.dat)", "record 37", "\"VM\" is not a number"}},
    {"LetterInADataValue",
     false,
     [](Cards& c) { c[19].replace(3, 3, " 1O"); },
     {"@job.dat", "@job.lst"},
     {},
     {"READ error on unit 5 (@job.dat)", "record 20", "columns 4-6", "\"1O\" is not a number"}},
    {"LetterInAParameterCard",
     false,
     [](Cards& c) { c[1].replace(0, 5, "   2O"); },
     {"@job.dat", "@job.lst"},
     {},
     {"READ error on unit 5 (@job.dat)", "record 2", "columns 1-5", "\"2O\" is not an integer"}},
    {"FormatCardWithoutParentheses",
     false,
     [](Cards& c) { c[16] = "10F3.0"; },
     {"@job.dat", "@job.lst"},
     {},
     {"FORMAT error", "does not begin with \"(\"", "10F3.0", "@job.dat", "record 17"}},
    {"InputAndReportNamedAlike",
     false,
     nullptr,
     {"@job.dat", "@job.dat"},
     {},
     {"OPEN error on unit 6 (@job.dat)", "already open on unit 5", "not overwritten"}},
    {"InputAndReportNamedAlikeByAnotherPath",
     false,
     nullptr,
     {"@job.dat", "@./job.dat"},
     {},
     {"OPEN error on unit 6", "already open on unit 5", "not overwritten"}},
    {"MissingInputFile",
     false,
     nullptr,
     {"@missing.dat", "@job.lst"},
     {},
     {"OPEN error on unit 5 (@missing.dat)", "cannot open"}},
    {"UnitWithNoNameLeft",
     false,
     [](Cards& c) { c[4] = "    7    0    0    1    2"; },
     {"@job.dat", "@job.lst"},
     {},
     {"OPEN error on unit 7", "no file name"}},
    {"StoreNamedLikeTheConfiguration",
     true,
     nullptr,
     {"", ""},
     {"@job.dat", "@job.lst", "@config.dat", "@data.dat", "@options.dat", "@predicted.out", "@config.dat"},
     {"OPEN error on unit 11 (@config.dat)", "already open on unit 7", "not overwritten"}},
    {"ReportNamedLikeTheConfiguration",
     true,
     nullptr,
     {"", ""},
     {"@job.dat", "@config.dat", "@config.dat", "@data.dat", "@options.dat"},
     {"OPEN error on unit 6 (@config.dat)", "named for a later unit", "not overwritten"}},
};

class BadDeck : public ::testing::TestWithParam<Case> {};

TEST_P(BadDeck, EndsWithAClearMessageAndLosesNothing) {
  const Case& k = GetParam();
  TempDir dir;
  const Cards inputs = k.units ? Cards{"job.dat", "config.dat", "data.dat", "options.dat"} : Cards{"job.dat"};
  for (const auto& f : inputs) {
    std::string text = example(k.units ? "units/" + f : "typical.job");
    if (f == "job.dat" && k.breaks) {
      Cards c = records(text);
      k.breaks(c);
      text = deck(c);
    }
    dir.write(f, text);
  }
  std::vector<std::string> before;
  for (const auto& f : inputs) before.push_back(dir.read(f));

  Cards answers, args;
  for (const auto& a : k.answers) answers.push_back(resolve(dir, a));
  for (const auto& a : k.args) args.push_back(resolve(dir, a));
  ScriptedConsole console(answers);
  const int status = run(console, args).code;

  EXPECT_EQ(status, EXIT_IO) << console.out;
  const std::string message = last_line(console.out);
  EXPECT_EQ(console.out.find("Stop - Program terminated."), std::string::npos) << "an error is not an orderly stop";
  for (const auto& e : k.expect) {
    const std::string want = resolve(dir, e);
    EXPECT_NE(message.find(want), std::string::npos) << "\"" << want << "\" not in: " << message;
  }
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(dir.read(inputs[i]), before[i]) << inputs[i] << " was changed";
  EXPECT_FALSE(dir.exists("missing.dat")) << "a missing input file is not created";
  // A report that was begun is in its place and ends with the message; no
  // temporary file of an output is left.
  if (dir.exists("job.lst")) {
    EXPECT_EQ(records(dir.read("job.lst")).back(), "0" + message);
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

INSTANTIATE_TEST_SUITE_P(Jobs, BadDeck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace korvand::e2e_test
