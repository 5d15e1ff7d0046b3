// Reading CSV files: the exports a spreadsheet makes (separators, decimal marks,
// byte-order mark, line ends, quoting), detection and its limits, and single
// numeric cells against the C library's own correctly rounded conversion.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

#include "study/study.hpp"

namespace korvand::study {
namespace {

// Byte strings go through parse_csv, and the tests compare the separator, decimal mark, cells,
// line numbers or error text that come back; parse_value, quoted_text and invalid_utf8 are called
// directly, without a table. cells copies a parsed table into nested vectors of strings, so one
// EXPECT_EQ covers the whole table. error_of turns a thrown StudyError into its message, so a
// refusal is compared as a plain string. The name "t.csv" handed to parse_csv is what the expected
// messages begin with. The tests share no state and can run in any order.
std::vector<std::vector<std::string>> cells(const CsvTable& t) {
  std::vector<std::vector<std::string>> v;
  for (const auto r : t.records) {
    v.emplace_back();
    for (const auto c : r.cells) v.back().emplace_back(c.text);
  }
  return v;
}

TEST(Csv, TheExportsOfASpreadsheet) {
  // Cells are expected as text: "1.5" is not converted, and "Pear, ripe" has lost its quotes but
  // kept its comma.
  const std::vector<std::vector<std::string>> table{
      {"name", "x", "y"}, {"Apple", "1.5", "-2"}, {"Pear, ripe", "0.25", "3"}};
  struct Case {
    const char* what;
    std::string bytes;
    char separator, decimal;
    std::vector<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {"comma, LF", "name,x,y\nApple,1.5,-2\n\"Pear, ripe\",0.25,3\n", ',', '.', table},
      {"comma, CR LF, no final line end", "name,x,y\r\nApple,1.5,-2\r\n\"Pear, ripe\",0.25,3", ',', '.', table},
      {"CR alone", "name,x,y\rApple,1.5,-2\r\"Pear, ripe\",0.25,3\r", ',', '.', table},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "name,x,y\nApple,1.5,-2\n\"Pear, ripe\",0.25,3\n",
       ',', '.', table},
      {"European: semicolons, decimal commas",
       "name;x;y\r\nApple;1,5;-2\r\nPear, ripe;0,25;3\r\n",
       ';',
       ',',
       {{"name", "x", "y"}, {"Apple", "1,5", "-2"}, {"Pear, ripe", "0,25", "3"}}},
      {"semicolons with decimal points", "name;x;y\nApple;1.5;-2\n\"Pear, ripe\";0.25;3\n", ';', '.', table},
      // Cells keep their blanks: a name is what the file writes, a number is read without them.
      {"tabs, blanks around cells",
       "name\tx\ty\nApple \t 1.5\t-2\n\"Pear, ripe\"\t0.25 \t3\n",
       '\t',
       '.',
       {{"name", "x", "y"}, {"Apple ", " 1.5", "-2"}, {"Pear, ripe", "0.25 ", "3"}}},
      {"blank lines are no records", "\nname,x,y\n\nApple,1.5,-2\n\"Pear, ripe\",0.25,3\n\n\n", ',', '.', table},
      {"nor are lines of empty cells", "name,x,y\nApple,1.5,-2\n,,\n\"Pear, ripe\",0.25,3\n,,\r\n , ,\n", ',', '.',
       table},
      {"doubled quotes and a line end inside quotes",
       "name,x\n\"say \"\"hi\"\"\",1\n\"two\nlines\",2\n",
       ',',
       '.',
       {{"name", "x"}, {"say \"hi\"", "1"}, {"two\nlines", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty options leave both marks to detection, so the next two checks depend on the bytes
    // alone.
    const CsvTable t = parse_csv(c.bytes, "t.csv", {});
    EXPECT_EQ(t.separator, c.separator);
    // The separator does not settle the decimal mark: of the two semicolon cases, one expects ','
    // from cells such as 1,5 and the other '.' from 1.5.
    EXPECT_EQ(t.decimal, c.decimal);
    EXPECT_EQ(cells(t), c.expected);
  }
}

TEST(Csv, LinesAreCountedAsAnEditorShowsThem) {
  // A quoted line end belongs to its cell; blank lines still count.
  const CsvTable t = parse_csv("name,x\n\n\"a\nb\",1\nc,2\r\nd,3\n", "t.csv", {});
  // ASSERT, because the lines below index the records and must not run if one is absent.
  ASSERT_EQ(t.records.size(), 4u);
  EXPECT_EQ(t.records[0].line, 1);
  EXPECT_EQ(t.records[1].line, 3);  // begins on line 3, ends on line 4
  EXPECT_EQ(t.records[1].cells[1].line, 4);
  EXPECT_EQ(t.records[2].line, 5);
  EXPECT_EQ(t.records[3].line, 6);
}

TEST(Csv, GivenSeparatorAndDecimalWinOverDetection) {
  // A header with more commas than semicolons would be taken for a comma file.
  const CsvTable t = parse_csv("name;a,b;c,d\nx;1,5;2\n", "t.csv", {';', ','});
  // With ';' given, the commas in "a,b" and "1,5" stay inside their cells.
  EXPECT_EQ(cells(t), (std::vector<std::vector<std::string>>{{"name", "a,b", "c,d"}, {"x", "1,5", "2"}}));
  // Quoted decimal commas in a comma file, said so.
  const CsvTable q = parse_csv("name,a\nx,\"1,5\"\n", "t.csv", {0, ','});
  // A separator of 0 leaves that mark to detection while the decimal mark stays fixed.
  EXPECT_EQ(q.separator, ',');
  EXPECT_EQ(q.decimal, ',');
}

TEST(Csv, FaultsNameTheFileAndTheLine) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, since the UTF-16 case holds NUL bytes: it is built
    // with an explicit length of 6, where a plain literal would end after three bytes.
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"empty", "", "t.csv: the file is empty: a header line is needed"},
      {"only blank lines", "\r\n  \r\n", "t.csv: the file is empty: a header line is needed"},
      {"one column", "name\nApple\n", "t.csv, line 1: the first line has no separator"},
      {"quote inside an unquoted cell", "name,x\nApple,1\nPe\"ar,2\n",
       "t.csv, line 3: the quoting is broken at character 3"},
      {"text after a closing quote", "name,x\n\"Apple\"s,1\n", "t.csv, line 2: the quoting is broken"},
      {"unclosed quote", "name,x\nApple,1\n\"Pear,2\nPlum,3\n",
       "t.csv, line 4: the file ends inside a quoted cell: a closing quote is missing after the record of line 2"},
      {"both decimal marks", "name;x;y\nA;1,5;2\nB;2.5;3\n",
       "t.csv: numbers are written both with a decimal point (line 3: \"2.5\") and with a decimal comma (line 2: "
       "\"1,5\"); say which is meant with --decimal . or --decimal ,"},
      {"UTF-16",
       std::string("\xFF\xFE"
                   "n\0a\0",
                   6),
       "t.csv: the file is in UTF-16; save it as CSV in UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parse_csv(c.bytes, "t.csv", {});
      ADD_FAILURE() << "no error";
    } catch (const StudyError& e) {
      EXPECT_EQ(e.status, EXIT_DATA);
      // Only the beginning is compared, up to the length of the expected text, so a case may leave
      // out the tail: "the quoting is broken" also matches a message that goes on to give a
      // character. A message that is too short still fails.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

TEST(Csv, ValuesAreTheNearestFloat) {
  // Expected values from strtof, the C library's correctly rounded conversion.
  const char* texts[] = {
      "0.1",         "-0.1",    "1e-7", "123456.78", "3.4e38", "3.40282347e38", "1.17549435e-38", "16777217",
      "0.333333343", "-2.5E+3", "+7",   ".5",        "5.",     "1.00000006",    "1.0000001",      "9.99999999e-1",
      "2e-1",        "  42  "};
  // Some texts lie at rounding borders. 16777217 is 2^24 + 1, halfway between two floats, and goes
  // to the even one, 16777216; 1.00000006 is just above the middle between 1 and the next float,
  // so it goes up.
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    float v = 1.0f;
    ASSERT_EQ(parse_value(t, '.', v), ValueFault::NONE);
    // strtof skips leading blanks and stops at trailing ones, so "  42  " can be compared without
    // trimming.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(std::strtof(t, nullptr)));
  }
  // A decimal comma reads like a point.
  float a = 0.0f, b = 0.0f;
  ASSERT_EQ(parse_value("-123456,78", ',', a), ValueFault::NONE);
  ASSERT_EQ(parse_value("-123456.78", '.', b), ValueFault::NONE);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b));
  // Every zero is +0, also "-0".
  float z = 1.0f;
  ASSERT_EQ(parse_value("-0.000", '.', z), ValueFault::NONE);
  // Compared as bits because -0.0f == 0.0f holds; only the pattern 0 proves that the sign was
  // dropped.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(z), 0u);
}

TEST(Csv, CellsThatAreNoValue) {
  struct Case {
    const char* text;
    char decimal;
    ValueFault fault;
  };
  // Only the decimal mark passed in is accepted, and no grouping marks, so "1.000,5" fails even
  // with ','. The range is that of normal floats: 3.5e38 is above the largest, about 3.4028e38,
  // and 1e-39 is refused although a subnormal float could approximate it.
  const Case cases[] = {
      {"", '.', ValueFault::MISSING},          {"  ", '.', ValueFault::MISSING},
      {"NA", '.', ValueFault::MISSING},        {"n/a", '.', ValueFault::MISSING},
      {"N/A", '.', ValueFault::MISSING},       {"-", '.', ValueFault::MISSING},
      {"#N/A", '.', ValueFault::MISSING},      {"NaN", '.', ValueFault::MISSING},
      {"abc", '.', ValueFault::NOT_A_NUMBER},  {"1,5", '.', ValueFault::NOT_A_NUMBER},
      {"1.5", ',', ValueFault::NOT_A_NUMBER},  {"1.000,5", ',', ValueFault::NOT_A_NUMBER},
      {"inf", '.', ValueFault::NOT_A_NUMBER},  {"1e", '.', ValueFault::NOT_A_NUMBER},
      {"1e+", '.', ValueFault::NOT_A_NUMBER},  {"0x10", '.', ValueFault::NOT_A_NUMBER},
      {"7 kg", '.', ValueFault::NOT_A_NUMBER}, {"--1", '.', ValueFault::NOT_A_NUMBER},
      {"3.5e38", '.', ValueFault::TOO_LARGE},  {"-1e39", '.', ValueFault::TOO_LARGE},
      {"1e400", '.', ValueFault::TOO_LARGE},   {"1e-39", '.', ValueFault::TOO_SMALL},
      {"1e-50", '.', ValueFault::TOO_SMALL},   {"-1e-400", '.', ValueFault::TOO_SMALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float v = 0.0f;
    EXPECT_EQ(parse_value(c.text, c.decimal, v), c.fault);
  }
}

}  // namespace
}  // namespace korvand::study

