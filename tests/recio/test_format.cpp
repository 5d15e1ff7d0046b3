// The format parser: the built-in layouts as they are written, run-time format
// cards, and the messages for formats that cannot be parsed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recio/edit.hpp"
#include "recio_fixture.hpp"

namespace korvand {
namespace {

using rtest::Val;
using rtest::word;
using rtest::written;

// Long and tricky layouts of the report, copied as they read in the layouts of
// the job listing, the option cards, the line-printer plot and the
// cross-analysis listings.
const char* const LAYOUTS[] =
    {
        R"f(" ", 4X, "5 UNIT NUMBERS FOR INPUT/OUTPUT", /, /, " ", 8X, "THE CONFIGURATION WILL BE READ FROM UNIT    ", I5, /, " ", 8X, "THE EXTERNAL DATA WILL BE READ FROM UNIT    ", I5, /, " ", 8X, "THE OPTIONS WILL BE READ FROM UNIT          ", I5, /, " ", 8X, "UNIT NUMBER FOR SCRATCH FILE 1              ", I5, /, " ", 8X, "UNIT NUMBER FOR SCRATCH FILE 2              ", I5, /, " ", 8X, "OUTPUT UNIT FOR THE COORDINATES             ", I5, /, " ", 8X, "OUTPUT UNIT FOR THE WEIGHTS                 ", I5, /, " ", 8X, "OUTPUT UNIT FOR THE ROTATION MATRICES       ", I5, /, " ", 8X, "OUTPUT UNIT FOR PREDICTED&CRITERION VALUES  ", I5, /)f",
        R"f(" ", 4X, "4 PRINT/PLOT OPTIONS: 0 = NONE              ", /, /, " ", 8X, "PRINT INPUT:                                ", I5, /, " ", 8X, "         1 = TARGET CONFIGURATION           ", /, " ", 8X, "         2 = EXTERNAL DATA                  ", /, " ", 8X, "         3 = 1 & 2                          ", /, " ", 8X, "PRINT RESULTS ACROSS OPTION SETS            ", I5, /, " ", 8X, "         1 = COMPLETE RESULTS               ", /, " ", 8X, "         2 = FIT                            ", /, " ", 8X, "         3 = 2 & CRITERION-PREDICTED VALUES ", /, " ", 8X, "SELECTED RESULTS ACROSS ANALYSES            ", I5)f",
        R"f(" ", 4X, "3 ANALYSIS SPECIFICATIONS:", /, /, " ", 8X, "THE NUMBER OF DIMENSIONS IS                 ", I5, /, " ", 8X, "MAXIMUM NUMBER OF ANALYSES IN ANY OPTION SET", I5, /, " ", 8X, "PRELIMINARY TRANSFORMATION OF CONFIGURATION ", I5, /, " ", 8X, "         0 = REMAINS UNCHANGED              ", /, " ", 8X, "         1 = WEIGHTED                       ", /, " ", 8X, "         2 = ROTATED AND WEIGHTED           ", /, " ", 8X, "STANDARDIZE EXTERNAL DATA                   ", I5, /, " ", 8X, "         0 = YES (=1+2)                     ", /, " ", 8X, "         1 = CENTER ONLY                    ")f",
        R"f(" ", 8X, "MODELS:  0 = NOT APPLIED, 1 = APPLIED       ", /, " ", 8X, "             VECTOR MODEL                   ", I5, /, " ", 8X, "             UNFOLDING MODEL                ", I5, /, " ", 8X, "             WEIGHTED UNFOLDING MODEL       ", I5, /, " ", 8X, "             GENERAL UNFOLDING MODEL        ", I5, /, " ", 8X, "THE NUMBER OF NON-METRIC ITERATIONS IS      ", I5, /, " ", 8X, "THE CONVERGENCE CRITERION IS           ", E10.2, /, /, /)f",
        R"f("0", /, 5X, "MODEL:      V  = VECTOR            ", /, " ", 4X, "            U  = UNFOLDING         ", /, " ", 4X, "            W  = WEIGHTED UNFOLDING", /, " ", 4X, "            G  = GENERAL UNFOLDING ", /, " ", 4X, "REGRESSION:  M = METRIC            ", /, " ", 4X, "             P = NON-METRIC, ", "PRIMARY APPROACH TO TIES", /, " ", 4X, "             S = NON-METRIC, ", "SECONDARY APPROACH TO TIES")f",
        R"f("1", /, /, 5X, "K O R V A N D - 3 at ORN", /, " ", 47X, "  *** EXTERNAL UNFOLDING ***   ", /, 5X, " VERSION - 1.0 ", 28X, "  ***         &          ***   ", /, 5X, " FEBRUARY 1985", 29X, "  *** PROPERTY FITTING   ***   ", /, " ", /, " ", /, /, /, /, " ", 4X, "1 JOB TITLE: ", 20A4, /, /)f",
        R"f("0", /, /, /, 9X, "THE PROGRAM STOPS BECAUSE OF A FATAL ERROR ", "IN THE PARAMETER CARD JUST PRINTED.        ", /, " ", 8X, "CHECK NUMBER OF ROWS OR COLUMNS, OR UNIT ", "NUMBERS FOR 2 OBLIGATORY SCRATCH FILES.    ")f",
        R"f("0", /, 5X, "*** WARNING *** OPTION", I2, " WILL NOT BE", " APPLIED. EITHER THE MODEL HAS NOT BEEN REFERRED TO", /, "0", 20X, "ON CARD 3", " OR THE NUMBER OF TARGET POINTS IS NOT SUFFICIENT", " TO FIT THIS MODEL.")f",
        R"f(/, /, " Specify path, filename, and extension of ASCII", /, " OUTPUT (PRINTABLE) file, with no embedded blanks in name and", /, " no more than a TOTAL of 72 characters, followed by a carriage", /, " return.")f",
        R"f(/, /, " Specify path, filename, and extension of ASCII", /, " INPUT data file, with no embedded blanks in name and no more", /, " than a TOTAL of 72 characters, followed by a carriage return.")f",
        R"f("0", /, /, /, 5X, "*** WARNING *** THE PRELIMINARY TRANSFORMAT", "ION WILL NOT BE PERFORMED, BECAUSE THE     ", /, "0", 20X, "NUMBER OF TARGET POINTS IS NOT SUFFICIENT.")f",
        R"f("+", 74X, " SECONDARY APPROACH TO TIES", /, " ", 4X, "====================================================", "=============================================")f",
        R"f(" ", 8X, "SCATTER&TRANSFORMATION PLOT FOR N ROWS,  N =", I5, /, " ", 8X, "PAIRWISE PLOTS IDEAL POINTS/VECTORS,   DIM =", I5)f",
        R"f(" ", 4X, "2 ", 7I5, /, " ", 4X, "3 ", 9I5, F10.8, /, " ", 4X, "4 ", 9I5, /, " ", 4X, "5 ", 9I5, /, /, /)f",
        R"f("0", 3X, "ROW", I5, " OPTION", I2, " METRIC FIT   ", F6.3, "  VARIANCE", F11.3, "    V.A.F.", F11.3)f",
        R"f("0", /, /, 19X, "ANALYSIS", /, " ", 4X, "OPTION SET:", 4I4)f",
        R"f(16X, ".--", 10("+------"), "+---.")f",
        R"f(8X, F7.3, 1X, "I", 2X, 71A1, 3X, "I")f",
        R"f(15X, 11F7.3)f",
        R"f(" ", 25X, I6, 5X, A4, I2, 10F7.3, /, (" ", 42X, 10F7.3))f",
        R"f("0", /, /, 6X, "ANALYSIS", I2, " *** NOT PLOTTED ***", I6, 5X, A4, 2F9.3, " *** SEVERELY OUT OF RANGE ***")f",
        R"f("1", 3X, "IDEAL POINTS AND/OR VECTORS (INTEGERS)", " IN TARGET CONFIGURATION. ", "ANALYSIS", I2, " DIM", I2, " (X-AXIS) VS DIM", I2, " (Y-AXIS)")f",
        R"f("0", /, /, /, 12X, "ANALYSIS", I2, " COORDINATES", /, " ", 11X, "----------------------")f",
};

TEST(Format, ParsesTheLayouts) {
  for (const char* l : LAYOUTS) {
    SCOPED_TRACE(l);
    const Format f = parse_format(l);
    EXPECT_FALSE(f.nodes.empty());
    EXPECT_EQ(f.source(), l);
  }
}

// Two layouts of the plot rendered and compared with their description: the
// frame ".--" in printed columns 16-18, "+" at 19, 26, ..., 89, "---." ending in
// 93; the grid line with the value in 8-14, "I" in 16, positions 1-71 in 19-89
// and "I" in 93. The printed column is the record column minus one.
TEST(Format, PlotLayoutsLandInTheirColumns) {
  const std::string frame = written(parse_format(LAYOUTS[16]), {});
  std::string want(93 + 1, ' ');
  want.replace(16, 3, ".--");
  for (int c = 19; c <= 89; ++c) want[static_cast<std::size_t>(c)] = (c - 19) % 7 == 0 ? '+' : '-';
  want.replace(90, 4, "---.");
  EXPECT_EQ(frame, want + "\r\n");

  std::vector<Val> vals{1.5f};
  std::string line(71, ' ');
  for (int p = 1; p <= 71; ++p) {
    const char ch = static_cast<char>('A' + (p - 1) % 26);
    line[static_cast<std::size_t>(p - 1)] = ch;
    const char w[5] = {ch, ' ', ' ', ' ', 0};
    vals.push_back(word(w));
  }
  const std::string grid = written(parse_format(LAYOUTS[17]), vals);
  std::string g(94, ' ');
  g.replace(8, 7, "  1.500");
  g[16] = 'I';
  g.replace(19, 71, line);
  g[93] = 'I';
  EXPECT_EQ(grid, g + "\r\n");
}

TEST(Format, Cards) {
  // Leading blanks before "(", the text after the matching ")" is ignored.
  const Format f = parse_format_card("   (2F 10.5, (I2))  THIS IS IGNORED");
  EXPECT_EQ(f.source(), "(2F 10.5, (I2))");
  EXPECT_EQ(written(f, {1.5f, 2.0f, i32{3}}), "   1.50000   2.00000 3\r\n");
  const Format g = parse_format_card("(10F8.3)");
  EXPECT_EQ(written(g, {1.0f}), "   1.000\r\n");
  // Messages about a descriptor quote it from the card.
  try {
    written(parse_format_card("  (I2, 2X, F9.3)"), {i32{1}, i32{2}});
    ADD_FAILURE() << "no error";
  } catch (const RecioError& e) {
    EXPECT_NE(std::string(e.what()).find(": F9.3 cannot write an integer"), std::string::npos) << e.what();
  }
}

TEST(Format, Errors) {
  const struct {
    const char* card;
    i32 col;
    const char* what;
  } cases[] = {
      {"(2F10.5", 8, "missing \")\""},
      {"(I5,,F3.0)", 5, "a comma without an item before it"},
      {"(,I5)", 2, "a comma without an item before it"},
      {"(I5,)", 5, "a comma without an item after it"},
      {"(Q5)", 2, "unknown descriptor \"Q\""},
      {"(T0)", 2, "a count of 0 in T"},
      {"(TL0)", 2, "a count of 0 in TL"},
      {"(0I5)", 2, "a repeat count of 0"},
      {"(0(I5))", 2, "a repeat count of 0"},
      {"(F10)", 5, "a \".\" and the digits are missing after F10"},
      {"(F10.)", 6, "digits are missing after the point"},
      {"(I)", 3, "a width is missing after I"},
      {"(I0)", 2, "a width of 0"},
      {"(I5 5X)", 6, "X needs a count"},
      {"I5)", 1, "the format does not begin with \"(\""},
      {"", 1, "the format does not begin with \"(\""},
      {"('abc)", 2, "a literal without its closing quote"},
      {"(5H ab)", 2, "fewer characters than the count of H"},
      {"(BQ)", 2, "B must be BN or BZ"},
      {"(-2I5)", 2, "a signed number that is not a scale factor"},
      {"(10000X)", 2, "a number above 9999"},
      {"(-10000P)", 3, "a number above 9999"},
      {"(2147483648I5)", 2, "a number above 2147483647"},
      {"(99999999999(I5))", 2, "a number above 2147483647"},
      {"(I256)", 3, "a width above 255"},
      {"(P)", 2, "P needs a scale factor before it"},
      {"(3)", 3, "\")\" cannot follow a repeat count"},
      {"(3", 3, "a number without a descriptor"},
      {"(I5))", 0, nullptr},  // the first ")" closes the format; the rest is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    if (!c.what) {
      EXPECT_NO_THROW(parse_format_card(c.card));
      continue;
    }
    try {
      parse_format_card(c.card);
      ADD_FAILURE() << "no error";
    } catch (const RecioError& e) {
      EXPECT_EQ(e.stmt, Stmt::FORMAT);
      EXPECT_EQ(e.col_first, c.col) << e.what();
      const std::string want =
          "FORMAT error at column " + std::to_string(c.col) + ": " + c.what + " in \"" + c.card + "\"";
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
  // Groups nested deeper than any 80-column card can hold are refused, not followed.
  try {
    parse_format(std::string(41, '(') + "I5" + std::string(41, ')'));
    ADD_FAILURE() << "no error";
  } catch (const RecioError& e) {
    EXPECT_EQ(e.col_first, 41);
    EXPECT_NE(std::string(e.what()).find(": groups nested deeper than 40 in"), std::string::npos) << e.what();
  }
  // A built-in list has no outer parentheses: a ")" of its own is an error.
  EXPECT_THROW(parse_format("I5), (I3"), RecioError);
}

// Text in messages: every character can be seen.
TEST(Format, MessagesShowEveryCharacter) {
  EXPECT_EQ(visible(std::string("a\tb\rc\nd\0e", 9)), "a\\tb\\rc\\nd\\0e");
  EXPECT_EQ(visible("\x01\x1f\x7f"), "\\x01\\x1f\\x7f");
  EXPECT_EQ(in_quotes("C:\\x \"y\" \xc3\xa9"), "\"C:\\x \"y\" \xc3\xa9\"");  // as it is
  const struct {
    std::string card;
    const char* what;
  } cases[] = {
      {std::string("(I5,\0F5.1)", 10), "column 5: unknown descriptor \"\\0\" in \"(I5,\\0F5.1)\""},
      {"(I5,\rF5.1)", "column 5: unknown descriptor \"\\r\" in \"(I5,\\rF5.1)\""},
      {"(3\r)", "column 3: \"\\r\" cannot follow a repeat count in \"(3\\r)\""},
      {"\t\tI5)", "column 3: the format does not begin with \"(\" in \"\\t\\tI5)\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(visible(c.card));
    try {
      parse_format_card(c.card);
      ADD_FAILURE() << "no error";
    } catch (const RecioError& e) {
      // The whole message arrives: a NUL in the card does not end it.
      EXPECT_EQ(std::string(e.what()), std::string("FORMAT error at ") + c.what);
      EXPECT_EQ(e.text, c.card);  // the field keeps the text itself
    }
  }
}

// A repeat count is a count: any up to 2^31 - 1 is one node (or one group),
// and the walk ends where the items end.
TEST(Format, LargeRepeatCounts) {
  EXPECT_EQ(parse_format_card("(2147483647I3)").nodes.size(), 1u);
  EXPECT_EQ(parse_format_card("(99999999(2147483647F8.3))").nodes.size(), 3u);
  EXPECT_EQ(written(parse_format_card("(2147483647I3)"), {i32{1}, i32{2}, i32{3}}), "  1  2  3\r\n");
  EXPECT_EQ(written(parse_format_card("(99999999(I2, 1X))"), {i32{1}, i32{2}, i32{3}}), " 1  2  3\r\n");
  // Reversion to a group with a large count: one record holds all the items.
  EXPECT_EQ(written(parse_format("I2, 99999999(F4.1)"), {i32{1}, 1.5f, 2.5f}), " 1 1.5 2.5\r\n");
  // A group of moves alone, repeated a great many times, moves at once: on
  // input to a column far beyond the record (blanks, so zero), on output into
  // the record-length limit.
  rtest::Dir d;
  d.write("in", "12345678\n 7\n");
  rtest::Script con;
  {
    Io io(con, {d.file("in")});
    i32 a = -1, b = -1, c = -1;
    io.read(7, parse_format_card("(I2, 2147483647(2147483647(9999X)), I2, TL9999, T3, I2)"), a, b, c);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 34);
    io.read(7, parse_format_card("(99999999I2)"), a);
    EXPECT_EQ(a, 7);
  }
  try {
    written(parse_format("A1, 99999999(5X), A1"), {rtest::word("A"), rtest::word("B")});
    ADD_FAILURE() << "no error";
  } catch (const RecioError& e) {
    EXPECT_NE(std::string(e.what()).find("a record longer than 65536 characters"), std::string::npos) << e.what();
  }
}

// Groups as deep as an 80-column format card holds: the card read with 20A4,
// as the job reads it, then parsed and used for reading and writing.
TEST(Format, DeepestGroupsOfACard) {
  const struct {
    i32 depth;
    const char* inner;
    const char* record;
    Val want;
    const char* out;  // the value written back with the card's format
  } cases[] = {
      {37, "F5.2", "   -5", -0.05f, " -.05"},  // 1 + 37 + 4 + 37 + 1 = 80 columns
      {38, "I5", "  -42", i32{-42}, "  -42"},  // 1 + 38 + 2 + 38 + 1 = 80
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string text = "(" + std::string(static_cast<std::size_t>(c.depth), '(') + c.inner +
                             std::string(static_cast<std::size_t>(c.depth), ')') + ")";
    ASSERT_EQ(text.size(), 80u);
    rtest::Dir d;
    d.write("in", text + "\r\n" + c.record + "\r\n" + c.record + "\r\n");
    rtest::Script con;
    Io io(con, {d.file("in")});
    std::array<Word, 20> card;
    io.read(7, parse_format("20A4"), card);
    std::string card_text;
    for (const Word& w : card) card_text.append(w.c.data(), 4);
    const Format f = parse_format_card(card_text);
    EXPECT_EQ(f.source(), text);
    // One READ of two values: the second comes from the next record, by
    // reversion to the outermost inner group.
    std::vector<Val> got{c.want, c.want};
    if (auto* x = std::get_if<float>(&got[0]))
      *x = *(std::get_if<float>(&got[1])) = 99.0f;
    else
      got[0] = got[1] = i32{99};
    io.read_items(7, f, rtest::in_items(got));
    EXPECT_TRUE(got[0] == c.want);
    EXPECT_TRUE(got[1] == c.want);
    EXPECT_EQ(written(f, {c.want, c.want}), std::string(c.out) + "\r\n" + c.out + "\r\n");
  }
  // 39 groups inside the card's own parentheses are the most 80 columns hold.
  EXPECT_NO_THROW(parse_format_card(std::string(40, '(') + std::string(40, ')')));
}

}  // namespace
}  // namespace korvand
