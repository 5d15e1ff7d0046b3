// The byte level of the JSON reader: the buffer, strings, numbers and the
// places named in messages.
#include "map/json_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace korvand::map::json {
namespace {

// The bytes of a string by what they ask of the reader: 0 none.
enum : std::uint8_t { plain, quote_mark, backslash, control, high };
// Looked up once per byte by string(), so that runs of plain bytes pass with a single test. The
// quote and the backslash are set after the loop, which has marked them plain.
struct Classes {
  std::uint8_t of[256];
  constexpr Classes() : of() {
    for (int c = 0; c < 256; ++c) of[c] = c < 0x20 ? control : c >= 0x80 ? high : plain;
    of[static_cast<unsigned char>('"')] = quote_mark;
    of[static_cast<unsigned char>('\\')] = backslash;
  }
};
constexpr Classes classes;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For messages: printable ASCII comes in quotes, other bytes as hexadecimal, so a line feed shows
// as \x0a.
std::string shown_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  static const char hex[] = "0123456789abcdef";
  return std::string("\\x") + hex[u >> 4] + hex[u & 15];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must have joined surrogate pairs already. U+00E9 takes the second branch: 0xC0 | 3
// and 0x80 | 0x29 give C3 A9.
void put_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// len_ stays 0, so the first request for a byte does the first read. buf_ keeps its size from here
// on, which keeps data_ valid.
Tokenizer::Tokenizer(std::FILE* f) : file_(f), buf_(BUFFER) { data_ = buf_.data(); }

// The text is viewed, not copied, and must outlive the parsing. With file_ null, fill() reports
// the end at once.
Tokenizer::Tokenizer(std::string_view text) : data_(text.data()), len_(text.size()) {}

bool Tokenizer::fill() {
  if (!file_) return false;
  // What lies before the token is gone: its lines are counted first.
  const char* end = data_ + pos_;
  const auto lines = static_cast<std::size_t>(std::count(data_, end, '\n'));
  if (lines > 0) {
    gone_lines_ += lines;
    const char* last = data_ + pos_;
    while (last[-1] != '\n') --last;
    gone_column_ = static_cast<std::size_t>(end - last);
  } else {
    gone_column_ += pos_;
  }
  gone_ += pos_;
  const std::size_t keep = len_ - pos_;
  // Moving the token changes pos_ and the bytes under any pointer, so callers hold offsets from
  // pos_ and take their pointers again after need() or fill().
  std::memmove(buf_.data(), buf_.data() + pos_, keep);
  pos_ = 0;
  len_ = keep;
  // The buffer must be larger than the longest token: with no room left, fread would be asked for
  // 0 bytes and its 0 taken for the end.
  const std::size_t n = std::fread(buf_.data() + len_, 1, buf_.size() - len_, file_);
  if (n == 0) {
    if (std::ferror(file_)) fault(Status::read_error, 0, std::strerror(errno));
    return false;
  }
  len_ += n;
  return true;
}

// A loop, since one read may bring fewer bytes than asked for. pos_ is read afresh each time
// because fill() sets it to 0.
bool Tokenizer::more(std::size_t n) {
  while (pos_ + n > len_)
    if (!fill()) return false;
  return true;
}

void Tokenizer::skip_blanks_slow() {
  for (;;) {
    while (pos_ < len_) {
      const char c = data_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
    // pos_ equals len_ here, so nothing is kept and a run of blanks of any length fits the buffer.
    if (!fill()) return;
  }
}

// Normal reading keeps no line or column; they are worked out from the buffer and the gone_ counts
// when an error needs them. parse() catches the Fault and returns its Result.
void Tokenizer::fault(Status s, std::size_t at, std::string reason) const {
  // The place of byte pos_ + at, counted now.
  const std::size_t k = std::min(pos_ + at, len_);
  const char* begin = data_;
  const char* end = data_ + k;
  const auto lines = static_cast<std::size_t>(std::count(begin, end, '\n'));
  std::size_t column = 0;
  if (lines > 0) {
    const char* last = end;
    while (last[-1] != '\n') --last;
    column = static_cast<std::size_t>(end - last) + 1;
  } else {
    // No line break in the buffer before the place, so the line began in bytes already dropped:
    // with gone_column_ 10 and k 4 the column is 15.
    column = gone_column_ + k + 1;
  }
  throw Fault{Result{s, gone_lines_ + lines + 1, column, std::move(reason)}};
}

void Tokenizer::unexpected(std::size_t at, const char* expected) const {
  syntax(at, shown_byte(data_[pos_ + at]) + " where " + expected + " should be");
}

void Tokenizer::truncated() const {
  // The place of the end: the column of the last byte, 0 on an empty last line.
  try {
    fault(Status::truncated, len_ - pos_);
  } catch (Fault& f) {
    // fault() gives the column after the last byte; for the input [1 that is 3, and 2 is reported.
    --f.r.column;
    throw;
  }
}

// Finds the closing quote first and undoes escapes after. The view points into the buffer, or into
// scratch_ when there was an escape, so the next read or string may overwrite it.
std::string_view Tokenizer::string() {
  // pos_ is at the opening quote; k runs over the string.
  std::size_t k = 1;
  bool escaped = false;
  for (;;) {
    const char* p = data_ + pos_;
    // The closing quote may stand at offset MAX_TOKEN + 1 at the latest, which leaves MAX_TOKEN
    // bytes between the quotes. Escapes count at their written length.
    const std::size_t n = std::min(len_ - pos_, MAX_TOKEN + 2);
    while (k < n && classes.of[static_cast<unsigned char>(p[k])] == plain) ++k;
    if (k >= n) {
      if (k > MAX_TOKEN + 1) fault(Status::too_long, 0, "a string");
      if (!fill()) truncated();
      continue;
    }
    switch (classes.of[static_cast<unsigned char>(p[k])]) {
      case quote_mark: {
        std::string_view s(p + 1, k - 1);
        if (escaped) {
          unescape(1, k);
          s = scratch_;
        }
        // Moved after unescape(), whose offsets and error places count from the opening quote.
        pos_ += k + 1;
        return s;
      }
      case backslash:
        escaped = true;
        // Taking the next byte along with the backslash keeps \" from ending the string, and
        // assures unescape() of a byte after each backslash.
        if (!need(k + 2)) truncated();
        k += 2;  // the escape is checked when it is undone
        break;
      case control: syntax(k, "a control character (" + shown_byte(p[k]) + ") in a string, where it must be escaped");
      default: k += utf8(k); break;
    }
  }
}

std::size_t Tokenizer::utf8(std::size_t at) {
  const auto b0 = static_cast<unsigned char>(data_[pos_ + at]);
  // The well-formed sequences: the length, and the range of the second byte.
  std::size_t n = 0;
  // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and code
  // points above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    syntax(at, "a byte (" + shown_byte(data_[pos_ + at]) + ") that is not UTF-8 in a string");
  }
  if (!need(at + n)) truncated();
  for (std::size_t j = 1; j < n; ++j) {
    const auto b = static_cast<unsigned char>(data_[pos_ + at + j]);
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF))
      syntax(at + j, "a byte (" + shown_byte(data_[pos_ + at + j]) + ") that is not UTF-8 in a string");
  }
  return n;
}

