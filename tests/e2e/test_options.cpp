// The program's command line, run as a user runs it: the classic positional
// names unchanged, names given by options (no prompt, no terminal at all),
// units bound in any order, the size of the work array, and the usage errors
// that leave every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

// The console's records as the layouts of the dialogue give them (the
// carriage control consumed: a leading blank dropped).
const std::string START = "KORVAND3 at ORN, ASSUMING A CO-PROCESSOR\r\n";
const std::string ASK_INPUT =
    "\r\n\r\nSpecify path, filename, and extension of ASCII\r\n"
    "INPUT data file, with no embedded blanks in name and no more\r\n"
    "than a TOTAL of 72 characters, followed by a carriage return.\r\n";
const std::string ASK_REPORT =
    "\r\n\r\nSpecify path, filename, and extension of ASCII\r\n"
    "OUTPUT (PRINTABLE) file, with no embedded blanks in name and\r\n"
    "no more than a TOTAL of 72 characters, followed by a carriage\r\n"
    "return.\r\n";
const std::string STOP = "Stop - Program terminated.\r\n";

struct Ran {
  int status = -1;
  std::string out, err;
};

// The program with these arguments; standard input gets `input` and then its
// end, or with closed_stdin is not open at all. in_dir: run in the directory.
Ran korvand(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "",
            bool closed_stdin = false, bool in_dir = false) {
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      std::string(in_dir ? "cd \"$0\" || exit 99; " : "") + "shift; exec \"$@\"" + (closed_stdin ? " <&-" : ""),
      dir.path().string(), "--"};
  argv.push_back(KORVAND_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  Ran r;
  {
    Process p(argv, dir.file(".out"), dir.file(".err"));
    p.send(input);
    p.close_input();
    r.status = p.wait();
  }
  r.out = dir.read(".out");
  r.err = dir.read(".err");
  std::filesystem::remove(dir.file(".out"));
  std::filesystem::remove(dir.file(".err"));
  return r;
}

// Every file of a directory with its contents.
std::map<std::string, std::string> contents(const TempDir& d) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::directory_iterator(d.path()))
    m[e.path().filename().string()] = read_file(e.path().string());
  return m;
}

const char* const JOBS[] = {"typical", "ties", "property"};
const std::vector<std::string> UNITS_INPUTS = {"config.dat", "data.dat", "job.dat", "options.dat"};

void copy_units(const TempDir& dir) {
  for (const auto& f : UNITS_INPUTS) dir.write(f, example("units/" + f));
}

// Without options the program is the classic one: the positional names, the
// prompts answered by blank lines, the console text and every file as before.
TEST(Options, TheClassicCommandLineIsUnchanged) {
  for (const char* job : JOBS) {
    SCOPED_TRACE(job);
    TempDir dir;
    dir.write("job.dat", example(std::string(job) + ".job"));
    const Ran r = korvand(dir, {dir.file("job.dat"), dir.file("job.lst")}, "\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, START + ASK_INPUT + ASK_REPORT + STOP);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("job.lst"), golden(std::string(job) + ".lst"));
  }
  // Names typed at the prompts and at the units' questions.
  TempDir dir;
  copy_units(dir);
  std::string typed;
  for (const char* f : {"job.dat", "units.lst", "config.dat", "data.dat", "options.dat", "predicted.out", "coords.out",
                        "weights.out", "rotations.out"})
    typed += dir.file(f) + "\n";
  const Ran r = korvand(dir, {}, typed);
  EXPECT_EQ(r.status, 0);
  std::string want = START + ASK_INPUT + ASK_REPORT;
  for (int unit : {7, 8, 9, 14, 11, 12, 13})
    want += "File name missing or blank - please enter file name\r\nUNIT " + std::to_string(unit) + "? ";
  EXPECT_EQ(r.out, want + STOP);
  EXPECT_EQ(dir.read("units.lst"), golden("units.job.lst"));
  for (const char* f : {"predicted", "coords", "weights", "rotations"})
    EXPECT_EQ(dir.read(std::string(f) + ".out"), golden(std::string("units.") + f + ".out")) << f;
}

// -i and -o: no prompt, and no terminal needed (standard input not even open).
// Given one of them, only the other is asked.
TEST(Options, NamesGivenByOptionsNeedNoTerminal) {
  for (const char* job : JOBS) {
    SCOPED_TRACE(job);
    TempDir dir;
    dir.write("job.dat", example(std::string(job) + ".job"));
    const Ran r = korvand(dir, {"-i", dir.file("job.dat"), "--report", dir.file("job.lst")}, "", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, START + STOP);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("job.lst"), golden(std::string(job) + ".lst"));
  }
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  Ran r = korvand(dir, {"--input", dir.file("job.dat")}, dir.file("a.lst") + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, START + ASK_REPORT + STOP);
  EXPECT_EQ(dir.read("a.lst"), golden("typical.lst"));
  r = korvand(dir, {"-o", dir.file("b.lst")}, dir.file("job.dat") + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, START + ASK_INPUT + STOP);
  EXPECT_EQ(dir.read("b.lst"), golden("typical.lst"));
}

