// Units, file names, the console and the scratch files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "recio_fixture.hpp"

namespace korvand {
namespace {

using rtest::Dir;
using rtest::Script;

const std::string ASK = "File name missing or blank - please enter file name\r\n";

std::string ask(int unit) { return ASK + "UNIT " + std::to_string(unit) + "? "; }

template <class F>
RecioError error_of(F&& f) {
  try {
    f();
  } catch (const RecioError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return RecioError("", Stmt::READ, 0, "", 0, 0, 0, "");
}

bool has(const RecioError& e, const std::string& part) { return std::string(e.what()).find(part) != std::string::npos; }

TEST(Units, NamesComeFromArgumentsThenTheConsole) {
  Dir d;
  static const Format F = parse_format(R"(" ", I3)");
  const i32 one = 1;
  const i32 two = 2;
  const i32 three = 3;
  // No name given: the next argument names the file; blank arguments are passed over.
  Script con({"", "   ", d.file("c") + "   "});
  {
    Io io(con, {d.file("a"), "  ", d.file("b")});
    io.write(7, F, one);
    io.connect_output(8, "   ");
    io.write(8, F, two);
    // No argument left: the console is asked; a blank answer is asked again.
    io.write(21, F, three);
  }
  EXPECT_EQ(d.read("a"), "   1\r\n");
  EXPECT_EQ(d.read("b"), "   2\r\n");
  EXPECT_EQ(d.read("c"), "   3\r\n");
  EXPECT_EQ(con.out, ask(21) + ask(21) + ask(21));
}

// The question speaks of 80 characters; a longer answer is the name whole.
TEST(Units, ConsoleAnswerIsTakenWhole) {
  Dir d;
  const std::string name80 = d.file(std::string(80 - d.file("").size(), 'n'));
  ASSERT_EQ(name80.size(), 80u);
  d.write(std::filesystem::path(name80).filename().string(), "KEEP");
  Script con({name80 + "XYZ"});
  {
    Io io(con, {});
    io.connect_output(6, "");
  }
  EXPECT_TRUE(std::filesystem::exists(name80 + "XYZ"));
  EXPECT_EQ(korvand::testing::read_file(name80), "KEEP");
  EXPECT_EQ(con.out, ask(6));
}

TEST(Units, EndOfConsoleInputWithNoArgumentLeftIsAnError) {
  Dir d;
  Script con({""});
  Io io(con, {});
  const RecioError e = error_of([&] { io.connect_input(5, " "); });
  EXPECT_EQ(e.stmt, Stmt::OPEN);
  EXPECT_EQ(e.unit, 5);
  EXPECT_STREQ(e.what(),
               "OPEN error on unit 5: no file name: the console input ended and no command-line argument is left");
  // The blank answer asks again; the end of input ends the question's line.
  EXPECT_EQ(con.out, ask(5) + ask(5) + "\r\n");
}

TEST(Units, MissingInputIsNotCreated) {
  Dir d;
  Script con;
  Io io(con, {d.file("none")});
  const RecioError e = error_of([&] { io.connect_input(5, d.file("missing.dat")); });
  EXPECT_EQ(e.stmt, Stmt::OPEN);
  EXPECT_EQ(e.file, d.file("missing.dat"));
  EXPECT_TRUE(has(e, "OPEN error on unit 5 (" + d.file("missing.dat") + "): cannot open for reading")) << e.what();
  EXPECT_FALSE(d.exists("missing.dat"));
  // A unit read without a connection is connected for reading the same way.
  static const Format F = parse_format("I5");
  i32 v = 0;
  const RecioError e2 = error_of([&] { io.read(8, F, v); });
  EXPECT_EQ(e2.stmt, Stmt::OPEN);
  EXPECT_FALSE(d.exists("none"));
}

TEST(Units, OutputReplacesAnOlderFile) {
  Dir d;
  d.write("rep", "an older and much longer report\r\nwith a second line\r\n");
  Script con;
  {
    Io io(con, {});
    io.connect_output(6, d.file("rep"));
    static const Format F = parse_format(R"(" new")");
    io.write(6, F);
  }
  EXPECT_EQ(d.read("rep"), " new\r\n");
}

TEST(Units, TheInputIsNeverOverwritten) {
  Dir d;
  d.write("job", "TITLE\r\n");
  std::filesystem::create_hard_link(d.file("job"), d.file("alias"));
  for (const char* out : {"job", "alias"}) {
    SCOPED_TRACE(out);
    Script con;
    Io io(con, {});
    io.connect_input(5, d.file("job"));
    const RecioError e = error_of([&] { io.connect_output(6, d.file(out)); });
    EXPECT_EQ(e.stmt, Stmt::OPEN);
    EXPECT_TRUE(has(e, "already open on unit 5")) << e.what();
    io.close_all();
    EXPECT_EQ(d.read("job"), "TITLE\r\n");
  }
  // Also a unit connected lazily by its first WRITE.
  Script con;
  Io io(con, {d.file("job")});
  io.connect_input(5, d.file("job"));
  static const Format F = parse_format(R"(" x")");
  EXPECT_EQ(error_of([&] { io.write(9, F); }).stmt, Stmt::OPEN);
  io.close_all();
  EXPECT_EQ(d.read("job"), "TITLE\r\n");
}

TEST(Units, ReadingAndWritingOneUnitDoNotMix) {
  Dir d;
  d.write("in", "1\r\n");
  Script con;
  Io io(con, {d.file("out")});
  io.connect_input(5, d.file("in"));
  static const Format F = parse_format("I2");
  i32 v = 4;
  const RecioError w = error_of([&] { io.write(5, F, v); });
  EXPECT_EQ(w.stmt, Stmt::WRITE);
  EXPECT_TRUE(has(w, "WRITE error on unit 5 (" + d.file("in") + "): the unit is open for reading")) << w.what();
  io.write(7, F, v);
  const RecioError r = error_of([&] { io.read(7, F, v); });
  EXPECT_EQ(r.stmt, Stmt::READ);
  EXPECT_TRUE(has(r, "open for writing")) << r.what();
  io.close_all();
  EXPECT_EQ(d.read("in"), "1\r\n");
  EXPECT_EQ(d.read("out"), " 4\r\n");
}

// The names in a directory, sorted: no temporary file may be left among them.
std::vector<std::string> listing(const Dir& d) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An output takes the place of the file named only when its unit is closed,
// whole and in one step, with the permissions of the file it replaces (or of
// a new file); nothing else is left in the directory.
TEST(Units, AnOutputTakesItsPlaceWhenClosed) {
  Dir d;
  d.write("rep", "old\r\n");
  ASSERT_EQ(::chmod(d.file("rep").c_str(), 0640), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  Script con;
  static const Format F = parse_format(R"(" new")");
  {
    Io io(con, {});
    io.connect_output(6, d.file("rep"));
    io.connect_output(11, d.file("fresh"));
    io.write(6, F);
    io.write(11, F);
    io.close_all();  // flushes; the destructor would too
    EXPECT_EQ(d.read("rep"), " new\r\n");
  }
  EXPECT_EQ(listing(d), (std::vector<std::string>{"fresh", "rep"}));
  struct stat st {};
  ASSERT_EQ(::stat(d.file("rep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(d.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  // Until the close, the file named is as it was.
  Io io(con, {});
  io.connect_output(6, d.file("rep"));
  for (int i = 0; i < 5000; ++i) io.write(6, F);  // more than one buffer is written out
  EXPECT_EQ(d.read("rep"), " new\r\n");
  io.close_all();
  EXPECT_EQ(d.read("rep").size(), 5000u * 6u);
}

// A file named for an output and then, under any name, for reading: the run
// neither reads it nor lets the output replace it, and the output is given up.
TEST(Units, AFileNamedForOutputAndThenForReadingIsKept) {
  for (const char* later : {"config", "./config", "alias"}) {
    SCOPED_TRACE(later);
    Dir d;
    d.write("config", "  1.0  2.0\r\n");
    std::filesystem::create_hard_link(d.file("config"), d.file("alias"));
    // The later name is typed at the unit's question, after the output was connected.
    Script con({d.file(later)});
    Io io(con, {});
    io.connect_output(6, d.file("config"));
    static const Format OUT = parse_format(R"(" REPORT")");
    io.write(6, OUT);
    static const Format IN = parse_format("F5.1");
    float v = 0;
    const RecioError e = error_of([&] { io.read(7, IN, v); });
    EXPECT_EQ(e.stmt, Stmt::OPEN);
    EXPECT_EQ(e.unit, 7);
    EXPECT_TRUE(has(e, "also named for the output of unit 6 (" + d.file("config") +
                           "); it is neither read nor replaced, and that output is discarded"))
        << e.what();
    io.close_all();
    EXPECT_EQ(d.read("config"), "  1.0  2.0\r\n");
    EXPECT_EQ(listing(d), (std::vector<std::string>{"alias", "config"}));
  }
}

// Two outputs named alike, the file not there yet: the second is refused.
TEST(Units, TwoOutputsOnOneNewFileAreRefused) {
  Dir d;
  Script con;
  Io io(con, {});
  io.connect_output(6, d.file("rep"));
  const RecioError e = error_of([&] { io.connect_output(11, d.file("./rep")); });
  EXPECT_EQ(e.stmt, Stmt::OPEN);
  EXPECT_TRUE(has(e, "already open on unit 6")) << e.what();
}

// A device is written in place: no temporary file can be made beside it.
TEST(Units, ADeviceIsWrittenInPlace) {
  Script con;
  Io io(con, {});
  io.connect_output(6, "/dev/null");
  static const Format F = parse_format(R"(" x")");
  io.write(6, F);
  EXPECT_NO_THROW(io.close_all());
}

// A NUL would end the name where the file system reads it: refused, shown.
TEST(Units, ANameWithANulIsRefused) {
  Dir d;
  Script con;
  Io io(con, {});
  const std::string name = d.file("rep") + std::string(1, '\0') + "x";
  const RecioError e = error_of([&] { io.connect_output(6, name); });
  EXPECT_EQ(e.stmt, Stmt::OPEN);
  EXPECT_TRUE(has(e, d.file("rep") + "\\0x): the file name holds a NUL character")) << e.what();
  EXPECT_FALSE(d.exists("rep"));
}

// An error met in what a unit gave (a format card) placed on the unit's
// record: the fields are those the message names.
TEST(Units, AnErrorPlacedOnARecordKeepsItsFieldsAndMessageTogether) {
  Dir d;
  d.write("job", "one\r\ntwo\r\n");
  Script con;
  Io io(con, {});
  io.connect_input(5, d.file("job"));
  static const Format A4 = parse_format("A4");
  Word w;
  io.read(5, A4, w);
  io.read(5, A4, w);
  RecioError parsed = error_of([&] { parse_format_card("I5"); });
  const RecioError e = io.located(parsed, 5, "the format card of the data");
  EXPECT_EQ(e.stmt, Stmt::FORMAT);
  EXPECT_EQ(e.unit, 5);
  EXPECT_EQ(e.file, d.file("job"));
  EXPECT_EQ(e.record, 2);
  EXPECT_EQ(e.col_first, parsed.col_first);
  EXPECT_EQ(e.text, parsed.text);
  EXPECT_EQ(std::string(e.what()), std::string(parsed.what()) + " - the format card of the data read from unit 5 (" +
                                       d.file("job") + "), record 2");
}

// What was written before an error reaches the file when the run closes its units.
TEST(Units, OutputSurvivesAnError) {
  Dir d;
  Script con;
  Io io(con, {});
  io.connect_output(6, d.file("rep"));
  static const Format F = parse_format(R"(" LINE", I6)");
  for (i32 i = 1; i <= 3; ++i) io.write(6, F, i);
  EXPECT_EQ(d.read("rep"), "");  // not in its place before the close
  i32 v;
  EXPECT_THROW(io.read(5, F, v), RecioError);
  io.close_all();
  EXPECT_EQ(d.read("rep"), " LINE     1\r\n LINE     2\r\n LINE     3\r\n");
  io.close_all();  // idempotent
}

TEST(Console, CarriageControl) {
  const struct {
    const char* fmt;
    std::string shown;
  } cases[] = {
      {R"(" plain")", "plain\r\n"},
      {R"("0after a blank line")", "\r\nafter a blank line\r\n"},
      {R"("1new page")", "\r\nnew page\r\n"},  // a screen page: one empty line
      {R"("+over")", "over\r\n"},              // shown on a line of its own
      {R"(/, " x")", "\r\nx\r\n"},             // an empty record is an empty line
      {R"("X")", "\r\n"},                      // the first character is always consumed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    Script con;
    Io io(con, {});
    io.write(CONSOLE, parse_format(c.fmt));
    EXPECT_EQ(con.out, c.shown);
  }
}

TEST(Console, ReadsOneLineWithA) {
  Script con({std::string(72, 'a') + "b", "short\r", "  12"});
  Io io(con, {});
  static const Format A = parse_format("A");
  static const Format I = parse_format("I4");
  char name[72];
  io.read(CONSOLE, A, Text{name, 72});
  EXPECT_EQ(std::string(name, 72), std::string(72, 'a'));
  io.read(CONSOLE, A, Text{name, 72});
  EXPECT_EQ(std::string(name, 72), "short" + std::string(67, ' '));
  i32 v = 0;
  io.read(CONSOLE, I, v);
  EXPECT_EQ(v, 12);
  // End of console input reads as a blank line.
  io.read(CONSOLE, A, Text{name, 72});
  EXPECT_EQ(std::string(name, 72), std::string(72, ' '));
}

TEST(Console, StopLine) {
  Dir d;
  Script con;
  Io io(con, {d.file("rep")});
  static const Format F = parse_format(R"(" LAST")");
  io.write(6, F);
  io.stop();
  EXPECT_EQ(con.out, "Stop - Program terminated.\r\n");
  EXPECT_EQ(d.read("rep"), " LAST\r\n");
}

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_)
      setenv("TMPDIR", saved_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  bool tmp_empty() const { return std::filesystem::is_empty(tmp_.path()); }
  Dir tmp_;
  std::string saved_;
  bool had_ = false;
  Script con_;
};

TEST_F(ScratchTest, RecordsRoundTrip) {
  Io io(con_, {});
  io.connect_scratch(Scratch::ONE);
  io.connect_scratch(Scratch::TWO);
  EXPECT_TRUE(tmp_empty());  // unlinked at once: nothing is left behind, whatever happens
  float m[6] = {1, 2, 3, 4, 5, 6};
  i32 codes[3] = {11, 23, 4};
  const Word w("GM  ");
  io.write_unf(Scratch::ONE, Vec<const float>(m, 6));
  io.write_unf(Scratch::ONE, i32{7}, Strided<const float>{m, 3, 2}, w);
  io.write_unf(Scratch::TWO, Vec<const i32>(codes, 3));
  io.rewind(Scratch::ONE);
  io.rewind(Scratch::TWO);

  float a[6] = {};
  io.read_unf(Scratch::ONE, Vec<float>(a, 6));
  EXPECT_EQ(std::vector<float>(a, a + 6), std::vector<float>(m, m + 6));
  i32 n = 0;
  float s[3] = {};
  Word r;
  io.read_unf(Scratch::ONE, n, Vec<float>(s, 3), r);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(std::vector<float>(s, s + 3), (std::vector<float>{1, 3, 5}));
  EXPECT_TRUE(r == w);
  i32 k[2] = {};
  io.read_unf(Scratch::TWO, Vec<i32>(k, 2));  // fewer values than the record holds
  EXPECT_EQ(k[0], 11);
  EXPECT_EQ(k[1], 23);

  // Past the last record, and more values than a record holds: READ errors.
  const RecioError past = error_of([&] { io.read_unf(Scratch::ONE, n); });
  EXPECT_EQ(past.stmt, Stmt::READ);
  EXPECT_TRUE(has(past, "scratch file 1, record 3: end of file")) << past.what();
  io.rewind(Scratch::TWO);
  i32 four[4];
  const RecioError more = error_of([&] { io.read_unf(Scratch::TWO, Vec<i32>(four, 4)); });
  EXPECT_TRUE(has(more, "the record holds 3 values, the READ asks for 4")) << more.what();
  io.close_all();
  EXPECT_TRUE(tmp_empty());
}

TEST_F(ScratchTest, WritingAfterRewindStartsAfresh) {
  Io io(con_, {});
  io.connect_scratch(Scratch::ONE);
  for (i32 i = 1; i <= 3; ++i) io.write_unf(Scratch::ONE, i);
  io.rewind(Scratch::ONE);
  i32 v = 0;
  io.read_unf(Scratch::ONE, v);
  EXPECT_EQ(v, 1);
  // A WRITE after reading replaces the rest of the file.
  io.write_unf(Scratch::ONE, i32{9});
  io.rewind(Scratch::ONE);
  io.read_unf(Scratch::ONE, v);
  EXPECT_EQ(v, 1);
  io.read_unf(Scratch::ONE, v);
  EXPECT_EQ(v, 9);
  EXPECT_THROW(io.read_unf(Scratch::ONE, v), RecioError);
  // Reading straight after a WRITE is past the last record.
  io.write_unf(Scratch::ONE, i32{5});
  EXPECT_THROW(io.read_unf(Scratch::ONE, v), RecioError);
}

}  // namespace
}  // namespace korvand

namespace korvand {
namespace {

TEST(Units, AFileThatCannotBeCreatedIsAnOpenError) {
  rtest::Dir d;
  rtest::Script con;
  Io io(con, {});
  const std::string name = d.file("no-such-dir/rep");
  try {
    io.connect_output(6, name);
    ADD_FAILURE() << "no error";
  } catch (const RecioError& e) {
    EXPECT_EQ(e.stmt, Stmt::OPEN);
    EXPECT_EQ(std::string(e.what()).rfind("OPEN error on unit 6 (" + name + "): cannot create or replace", 0), 0u)
        << e.what();
  }
}

// An output of the application's own, under a number no job can name, is
// called by the name it was given, in the errors of opening and of writing.
TEST(Units, ANamedUnitIsCalledByItsName) {
  rtest::Dir d;
  rtest::Script con;
  Io io(con, {});
  io.name_unit(-2, "the results file");
  const std::string bad = d.file("no-such-dir/r.json");
  try {
    io.connect_output(-2, bad);
    ADD_FAILURE() << "no error";
  } catch (const RecioError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OPEN error on the results file (" + bad + "): cannot create", 0), 0u)
        << e.what();
  }
  // Another unit of the same kind that was not named keeps its number.
  try {
    io.connect_output(-3, bad);
    ADD_FAILURE() << "no error";
  } catch (const RecioError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OPEN error on unit -3 (" + bad + ")", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace korvand