// from and to are offsets from pos_, to being the closing quote. Nothing here refills the buffer,
// so p stays valid throughout.
void Tokenizer::unescape(std::size_t from, std::size_t to) {
  scratch_.clear();
  const char* p = data_ + pos_;
  auto code = [&](std::size_t j) -> std::uint32_t {
    // \uXXXX at j
    if (j + 6 > to) syntax(j, "\\u without four hexadecimal digits");
    std::uint32_t v = 0;
    for (std::size_t q = j + 2; q < j + 6; ++q) {
      const int h = hex_value(p[q]);
      if (h < 0) syntax(q, "\\u without four hexadecimal digits");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  };
  std::size_t j = from;
  while (j < to) {
    const char* b = static_cast<const char*>(std::memchr(p + j, '\\', to - j));
    const std::size_t stop = b ? static_cast<std::size_t>(b - p) : to;
    // The stretch up to the next backslash is copied in one go.
    scratch_.append(p + j, stop - j);
    j = stop;
    if (j >= to) break;
    const char c = p[j + 1];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        scratch_ += c;
        j += 2;
        break;
      case 'b':
        scratch_ += '\b';
        j += 2;
        break;
      case 'f':
        scratch_ += '\f';
        j += 2;
        break;
      case 'n':
        scratch_ += '\n';
        j += 2;
        break;
      case 'r':
        scratch_ += '\r';
        j += 2;
        break;
      case 't':
        scratch_ += '\t';
        j += 2;
        break;
      case 'u': {
        std::uint32_t cp = code(j);
        if (cp >= 0xDC00 && cp <= 0xDFFF) syntax(j, "a low surrogate \\u without the high one before it");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (j + 12 > to || p[j + 6] != '\\' || p[j + 7] != 'u')
            syntax(j, "a high surrogate \\u without the low one after it");
          const std::uint32_t low = code(j + 6);
          if (low < 0xDC00 || low > 0xDFFF) syntax(j + 6, "a high surrogate \\u without the low one after it");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          j += 6;
        }
        put_utf8(scratch_, cp);
        j += 6;
        break;
      }
      default:
        syntax(j,
               "an unknown escape \\" +
                   (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f ? shown_byte(c)
                                                                                                  : std::string(1, c)) +
                   " in a string");
    }
  }
}

