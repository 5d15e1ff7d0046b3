// Input descriptors: each case reads a file of given bytes with one or more
// READ statements and compares the targets with values worked out by hand
// (floats are compared with the compiler's own rounding of the literal).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "recio_fixture.hpp"

namespace korvand {
namespace {

using rtest::Val;
using rtest::word;

// Reads `file` with one READ per entry of `reads` (each a list of targets whose
// types come from the expected values), returning what was read.
std::vector<std::vector<Val>> read_file(const std::string& bytes, const char* fmt,
                                        const std::vector<std::vector<Val>>& expected) {
  rtest::Dir d;
  d.write("in", bytes);
  rtest::Script con;
  Io io(con, {d.file("in")});
  const Format f = parse_format(fmt);
  std::vector<std::vector<Val>> got;
  for (const auto& e : expected) {
    std::vector<Val> t = e;
    for (auto& v : t) {  // clear the targets so that nothing passes by accident
      if (auto* i = std::get_if<i32>(&v))
        *i = -99;
      else if (auto* x = std::get_if<float>(&v))
        *x = -99.0f;
      else if (auto* w = std::get_if<Word>(&v))
        *w = word("????");
      else
        std::get<rtest::Chars>(v).c.fill('?');
    }
    const auto items = rtest::in_items(t);
    io.read_items(7, f, items);
    got.push_back(t);
  }
  return got;
}

struct InCase {
  const char* fmt;
  std::string bytes;
  std::vector<std::vector<Val>> reads;
};

TEST(Input, Descriptors) {
  const float FMAX = std::numeric_limits<float>::max();
  const std::vector<InCase> cases = {
      {"F10.8", "    .00001\n", {{0.00001f}}},
      {"F10.8", "         1\n", {{0.00000001f}}},
      {"F10.2", "12345\n", {{123.45f}}},
      {"F6.2", "  -1.5\n", {{-1.5f}}},
      {"F6.2", "+.5\n", {{0.5f}}},
      {"F6.2", "      \n", {{0.0f}}},
      // A record longer than the format needs: the rest is ignored; shorter: blanks.
      {"I2", "1234567\n", {{i32{12}}}},
      {"I2, I5, F5.1", "1\n", {{i32{1}, i32{0}, 0.0f}}},
      {"I11", "-2147483648\n", {{i32{-2147483647 - 1}}}},
      {"I5", " - 12\n", {{i32{-12}}}},  // blanks inside a field are ignored
      // BZ: blanks in the record are zeros; the padding of a short record is not.
      {"BZ, I5", "1 2  \n", {{i32{10200}}}},
      {"BZ, I5", "12\n", {{i32{12}}}},
      {"BZ, I3, BN, I3", "1 21 2\n", {{i32{102}, i32{12}}}},
      {"BZ, F6.2", " 1 5\n", {{1.05f}}},
      // Under BZ only the blanks after the first non-blank character of the
      // field are zeros: leading blanks are never significant.
      {"BZ, F5.2", "   -5\n", {{-0.05f}}},
      {"BZ, F5.2", "  -5 \n", {{-0.5f}}},
      {"BZ, F5.2", "- 5  \n", {{-5.0f}}},
      {"BZ, I5", "   -5\n", {{i32{-5}}}},
      {"BZ, I5", "   +5\n", {{i32{5}}}},
      {"BZ, I5", "  1 2\n", {{i32{102}}}},
      {"BZ, I5", "     \n", {{i32{0}}}},
      {"BZ, E10.3", "    1.5E 2\n", {{150.0f}}},
      {"BZ, 2F4.1", "  -5 -5 \n", {{-0.5f, -5.0f}}},
      // E, D and G read like F, with or without an exponent.
      {"E10.3", "1.5E2\n", {{150.0f}}},
      {"E10.3", "1.5e-2\n", {{0.015f}}},
      {"E10.3", "1.5+2\n", {{150.0f}}},
      {"E10.3", "1.5-2\n", {{0.015f}}},
      {"E10.3", "15E1\n", {{0.15f}}},
      {"D10.3", "1.5D2\n", {{150.0f}}},
      {"D10.3", "1.5d+02\n", {{150.0f}}},
      {"E10.3", "12345\n", {{12.345f}}},
      {"G10.2", "314\n", {{3.14f}}},
      {"G10.2", "7\n", {{i32{7}}}},
      // kP divides a value without exponent by 10^k.
      {"2P, F10.0", "125.\n", {{1.25f}}},
      {"2P, F10.0", "125.E0\n", {{125.0f}}},
      {"-1P, F10.3", "1.5\n", {{15.0f}}},
      // The limits of single precision; an underflow gives the nearest value.
      {"E15.0", "3.4028235E38\n", {{FMAX}}},
      {"E15.0", "1.0E-50\n", {{0.0f}}},
      {"E15.0", "1.0E-45\n", {{std::numeric_limits<float>::denorm_min()}}},
      {"E15.0", "1.0E-40\n", {{1.0e-40f}}},
      {"E15.0", "-1.0E-60\n", {{-0.0f}}},
      // A into a word: w >= 4 the rightmost four, w < 4 then blanks.
      {"A4", "ABCDEFG\n", {{word("ABCD")}}},
      {"A6", "ABCDEF\n", {{word("CDEF")}}},
      {"A2", "AB\n", {{word("AB  ")}}},
      {"4A1", "WXYZ\n", {{word("W   "), word("X   "), word("Y   "), word("Z   ")}}},
      {"A4", "AB\n", {{word("AB  ")}}},
      {"A", "hello\n", {{rtest::Chars("xxxxxx")}}},
      {"A3", "hello\n", {{rtest::Chars("xxxxxx")}}},
      {"A8", "12345678\n", {{rtest::Chars("xxxxxx")}}},
      // Positioning.
      {"T5, I2, TL4, I2", "1234567\n", {{i32{56}, i32{34}}}},
      {"2X, I2, TR1, I1", "123456\n", {{i32{34}, i32{6}}}},
      {"TL9, I2", "12\n", {{i32{12}}}},
      {"SP, SS, S, I2", "12\n", {{i32{12}}}},
      // "/" moves to the next record; ":" and the end of the items end the READ.
      {"I2, /, I2", "1\n2\n", {{i32{1}, i32{2}}}},
      {"I2, /", "1\n2\n", {{i32{1}}, {i32{2}}}},
      {"I2, :, /", "1\n2\n", {{i32{1}}, {i32{2}}}},
      // Each READ begins a new record; the rest of the last one is skipped.
      {"I2", "1 2\n3\n", {{i32{1}}, {i32{3}}}},
      // Reversion reads the next record.
      {"2I3", "  1  2\n  3  4\n", {{i32{1}, i32{2}, i32{3}, i32{4}}}},
      {"I2, (I3)", " 1  2\n  3\n", {{i32{1}, i32{2}, i32{3}}}},
      // Line ends: LF, or CR LF, and a last line without one; CR is never data.
      {"I2", "12\r\n34\n56", {{i32{12}}, {i32{34}}, {i32{56}}}},
      {"A4", "AB\r\n", {{word("AB  ")}}},
      // A READ without items skips one record.
      {"I2", "1\n2\n", {{}, {i32{2}}}},
  };
  // A text target gets what the descriptor gives it; written out per case.
  const std::string text_expect[] = {"hello ", "hel   ", "345678"};
  std::size_t text_case = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fmt) + " <- " + c.bytes);
    std::vector<std::vector<Val>> got;
    try {
      got = read_file(c.bytes, c.fmt, c.reads);
    } catch (const RecioError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    for (std::size_t r = 0; r < c.reads.size(); ++r) {
      for (std::size_t i = 0; i < c.reads[r].size(); ++i) {
        const Val& e = c.reads[r][i];
        const Val& g = got[r][i];
        if (std::holds_alternative<rtest::Chars>(e)) {
          EXPECT_EQ(std::get<rtest::Chars>(g).str(), text_expect[text_case++]);
        } else if (auto* f = std::get_if<float>(&e)) {
          EXPECT_EQ(std::get<float>(g), *f);
          EXPECT_EQ(std::signbit(std::get<float>(g)), std::signbit(*f));
        } else {
          EXPECT_TRUE(g == e) << "value " << i << " of read " << r;
        }
      }
    }
  }
}