// Positional names must come in the order in which the job first uses its
// units; bound with -u, in any order, each unit's records go to its own file.
TEST(Options, UnitsBoundInAnyOrder) {
  TempDir dir;
  copy_units(dir);
  // The reverse of the order of first use (7, 8, 9, 14, 11, 12, 13).
  const Ran r = korvand(dir, {"-u",        "13=" + dir.file("rotations.out"),
                              "-u",        "12=" + dir.file("weights.out"),
                              "--unit",    "11=" + dir.file("coords.out"),
                              "-u",        "14=" + dir.file("predicted.out"),
                              "-u",        "9=" + dir.file("options.dat"),
                              "-u",        "8=" + dir.file("data.dat"),
                              "-u",        "7=" + dir.file("config.dat"),
                              "-i",        dir.file("job.dat"),
                              "-o",        dir.file("units.lst"),
                              "--results", dir.file("units.json"),
                              "--table",   dir.file("units.csv")},
                        "", true);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, START + STOP);
  // The files beside the report, complete (their contents are checked elsewhere).
  const std::string json = dir.read("units.json");
  EXPECT_EQ(json.rfind("{\"program\":{\"name\":\"korvand\",\"version\":\"1.0\"}", 0), 0u);
  EXPECT_NE(json.find("\"complete\":true}\n"), std::string::npos);
  EXPECT_EQ(dir.read("units.csv").rfind("row,name,position,code,", 0), 0u);
  EXPECT_EQ(dir.read("units.lst"), golden("units.job.lst"));
  for (const char* f : {"predicted", "coords", "weights", "rotations"})
    EXPECT_EQ(dir.read(std::string(f) + ".out"), golden(std::string("units.") + f + ".out")) << f;

  // Bound units first, positional names for the rest, in their order of
  // first use; `--` ends the options, so a name may begin with a dash.
  TempDir mixed;
  copy_units(mixed);
  std::filesystem::rename(mixed.file("config.dat"), mixed.file("-config.dat"));
  const Ran m =
      korvand(mixed,
              {"-i", mixed.file("job.dat"), "-o", mixed.file("units.lst"), "-u", "12=" + mixed.file("weights.out"),
               "--", "-config.dat", "data.dat", "options.dat", "predicted.out", "coords.out", "rotations.out"},
              "", true, true);
  EXPECT_EQ(m.status, 0) << m.out << m.err;
  for (const char* f : {"predicted", "coords", "weights", "rotations"})
    EXPECT_EQ(mixed.read(std::string(f) + ".out"), golden(std::string("units.") + f + ".out")) << f;
}

// A bound unit that the job never uses is said on standard error; the job
// stands, and no file is made for it.
TEST(Options, AnUnusedBindingIsNoted) {
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  const Ran r =
      korvand(dir, {"-i", dir.file("job.dat"), "-o", dir.file("job.lst"), "-u", "7=" + dir.file("x.out")}, "", true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "note: unit 7 was given a file on the command line, but the job does not use it\n");
  EXPECT_FALSE(dir.exists("x.out"));
  EXPECT_EQ(dir.read("job.lst"), golden("typical.lst"));
}

