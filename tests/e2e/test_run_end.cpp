// The end of a run as its sink is told it: once, whatever the stage the run
// ended at (before the units, a card refused before the driver, among the
// rows, while closing), with the message the caller is given; and the
// results files, which learn their end only so, left as such a run leaves
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/example_files.hpp"
#include "job/job.hpp"
#include "results/results.hpp"
#include "support/job_runner.hpp"
#include "writers/files.hpp"

namespace korvand::e2e_test {
namespace {

using korvand::testing::deck;
using korvand::testing::records;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

// Outputs that write nothing and note every call they are given, in order.
class Recorder final : public RunOutputs, public ResultSink {
 public:
  ResultSink* sink() override { return this; }
  void connect(Io&, const std::vector<std::string>&, const std::vector<std::string>&) override {
    calls.push_back("connect");
  }
  void configuration(const JobHeader&, const ConfigurationResult&) override { calls.push_back("configuration"); }
  void row(const RowResult&) override { ++rows; }
  void summary(const SummaryResult&) override { calls.push_back("summary"); }
  void finish(const std::string* failure) override {
    calls.push_back(failure ? "finish: " + *failure : "finish");
    if (failure == nullptr && fail_to_end) throw std::runtime_error("the sink cannot end");
  }
  std::vector<std::string> calls;
  int rows = 0;
  bool fail_to_end = false;
};

// The typical job with its coordinates stored on unit 11 (ISTCO 1, IUCOOR 11).
std::string storing_deck() {
  auto cards = records(example("typical.job"));
  cards[3].replace(35, 5, "    1");
  cards[4].replace(25, 5, "   11");
  return deck(cards);
}

TEST(RunEnd, TheSinkIsToldTheEndOnceWhateverTheStage) {
  const std::string no_rows = deck({"T", "    0   10", "", "", "    0    0    0    1    2"});
  const std::string too_large = deck({"T", "  600   40", "    4    4    2    0    1    1    1    1",
                                      "    0    0    1    0    4", "    0    0    0    1    2"});
  const std::string internal = "Run ended by an internal error: the sink cannot end";
  struct Case {
    const char* what;
    std::optional<std::string> deck;  // none: the deck's file does not exist
    int code;
    // The calls expected; "finish: @" stands for the end with the run's own
    // message, which the frame's tests check word for word.
    std::vector<std::string> calls;
    bool rows = false;             // the rows are handed over
    bool fail_to_end = false;      // the sink fails to end a complete run
    bool store_to_folder = false;  // unit 11 is bound to a folder, which cannot be written
    std::vector<std::string> row_names = {};
    std::vector<UnitBinding> units = {};
  } cases[] = {
      {.what = "a job that runs",
       .deck = example("typical.job"),
       .code = EXIT_DONE,
       .calls = {"connect", "configuration", "summary", "finish"},
       .rows = true},
      {.what = "a deck that cannot be opened", .deck = std::nullopt, .code = EXIT_IO, .calls = {"finish: @"}},
      {.what = "a deck that ends at once", .deck = "", .code = EXIT_IO, .calls = {"connect", "finish: @"}},
      {.what = "refused at card 2", .deck = no_rows, .code = EXIT_REFUSED, .calls = {"connect", "finish: @"}},
      {.what = "too large for the work array",
       .deck = too_large,
       .code = EXIT_REFUSED,
       .calls = {"connect", "finish: @"}},
      {.what = "names that are not the job's",
       .deck = example("typical.job"),
       .code = EXIT_USAGE,
       .calls = {"connect", "finish: @"},
       .row_names = {"one", "two"}},
      {.what = "an output that fails among the rows",
       .deck = storing_deck(),
       .code = EXIT_IO,
       .calls = {"connect", "configuration", "finish: @"},
       .store_to_folder = true},
      // Ending the files is part of the run: when it fails the run does, and
      // the sink is told that failure after the complete end it could not make.
      {.what = "a sink that cannot end",
       .deck = example("typical.job"),
       .code = EXIT_INTERNAL,
       .calls = {"connect", "configuration", "summary", "finish", "finish: " + internal},
       .rows = true,
       .fail_to_end = true},
      // A command line refused before the run has units reaches no sink.
      {.what = "a wrong command line",
       .deck = example("typical.job"),
       .code = EXIT_USAGE,
       .calls = {},
       .units = {{5, "other.dat"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.deck) dir.write("job.dat", *c.deck);
    std::filesystem::create_directory(dir.file("adir"));
    RunOptions o;
    o.input = dir.file("job.dat");
    o.report = dir.file("job.lst");
    o.row_names = c.row_names;
    o.units = c.units;
    if (c.store_to_folder) o.units.push_back({11, dir.file("adir")});
    Recorder recorder;
    recorder.fail_to_end = c.fail_to_end;
    ScriptedConsole console;
    const RunStatus ran = run(console, o, &recorder);
    EXPECT_EQ(ran.code, c.code);
    std::vector<std::string> expected = c.calls;
    for (std::string& e : expected)
      if (e == "finish: @") e = "finish: " + ran.message;
    EXPECT_EQ(recorder.calls, expected);
    if (c.rows) {
      EXPECT_EQ(recorder.rows, 20);  // NROW of the typical job's card 2
    } else {
      EXPECT_EQ(recorder.rows, 0);
    }
    if (c.code != EXIT_DONE) {
      EXPECT_FALSE(ran.message.empty());
    }
    if (c.fail_to_end) {
      EXPECT_EQ(ran.message, internal);
    }
  }
}

// The classic interface's sink is told the end too.
TEST(RunEnd, TheClassicInterfacesSinkIsToldTheEnd) {
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  Recorder recorder;
  ScriptedConsole console({dir.file("job.dat"), dir.file("job.lst")});
  EXPECT_EQ(run(console, std::vector<std::string>{}, &recorder).code, EXIT_DONE);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"configuration", "summary", "finish"}));
}

// Several sinks as one: each is told the end, also after one before it
// failed to end; that failure is then thrown on.
TEST(RunEnd, EverySinkOfSeveralIsToldTheEnd) {
  Recorder first, second;
  first.fail_to_end = true;
  ResultSinks both;
  both.add(&first);
  both.add(&second);
  EXPECT_THROW(both.finish(nullptr), std::runtime_error);
  const std::string failure = "READ error";
  both.finish(&failure);
  const std::vector<std::string> calls = {"finish", "finish: READ error"};
  EXPECT_EQ(first.calls, calls);
  EXPECT_EQ(second.calls, calls);
}

// The results file opened, the table not: the results file learns the
// failure all the same (it is not left looking complete) and no table is made.
TEST(RunEnd, AFailureWhileTheFilesAreConnectedIsToldToTheOneOpened) {
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  RunOptions o;
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.table = dir.file("nodir/table.csv");
  ScriptedConsole console;
  const RunStatus ran = run_with_results(console, o);
  EXPECT_EQ(ran.code, EXIT_IO);
  EXPECT_EQ(ran.message.rfind("OPEN error on the table (" + o.table + "): ", 0), 0u) << ran.message;
  const auto d = nlohmann::json::parse(dir.read("results.json"));
  EXPECT_EQ(d["complete"], false);
  EXPECT_EQ(d["error"], ran.message);
  EXPECT_FALSE(d.contains("job"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nodir")));
}

}  // namespace
}  // namespace korvand::e2e_test

namespace korvand::e2e_test {
namespace {

// An output of the job that fails only when it is closed (the stored
// coordinates of 20 rows fit the unit's buffer; the device is always full):
// the run fails, and the results file says so, with the table not made,
// as for a failure among the rows. The report ends with the message.
TEST(RunEnd, AnOutputThatFailsWhenClosedFailsTheResultsFilesToo) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("job.dat", storing_deck());
  dir.write("table.csv", "AN EARLIER TABLE\r\n");
  RunOptions o;
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.table = dir.file("table.csv");
  o.units = {{11, "/dev/full"}};
  ScriptedConsole console;
  const RunStatus ran = run_with_results(console, o);
  EXPECT_EQ(ran.code, EXIT_IO);
  EXPECT_NE(ran.message.find("/dev/full"), std::string::npos) << ran.message;
  const auto d = nlohmann::json::parse(dir.read("results.json"));
  EXPECT_EQ(d["complete"], false);
  EXPECT_EQ(d["error"], ran.message);
  EXPECT_EQ(d["rows"].size(), 20u);  // every row was written before the failure
  EXPECT_TRUE(dir.read("table.csv") == "AN EARLIER TABLE\r\n") << "the table was replaced";
  const std::string report = dir.read("job.lst");
  EXPECT_NE(report.find(ran.message), std::string::npos);
  // Said once on the console, not again when the units close.
  const std::string said_all = console.out + console.err;
  std::size_t said = 0;
  for (std::size_t at = 0; (at = said_all.find(ran.message, at)) != std::string::npos; at += 1) ++said;
  EXPECT_EQ(said, 1u) << said_all;
}

}  // namespace
}  // namespace korvand::e2e_test