struct ErrCase {
  const char* fmt;
  std::string bytes;
  Val target;
  std::string what;  // the end of the message, after the unit, file and record
};

TEST(Input, FieldErrors) {
  const std::vector<ErrCase> cases = {
      {"I5", "  1.5\n", i32{0}, "record 1, columns 1-5: \"1.5\" is not an integer"},
      {"I5", "  1E2\n", i32{0}, "columns 1-5: \"1E2\" is not an integer"},
      {"I5", "  +  \n", i32{0}, "\"+\" is not an integer"},
      {"I12", "2147483648\n", i32{0}, "\"2147483648\" is beyond the range of a 32-bit integer"},
      {"F5.0", "1O.5\n", 0.0f, "columns 1-5: \"1O.5\" is not a number"},
      {"F5.0", "  +  \n", 0.0f, "\"+\" is not a number"},
      {"F5.0", "  .  \n", 0.0f, "\".\" is not a number"},
      {"F5.0", "-.E1\n", 0.0f, "\"-.E1\" is not a number"},
      {"F5.0", "1,5\n", 0.0f, "\"1,5\" is not a number"},
      // The text of the field as the message shows it: a tab, a CR and a NUL
      // can be seen; the blanks around the text are left out.
      {"F5.0", "1\t5\n", 0.0f, "\"1\\t5\" is not a number"},
      {"F5.0", "\t5\n", 0.0f, "\"\\t5\" is not a number"},
      {"I5", " 1\r5\n", i32{0}, "columns 1-5: \"1\\r5\" is not an integer"},
      {"I5",
       std::string("1\0"
                   "5 \n",
                   5),
       i32{0}, "columns 1-5: \"1\\05\" is not an integer"},
      {"F5.0", "1Q5\n", 0.0f, "\"1Q5\" is not a number"},
      {"F5.0", "  INF\n", 0.0f, "\"INF\" is not a number"},
      {"F5.0", "  NaN\n", 0.0f, "\"NaN\" is not a number"},
      {"F5.0", "1.0E\n", 0.0f, "\"1.0E\" is not a number"},
      {"F5.0", "1.0E+\n", 0.0f, "\"1.0E+\" is not a number"},
      {"F5.0", "1.2.3\n", 0.0f, "\"1.2.3\" is not a number"},
      {"F6.0", "1.0E39\n", 0.0f, "\"1.0E39\" is beyond the range of single precision"},
      {"F9.0", "-4.0E+38\n", 0.0f, "\"-4.0E+38\" is beyond the range of single precision"},
      {"3X, F4.0", "abc x\n", 0.0f, "columns 4-7: \"x\" is not a number"},
      {"I5", "", i32{0}, "record 1: end of file"},
      {"/, I5", "1\n", i32{0}, "record 2: end of file"},
      {"F9.3", "1\n", i32{0}, "F9.3 cannot read an integer"},
      {"I5", "1\n", 0.0f, "I5 cannot read a real"},
      {"A4", "1\n", 0.0f, "A4 cannot read a real"},
      // A literal in a format for reading is refused when the READ begins, reached or not.
      {"I2, \"x\"", "1\n", i32{0}, "the format holds a literal text, which cannot be read"},
      {"I2, 2Hab", "1\n", i32{0}, "the format holds a literal text, which cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fmt) + " <- " + c.bytes);
    rtest::Dir d;
    d.write("in", c.bytes);
    rtest::Script con;
    Io io(con, {d.file("in")});
    std::vector<Val> t{c.target};
    const auto items = rtest::in_items(t);
    try {
      io.read_items(7, parse_format(c.fmt), items);
      ADD_FAILURE() << "no error";
    } catch (const RecioError& e) {
      const std::string head = "READ error on unit 7 (" + d.file("in") + ")";
      const std::string m = e.what();
      EXPECT_EQ(e.stmt, Stmt::READ);
      EXPECT_EQ(e.unit, 7);
      EXPECT_EQ(e.file, d.file("in"));
      EXPECT_EQ(m.rfind(head, 0), 0u) << m;
      EXPECT_NE(m.find(c.what), std::string::npos) << m;
    }
  }
}

// The message names the record and the columns of the field, as the users see it.
TEST(Input, ErrorNamesRecordAndColumns) {
  rtest::Dir d;
  std::string bytes;
  for (int i = 1; i <= 6; ++i) bytes += "          " + std::to_string(i) + "\n";
  bytes += "          1O.5\n";
  d.write("job.dat", bytes);
  rtest::Script con;
  Io io(con, {});
  io.connect_input(5, d.file("job.dat"));
  static const Format F = parse_format("10X, F5.1");
  float x = 0.0f;
  for (int i = 1; i <= 6; ++i) io.read(5, F, x);
  EXPECT_EQ(x, 0.6f);  // "6" with one decimal
  try {
    io.read(5, F, x);
    ADD_FAILURE() << "no error";
  } catch (const RecioError& e) {
    EXPECT_STREQ(e.what(),
                 ("READ error on unit 5 (" + d.file("job.dat") + "), record 7, columns 11-15: \"1O.5\" is not a number")
                     .c_str());
    EXPECT_EQ(e.record, 7);
    EXPECT_EQ(e.col_first, 11);
    EXPECT_EQ(e.col_last, 15);
    EXPECT_EQ(e.text, "1O.5");
  }
}

// Every value that F9.3 can show reads back under F9.3 as the value shown:
// output and input agree on the decimal text (checked against the compiler's
// own conversion of the text).
TEST(Input, ReadsWhatOutputWrote) {
  rtest::Dir d;
  rtest::Script con;
  std::vector<float> vals;
  for (int i = -2000; i <= 2000; i += 7) vals.push_back(static_cast<float>(i) / 13.0f);
  {
    Io io(con, {d.file("v")});
    static const Format F = parse_format("F9.3");
    for (float v : vals) io.write(7, F, v);
  }
  Io io(con, {d.file("v")});
  static const Format F = parse_format("F9.3");
  const std::string text = d.read("v");
  std::size_t at = 0;
  for (float v : vals) {
    float x = 0.0f;
    io.read(7, F, x);
    const std::string field = text.substr(at, 9);
    at += 11;
    EXPECT_EQ(x, std::stof(field)) << field;
    EXPECT_NEAR(x, v, 0.0005f + 1e-6f);
  }
}

// ------------------------------------------------------------ long records

// The first 1048576 characters of an input record can be read. A longer record
// is one record all the same: what the format does not read is skipped.
constexpr int LIMIT = 1 << 20;

// Positioning to 0-based column `col`: X counts stop at 9999, a group repeats them.
std::string to_column(int col) {
  std::string s;
  if (col / 9999 > 0) s += std::to_string(col / 9999) + "(9999X), ";
  if (col % 9999 > 0) s += std::to_string(col % 9999) + "X, ";
  return s;
}

// A record of n characters: "HEAD", then at every 0-based column i the digit i mod 10.
std::string long_record(int n) {
  std::string r(static_cast<std::size_t>(n), ' ');
  for (int i = 4; i < n; ++i) r[static_cast<std::size_t>(i)] = static_cast<char>('0' + i % 10);
  r.replace(0, 4, "HEAD");
  return r;
}

TEST(Input, RecordsAtTheLimit) {
  const struct {
    int length;       // of the long record, without its line end
    const char* end;  // its line end; "" for the last record of the file
    int field;        // 0-based first column of an I5 field read from it
    bool ok;
  } cases[] = {
      // A record of exactly the limit is whole, with either line end or none.
      {LIMIT, "\n", LIMIT - 5, true},
      {LIMIT, "\r\n", LIMIT - 5, true},
      {LIMIT, "", LIMIT - 5, true},
      {LIMIT, "\r\n", LIMIT - 3, true},  // the field runs past its end: blanks
      {LIMIT - 1, "\r\n", LIMIT - 5, true},
      // One character more: the kept part reads, a field beyond it is refused.
      {LIMIT + 1, "\n", LIMIT - 5, true},
      {LIMIT + 1, "\r\n", LIMIT - 5, true},
      {LIMIT + 1, "\n", LIMIT - 4, false},
      {LIMIT + 1, "\r\n", LIMIT - 3, false},
      {LIMIT + 2, "", LIMIT - 4, false},
      {3 * LIMIT + 7, "\r\n", LIMIT - 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " characters, field at " + std::to_string(c.field + 1) +
                 (std::string(c.end).empty() ? ", no line end" : ""));
    const std::string rec = long_record(c.length);
    // The long record comes after a short one, and before another when it has a line end.
    const std::string after = std::string(c.end).empty() ? "" : "  7\n";
    rtest::Dir d;
    d.write("in", "  1\n" + rec + c.end + after);
    rtest::Script con;
    Io io(con, {d.file("in")});
    i32 first = 0;
    io.read(7, parse_format("I3"), first);
    EXPECT_EQ(first, 1);
    Word head;
    i32 v = -1;
    const Format f = parse_format("A4, " + to_column(c.field - 4) + "I5");
    if (!c.ok) {
      try {
        io.read(7, f, head, v);
        ADD_FAILURE() << "no error";
      } catch (const RecioError& e) {
        const std::string cols = std::to_string(c.field + 1) + "-" + std::to_string(c.field + 5);
        EXPECT_NE(std::string(e.what()).find("record 2, columns " + cols +
                                             ": only the first 1048576 characters of a longer record can be read"),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(e.record, 2);
      }
      continue;
    }
    io.read(7, f, head, v);
    EXPECT_TRUE(head == word("HEAD"));
    // The digits of the field that are in the record (at most the first LIMIT characters).
    const int kept = std::min(c.length, LIMIT);
    EXPECT_EQ(v, std::stoi(rec.substr(static_cast<std::size_t>(c.field),
                                      static_cast<std::size_t>(std::min(5, kept - c.field)))));
    if (!after.empty()) {
      i32 seven = 0;
      io.read(7, parse_format("I3"), seven);
      EXPECT_EQ(seven, 7);
    }
  }
}

// A title card of 1 MiB and 15 characters is one record: its first 80 columns
// are the title, and the next record is the next card.
TEST(Input, TitleOfMoreThanOneMebibyte) {
  std::string title = "A TITLE CARD THAT GOES ON AND ON";
  title.resize(80, ' ');
  std::string line = title;
  while (line.size() < static_cast<std::size_t>(LIMIT + 15)) line += "AND ON ";
  line.resize(static_cast<std::size_t>(LIMIT + 15));
  rtest::Dir d;
  d.write("job", line + "\r\n    3   10\r\n");
  rtest::Script con;
  Io io(con, {d.file("job")});
  std::array<Word, 20> words;
  io.read(7, parse_format("20A4"), words);
  std::string got;
  for (const Word& w : words) got.append(w.c.data(), 4);
  EXPECT_EQ(got, title);
  i32 nrow = 0, ncol = 0;
  io.read(7, parse_format("16I5"), nrow, ncol);
  EXPECT_EQ(nrow, 3);
  EXPECT_EQ(ncol, 10);
}

// The bytes of the process that are in memory.
long resident_bytes() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A record of 48 MiB is skipped in a buffer of about 1 MiB.
TEST(Input, LongRecordIsSkippedInBoundedMemory) {
  rtest::Dir d;
  {
    std::ofstream out(d.file("in"), std::ios::binary);
    const std::string chunk(1 << 20, '9');
    out << "   12";
    for (int i = 0; i < 48; ++i) out << chunk;
    out << "\n   34\n";
  }
  rtest::Script con;
  Io io(con, {d.file("in")});
  const long before = resident_bytes();
  i32 v = 0;
  io.read(7, parse_format("I5"), v);
  EXPECT_EQ(v, 12);
  io.read(7, parse_format("I5"), v);
  EXPECT_EQ(v, 34);
  // Measured while the unit is still open and holds its buffer.
  EXPECT_LT(resident_bytes() - before, 8L << 20);
}

}  // namespace
}  // namespace korvand

