// A JSON reader over the bytes of a file or a text: it checks the whole of
// the grammar (strict JSON: no comments, no trailing commas, strings of valid
// UTF-8 without raw control characters) and hands each value to a handler as
// it comes, so nothing is held beyond the current token.
//
// The handler has these members, each returning false to stop the reading:
//   null(), boolean(bool), number_integer(std::int64_t),
//   number_unsigned(std::uint64_t), number_float(double),
//   string(std::string_view), key(std::string_view),
//   start_object(), end_object(), start_array(), end_array().
// A string or key given to the handler lives until the next call only.
// Integers without a fraction or an exponent that fit in 64 bits come as
// integers (unsigned when not negative), every other number as a double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvand::map::json {

enum class Status {
  ok,
  stopped,     // the handler said stop
  empty,       // nothing but blanks
  syntax,      // not JSON (`reason` says what)
  truncated,   // the input ends inside the document
  overflow,    // a number beyond the range of a double
  too_long,    // a string or a number longer than the reader takes
  read_error,  // the file could not be read (`reason`: the system's)
};

struct Result {
  Status status = Status::ok;
  std::size_t line = 0, column = 0;  // where: 1-based, the column in bytes
  std::string reason;
};

class Tokenizer {
 public:
  static constexpr std::size_t MAX_TOKEN = 1 << 20;  // bytes of one string or number
  static constexpr std::size_t BUFFER = 4 << 20;     // a file is read this much at a time

  explicit Tokenizer(std::FILE* f);
  explicit Tokenizer(std::string_view text);

  template <class Handler>
  Result parse(Handler& h);

 private:
  struct Fault {
    Result r;
  };
  enum Frame : std::uint8_t { in_object, in_array };

  // The bytes from the current token's start (pos_) to len_; more read with
  // the token moved to the buffer's start (pos_ becomes 0). False at the end.
  bool fill();
  bool need(std::size_t n) { return pos_ + n <= len_ || more(n); }
  bool more(std::size_t n);
  void skip_blanks() {
    // Mostly there are none: a compact file has a token after a token.
    if (pos_<len_&& static_cast<unsigned char>(data_[pos_])> ' ') return;
    skip_blanks_slow();
  }
  void skip_blanks_slow();
  bool at_end() { return pos_ >= len_ && !fill(); }
  char peek() const { return data_[pos_]; }

  // Each of these reads the token at pos_ and leaves pos_ after it.
  std::string_view string();
  void literal(const char* word, std::size_t n);
  enum class NumberKind { signed_integer, unsigned_integer, floating };
  NumberKind number(std::int64_t& i, std::uint64_t& u, double& d);

  [[noreturn]] void fault(Status s, std::size_t at, std::string reason = {}) const;
  [[noreturn]] void syntax(std::size_t at, std::string reason) const { fault(Status::syntax, at, std::move(reason)); }
  [[noreturn]] void unexpected(std::size_t at, const char* expected) const;
  [[noreturn]] void truncated() const;
  void unescape(std::size_t from, std::size_t to);
  std::size_t utf8(std::size_t at);  // the length of the sequence at pos_ + at (checked)

  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  const char* data_ = nullptr;
  std::size_t pos_ = 0, len_ = 0;
  // The bytes before data_ (gone from the buffer): their count, their lines,
  // and the bytes after their last line break.
  std::size_t gone_ = 0, gone_lines_ = 0, gone_column_ = 0;
  std::string scratch_;
  std::vector<Frame> stack_;
};

template <class Handler>
Result Tokenizer::parse(Handler& h) {
  try {
    if (need(3) && data_[pos_] == '\xEF' && data_[pos_ + 1] == '\xBB' && data_[pos_ + 2] == '\xBF') pos_ += 3;
    skip_blanks();
    if (at_end()) return {Status::empty, 1, 1, {}};
    stack_.clear();
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
  value:
    if (at_end()) truncated();
    switch (peek()) {
      case '{':
        ++pos_;
        if (!h.start_object()) return {Status::stopped, 0, 0, {}};
        skip_blanks();
        if (at_end()) truncated();
        if (peek() == '}') {
          ++pos_;
          if (!h.end_object()) return {Status::stopped, 0, 0, {}};
          goto after_value;
        }
        stack_.push_back(in_object);
        goto key;
      case '[':
        ++pos_;
        if (!h.start_array()) return {Status::stopped, 0, 0, {}};
        skip_blanks();
        if (at_end()) truncated();
        if (peek() == ']') {
          ++pos_;
          if (!h.end_array()) return {Status::stopped, 0, 0, {}};
          goto after_value;
        }
        stack_.push_back(in_array);
        goto value;
      case '"':
        if (!h.string(string())) return {Status::stopped, 0, 0, {}};
        goto after_value;
      case 't':
        literal("true", 4);
        if (!h.boolean(true)) return {Status::stopped, 0, 0, {}};
        goto after_value;
      case 'f':
        literal("false", 5);
        if (!h.boolean(false)) return {Status::stopped, 0, 0, {}};
        goto after_value;
      case 'n':
        literal("null", 4);
        if (!h.null()) return {Status::stopped, 0, 0, {}};
        goto after_value;
      default: {
        bool go = true;
        switch (number(i, u, d)) {
          case NumberKind::signed_integer: go = h.number_integer(i); break;
          case NumberKind::unsigned_integer: go = h.number_unsigned(u); break;
          case NumberKind::floating: go = h.number_float(d); break;
        }
        if (!go) return {Status::stopped, 0, 0, {}};
        goto after_value;
      }
    }
  key:
    skip_blanks();
    if (at_end()) truncated();
    if (peek() != '"') unexpected(0, "a key in quotes");
    if (!h.key(string())) return {Status::stopped, 0, 0, {}};
    skip_blanks();
    if (at_end()) truncated();
    if (peek() != ':') unexpected(0, "':'");
    ++pos_;
    skip_blanks();
    goto value;
  after_value:
    skip_blanks();
    if (stack_.empty()) {
      if (!at_end()) unexpected(0, "the end of the document");
      return {};
    }
    if (at_end()) truncated();
    if (peek() == ',') {
      ++pos_;
      skip_blanks();
      if (stack_.back() == in_object) goto key;
      goto value;
    }
    if (stack_.back() == in_object) {
      if (peek() != '}') unexpected(0, "',' or '}'");
      ++pos_;
      stack_.pop_back();
      if (!h.end_object()) return {Status::stopped, 0, 0, {}};
    } else {
      if (peek() != ']') unexpected(0, "',' or ']'");
      ++pos_;
      stack_.pop_back();
      if (!h.end_array()) return {Status::stopped, 0, 0, {}};
    }
    goto after_value;
  } catch (const Fault& f) {
    return f.r;
  }
}

}  // namespace korvand::map::json
