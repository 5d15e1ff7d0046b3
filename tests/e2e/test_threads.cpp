// Rows computed by any number of threads give every output byte for byte as
// one thread does: the report with every listing (fits, iteration history,
// parameters, criterion and predicted values, plots, F tests, the summary and
// the cross-analysis listing), the stored records on their units, the
// results file and the table; with missing cells, with the bootstrap and the
// permutations, and with a failure part way through the rows. A sink's
// preparation of a row, made on the thread that computed it, comes back with
// that row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/deck_cards.hpp"
#include "job/job.hpp"
#include "support/scripted.hpp"
#include "writers/files.hpp"

namespace korvand::e2e_test {
namespace {

using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

// NROW rows of 12 ratings 1..9 on a fixed pseudo-random configuration of two
// dimensions; every 37th row rates all alike (left out), and with `holes`
// every 5th row has a cell or two of 0, the missing-value code. Card 4 as
// given; the units 11 to 14 take the stored records.
std::string deck(int NROW, const std::string& card4, bool holes) {
  constexpr int NCOL = 12;
  std::uint32_t s = 4099;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  std::string t = card("THREADS: " + std::to_string(NROW) + " ROWS, 12 POINTS, 2 DIM, VM UP WS GM");
  t += card(fields({NROW, NCOL, 0}));
  t += card(fields({2, 4, 0, 0, 1, 1, 1, 1, 30}));
  t += card(card4);
  t += card(fields({0, 0, 0, 1, 2, 11, 12, 13, 14}));
  t += card("(2F10.5)");
  char buf[32];
  for (int i = 0; i < NCOL; ++i) {
    std::snprintf(buf, sizeof buf, "%10.5f%10.5f", (next() % 200001) / 100000.0 - 1, (next() % 200001) / 100000.0 - 1);
    t += card(buf);
  }
  t += card("(12F3.0)");
  for (int r = 1; r <= NROW; ++r) {
    std::string line;
    for (int i = 0; i < NCOL; ++i) {
      int v = r % 37 == 0 ? 5 : static_cast<int>(1 + next() % 9);
      if (holes && r % 5 == 0 && (i == r % NCOL || i == (r * 7) % NCOL)) v = 0;
      std::snprintf(buf, sizeof buf, "%3d", v);
      line += buf;
    }
    t += card(line);
  }
  t += card("VM  UP  WS  GM");
  return t;
}

struct Outcome {
  int status;
  std::vector<std::string> files;  // the report, the results file, the table, units 11 to 14
};

Outcome run_with_threads(const std::string& text, i32 threads, const RunOptions& given, const std::string& stored) {
  TempDir dir;
  dir.write("job.dat", text);
  RunOptions o = given;
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.table = dir.file("table.csv");
  o.words = 400000;
  o.threads = threads;
  for (int u = 11; u <= 14; ++u) o.units.push_back({u, stored.empty() ? dir.file("unit" + std::to_string(u)) : stored});
  ScriptedConsole console;
  ResultFiles files(o);
  Outcome out{run(console, o, &files).code, {}};
  for (const char* f : {"job.lst", "results.json", "table.csv", "unit11", "unit12", "unit13", "unit14"})
    out.files.push_back(dir.exists(f) ? dir.read(f) : std::string("(none)"));
  return out;
}

TEST(Threads, EveryOutputIsTheSameForAnyNumberOfThreads) {
  //                      IPRIN IPRRES IPRANA NSCAT IPLDIM IPRHIS IPRSTA ISTCO ISTPR
  const std::string listed = fields({0, 1, 1, 1, 0, 1, 1, 3, 1});
  const std::string quiet = fields({0, 0, 0, 0, 0, 0, 1, 3, 1});
  RunOptions missing;
  missing.missing_value = 0.0f;
  RunOptions resampled;
  resampled.resampling = {.bootstrap = 20, .permutations = 9, .seed = 5, .level = 0.9};
  struct Case {
    const char* what;
    std::string deck;
    RunOptions options;
    int status;
    std::string stored;  // one file for every stored unit; empty: a file each
  } cases[] = {
      {"every listing, 300 rows", deck(300, listed, false), {}, EXIT_DONE, ""},
      {"missing cells, one-line fits, 2000 rows", deck(2000, fields({0, 2, 0, 0, 0, 0, 1, 3, 1}), true), missing,
       EXIT_DONE, ""},
      {"bootstrap and permutations, 700 rows", deck(700, quiet, false), resampled, EXIT_DONE, ""},
      // The stored records go to a device that is always full: the run fails
      // when the unit's first buffer is written, part way through the rows.
      {"a failure among the rows, 3000 rows", deck(3000, quiet, false), {}, EXIT_IO, "/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.stored.empty() && !std::filesystem::exists(c.stored)) continue;
    const Outcome one = run_with_threads(c.deck, 1, c.options, c.stored);
    EXPECT_EQ(one.status, c.status);
    ASSERT_GT(one.files[0].size(), 1000u);
    for (const i32 threads : {2, 7}) {
      const Outcome many = run_with_threads(c.deck, threads, c.options, c.stored);
      EXPECT_EQ(many.status, one.status) << threads << " threads";
      for (std::size_t k = 0; k < one.files.size(); ++k)
        EXPECT_TRUE(many.files[k] == one.files[k]) << "output " << k << " differs with " << threads << " threads";
    }
  }
}

// A sink that prepares every row: with several threads the preparation made
// on the thread that computed the row comes back with that row, in row order;
// with one the rows come alone, in order; a sink beside it that prepares
// nothing gets the rows as before.
class Preparing final : public ResultSink {
 public:
  struct Made final : RowPreparation {
    i32 row = 0;
    double sum = 0.0;
    std::thread::id by;
  };
  void configuration(const JobHeader&, const ConfigurationResult&) override {}
  void row(const RowResult&) override { ADD_FAILURE() << "the sinks pass a preparation or none, explicitly"; }
  void summary(const SummaryResult&) override {}
  std::unique_ptr<RowPreparation> preparation() override {
    ++made;
    return std::make_unique<Made>();
  }
  void prepare(const RowResult& row, RowPreparation& p) const override {
    Made& m = static_cast<Made&>(p);
    m.row = row.row;
    m.sum = 0.0;
    for (i32 i = 1; i <= row.data.size(); ++i) m.sum += row.data(i);
    m.by = std::this_thread::get_id();
  }
  void row(const RowResult& row, RowPreparation* p) override {
    if (p == nullptr) {  // one thread: the row comes alone
      rows.push_back(row.row);
      alone = true;
      return;
    }
    const Made& m = *static_cast<const Made*>(p);
    EXPECT_EQ(m.row, row.row);
    double sum = 0.0;
    for (i32 i = 1; i <= row.data.size(); ++i) sum += row.data(i);
    EXPECT_EQ(m.sum, sum);
    rows.push_back(row.row);
    threads.insert(m.by);
  }
  int made = 0;
  bool alone = false;
  std::vector<i32> rows;
  std::set<std::thread::id> threads;
};

class Counting final : public ResultSink {
 public:
  void configuration(const JobHeader&, const ConfigurationResult&) override {}
  void row(const RowResult&) override { ++rows; }
  void summary(const SummaryResult&) override {}
  int rows = 0;
};

class TwoSinks final : public RunOutputs {
 public:
  TwoSinks() {
    both.add(&counting);
    both.add(&preparing);
  }
  void connect(Io&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
  ResultSink* sink() override { return &both; }
  Counting counting;
  Preparing preparing;
  ResultSinks both;
};

TEST(Threads, EachRowComesWithWhatItsOwnThreadPreparedForIt) {
  constexpr int NROW = 500;
  for (const i32 threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    dir.write("job.dat", deck(NROW, fields({0, 0, 0, 0, 0, 0, 0, 0, 0}), false));
    RunOptions o;
    o.input = dir.file("job.dat");
    o.report = dir.file("job.lst");
    o.threads = threads;
    ScriptedConsole console;
    TwoSinks sinks;
    ASSERT_EQ(run(console, o, &sinks).code, EXIT_DONE);
    EXPECT_EQ(sinks.counting.rows, NROW);
    ASSERT_EQ(sinks.preparing.rows.size(), static_cast<std::size_t>(NROW));
    for (int r = 0; r < NROW; ++r) EXPECT_EQ(sinks.preparing.rows[static_cast<std::size_t>(r)], r + 1);
    // With one thread the sink does its own work as the rows come; with more,
    // one preparation for each row of the window.
    if (threads == 1) {
      EXPECT_EQ(sinks.preparing.made, 0);
      EXPECT_TRUE(sinks.preparing.alone);
    } else {
      EXPECT_FALSE(sinks.preparing.alone);
      EXPECT_GT(sinks.preparing.made, 1);
      // Made on the workers, never on the driver's thread (how many of the
      // workers took batches is the scheduler's: on a busy machine one may
      // take them all).
      EXPECT_FALSE(sinks.preparing.threads.empty());
      EXPECT_EQ(sinks.preparing.threads.count(std::this_thread::get_id()), 0u);
    }
  }
}

}  // namespace
}  // namespace korvand::e2e_test