// A deck of R rows (the typical job's 20, repeated) with the cross-analysis
// listing on, which keeps every row: 35 R + 625 words (NROW R, NCOL 10, NDIM 2,
// MAXANA 4, all models, ITRANS 0: NDANA 8, NROWST R, NROTST 2R, NWORK R + 10,
// S 18, NPMAX 6, the designs' squares 86).
std::string wide_deck(int R) {
  const auto cards = records(example("typical.job"));
  std::vector<std::string> d = {cards[0]};
  std::string c2 = cards[1];
  c2.replace(0, 5, std::string(5 - std::to_string(R).size(), ' ') + std::to_string(R));
  d.push_back(c2);
  d.push_back(cards[2]);
  d.push_back("    0    0    1    0    0    0    0    0    0");
  for (std::size_t k = 4; k <= 16; ++k) d.push_back(cards[k]);  // card 5, the configuration, the data's format
  for (int L = 0; L < R; ++L) d.push_back(cards[17 + static_cast<std::size_t>(L % 20)]);
  d.push_back(cards.back());
  return deck(d);
}

// --words sizes the work array: the job that needs N words is refused below N
// (the report's text is the classic one, standard error names the words and
// the option) and runs with N.
TEST(Options, WorkArraySize) {
  const int R = 1800, N = 35 * R + 625;
  TempDir dir;
  dir.write("job.dat", wide_deck(R));
  struct Case {
    std::vector<std::string> words;
    int status;
    int available;
  } cases[] = {{{}, 1, 63000}, {{"--words", std::to_string(N - 1)}, 1, N - 1}, {{"--words", std::to_string(N)}, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    std::vector<std::string> args = {"-i", dir.file("job.dat"), "-o", dir.file("job.lst")};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const Ran r = korvand(dir, args, "", true);
    EXPECT_EQ(r.status, c.status);
    const auto report = records(dir.read("job.lst"));
    if (c.status == 1) {
      EXPECT_EQ(r.err, "job refused: JOB TOO LARGE, " + std::to_string(N) + " words needed, " +
                           std::to_string(c.available) + " available (--words " + std::to_string(N) +
                           " gives the work array that size) - see the report\n");
      ASSERT_GE(report.size(), 4u);
      EXPECT_EQ(report[report.size() - 4], "0TOO MUCH CORE REQUESTED FOR THIS JOB,    " + std::to_string(N) + " WORDS");
      EXPECT_EQ(report.back(), " ARRAY <IARRAY> WILL HAVE TO BE INCREASED BEYOND 63K");
    } else {
      EXPECT_EQ(r.err, "");
      // The summary: every kind analysed for every row.
      for (const char* code : {"VM  ", "UM  ", "WM  ", "GP  "}) {
        const std::string head =
            "0    MODEL '  " + std::string(code) + "' N = " + std::to_string(R) + "  AVERAGE FIT =";
        EXPECT_TRUE(std::any_of(report.begin(), report.end(), [&](const std::string& l) {
          return l.rfind(head, 0) == 0;
        })) << code;
      }
    }
  }
}

// A wrong command line: the usage line and one line saying what is wrong on
// standard error, status 64, and no file created or changed, also when the
// fault shows only once the job's cards are read (a names file of the wrong
// count).
TEST(Options, UsageErrorsChangeNoFile) {
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  dir.write("job.lst", "THE REPORT OF AN EARLIER RUN\r\n");
  dir.write("rows3.txt", "a\nb\nc\n");
  dir.write("stimuli11.txt", "s1\ns2\ns3\ns4\ns5\ns6\ns7\ns8\ns9\ns10\ns11\n");
  dir.write("gap.txt", "a\n\nb\n");
  const std::string deck = dir.file("job.dat"), lst = dir.file("job.lst");
  struct Case {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"--bogus"}, "The following argument was not expected: --bogus"},
      {{"-u", "5=x"}, "-u 5: unit 5 is the job deck (use -i)"},
      {{"-u", "6=x"}, "-u 6: unit 6 is the report (use -o)"},
      {{"-u", "11=a", "-u", "11=b"}, "-u 11: the unit is given twice"},
      {{"-u", "0=x"}, "-u 0: a unit is 1 to 99"},
      {{"-u", "100=x"}, "-u 100: a unit is 1 to 99"},
      {{"-u", "7"}, "-u 7: give a unit and a file as N=PATH (-u 7=config.dat)"},
      {{"-u", "7="}, "-u 7: the file name is empty"},
      {{"--words", "0"}, "--words 0: the work array is 1 to 268435456 words"},
      {{"--direction", "up"}, "--direction: up not in {low,high}"},
      {{"--missing-value", "none"}, "--missing-value none: give a finite number, the value that marks a missing cell"},
      {{"--missing-value", "1e99"}, "--missing-value 1e99: give a finite number, the value that marks a missing cell"},
      {{"--row-names", dir.file("rows3.txt")},
       "--row-names " + dir.file("rows3.txt") + " holds 3 names, the job has 20 rows (NROW on card 2)"},
      {{"--stimulus-names", dir.file("stimuli11.txt")},
       "--stimulus-names " + dir.file("stimuli11.txt") +
           " holds 11 names, the job has 10 column points (NCOL on card 2)"},
      {{"--row-names", dir.file("none.txt")},
       "--row-names " + dir.file("none.txt") + ": cannot be read: No such file or directory"},
      {{"--row-names", dir.file("gap.txt")},
       "--row-names " + dir.file("gap.txt") +
           ": line 2 is empty, and a name follows on line 3 (one name a line, none empty)"},
      {{"--results", deck}, "--results " + deck + ": the file is also the job deck (-i)"},
      {{"--table", dir.path().string() + "/./job.dat"},
       "--table " + dir.path().string() + "/./job.dat: the file is also the job deck (-i)"},
      {{"--results", lst}, "--results " + lst + ": the file is also the report (-o)"},
      {{"--results", dir.file("r.json"), "--table", dir.file("r.json")},
       "--table " + dir.file("r.json") + ": the file is also the results file (--results)"},
      {{"-u", "7=" + dir.file("rows3.txt"), "--results", dir.file("rows3.txt")},
       "--results " + dir.file("rows3.txt") + ": the file is also a unit (-u)"},
      {{"--table", dir.file("gap.txt"), "--row-names", dir.file("gap.txt")},
       "--table " + dir.file("gap.txt") + ": the file is also the row names (--row-names)"},
      {{"--results", dir.file("r.json"), "--row-names", dir.file("rows3.txt")},
       "--row-names " + dir.file("rows3.txt") + " holds 3 names, the job has 20 rows (NROW on card 2)"},
  };
  const auto before = contents(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-i", deck, "-o", lst};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran r = korvand(dir, args, "", true);
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_EQ(r.err, std::string(USAGE) + "\nkorvand: " + c.what + "\n");
    // Nothing ran: at most the start line was shown.
    EXPECT_TRUE(r.out.empty() || r.out == START) << r.out;
    EXPECT_EQ(contents(dir), before);
  }
}

