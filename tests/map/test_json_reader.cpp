// The JSON reader of the results file: what it reads is what the JSON
// library reads from the same text (an independent parser); what it refuses
// it refuses with the right kind of fault at the right line and column
// (counted by hand); and a file read in big pieces gives the same values and
// places wherever a token falls across two of them.
#include <cstdio>
#include <memory>

#include "map/json_reader.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

using json::Status;
using json::Tokenizer;

// The document again, built from the reader's events.
struct Rebuild {
  Json root;
  std::vector<Json*> stack;
  std::string pending;
  bool put(Json v) {
    if (stack.empty()) {
      root = std::move(v);
    } else if (stack.back()->is_array()) {
      stack.back()->push_back(std::move(v));
    } else {
      (*stack.back())[pending] = std::move(v);
    }
    return true;
  }
  bool open(Json v) {
    Json* at = nullptr;
    if (stack.empty()) {
      root = std::move(v);
      at = &root;
    } else if (stack.back()->is_array()) {
      stack.back()->push_back(std::move(v));
      at = &stack.back()->back();
    } else {
      at = &((*stack.back())[pending] = std::move(v));
    }
    stack.push_back(at);
    return true;
  }
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(std::int64_t v) { return put(v); }
  bool number_unsigned(std::uint64_t v) { return put(v); }
  bool number_float(double v) { return put(v); }
  bool string(std::string_view v) { return put(std::string(v)); }
  bool key(std::string_view k) {
    pending.assign(k);
    return true;
  }
  bool start_object() { return open(Json::object()); }
  bool start_array() { return open(Json::array()); }
  bool end_object() {
    stack.pop_back();
    return true;
  }
  bool end_array() { return end_object(); }
};

struct Read {
  json::Result result;
  Json doc;
};

Read read_text(std::string_view text) {
  Tokenizer t(text);
  Rebuild h;
  Read r;
  r.result = t.parse(h);
  r.doc = std::move(h.root);
  return r;
}

// Through a FILE, in the reader's big pieces.
Read read_file_of(const std::string& text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fmemopen(const_cast<char*>(text.data()), text.size(), "rb"),
                                                    &std::fclose);
  EXPECT_TRUE(f);
  Tokenizer t(f.get());
  Rebuild h;
  Read r;
  r.result = t.parse(h);
  r.doc = std::move(h.root);
  return r;
}

// Values: the library's reading of the same text, compared as written out
// (so that 1 and 1.0 differ, as do the integer and the float kinds).
TEST(JsonReader, ReadsWhatTheLibraryReads) {
  const char* texts[] = {
      R"({"a": [1, -2, 3.5, -0, 0.0, -0.0, 1e3, 1E-2, -1.5e+10, 0.1, 123456789.123456789]})",
      // The edges of the integers: beyond 64 bits a double; far below a double's range, zero.
      R"([18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1e-400, 4.9e-324])",
      R"(["", "\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00 \u0000", "é€😀", {"k\u00e9y\n": "v"}])",
      " \t\r\n[ [ ] , { } , [ [ ] ] , { \"\" : { } } , true , false , null ] \n",
      "\xEF\xBB\xBF{\"bom\": 1}",  // a byte-order mark at the start, as the library allows
      "3",
      "\"a string alone\"",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Read r = read_text(text);
    ASSERT_EQ(r.result.status, Status::ok) << r.result.reason;
    EXPECT_EQ(r.doc.dump(), Json::parse(text).dump());
  }
}

struct Refused {
  std::string text;
  Status status;
  std::size_t line, column;  // by hand: the byte at fault (a truncation: the last byte)
};

