// The frame of a run, end to end, each case with its exit status: outputs
// never replace a file the run reads, whatever the order the names come in;
// two runs on one report; a console that goes away; long names; what refused
// jobs and unmatched option fields say on standard error.
//
// Some cases run the program itself as a process (its real standard streams,
// signals and concurrency); the others run whole jobs inside the test. The
// reports are compared with the golden copies, which other tests check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/example_files.hpp"
#include "job/job.hpp"
#include "support/job_runner.hpp"
#include "support/process.hpp"

namespace korvand::e2e_test {
namespace {

using korvand::testing::deck;
using korvand::testing::Process;
using korvand::testing::read_file;
using korvand::testing::records;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

// The names in a directory, sorted (temporary files would show here).
std::vector<std::string> listing(const TempDir& d) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string STOP = "Stop - Program terminated.\r\n";

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

const std::vector<std::string> UNITS_INPUTS = {"config.dat", "data.dat", "job.dat", "options.dat"};

// The report is named, at the prompt, like a file of the units example that a
// unit reads later, its name typed at that unit's question: the run ends when
// that unit is connected, the file is not read and stays as it was byte for
// byte, and the report is given up (nothing else is left in the directory).
TEST(Frame, ReportNamedLikeAFileReadLater) {
  struct Case {
    const char* file;                  // the report's name and a later unit's
    std::vector<std::string> answers;  // the units' questions, in order of first use
    int unit;
  } cases[] = {
      {"config.dat", {"config.dat"}, 7},
      {"data.dat", {"config.dat", "data.dat"}, 8},
      {"options.dat", {"config.dat", "data.dat", "options.dat"}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    for (const auto& f : UNITS_INPUTS) dir.write(f, example("units/" + f));
    std::vector<std::string> answers = {dir.file("job.dat"), dir.file(c.file)};
    for (const auto& a : c.answers) answers.push_back(dir.file(a));
    ScriptedConsole console(answers);
    EXPECT_EQ(run(console, {}).code, EXIT_IO);
    // The message follows the unit's question, whose answer a scripted console does not echo.
    const std::string last = records(console.out).back();
    const std::string ask = "UNIT " + std::to_string(c.unit) + "? ";
    EXPECT_EQ(last, ask + "OPEN error on unit " + std::to_string(c.unit) + " (" + dir.file(c.file) +
                        "): the file is also named for the output of unit 6 (" + dir.file(c.file) +
                        "); it is neither read nor replaced, and that output is discarded");
    for (const auto& f : UNITS_INPUTS) EXPECT_EQ(dir.read(f), example("units/" + f)) << f;
    EXPECT_EQ(listing(dir), UNITS_INPUTS);
  }
}

// Two runs writing one report at once: each report is written whole to a file
// of its own, and the one that ends last takes the name. The report is never
// a mixture, whichever ends last; no temporary file is left.
TEST(Frame, TwoRunsOnOneReport) {
  const std::string typical = golden("typical.lst"), ties = golden("ties.lst");
  ASSERT_FALSE(typical.empty());
  ASSERT_FALSE(ties.empty());
  TempDir dir;
  dir.write("typical.job", example("typical.job"));
  dir.write("ties.job", example("ties.job"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      // Both wait at their first prompt until both are there.
      Process a({KORVAND_BINARY, dir.file("typical.job"), dir.file("job.lst")}, dir.file("a.out"), dir.file("a.err"));
      Process b({KORVAND_BINARY, dir.file("ties.job"), dir.file("job.lst")}, dir.file("b.out"), dir.file("b.err"));
      a.send("\n\n");
      b.send("\n\n");
      a.close_input();
      b.close_input();
      EXPECT_EQ(a.wait(), 0);
      EXPECT_EQ(b.wait(), 0);
    }
    const std::string report = dir.read("job.lst");
    EXPECT_TRUE(report == typical || report == ties) << report.size() << " bytes, neither report whole";
    EXPECT_TRUE(ends_with(dir.read("a.out"), STOP));
    EXPECT_TRUE(ends_with(dir.read("b.out"), STOP));
    EXPECT_EQ(listing(dir),
              (std::vector<std::string>{"a.err", "a.out", "b.err", "b.out", "job.lst", "ties.job", "typical.job"}));
  }
}

// The console text of a run whose names come as blank answers: the start-up
// line and the two prompts are its first 12 lines, then the stop line.
const std::string DIALOGUE =
    "KORVAND3 at ORN, ASSUMING A CO-PROCESSOR\r\n"
    "\r\n\r\nSpecify path, filename, and extension of ASCII\r\n"
    "INPUT data file, with no embedded blanks in name and no more\r\n"
    "than a TOTAL of 72 characters, followed by a carriage return.\r\n"
    "\r\n\r\nSpecify path, filename, and extension of ASCII\r\n"
    "OUTPUT (PRINTABLE) file, with no embedded blanks in name and\r\n"
    "no more than a TOTAL of 72 characters, followed by a carriage\r\n"
    "return.\r\n";

const std::string CONSOLE_LOST =
    "console error: writing to the console failed (Broken pipe); the console text from there on is lost, the files "
    "of the run are complete\n";

// `korvand ... | head -12`: the reader goes away after the dialogue. The run
// goes on, the report is complete and in place, the exit status is the job's
// own (0), and standard error says that the console was lost.
TEST(Frame, AConsoleThatGoesAway) {
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  {
    // The reader takes the 12 lines and goes away before the job has run, so
    // that the stop line is sure to meet a closed pipe.
    Process p({KORVAND_BINARY, dir.file("job.dat"), dir.file("job.lst")}, "", dir.file("err"));
    p.send("\n");
    EXPECT_EQ(p.read_lines(12), DIALOGUE);
    p.close_output();
    p.send("\n");
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
  }
  EXPECT_EQ(dir.read("job.lst"), golden("typical.lst"));
  EXPECT_EQ(dir.read("err"), CONSOLE_LOST);
  std::filesystem::remove(dir.file("job.lst"));

  // The same through a shell pipeline, as typed. Whether the stop line still
  // finds head there is up to the timing; the outcome is the same either way.
  {
    Process sh(
        {"/bin/bash", "-c", "printf '\\n\\n' | \"$0\" \"$1\" \"$2\" | head -12 > \"$3\"; exit \"${PIPESTATUS[1]}\"",
         KORVAND_BINARY, dir.file("job.dat"), dir.file("job.lst"), dir.file("head.out")},
        dir.file("sh.out"), dir.file("sh.err"));
    sh.close_input();
    EXPECT_EQ(sh.wait(), 0);
  }
  EXPECT_EQ(dir.read("head.out"), DIALOGUE);
  EXPECT_EQ(dir.read("job.lst"), golden("typical.lst"));
  const std::string err = dir.read("sh.err");
  EXPECT_TRUE(err.empty() || err == CONSOLE_LOST) << err;
}

// A name longer than its prompt says is taken whole, and the file named by its
// first 72 (at a unit's question, 80) characters is left as it was.
TEST(Frame, LongNamesAreTakenWhole) {
  TempDir dir;
  const std::size_t prefix = dir.file("").size();
  ASSERT_LT(prefix, 60u);
  {
    // A 76-character report name.
    dir.write("job.dat", example("typical.job"));
    const std::string name76 = dir.file(std::string(76 - prefix - 4, 'r') + ".lst");
    ASSERT_EQ(name76.size(), 76u);
    const std::string name72 = name76.substr(0, 72);
    std::ofstream(name72, std::ios::binary) << "KEEP";
    ScriptedConsole console({dir.file("job.dat"), name76});
    EXPECT_EQ(run(console, {}).code, EXIT_DONE) << console.out;
    EXPECT_EQ(read_file(name76), golden("typical.lst"));
    EXPECT_EQ(read_file(name72), "KEEP");
  }
  {
    // An 84-character name at the question of the units example's coordinates
    // (unit 11, the fifth unit to be named).
    TempDir units;
    for (const auto& f : UNITS_INPUTS) units.write(f, example("units/" + f));
    const std::string name84 = units.file(std::string(84 - prefix - 4, 'c') + ".out");
    ASSERT_EQ(name84.size(), 84u);
    const std::string name80 = name84.substr(0, 80);
    std::ofstream(name80, std::ios::binary) << "KEEP";
    ScriptedConsole console({"", "", units.file("config.dat"), units.file("data.dat"), units.file("options.dat"),
                             units.file("predicted.out"), name84, units.file("weights.out"),
                             units.file("rotations.out")});
    EXPECT_EQ(run(console, {units.file("job.dat"), units.file("job.lst")}).code, EXIT_DONE) << console.out;
    EXPECT_NE(console.out.find("UNIT 11? "), std::string::npos);
    EXPECT_EQ(read_file(name84), golden("units.coords.out"));
    EXPECT_EQ(read_file(name80), "KEEP");
  }
}

// A refused job: one line on standard error naming the reason, the stop line
// on the console as after any job, exit status 1.
TEST(Frame, ARefusedJobSaysWhyOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> cards;
    std::string err;
    std::string report_ends;  // the last record of the report
  } cases[] = {
      {"too large",
       {"T", "  600   40", "    4    4    2    0    1    1    1    1", "    0    0    1    0    4",
        "    0    0    0    1    2"},
       "job refused: JOB TOO LARGE, 64856 words needed, 63000 available (--words 64856 gives the work array that size) "
       "- see the report\n",
       " ARRAY <IARRAY> WILL HAVE TO BE INCREASED BEYOND 63K"},
      {"no rows",
       {"T", "    0   10", "", "", "    0    0    0    1    2"},
       "job refused: FATAL ERROR IN PARAMETER CARD 2, 0 rows and 10 columns (both must be at least 1) - see the "
       "report\n",
       "         CHECK NUMBER OF ROWS OR COLUMNS, OR UNIT NUMBERS FOR 2 OBLIGATORY SCRATCH FILES.    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("job.dat", deck(c.cards));
    {
      Process p({KORVAND_BINARY, dir.file("job.dat"), dir.file("job.lst")}, dir.file("out"), dir.file("err"));
      p.send("\n\n");
      p.close_input();
      EXPECT_EQ(p.wait(), 1);
    }
    EXPECT_EQ(dir.read("err"), c.err);
    EXPECT_EQ(dir.read("out"), DIALOGUE + STOP);
    EXPECT_EQ(records(dir.read("job.lst")).back(), c.report_ends);
  }
}

// Each way a run ends, as its caller is told it: the exit status, and the
// message of a failure, which is what the user was shown (the refusal on the
// error stream, the error of the record layer as the console's last line,
// what is wrong with the command line); none for a job that ran.
TEST(Frame, TheRunReturnsItsStatusAndTheMessageOfAFailure) {
  const std::vector<std::string> no_rows = {"T", "    0   10", "", "", "    0    0    0    1    2"};
  const std::vector<std::string> too_large = {"T", "  600   40", "    4    4    2    0    1    1    1    1",
                                              "    0    0    1    0    4", "    0    0    0    1    2"};
  const std::string job_too_large =
      "job refused: JOB TOO LARGE, 64856 words needed, 63000 available (--words 64856 gives the work array that size)";
  const std::string no_rows_refused =
      "job refused: FATAL ERROR IN PARAMETER CARD 2, 0 rows and 10 columns (both must be at least 1)";
  struct Case {
    const char* what;
    std::string deck;
    std::vector<UnitBinding> units;
    int code;
    std::string message;  // "@" stands for the deck's path
    std::string err;      // the error stream, "" when it says nothing
    std::string console_ends;
  } cases[] = {
      {"a job that runs", example("typical.job"), {}, EXIT_DONE, "", "", "Stop - Program terminated."},
      {"refused at card 2",
       deck(no_rows),
       {},
       EXIT_REFUSED,
       no_rows_refused,
       no_rows_refused + " - see the report\n",
       "Stop - Program terminated."},
      {"too large",
       deck(too_large),
       {},
       EXIT_REFUSED,
       job_too_large,
       job_too_large + " - see the report\n",
       "Stop - Program terminated."},
      {"a deck that ends at once",
       "",
       {},
       EXIT_IO,
       "READ error on unit 5 (@), record 1: end of file",
       "",
       "READ error on unit 5 (@), record 1: end of file"},
      {"a wrong command line",
       example("typical.job"),
       {{5, "other.dat"}},
       EXIT_USAGE,
       "-u 5: unit 5 is the job deck (use -i)",
       std::string(USAGE) + "\nkorvand: -u 5: unit 5 is the job deck (use -i)\n",
       ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("job.dat", c.deck);
    for (std::string* t : {&c.message, &c.console_ends})
      if (const auto at = t->find('@'); at != std::string::npos) t->replace(at, 1, dir.file("job.dat"));
    RunOptions o;
    o.input = dir.file("job.dat");
    o.report = dir.file("job.lst");
    o.units = c.units;
    ScriptedConsole console;
    const RunStatus ran = run(console, o, nullptr);
    EXPECT_EQ(ran.code, c.code);
    EXPECT_EQ(ran.message, c.message);
    EXPECT_EQ(console.err, c.err);
    const auto shown = records(console.out);
    EXPECT_EQ(shown.empty() ? "" : shown.back(), c.console_ends);
  }
}

// A mis-spaced option card: its fields that are no code are empty positions,
// the job runs what is left (exit 0), and standard error names each field.
TEST(Frame, AnUnmatchedOptionCodeIsNamedOnStandardError) {
  auto cards = records(example("typical.job"));
  ASSERT_EQ(cards.back().substr(0, 16), "VM  UM  WM  GP  ");
  cards.back() = "VM  UM M WM GP";  // fields "VM  ", "UM M", " WM ", "GP  "
  TempDir dir;
  dir.write("job.dat", deck(cards));
  {
    Process p({KORVAND_BINARY, dir.file("job.dat"), dir.file("job.lst")}, dir.file("out"), dir.file("err"));
    p.send("\n\n");
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
  }
  EXPECT_EQ(dir.read("err"),
            "option card 1, field 2: \"UM M\" is not an analysis code; the position is empty\n"
            "option card 1, field 3: \" WM\" is not an analysis code; the position is empty\n");
  EXPECT_EQ(dir.read("out"), DIALOGUE + STOP);
  const auto lines = records(dir.read("job.lst"));
  // The card as read, then only VM and GP analysed.
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(15, ' ') + "1  VM  UM M WM GP  "), lines.end());
  std::vector<std::string> kinds;
  for (const auto& l : lines)
    if (l.rfind("0    MODEL '  ", 0) == 0) kinds.push_back(l.substr(0, 28));
  EXPECT_EQ(kinds, (std::vector<std::string>{"0    MODEL '  VM  ' N =   20", "0    MODEL '  GP  ' N =   20"}));
}

}  // namespace
}  // namespace korvand::e2e_test