// Starts at 1 because parse() chose the word by its first byte. Asking for one byte at a time
// makes "tru" at the end a truncation, but "trx" a syntax error at the x.
void Tokenizer::literal(const char* word, std::size_t n) {
  for (std::size_t k = 1; k < n; ++k) {
    if (!need(k + 1)) truncated();
    if (data_[pos_ + k] != word[k]) syntax(k, shown_byte(data_[pos_ + k]) + " in what should be " + word);
  }
  pos_ += n;
}

// Finds the extent by the grammar, then converts. Of i, u and d, use the one that the returned
// kind names.
Tokenizer::NumberKind Tokenizer::number(std::int64_t& i, std::uint64_t& u, double& d) {
  std::size_t k = 0;
  auto digit_at = [&](std::size_t at) {
    if (pos_ + at < len_) return is_digit(data_[pos_ + at]);  // mostly the number is all there
    if (at > MAX_TOKEN) fault(Status::too_long, 0, "a number");
    return need(at + 1) && is_digit(data_[pos_ + at]);
  };
  // Each part must have its first digit: the end there is a truncation.
  auto first_digit = [&](const char* after) {
    if (!need(k + 1)) truncated();
    if (!is_digit(data_[pos_ + k])) syntax(k, shown_byte(data_[pos_ + k]) + " where a digit should be after " + after);
    ++k;
    while (digit_at(k)) ++k;
  };
  const bool negative = data_[pos_] == '-';
  k = negative ? 1 : 0;
  if (!need(k + 1)) truncated();
  if (!is_digit(data_[pos_ + k])) {
    // parse() sends every byte that starts no other value here, so this is also where a stray
    // character is reported.
    if (!negative) unexpected(0, "a value");
    syntax(k, shown_byte(data_[pos_ + k]) + " where a digit should be after '-'");
  }
  // For 01 the number ends after the 0, and parse() then refuses the 1 as neither a separator nor
  // the end.
  if (data_[pos_ + k] == '0')
    ++k;  // no more digits after a leading 0
  else
    first_digit("");
  bool floating = false;
  // A failed need() is no error here: a number may be the last thing in the input.
  if (need(k + 1) && data_[pos_ + k] == '.') {
    floating = true;
    ++k;
    first_digit("'.'");
  }
  if (need(k + 1) && (data_[pos_ + k] == 'e' || data_[pos_ + k] == 'E')) {
    floating = true;
    ++k;
    if (need(k + 1) && (data_[pos_ + k] == '+' || data_[pos_ + k] == '-')) ++k;
    first_digit("the exponent's 'e'");
  }
  // digit_at() checks the length only when it runs out of buffered bytes; this catches a long
  // number that was wholly in the buffer.
  if (k > MAX_TOKEN) fault(Status::too_long, 0, "a number");
  const char* b = data_ + pos_;
  const char* e = b + k;
  // 18446744073709551615 still fits u; one more falls through to the double, as does a negative
  // number below the range of i.
  if (!floating) {
    if (negative) {
      if (std::from_chars(b, e, i).ec == std::errc()) {
        pos_ += k;
        return NumberKind::signed_integer;
      }
    } else if (std::from_chars(b, e, u).ec == std::errc()) {
      pos_ += k;
      return NumberKind::unsigned_integer;
    }
    // Beyond 64 bits: a double, as any other number.
  }
  const auto r = std::from_chars(b, e, d);
  // from_chars reports both extremes alike, and strtod tells them apart: 1e400 becomes infinite
  // and is refused, 1e-400 becomes 0 and is kept. The copy gives strtod its terminating zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small is zero or a denormal; too large is refused.
    const std::string text(b, e);
    d = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(d)) fault(Status::overflow, 0, text);
  } else if (r.ec != std::errc() || r.ptr != e) {
    syntax(0, "a number that cannot be read");
  }
  pos_ += k;
  return NumberKind::floating;
}

}  // namespace korvand::map::json