TEST(JsonReader, RefusesWithTheFaultAndItsPlace) {
  const Refused cases[] = {
      {R"({"a" 1})", Status::syntax, 1, 6},
      {"[1,]", Status::syntax, 1, 4},
      {"[01]", Status::syntax, 1, 3},
      {"[-01]", Status::syntax, 1, 4},
      {R"({"a":tru})", Status::syntax, 1, 9},
      {R"({"a":1,})", Status::syntax, 1, 8},
      {"{1:2}", Status::syntax, 1, 2},
      {"[1] 2", Status::syntax, 1, 5},
      {"[1.]", Status::syntax, 1, 4},
      {"[1.e5]", Status::syntax, 1, 4},
      {"[1e]", Status::syntax, 1, 4},
      {"[-]", Status::syntax, 1, 3},
      {"[.5]", Status::syntax, 1, 2},
      {"[+1]", Status::syntax, 1, 2},
      {"[NaN]", Status::syntax, 1, 2},
      {"['a']", Status::syntax, 1, 2},
      {"[1] // note", Status::syntax, 1, 5},
      {"[\"a\x01\"]", Status::syntax, 1, 4},  // a raw control character
      {std::string("[\"a\0\"]", 6), Status::syntax, 1, 4},
      {std::string("[1]\0", 4), Status::syntax, 1, 4},   // a NUL byte is no end of the text
      {"[\"\xff\"]", Status::syntax, 1, 3},              // not UTF-8
      {"[\"\xc3(\"]", Status::syntax, 1, 4},             // a bad continuation byte
      {"[\"\xc0\xaf\"]", Status::syntax, 1, 3},          // an overlong form
      {"[\"\xed\xa0\x80\"]", Status::syntax, 1, 4},      // a surrogate written in UTF-8
      {"[\"\xf4\x90\x80\x80\"]", Status::syntax, 1, 4},  // beyond U+10FFFF
      {R"(["\ud800"])", Status::syntax, 1, 3},
      {R"(["\ud800\u0041"])", Status::syntax, 1, 9},
      {R"(["\udc00"])", Status::syntax, 1, 3},
      {R"(["\u12g4"])", Status::syntax, 1, 7},
      {R"(["\x"])", Status::syntax, 1, 3},
      {"{\n  \"a\": [1,\n   2 x]}", Status::syntax, 3, 6},
      {"\r\n\r\n  }", Status::syntax, 3, 3},
      {R"({"a": [1, 2)", Status::truncated, 1, 11},
      {"{\"a\": \"abc", Status::truncated, 1, 10},
      {"{\"a\": \"ab\\", Status::truncated, 1, 10},
      {"[tr", Status::truncated, 1, 3},
      {"[-", Status::truncated, 1, 2},
      {"[1.", Status::truncated, 1, 3},
      {"[1e+", Status::truncated, 1, 4},
      {"[\"\xe2\x82", Status::truncated, 1, 4},
      {"{\"a\":\n", Status::truncated, 2, 0},
      {"[1e999]", Status::overflow, 1, 2},
      {"[-1e400]", Status::overflow, 1, 2},
      {"", Status::empty, 1, 1},
      {" \n\t ", Status::empty, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Read r = read_text(c.text);
    EXPECT_EQ(r.result.status, c.status) << r.result.reason;
    EXPECT_EQ(r.result.line, c.line);
    EXPECT_EQ(r.result.column, c.column);
    if (c.status == Status::syntax) {
      EXPECT_FALSE(r.result.reason.empty());
    }
    // The same through a file.
    const Read f = read_file_of(c.text);
    EXPECT_EQ(f.result.status, c.status);
    EXPECT_EQ(f.result.line, c.line);
    EXPECT_EQ(f.result.column, c.column);
  }
}

TEST(JsonReader, AStringOrANumberAtMostTheLongestToken) {
  const std::size_t n = Tokenizer::MAX_TOKEN;
  EXPECT_EQ(read_text("[\"" + std::string(n, 'x') + "\"]").result.status, Status::ok);
  const Read s = read_text("\n[\"" + std::string(n + 1, 'x') + "\"]");
  EXPECT_EQ(s.result.status, Status::too_long);
  EXPECT_EQ(s.result.line, 2u);
  EXPECT_EQ(read_text("[1" + std::string(n + 1, '0') + "]").result.status, Status::too_long);
  EXPECT_EQ(read_file_of("[\"" + std::string(n + 1, 'x') + "\"]").result.status, Status::too_long);
}

// Each token placed so that the end of the first big read falls at each of
// its bytes in turn: the value is the one read whole, and a fault after it
// is placed by lines counted across the reads.
TEST(JsonReader, TokensAcrossTheFilesPieces) {
  const std::string tokens[] = {
      R"("\u00e9\ud83d\ude00\n\"x")",
      "\"é€😀abc\"",
      "-12.5e-3",
      "18446744073709551615",
      "true",
      "null",
      "{\"key\": []}",
      "\"" + std::string(Tokenizer::MAX_TOKEN, 'y') + "\"",
  };
  // Blanks with a line break every 100 bytes before the token.
  std::string text(Tokenizer::BUFFER, ' ');
  for (std::size_t k = 99; k < text.size(); k += 100) text[k] = '\n';
  text[0] = '[';
  for (const auto& token : tokens) {
    const std::size_t len = token.size();
    for (std::size_t split : {std::size_t{1}, std::size_t{2}, len / 2, len - 1}) {
      SCOPED_TRACE(token.substr(0, 20) + " split at " + std::to_string(split));
      std::string t = text.substr(0, Tokenizer::BUFFER - split) + token + "]";
      const Read ok = read_file_of(t);
      ASSERT_EQ(ok.result.status, Status::ok) << ok.result.reason;
      EXPECT_EQ(ok.doc.dump(), Json::parse("[" + token + "]").dump());
      // The same with a fault right after the token.
      t.insert(t.size() - 1, " x");
      const std::size_t at = t.size() - 2;  // the x
      const auto line = static_cast<std::size_t>(std::count(t.begin(), t.begin() + static_cast<long>(at), '\n')) + 1;
      const std::size_t column = at - t.rfind('\n', at);
      const Read bad = read_file_of(t);
      EXPECT_EQ(bad.result.status, Status::syntax);
      EXPECT_EQ(bad.result.line, line);
      EXPECT_EQ(bad.result.column, column);
    }
  }
}

// The handler's false ends the reading there.
TEST(JsonReader, StopsWhenTheHandlerSaysSo) {
  struct StopAtSecond : Rebuild {
    int n = 0;
    bool number_unsigned(std::uint64_t v) { return ++n < 2 && Rebuild::number_unsigned(v); }
  } h;
  Tokenizer t("[1, 2, 3]");
  EXPECT_EQ(t.parse(h).status, Status::stopped);
  EXPECT_EQ(h.root.dump(), "[1]");
}

}  // namespace
}  // namespace korvand::map::testing
