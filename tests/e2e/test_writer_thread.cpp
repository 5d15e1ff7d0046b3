// The results file and the table made on their text threads are the files
// made with one thread, byte for byte: a generated job large enough that the
// ring of rows wraps many times and each file is handed over in many chunks,
// run to its end, run with the bootstrap's regions and the permutation
// p-values (made on the driver's thread and carried to the text threads with
// the row), run with one of the two files only (its thread then makes the
// numbers' text alone), and run into a failure part way through its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/deck_cards.hpp"
#include "job/job.hpp"
#include "support/scripted.hpp"
#include "writers/files.hpp"

namespace korvand::e2e_test {
namespace {

using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

// NROW rows of 20 ratings 1..9 on a fixed pseudo-random configuration of two
// dimensions, the four metric models; every 97th row rates all alike (zero
// variance: left out). The cards after the title as `cards` returns them, for
// changes.
struct Deck {
  static constexpr int NROW = 3000, NCOL = 20;
  std::vector<std::string> cards;
  int omitted = 0;
  Deck() {
    std::uint32_t s = 20261231;
    auto next = [&] {
      s = s * 1664525u + 1013904223u;
      return s >> 8;
    };
    cards.push_back(card("WRITER THREAD: 3000 ROWS, 20 POINTS, 2 DIM, VM UM WM GM"));
    cards.push_back(card(fields({NROW, NCOL, 0})));
    cards.push_back(card(fields({2, 4, 0, 0, 1, 1, 1, 1, 0})));
    cards.push_back(card(fields({0, 0, 0, 0, 0, 0, 0, 0, 0})));
    cards.push_back(card(fields({0, 0, 0, 1, 2, 0, 0, 0, 0})));
    cards.push_back(card("(2F10.5)"));
    char buf[32];
    for (int i = 0; i < NCOL; ++i) {
      std::snprintf(buf, sizeof buf, "%10.5f%10.5f", (next() % 200001) / 100000.0 - 1,
                    (next() % 200001) / 100000.0 - 1);
      cards.push_back(card(buf));
    }
    cards.push_back(card("(20F3.0)"));
    for (int r = 1; r <= NROW; ++r) {
      std::string line;
      const bool flat = r % 97 == 0;
      omitted += flat;
      for (int i = 0; i < NCOL; ++i) {
        std::snprintf(buf, sizeof buf, "%3d", flat ? 5 : static_cast<int>(1 + next() % 9));
        line += buf;
      }
      cards.push_back(card(line));
    }
    cards.push_back(card("VM  UM  WM  GM"));
  }
  std::string text() const {
    std::string t;
    for (const auto& c : cards) t += c;
    return t;
  }
};

// Names that need escapes in the results file and quotes in the table.
std::vector<std::string> row_names() {
  std::vector<std::string> names;
  for (int r = 1; r <= Deck::NROW; ++r) {
    switch (r % 4) {
      case 0: names.push_back("P" + std::to_string(r)); break;
      case 1: names.push_back("\"quoted\", " + std::to_string(r)); break;
      case 2: names.push_back("caf\xc3\xa9\t" + std::to_string(r)); break;
      default: names.push_back(" blank " + std::to_string(r) + " "); break;
    }
  }
  return names;
}

struct Outcome {
  int status;
  std::string report, results, table;
};

enum Files { BOTH, RESULTS_ONLY, TABLE_ONLY };

Outcome run_in(const TempDir& dir, const std::string& deck, const std::vector<UnitBinding>& units,
               const RunOptions::Resampling& resampling, ResultFiles::Threads threads, Files files_asked) {
  dir.write("job.dat", deck);
  dir.write("table.csv", "AN EARLIER TABLE\r\n");
  RunOptions o;
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  if (files_asked != TABLE_ONLY) o.results = dir.file("results.json");
  if (files_asked != RESULTS_ONLY) o.table = dir.file("table.csv");
  o.row_names = row_names();
  o.units = units;
  o.resampling = resampling;
  ScriptedConsole console;
  ResultFiles files(o, threads);
  const int status = run(console, o, &files).code;
  return {status, dir.read("job.lst"), dir.exists("results.json") ? dir.read("results.json") : "",
          dir.read("table.csv")};
}

TEST(WriterThread, MakesTheFilesOfOneThreadByteForByte) {
  const Deck plain;
  // The coordinates stored row by row on unit 11, a device that is always
  // full: the run fails when the unit's first buffer is written, part way
  // through the rows.
  Deck stored;
  stored.cards[3].replace(35, 5, "    1");  // ISTCO 1
  stored.cards[4].replace(25, 5, "   11");  // IUCOOR 11
  struct Case {
    const char* what;
    std::string deck;
    std::vector<UnitBinding> units;
    bool complete;
    RunOptions::Resampling resampling;
    Files files = BOTH;
  } cases[] = {
      {"a job run to its end", plain.text(), {}, true, {}},
      {"a job run to its end with the results file only", plain.text(), {}, true, {}, RESULTS_ONLY},
      {"a job run to its end with the table only", plain.text(), {}, true, {}, TABLE_ONLY},
      {"a job run to its end with --bootstrap 40 --permutations 19 --seed 7",
       plain.text(),
       {},
       true,
       {.bootstrap = 40, .permutations = 19, .seed = 7, .level = 0.95}},
      {"a job that fails among its rows", stored.text(), {{11, "/dev/full"}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.units.empty() && !std::filesystem::exists(c.units[0].path)) GTEST_SKIP() << "no " << c.units[0].path;
    TempDir one_dir, two_dir;
    const Outcome one = run_in(one_dir, c.deck, c.units, c.resampling, ResultFiles::Threads::one, c.files);
    const Outcome two = run_in(two_dir, c.deck, c.units, c.resampling, ResultFiles::Threads::writer, c.files);
    EXPECT_EQ(one.status, c.complete ? EXIT_DONE : EXIT_IO);
    EXPECT_EQ(two.status, one.status);
    EXPECT_TRUE(two.results == one.results) << "the results files differ";
    EXPECT_TRUE(two.table == one.table) << "the tables differ";
    EXPECT_TRUE(two.report == one.report) << "the reports differ";
    if (c.files != BOTH) {
      // The one file asked for is the file made beside the other.
      TempDir both_dir;
      const Outcome both = run_in(both_dir, c.deck, c.units, c.resampling, ResultFiles::Threads::writer, BOTH);
      if (c.files == RESULTS_ONLY) {
        EXPECT_TRUE(two.results == both.results) << "the results file differs from the one made with the table";
        EXPECT_EQ(two.table, "AN EARLIER TABLE\r\n");
      } else {
        EXPECT_TRUE(two.table == both.table) << "the table differs from the one made with the results file";
        EXPECT_EQ(two.results, "");
      }
      continue;
    }

    // What the files should hold, from the deck.
    const auto d = nlohmann::json::parse(two.results);
    EXPECT_EQ(d["complete"], c.complete);
    if (c.complete) {
      ASSERT_EQ(d["rows"].size(), static_cast<std::size_t>(Deck::NROW));
      EXPECT_EQ(d["rows"][1]["name"], "caf\xc3\xa9\t2");
      // A header, then one line per analysis of every row not left out.
      std::size_t lines = 0;
      for (std::size_t at = 0; (at = two.table.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
      EXPECT_EQ(lines, 1 + 4 * static_cast<std::size_t>(Deck::NROW - plain.omitted));
      EXPECT_EQ(two.table.find("\r\n1,\"\"\"quoted\"\", 1\",1,VM,"), two.table.find("\r\n"));
      // The resampling's fields, and its column, only when asked for; every
      // analysis of the rows not left out has them, each row its own.
      const bool resampled = c.resampling.bootstrap > 0;
      EXPECT_EQ(two.table.substr(0, two.table.find("\r\n")).find(",p,p_permutation,versus,") != std::string::npos,
                resampled);
      std::size_t analyses = 0, regions = 0;
      std::vector<double> p_of_vm;
      for (const auto& row : d["rows"])
        for (const auto& a : row["analyses"]) {
          ++analyses;
          EXPECT_EQ(a.contains("p_permutation"), resampled);
          EXPECT_EQ(a.contains("confidence"), resampled);
          if (!resampled) continue;
          if (a["p_permutation"].is_number()) {
            EXPECT_GE(a["p_permutation"].get<double>(), 1.0 / 20);
            EXPECT_LE(a["p_permutation"].get<double>(), 1.0);
            if (a["position"] == 1) p_of_vm.push_back(a["p_permutation"].get<double>());
          }
          if (a["confidence"].is_object()) {
            ++regions;
            EXPECT_EQ(a["confidence"]["B"], 40);
            EXPECT_EQ(a["confidence"]["seed"], 7);
          }
        }
      EXPECT_EQ(analyses, 4 * static_cast<std::size_t>(Deck::NROW - plain.omitted));
      if (resampled) {
        EXPECT_GT(regions, 0u);
        ASSERT_EQ(p_of_vm.size(), static_cast<std::size_t>(Deck::NROW - plain.omitted));
        // The rows' own p-values, not one row's carried over to others.
        std::sort(p_of_vm.begin(), p_of_vm.end());
        EXPECT_GT(std::unique(p_of_vm.begin(), p_of_vm.end()) - p_of_vm.begin(), 10);
      }
    } else {
      // Some rows were handed over before the failure, not all.
      EXPECT_GT(d["rows"].size(), 0u);
      EXPECT_LT(d["rows"].size(), static_cast<std::size_t>(Deck::NROW));
      EXPECT_EQ(two.table, "AN EARLIER TABLE\r\n");
    }
    // Nothing beside the files: no temporary left.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(two_dir.path())) ++entries;
    EXPECT_EQ(entries, 4u);  // job.dat, job.lst, results.json, table.csv
  }
}

}  // namespace
}  // namespace korvand::e2e_test
