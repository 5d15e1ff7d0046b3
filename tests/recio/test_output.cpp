// Output descriptors, format reversion and the end of the item list: each case
// is one WRITE to a file; the expected records are worked out by hand from the
// rules of the notation (file records end with CR LF, the carriage-control
// character stays in the record).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "recio_fixture.hpp"

namespace korvand {
namespace {

using rtest::Val;
using rtest::word;
using rtest::written;

struct OutCase {
  const char* fmt;
  std::vector<Val> vals;
  std::string expect;  // the records, each without its CR LF, joined by '\n'
};

std::string crlf(const std::string& lines) {
  std::string s;
  for (char c : lines) {
    if (c == '\n')
      s += "\r\n";
    else
      s += c;
  }
  return s + "\r\n";
}

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

TEST(Output, Descriptors) {
  const std::vector<OutCase> cases = {
      // I: right-justified, minus for negatives, asterisks when too long.
      {"I5", {i32{123456}}, "*****"},
      {"I5", {i32{-1234}}, "-1234"},
      {"I5", {i32{-12345}}, "*****"},
      {"I3", {i32{0}}, "  0"},
      {"I5.3", {i32{7}}, "  007"},
      {"I3.0", {i32{0}}, "   "},
      {"SP, I4, SS, I3", {i32{5}, i32{5}}, "  +5  5"},
      {"I11", {i32{-2147483647 - 1}}, "-2147483648"},
      // F: rounding half away from zero on the exact value, no leading zero.
      {"F6.3", {12.3456f}, "12.346"},
      {"F6.3", {123.4567f}, "******"},
      {"F6.3", {0.5f}, "  .500"},
      {"F7.3", {-0.25f}, "  -.250"},
      {"F6.3", {0.0f}, "  .000"},
      {"F5.2", {0.125f}, "  .13"},
      {"F5.2", {2.675f}, " 2.67"},     // stored as 2.67499995...
      {"F6.3", {-0.0004f}, " -.000"},  // keeps its minus
      {"F6.3", {-0.0f}, "  .000"},     // a negative zero has none
      {"F6.3", {0.9996f}, " 1.000"},   // the carry makes a new digit
      {"F5.3", {0.9996f}, "1.000"},
      {"F4.3", {0.9996f}, "****"},
      {"F6.3, F6.3, F6.3", {NaN, Inf, -Inf}, "******************"},
      {"F4.0", {0.3f}, "  0."},
      {"F4.0", {2.5f}, "  3."},
      {"F4.0", {-2.5f}, " -3."},
      {"F2.0", {0.5f}, "1."},
      {"F15.2", {1.0e10f}, " 10000000000.00"},
      {"F40.0", {std::ldexp(1.0f, 100)}, "        1267650600228229401496703205376."},
      {"F20.15", {std::ldexp(1.0f, -20)}, "    .000000953674316"},
      {"F22.20", {std::ldexp(1.0f, -20)}, " .00000095367431640625"},
      {"F22.19", {std::ldexp(1.0f, -20)}, "  .0000009536743164063"},  // an exact tie goes up
      {"SP, F6.2", {1.5f}, " +1.50"},
      {"2P, F8.3", {1.25f}, " 125.000"},
      {"-1P, F6.3", {1.25f}, "  .125"},
      // E and D: a fraction of d digits and a signed two-digit exponent.
      {"E10.2", {0.00001f}, "   .10E-04"},
      {"E10.2", {0.0f}, "   .00E+00"},
      {"E12.4", {1234.5f}, "   .1235E+04"},  // an exact tie goes up
      {"E9.2", {-1.0f}, " -.10E+01"},
      {"D12.4", {1234.5f}, "   .1235D+04"},
      {"1P, E10.3", {1.0f}, " 1.000E+00"},
      {"-1P, E10.3", {1.0f}, "  .010E+02"},
      {"1PE10.3", {-12.5f}, "-1.250E+01"},
      {"E12.4E3", {1.0e10f}, "  .1000E+011"},
      {"E8.1E1", {1.0e10f}, "********"},
      {"E6.2", {1.0f}, "******"},
      {"E10.2", {Inf}, "**********"},
      // An exponent of 100 or more: its sign and three digits, no letter.
      {"-70P, E90.80", {std::ldexp(1.0f, 100)}, "     ." + std::string(70, '0') + "1267650600+101"},
      // G: fixed point with four blanks inside its range, E outside it.
      {"G12.4", {3.14159f}, "   3.142    "},
      {"G12.4", {1.0e10f}, "   .1000E+11"},
      {"G12.4", {0.01f}, "   .1000E-01"},
      {"G10.3", {999.96f}, "  .100E+04"},
      {"G10.3", {0.0f}, "   .00    "},
      {"G5.1", {i32{42}}, "   42"},
      // A with a word: w < 4 the first w, w > 4 blanks first.
      {"A4, A2, A6, A", {word("ABCD"), word("ABCD"), word("ABCD"), word("WXYZ")}, "ABCDAB  ABCDWXYZ"},
      {"A, A3, A7", {rtest::Chars("hello"), rtest::Chars("hello"), rtest::Chars("hello")}, "hellohel  hello"},
      {"4A1", {word("Abcd"), word("Bcde"), word("Cdef"), word("Defg")}, "ABCD"},
      // Positioning: skipped columns become blanks, trailing ones are not written.
      {"\"ABCDEFGH\", T3, \"x\"", {}, "ABxDEFGH"},
      {"\"ABCDEF\", TL2, \"yz\"", {}, "ABCDyz"},
      {"\"AB\", TL9, \"c\"", {}, "cB"},  // TL stops at column 1
      {"\"A\", TR2, \"B\"", {}, "A  B"},
      {"\"A\", T5, \"B\"", {}, "A   B"},
      {"\" \", I3, 8X", {i32{5}}, "   5"},
      {"\"A\", /, /, \"B\"", {}, "A\n\nB"},
      {"\"A\", 2/, \"B\"", {}, "A\n\nB"},
      // The notation's leniencies.
      {"2F 10.5", {1.5f, 2.0f}, "   1.50000   2.00000"},
      {"i3,f5.1,e9.2", {i32{1}, 2.5f, 1.0f}, "  1  2.5  .10E+01"},
      {"I5 F10.2", {i32{3}, 1.25f}, "    3      1.25"},
      {"3Habc, I2", {i32{5}}, "abc 5"},
      {"'It''s', \"a \"\"q\"\"\"", {}, "It'sa \"q\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(written(parse_format(c.fmt), c.vals), crlf(c.expect));
  }
}

// Where the comma between two E fields is left out, digits after the letter
// that are followed by a point begin the next field, not an exponent width.
TEST(Output, ExponentWidthOrNextDescriptor) {
  EXPECT_EQ(written(parse_format("E9.2E12.4"), {1.0f, 1.0f}), crlf("  .10E+01   .1000E+01"));
  EXPECT_EQ(written(parse_format("E9.2E1, E9.2"), {1.0f, 1.0f}), crlf("   .10E+1  .10E+01"));
}

TEST(Output, EndOfItemsAndReversion) {
  const char* ROW = R"(" ", 5X, I5, 2X, 10F9.3, /, (" ", 12X, 10F9.3))";
  std::vector<Val> ten{i32{1}};
  std::vector<Val> many{i32{1}};
  std::string ten_vals, rec2, rec3;
  for (int i = 1; i <= 35; ++i) {
    const float v = static_cast<float>(i);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%9.3f", static_cast<double>(v));
    if (i <= 10) {
      ten.push_back(v);
      ten_vals += buf;
    } else if (i <= 20) {
      rec2 += buf;
    } else if (i <= 30) {
      rec3 += buf;
    }
    many.push_back(v);
  }
  std::vector<Val> title;
  std::string title_text;
  for (int i = 0; i < 20; ++i) {
    const char w[5] = {static_cast<char>('A' + i), 'b', 'c', static_cast<char>('0' + i % 10), 0};
    title.push_back(word(w));
    title_text += w;
  }
  std::string rec4;
  for (int i = 31; i <= 35; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%9.3f", static_cast<double>(i));
    rec4 += buf;
  }
  const std::string head = std::string(10, ' ') + "1  ";
  const std::string indent(13, ' ');
  const struct {
    const char* fmt;
    std::vector<Val> vals;
    std::string expect;
  } cases[] = {
      // Exactly ten values: output goes on through "/" and the literal up to the
      // next data descriptor, so a second record holds one blank.
      {ROW, ten, head + ten_vals + "\n "},
      // 25 values after the first record's 10: records of 10, 10 and 5.
      {ROW, many, head + ten_vals + "\n" + indent + rec2 + "\n" + indent + rec3 + "\n" + indent + rec4},
      {R"(" ", 20A4, /, (" ", 4X, 20A4))", title, " " + title_text + "\n "},
      // Without an inner group the whole format is used again.
      {"I3", {i32{1}, i32{2}, i32{3}}, "  1\n  2\n  3"},
      // Reversion resumes at the last group with its repeat count.
      {R"(I2, 2(I3, "|"))", {i32{1}, i32{2}, i32{3}, i32{4}, i32{5}, i32{6}, i32{7}}, " 1  2|  3|\n  4|  5|\n  6|  7|"},
      {R"(I2, 2(I3, "|"))", {i32{1}, i32{2}, i32{3}, i32{4}, i32{5}, i32{6}}, " 1  2|  3|\n  4|  5|\n  6|"},
      {R"(2("[", 2(I1), "]"))", {i32{1}, i32{2}, i32{3}, i32{4}}, "[12][34]"},
      // After the last item: literals up to the next data descriptor, or up to ":".
      {R"("X", I2, " after")", {i32{3}}, "X 3 after"},
      {R"("X", I2, :, " after")", {i32{3}}, "X 3"},
      {R"("Head", I5, "tail")", {}, "Head"},
      // A format without data descriptors is processed once.
      {R"("A", /, "B")", {}, "A\nB"},
      // Items given in pieces form one list.
      {"3I2", {i32{1}, i32{2}, i32{3}}, " 1 2 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(written(parse_format(c.fmt), c.vals), crlf(c.expect));
  }
}

TEST(Output, StridedAndVectorItems) {
  rtest::Dir d;
  rtest::Script con;
  // A 2 x 3 column-major matrix; row 2 is elements 2, 4, 6.
  float m[6] = {1, 2, 3, 4, 5, 6};
  i32 iv[3] = {7, 8, 9};
  {
    Io io(con, {d.file("o")});
    static const Format F = parse_format("3F4.1, 3I2");
    io.write(7, F, Strided<const float>{m + 1, 3, 2}, Vec<const i32>(iv, 3));
    io.close_all();
  }
  EXPECT_EQ(d.read("o"), " 2.0 4.0 6.0 7 8 9\r\n");
}

// The longest output record is 65536 characters: one of exactly that length is
// written whole, on a file and on the console; one more is refused, and the
// message states the limit.
TEST(Output, RecordsAtTheLimit) {
  // "6(9999X), 5541X" moves to 0-based column 65535.
  EXPECT_EQ(written(parse_format("6(9999X), 5541X, A1"), {word("Z")}), std::string(65535, ' ') + "Z\r\n");
  EXPECT_EQ(written(parse_format(R"(6(9999X), 5541X, A1, "")"), {word("Z")}), std::string(65535, ' ') + "Z\r\n");
  {
    rtest::Script con;
    Io io(con, {});
    io.write(CONSOLE, parse_format("6(9999X), 5541X, A1"), word("Z"));
    EXPECT_EQ(con.out, std::string(65534, ' ') + "Z\r\n");  // the carriage control is consumed
  }
  const char* over[] = {"6(9999X), 5542X, A1", R"(6(9999X), 5541X, A1, "x")", R"(6(9999X), 5541X, "xy")"};
  for (const char* fmt : over) {
    SCOPED_TRACE(fmt);
    try {
      written(parse_format(fmt), {word("Z")});
      ADD_FAILURE() << "no error";
    } catch (const RecioError& e) {
      EXPECT_NE(std::string(e.what()).find("record 1: a record longer than 65536 characters"), std::string::npos)
          << e.what();
    }
  }
}

TEST(Output, Errors) {
  const struct {
    const char* fmt;
    std::vector<Val> vals;
    const char* what;
  } cases[] = {
      {"F9.3", {i32{1}}, "F9.3 cannot write an integer"},
      {"I5", {1.0f}, "I5 cannot write a real"},
      {"A4", {1.0f}, "A4 cannot write a real"},
      {R"("no data")", {i32{1}}, "no data descriptor for the items"},
      {R"(I2, ("x"))", {i32{1}, i32{2}}, "reversion finds no data descriptor"},
      {"7(9999X), A1", {word("A")}, "longer than 65536"},
      {"9999(9999(9999(/)))", {}, "runs on without reaching a data descriptor"},
      {"I1, 2147483647/, I1", {i32{1}, i32{2}}, "record 1: the format runs on without reaching a data descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    try {
      written(parse_format(c.fmt), c.vals);
      ADD_FAILURE() << "no error";
    } catch (const RecioError& e) {
      EXPECT_EQ(e.stmt, Stmt::WRITE);
      EXPECT_EQ(e.unit, 7);
      EXPECT_NE(std::string(e.what()).find("WRITE error on unit 7 ("), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace korvand

namespace korvand {
namespace {

// F output over many values and decimals against the C library's correctly
// rounded fixed-point text; the C library breaks exact ties to even, so those
// are recognised (exactly, in long double) and rounded away from zero here.
TEST(Output, FixedPointAgreesWithExactRounding) {
  unsigned s = 99;
  auto next = [&s] { return s = s * 1664525u + 1013904223u; };
  std::vector<float> vals;
  for (int i = 0; i < 400; ++i) {
    const float mant = static_cast<float>(next() % 100000) / 8.0f;  // many exact ties
    const float scale[] = {1e-4f, 0.01f, 0.5f, 1.0f, 3.0f, 100.0f};
    vals.push_back((next() % 2 ? -1.0f : 1.0f) * mant * scale[next() % 6]);
  }
  for (int dd = 0; dd <= 6; ++dd) {
    const std::string fmt = "F20." + std::to_string(dd);
    const Format F = parse_format(fmt);
    // One WRITE of all values: by reversion one record each.
    std::string want;
    for (float v : vals) {
      long double y = std::fabs(static_cast<long double>(v));
      for (int j = 0; j < dd; ++j) y *= 10;
      char buf[64];
      if (y - std::floor(y) == 0.5L) {
        const long double r = std::floor(y) + 1;  // away from zero
        long double p = 1;
        for (int j = 0; j < dd; ++j) p *= 10;
        std::snprintf(buf, sizeof buf, "%s%.*Lf", v < 0 ? "-" : "", dd, r / p);
      } else {
        std::snprintf(buf, sizeof buf, "%.*f", dd, static_cast<double>(v));
      }
      std::string t = buf;
      // No digit before the point when the integer part is zero (but "0." for F20.0).
      if (dd > 0) {
        if (t.rfind("0.", 0) == 0) t.erase(0, 1);
        if (t.rfind("-0.", 0) == 0) t.erase(1, 1);
      }
      if (dd == 0) t += ".";
      want += std::string(20 - t.size(), ' ') + t + "\r\n";
    }
    EXPECT_EQ(rtest::written(F, std::vector<Val>(vals.begin(), vals.end())), want) << fmt;
  }
}

}  // namespace
}  // namespace korvand