// --help fits a screen and says what the program does, its options, its exit
// statuses and where the guide is; --version names the program.
// The results file and the table are named as such in the record layer's
// errors on the console, not by the numbers they are written under.
TEST(Options, TheResultsFileAndTheTableAreNamedInErrors) {
  TempDir dir;
  dir.write("job.dat", example("typical.job"));
  const std::string bad = dir.file("no-such-dir/out");
  for (const auto& [option, place] : {std::pair{"--results", "the results file"}, std::pair{"--table", "the table"}}) {
    SCOPED_TRACE(option);
    const Ran r = korvand(dir, {"-i", dir.file("job.dat"), "-o", dir.file("job.lst"), option, bad}, "", true);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(std::string("OPEN error on ") + place + " (" + bad + "): cannot create"), std::string::npos)
        << r.out;
  }
}

TEST(Options, HelpAndVersion) {
  TempDir dir;
  const Ran h = korvand(dir, {"--help"});
  EXPECT_EQ(h.status, 0);
  std::size_t count = 0, widest = 0, at = 0;
  while (at < h.out.size()) {
    const auto end = h.out.find('\n', at);
    widest = std::max(widest, (end == std::string::npos ? h.out.size() : end) - at);
    ++count;
    at = end == std::string::npos ? h.out.size() : end + 1;
  }
  EXPECT_LE(count, 24u);
  EXPECT_LE(widest, 80u);
  for (const char* want : {"External unfolding", "--input", "--report", "--unit", "--words", "--results", "--table",
                           "--row-names", "--stimulus-names", "--direction", "Exit status", "64", "README"})
    EXPECT_NE(h.out.find(want), std::string::npos) << want;
  EXPECT_EQ(korvand(dir, {"-h"}).out, h.out);
  const Ran v = korvand(dir, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "korvand 1.0\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace korvand::e2e_test