namespace korvand::study {
namespace {

// Only StudyError is caught; another kind of exception passes through and fails the test under its
// own message.
std::string error_of(const std::string& bytes) {
  try {
    parse_csv(bytes, "t.csv", {});
  } catch (const StudyError& e) {
    return e.what();
  }
  return "no error";
}

// Each limit is counted while the file is read and named with the line that
// passes it; a file exactly at a limit is read.
TEST(Csv, LimitsAreNamedWithTheLineThatPassesThem) {
  std::string rows = "name,x\n";
  for (int k = 0; k < 99999; ++k) rows += "r,1\n";
  EXPECT_EQ(parse_csv(rows, "t.csv", {}).records.size(), 100000u);
  EXPECT_EQ(
      error_of(rows + "r,1\n"),
      "t.csv, line 100001: more than 99999 lines after the header, the limit of a job (99999 rows, 99999 stimuli)");

  std::string header = "name";
  for (int k = 0; k < 99999; ++k) header += ",c";
  EXPECT_EQ(parse_csv(header + "\n", "t.csv", {}).records.front().cells.size(), 100000u);
  EXPECT_EQ(error_of("\n" + header + ",c\n"),
            "t.csv, line 2: more than 99999 columns after the column of names, the limit of a job");

  const std::string cell(65536, '7');
  EXPECT_EQ(parse_csv("name,x\na," + cell + "\n", "t.csv", {}).records[1].cells[1].text.size(), 65536u);
  EXPECT_EQ(error_of("name,x\na,\"\n" + cell + "\"\n"),
            "t.csv, line 2: column 2: the cell is longer than 65536 bytes, the limit of a cell");

  // One physical line too long, and a record whose quoted line ends make it so.
  EXPECT_EQ(error_of("name,x\na," + std::string(8388609, '1')),
            "t.csv, line 2: the line is longer than 8388608 bytes, the limit of a line; this is no CSV file a "
            "spreadsheet exports");
  std::string lines = "name,x\na,\"";
  // 1100 lines of 8001 bytes make 8801100, above 8388608, while no single one comes near it. The
  // quoted cell is also far beyond 65536 bytes, so the test fixes that the line limit is the one
  // reported.
  for (int k = 0; k < 1100; ++k) lines += std::string(8000, 'x') + "\n";
  EXPECT_EQ(error_of(lines + "\"\n"),
            "t.csv, line 2: the line (with the lines its quoted cells hold) is longer than 8388608 bytes, the limit "
            "of a line");
}

TEST(Csv, BytesThatAreNoTextAreRefusedWhereTheyAre) {
  // The length 14 keeps the NUL inside the literal and also takes in its terminator, so the bytes
  // hold two NULs; the message names the first, character 5 after "ab,1".
  EXPECT_EQ(error_of(std::string("name,x\nab,1\0,", 14)),
            "t.csv, line 2: character 5 is a NUL byte: the file is not a CSV text file");
  // The literal is split because a hex escape takes every hex digit that follows, so "\xBF2" would
  // be read as a single escape.
  EXPECT_EQ(error_of("name,x\na,1\nb,\xEF\xBB\xBF"
                     "2\n"),
            "t.csv, line 3: character 3 is a byte-order mark (EF BB BF), which belongs only at the very start of a "
            "file (were files joined together?)");
  // At the start it is read and dropped.
  EXPECT_EQ(parse_csv("\xEF\xBB\xBF"
                      "name,x\na,1\n",
                      "t.csv", {})
                .records.front()
                .cells.front()
                .text,
            "name");
}

TEST(Csv, MessagesQuoteAtMost80CharactersEscaped) {
  EXPECT_EQ(quoted_text("Pear"), "\"Pear\"");
  // The escape byte is written out so that it cannot act on a terminal, and the backslash is
  // doubled so that a real one is not mistaken for the start of an escape.
  EXPECT_EQ(quoted_text("a\x1b[2Jb\\"), "\"a\\x1b[2Jb\\\\\"");
  // Bytes that form no UTF-8 character are escaped one by one.
  EXPECT_EQ(quoted_text("P\xff\xfe"), "\"P\\xff\\xfe\"");
  EXPECT_EQ(quoted_text("caf\xC3\xA9"), "\"caf\xC3\xA9\"");  // a character of two bytes is one character
  EXPECT_EQ(quoted_text(std::string(50000000, 'x')), "\"" + std::string(80, 'x') + "...\" (50000000 bytes)");
  std::string accents;
  for (int k = 0; k < 81; ++k) accents += "\xC3\xA9";
  std::string shown;
  for (int k = 0; k < 80; ++k) shown += "\xC3\xA9";
  // The cut counts characters but the note gives bytes: 81 accents of two bytes are 162 bytes, and
  // 80 whole ones are shown, so no character is split.
  EXPECT_EQ(quoted_text(accents), "\"" + shown + "...\" (162 bytes)");
}

TEST(Csv, Utf8IsCheckedByTheRules) {
  // npos means that the whole text is valid; otherwise the result is the offset at which the bad
  // sequence starts.
  EXPECT_EQ(invalid_utf8("plain"), std::string::npos);
  EXPECT_EQ(invalid_utf8("\xF0\x9F\x8D\x90 \xE2\x82\xAC"), std::string::npos);  // four and three bytes
  // C0 AF would decode to 2F, which has a one-byte form; the offset 2 skips the valid "ab".
  EXPECT_EQ(invalid_utf8("ab\xC0\xAF"), 2u);                                    // overlong '/'
  EXPECT_EQ(invalid_utf8("\xED\xA0\x80"), 0u);                                  // a surrogate
  EXPECT_EQ(invalid_utf8("x\xF4\x90\x80\x80"), 1u);                             // above U+10FFFF
  // The offset is that of the lead byte E2, not the end of the text where the third byte is
  // missed.
  EXPECT_EQ(invalid_utf8("x\xE2\x82"), 1u);                                     // cut short
  EXPECT_EQ(invalid_utf8("\x80"), 0u);                                          // a stray continuation
}

}  // namespace
}  // namespace korvand::study
