// The text of the results file and the table: floats as their shortest text,
// CSV fields quoted as RFC 4180 asks, and the JSON pieces with their commas
// and the reasons beside values that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "writers/files_writers.hpp"

namespace korvand {
namespace {

// The length of the shortest text that reads back as f, found by trying
// every precision of the scientific and of the fixed notation.
std::size_t shortest_length(float f) {
  std::size_t best = 100;
  char buf[80];
  for (int p = 0; p <= 9; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) best = std::min(best, std::strlen(buf));
  }
  for (int d = 0; d <= 50; ++d) {
    std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) best = std::min(best, std::strlen(buf));
  }
  return best;
}

// Each text reads back as its float and is as short as a text that does,
// both through the plain function and as the writers' buffers write it in
// place, one after another.
TEST(FloatText, ShortestTextThatReadsBack) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               0.1f,
                               0.93f,
                               1e-5f,
                               123456.78f,
                               3.4e38f,
                               -9999.0f,
                               1.17549435e-38f,
                               1.4e-45f,
                               std::numeric_limits<float>::max(),
                               16777216.0f,
                               0.70591396f,
                               2.3825066f,
                               1.0f / 3.0f};
  std::mt19937 g(7);
  for (int k = 0; k < 20000; ++k) {
    const std::uint32_t bits = g();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) values.push_back(f);
  }
  // And as many of the magnitudes a job's results have, 1e-10 to 1e10.
  std::uniform_real_distribution<double> decade(-10, 10);
  for (int k = 0; k < 20000; ++k) values.push_back(static_cast<float>((k % 2 ? -1 : 1) * std::pow(10.0, decade(g))));
  for (float f : {1e-10f, 9.999999e9f, 0.5f, 0.25f, 1024.0f, 100.0f, 1e9f, 123456792.0f}) values.push_back(f);
  files::TextBuffer buffer;
  for (float f : values) {
    std::string plain;
    append_float(plain, f);
    const std::size_t at = buffer.size();
    buffer.put_float(f);
    EXPECT_EQ(buffer.view(at, buffer.size() - at), plain);
    EXPECT_EQ(std::strtof(plain.c_str(), nullptr), f) << plain;
    // A zero is "0" whatever its sign: "-0" means nothing to a reader.
    if (f == 0) {
      EXPECT_EQ(plain, "0");
    } else {
      EXPECT_EQ(std::signbit(std::strtof(plain.c_str(), nullptr)), std::signbit(f)) << plain;
      EXPECT_EQ(plain.size(), shortest_length(f)) << plain;
    }
  }
  std::string t;
  append_float(t, 0.93f);
  EXPECT_EQ(t, "0.93");
}

// The statistics' doubles: ten significant digits as printf's %.10g writes
// them, a zero as "0" whatever its sign.
TEST(NumberText, TenSignificantDigits) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.05,
                                0.1593232317,
                                2.5563317296916002e-46,
                                1e-5,
                                9.99999999995e-5,
                                0.99999999996,
                                9999999999.4,
                                12345678901.0,
                                48.477626800537109,
                                1e300,
                                4.9e-324,
                                1.0 / 3.0,
                                0.0001,
                                1e10,
                                123456.789012345};
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> exponent(-60, 60), mantissa(1, 10);
  for (int k = 0; k < 50000; ++k)
    values.push_back((k % 2 ? -1 : 1) * mantissa(g) * std::pow(10.0, std::floor(exponent(g))));
  for (double v : values) {
    files::Number n;
    n.set(v);
    char want[40];
    std::snprintf(want, sizeof want, "%.10g", v == 0 ? 0.0 : v);
    EXPECT_EQ(n.view(), want) << v;
    EXPECT_TRUE(n.known);
  }
}

TEST(CsvField, QuotedAsRfc4180Asks) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"Apple", "Apple"},
      {"", ""},
      {"Granny Smith", "Granny Smith"},
      {"Smith, Jo", "\"Smith, Jo\""},
      {"6\" tall", "\"6\"\" tall\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"a\nb", "\"a\nb\""},
      {" leading", "\" leading\""},
      {"trailing ", "\"trailing \""},
      {"semi;colon", "semi;colon"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_csv_field(out, c.text);
    EXPECT_EQ(out, c.field) << c.text;
  }
}

