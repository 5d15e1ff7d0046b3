// The console dialogue of a run, byte for byte, and the ways a run can fail
// before its cards are read: missing, empty or shared files.
//
// The expected console text was written from the layouts of the start-up line
// and the two prompts (on the console the first character of a record is its
// carriage control: a blank is dropped; records end with CR LF).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/job_runner.hpp"

namespace korvand {
namespace {

using testing::deck;
using testing::records;
using testing::ScriptedConsole;
using testing::TempDir;

const std::string START = "KORVAND3 at ORN, ASSUMING A CO-PROCESSOR\r\n";
const std::string ASK_IN =
    "\r\n\r\nSpecify path, filename, and extension of ASCII\r\n"
    "INPUT data file, with no embedded blanks in name and no more\r\n"
    "than a TOTAL of 72 characters, followed by a carriage return.\r\n";
const std::string ASK_OUT =
    "\r\n\r\nSpecify path, filename, and extension of ASCII\r\n"
    "OUTPUT (PRINTABLE) file, with no embedded blanks in name and\r\n"
    "no more than a TOTAL of 72 characters, followed by a carriage\r\n"
    "return.\r\n";
const std::string STOP = "Stop - Program terminated.\r\n";

// A job refused at card 2 (no rows): it needs nothing beyond the cards.
const std::string REFUSED = deck({"T", "    0", "", "", "    0    0    0    1    2"});

TEST(Dialogue, StartUpPromptsAndStopByteForByte) {
  TempDir dir;
  dir.write("job.dat", REFUSED);
  ScriptedConsole console({dir.file("job.dat"), dir.file("job.lst")});
  EXPECT_EQ(run(console, {}).code, EXIT_REFUSED);
  EXPECT_EQ(console.out, START + ASK_IN + ASK_OUT + STOP);
  EXPECT_TRUE(dir.exists("job.lst"));
}

// The prompts speak of 72 characters, but a name is taken whole: one of 72,
// one of 73 (the file of the first 72 characters is left alone), and one whose
// 72nd and 73rd bytes are the two bytes of one character.
TEST(Dialogue, NamesAreTakenWhole) {
  TempDir dir;
  const std::string prefix = dir.file("");
  ASSERT_LT(prefix.size(), 60u);
  const std::string in72 = prefix + std::string(72 - prefix.size() - 4, 'i') + ".dat";
  const std::string out72 = prefix + std::string(72 - prefix.size() - 4, 'o') + ".lst";
  ASSERT_EQ(in72.size(), 72u);
  const std::string umlaut = "\xc3\xbc";  // one character, two bytes
  const std::string split = prefix + std::string(71 - prefix.size(), 'u') + umlaut + ".lst";
  ASSERT_EQ(split.substr(71, 2), umlaut);
  std::ofstream(in72, std::ios::binary) << REFUSED;
  struct Case {
    std::string report;
  } cases[] = {{out72}, {out72 + "X"}, {split}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    // The file of the first 72 characters exists whenever the name is longer.
    const bool longer = c.report != out72;
    std::filesystem::remove(out72);
    if (longer) std::ofstream(out72, std::ios::binary) << "KEEP";
    ScriptedConsole console({in72, c.report});
    EXPECT_EQ(run(console, {}).code, EXIT_REFUSED);
    EXPECT_NE(korvand::testing::read_file(c.report).find("FATAL ERROR"), std::string::npos);
    if (longer) {
      EXPECT_EQ(korvand::testing::read_file(out72), "KEEP");
    }
  }
}

TEST(Dialogue, BlankAnswersTakeTheCommandLineArguments) {
  TempDir dir;
  dir.write("job.dat", REFUSED);
  // A blank line, and then the end of console input, both count as blank answers.
  ScriptedConsole console({"   "});
  EXPECT_EQ(run(console, {dir.file("job.dat"), dir.file("job.lst")}).code, EXIT_REFUSED);
  EXPECT_NE(dir.read("job.lst").find("FATAL ERROR"), std::string::npos);
  EXPECT_EQ(console.out.substr(0, START.size() + ASK_IN.size()), START + ASK_IN);
  EXPECT_EQ(console.out.substr(console.out.size() - STOP.size()), STOP);
}

TEST(Dialogue, NoNameLeftEndsTheRunInsteadOfAskingForever) {
  TempDir dir;
  dir.write("job.dat", REFUSED);
  ScriptedConsole console({dir.file("job.dat")});  // the report's name never comes
  EXPECT_NE(run(console, {}).code, EXIT_DONE);
  EXPECT_NE(console.out.find("File name missing or blank - please enter file name"), std::string::npos);
  EXPECT_NE(console.out.find("OPEN"), std::string::npos) << console.out;
}

// The report of a run that fails at once holds only the error message.
TEST(Dialogue, EmptyInputFileFailsAtTheTitleCardWithTheMessageAsTheReport) {
  TempDir dir;
  dir.write("job.dat", "");
  ScriptedConsole console({dir.file("job.dat"), dir.file("job.lst")});
  EXPECT_EQ(run(console, {}).code, EXIT_IO);
  const std::string message = "READ error on unit 5 (" + dir.file("job.dat") + "), record 1: end of file";
  EXPECT_EQ(dir.read("job.lst"), "0" + message + "\r\n");
  EXPECT_EQ(records(console.out).back(), message);
}

TEST(Dialogue, MissingInputFileIsNotCreated) {
  TempDir dir;
  ScriptedConsole console({dir.file("nothing.dat"), dir.file("job.lst")});
  EXPECT_EQ(run(console, {}).code, EXIT_IO);
  EXPECT_FALSE(dir.exists("nothing.dat"));
  EXPECT_NE(console.out.find("nothing.dat"), std::string::npos) << console.out;
}

TEST(Dialogue, TheReportNeverOverwritesTheInput) {
  TempDir dir;
  dir.write("job.dat", REFUSED);
  ScriptedConsole console({dir.file("job.dat"), dir.file("job.dat")});
  EXPECT_NE(run(console, {}).code, EXIT_DONE);
  EXPECT_EQ(dir.read("job.dat"), REFUSED);
  EXPECT_NE(console.out.find("job.dat"), std::string::npos) << console.out;
}

TEST(Dialogue, AnExistingReportIsReplacedWhole) {
  TempDir dir;
  dir.write("job.dat", REFUSED);
  dir.write("job.lst", std::string(100000, 'x'));
  ScriptedConsole console({dir.file("job.dat"), dir.file("job.lst")});
  EXPECT_EQ(run(console, {}).code, EXIT_REFUSED);
  EXPECT_EQ(dir.read("job.lst").find('x'), std::string::npos);
}

TEST(Dialogue, BlankTitleCard) {
  TempDir dir;
  dir.write("job.dat", deck({"", "    0", "", "", "    0    0    0    1    2"}));
  ScriptedConsole console({dir.file("job.dat"), dir.file("job.lst")});
  EXPECT_EQ(run(console, {}).code, EXIT_REFUSED);
  const auto got = records(dir.read("job.lst"));
  ASSERT_GT(got.size(), 12u);
  EXPECT_EQ(got[11], "     1 JOB TITLE: " + std::string(80, ' '));
}

}  // namespace
}  // namespace korvand