namespace korvand {
namespace {

// Numeric fields of many shapes convert as the C library converts the same text
// (both round the exact decimal value to the nearest float).
TEST(Input, ConvertsLikeTheCLibrary) {
  rtest::Dir d;
  std::string bytes;
  std::vector<std::string> texts;
  unsigned s = 7;
  auto next = [&s] { return s = s * 1664525u + 1013904223u; };
  const int exps[] = {0, 1, -1, 5, -5, 12, -12, 29, -30, -38, -40, -44, -45};
  for (int i = 0; i < 3000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 9);
    std::string m;
    for (int j = 0; j < digits; ++j) m += static_cast<char>('0' + next() % 10);
    const std::size_t point = next() % (m.size() + 1);
    m.insert(point, ".");
    if (m == ".") m = "1.";
    const int e = exps[next() % (sizeof exps / sizeof exps[0])];
    std::string t = (next() % 2 ? "-" : "") + m + "E" + std::to_string(e);
    if (t.size() > 20) continue;
    texts.push_back(t);
    bytes += std::string(20 - t.size(), ' ') + t + "\n";
  }
  d.write("in", bytes);
  rtest::Script con;
  Io io(con, {d.file("in")});
  static const Format F = parse_format("E20.0");
  for (const auto& t : texts) {
    float x = 0.0f;
    io.read(7, F, x);
    const float want = std::strtof(t.c_str(), nullptr);
    EXPECT_EQ(x, want) << t;
  }
}

}  // namespace
}  // namespace korvand