// Commas between members and elements, never after the last; a value that is
// not finite is null with its reason beside it; a line begun where asked; the
// text is a JSON document.
TEST(JsonEmitter, PunctuationAndReasons) {
  files::TextBuffer out;
  files::JsonEmitter j(out);
  j.begin_object();
  j.key("a");
  j.integer(1);
  j.number("b", std::numeric_limits<float>::quiet_NaN(), "no value");
  j.number("c", 0.5f);
  j.key("d");
  j.begin_array();
  j.boolean(true);
  j.null();
  j.string("x\"y");
  j.number(-0.0f);
  j.number(-0.0);
  j.end_array();
  j.newline();
  j.numbers("e", Vec<const float>(std::array<float, 2>{1.5f, std::numeric_limits<float>::infinity()}.data(), 2));
  j.key("f");
  j.begin_object();
  j.end_object();
  j.null_because("g", "none \"here\"");
  j.end_object();
  EXPECT_EQ(out.view(),
            "{\"a\":1,\"b\":null,\"b_reason\":\"no value\",\"c\":0.5,\"d\":[true,null,\"x\\\"y\",0,0],\n"
            "\"e\":[1.5,null],\"e_reason\":\"a value that is not a finite number is null\",\"f\":{},"
            "\"g\":null,\"g_reason\":\"none \\\"here\\\"\"}");
  EXPECT_TRUE(nlohmann::json::accept(out.view()));
}

// A piece that fails half way is taken back whole: the text and the commas
// go on as before it.
TEST(JsonEmitter, RewindsToAMark) {
  files::TextBuffer out;
  files::JsonEmitter j(out);
  j.begin_object();
  j.key("rows");
  j.begin_array();
  const files::JsonEmitter::Mark m = j.mark();
  j.begin_object();
  j.key("row");
  j.begin_array();
  j.integer(1);
  j.rewind(m);
  j.begin_object();
  j.key("row");
  j.integer(2);
  j.end_object();
  j.end_array();
  j.key("complete");
  j.boolean(false);
  j.end_object();
  EXPECT_EQ(out.view(), "{\"rows\":[{\"row\":2}],\"complete\":false}");
}

TEST(JsonText, StringsAreEscapedAndMadeUtf8) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"tab\there", "\"tab\\there\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"Caf\xC3\xA9", "\"Caf\xC3\xA9\""},
      {"Caf\xE9", "\"Caf\xEF\xBF\xBD\""},  // a byte that is not UTF-8: U+FFFD
  };
  for (const Case& c : cases) {
    std::string out;
    files::append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(),
              c.text.find('\xE9') != std::string::npos && c.text.find('\xC3') == std::string::npos ? "Caf\xEF\xBF\xBD"
                                                                                                   : c.text);
  }
}

// Any bytes, written as nlohmann-json writes them with its replacing error
// handler (the reader of the files): random strings of plain, control,
// quote, backslash and high bytes, and well-formed and broken sequences.
TEST(JsonText, StringsAsTheJsonLibraryWritesThem) {
  std::mt19937 g(5);
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "\"",
                                "\\",
                                "\n",
                                "\t",
                                "\x01",
                                "\x1f",
                                "\x7f",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xC3",
                                "\xE2\x82",
                                "\xF0\x9F",
                                "\xED\xA0\x80",
                                "\xC0\xAF",
                                "\xF5",
                                "\xFF",
                                "\x80",
                                "\xF4\x90\x80\x80",
                                "\xE0\x80\x80"};
  for (int k = 0; k < 5000; ++k) {
    std::string s;
    const int n = static_cast<int>(g() % 8);
    for (int i = 0; i < n; ++i) s += pieces[g() % std::size(pieces)];
    std::string out;
    files::append_json_string(out, s);
    EXPECT_EQ(out, nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << k;
  }
}

}  // namespace
}  // namespace korvand
