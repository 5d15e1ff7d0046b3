// The parser of the format notation: built-in layouts and run-time format cards
// both become the same flat list of nodes, once, before any record is written.
//
// Blanks are insignificant outside literals, descriptors may be in lower case,
// and a comma may be left out wherever the next item cannot belong to the
// previous one. Counts of X, T, TL, TR, H and P must be written out, so that
// "(I5 5X)" (which reads "I55X") is refused instead of being taken as I55, 1X.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "recio/edit.hpp"
#include "recio/recio.hpp"

namespace korvand {

RecioError::RecioError(std::string message, Stmt stmt_, i32 unit_, std::string file_, std::int64_t record_,
                       i32 col_first_, i32 col_last_, std::string text_)
    : std::runtime_error(std::move(message)),
      stmt(stmt_),
      unit(unit_),
      file(std::move(file_)),
      record(record_),
      col_first(col_first_),
      col_last(col_last_),
      text(std::move(text_)) {}

std::string visible(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s;
  s.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': s += "\\t"; break;
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case '\0': s += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          s += "\\x";
          s += HEX[c >> 4];
          s += HEX[c & 15];
        } else {
          s += ch;
        }
    }
  }
  return s;
}

std::string in_quotes(std::string_view text) { return '"' + visible(text) + '"'; }

Format::Format() = default;
Format::~Format() = default;
Format::Format(Format&&) noexcept = default;
Format& Format::operator=(Format&&) noexcept = default;
Format::Format(const Format&) = default;
Format& Format::operator=(const Format&) = default;

namespace {

using Op = FormatNode::Op;

// Bounds of the numbers in a format. A repeat count (of a descriptor, a group
// or "/") may be any positive 32-bit integer: it is kept as a count, and the
// walk over the items stops where the items end, so a large count costs
// nothing. The other numbers describe one field or one move and are bounded so
// that every field of a bad format stays finite; a position beyond them is
// reached by repeating a group of X ("100(9999X)"), which the walk takes in one
// step.
constexpr i32 MAX_REPEAT = 2147483647;  // repeat counts
constexpr i32 MAX_COUNT = 9999;         // X/T positions, H and A widths, kP
constexpr i32 MAX_WIDTH = 255;          // numeric field widths and digit counts

class Parser {
 public:
  // text: what is parsed; offset: its column in the text shown in messages;
  // base: its position in the source kept with the format.
  Parser(std::string_view text, i32 offset, i32 base) : s_(text), off_(offset), base_(base) {}

  [[noreturn]] void fail(i32 pos, const std::string& what) const {
    const i32 col = pos + 1 + off_;
    throw RecioError("FORMAT error at column " + std::to_string(col) + ": " + what + " in " + in_quotes(whole_),
                     Stmt::FORMAT, 0, "", 0, col, col, std::string(whole_));
  }

  void set_whole(std::string_view w) { whole_ = w; }

  // The items of a list up to its end (top == true) or up to a ")" (left unread).
  void list(Format& f, i32 depth, bool top) {
    bool after_comma = false;
    bool any = false;
    for (;;) {
      skip();
      if (at_end()) {
        if (top) {
          if (after_comma) fail(i_, "a comma without an item after it");
          return;
        }
        fail(i_, "missing \")\"");
      }
      const char c = at(i_);
      if (c == ')') {
        if (top) fail(i_, "a \")\" without its \"(\"");
        if (after_comma) fail(i_, "a comma without an item after it");
        return;
      }
      if (c == ',') {
        if (!any || after_comma) fail(i_, "a comma without an item before it");
        after_comma = true;
        ++i_;
        continue;
      }
      item(f, depth);
      any = true;
      after_comma = false;
    }
  }

  i32 pos() const { return i_; }
  bool at_end() const { return i_ >= static_cast<i32>(s_.size()); }
  char peek_raw() const { return at(i_); }
  void advance() { ++i_; }
  void skip() {
    while (!at_end() && (at(i_) == ' ' || at(i_) == '\t')) ++i_;
  }

 private:
  // The character at position k of the text; k is never negative (i_ starts at 0 and only moves forward,
  // or back to a position it held).
  char at(i32 k) const { return s_[static_cast<std::size_t>(k)]; }
  static char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The next character after blanks, upper-cased; '\0' at the end.
  char next() {
    skip();
    return at_end() ? '\0' : up(at(i_));
  }

  bool digit_next() {
    skip();
    return !at_end() && digit(at(i_));
  }

  // An unsigned number (blanks between its digits are insignificant).
  i32 number(i32 limit, const char* what) {
    const i32 start = i_;
    std::int64_t v = 0;
    while (digit_next()) {
      v = v * 10 + (at(i_) - '0');
      if (v > limit) fail(start, std::string(what) + " above " + std::to_string(limit));
      ++i_;
    }
    return static_cast<i32>(v);
  }

  void push(Format& f, FormatNode n, i32 start) {
    n.src = start + base_;
    n.src_len = i_ - start;
    if (n.is_data()) f.has_data = true;
    f.nodes.push_back(std::move(n));
  }

  void literal(Format& f, i32 start) {
    const char q = at(i_++);
    FormatNode n;
    n.op = Op::Lit;
    for (;;) {
      if (at_end()) fail(start, "a literal without its closing quote");
      const char c = at(i_++);
      if (c == q) {
        // A doubled quote stands for one quote inside the literal.
        if (!at_end() && at(i_) == q) {
          n.lit.push_back(q);
          ++i_;
          continue;
        }
        break;
      }
      n.lit.push_back(c);
    }
    f.has_literal = true;
    push(f, std::move(n), start);
  }

  void data(Format& f, char L, i32 rep, i32 start) {
    FormatNode n;
    n.rep = rep;
    n.d = 0;
    switch (L) {
      case 'I': n.op = Op::I; break;
      case 'F': n.op = Op::F; break;
      case 'E': n.op = Op::E; break;
      case 'D': n.op = Op::D; break;
      case 'G': n.op = Op::G; break;
      default: n.op = Op::A; break;
    }
    if (n.op == Op::A) {
      if (digit_next()) {
        n.w = number(MAX_COUNT, "a width");
        if (n.w == 0) fail(start, "a width of 0");
      }
      return push(f, std::move(n), start);
    }
    if (!digit_next()) fail(i_, std::string("a width is missing after ") + L);
    n.w = number(MAX_WIDTH, "a width");
    if (n.w == 0) fail(start, "a width of 0");
    if (n.op == Op::I) {
      n.d = -1;
      if (next() == '.') {
        ++i_;
        if (!digit_next()) fail(i_, "digits are missing after the point");
        n.d = number(MAX_WIDTH, "a digit count");
      }
      return push(f, std::move(n), start);
    }
    if (next() != '.') fail(i_, std::string("a \".\" and the digits are missing after ") + L + std::to_string(n.w));
    ++i_;
    if (!digit_next()) fail(i_, "digits are missing after the point");
    n.d = number(MAX_WIDTH, "a digit count");
    if ((n.op == Op::E || n.op == Op::G) && next() == 'E') {
      // Ew.dEe: an exponent width, unless the digits begin a new descriptor (E12.4E12.4).
      const i32 save = i_;
      ++i_;
      if (digit_next()) {
        const i32 at = i_;
        const i32 e = number(MAX_WIDTH, "an exponent width");
        if (next() == '.') {
          i_ = save;
        } else {
          if (e == 0) fail(at, "an exponent width of 0");
          n.e = e;
        }
      } else {
        i_ = save;
      }
    }
    push(f, std::move(n), start);
  }

  void group(Format& f, i32 rep, i32 depth, i32 start) {
    if (depth >= MAX_GROUP_DEPTH) fail(start, "groups nested deeper than " + std::to_string(MAX_GROUP_DEPTH));
    ++i_;  // "("
    const i32 open = static_cast<i32>(f.nodes.size());
    FormatNode o;
    o.op = Op::Open;
    o.rep = rep;
    push(f, std::move(o), start);
    list(f, depth + 1, false);
    ++i_;  // ")"
    FormatNode c;
    c.op = Op::Close;
    c.a = open;
    push(f, std::move(c), i_ - 1);
    const i32 close = static_cast<i32>(f.nodes.size()) - 1;
    f.nodes[static_cast<std::size_t>(open)].a = close;
    f.nodes[static_cast<std::size_t>(open)].w = shift(f, open, close);
    if (depth == 0) f.revert = open;
  }

  // A group of nothing but X and TR (and groups of them) moves the position by
  // the same number of columns on every pass, whatever it is: the walk takes all
  // its passes in one step. Any other group is marked -1 and walked pass by pass.
  static i32 shift(const Format& f, i32 open, i32 close) {
    std::int64_t s = 0;
    for (i32 i = open + 1; i < close; ++i) {
      const FormatNode& n = f.nodes[static_cast<std::size_t>(i)];
      if (n.op == Op::X || n.op == Op::TR) {
        s += n.w;
      } else if (n.op == Op::Open && n.w >= 0) {
        s += static_cast<std::int64_t>(n.rep) * n.w;
        i = n.a;
      } else {
        return -1;
      }
      s = std::min<std::int64_t>(s, FAR);
    }
    return static_cast<i32>(s);
  }

  void simple(Format& f, Op op, i32 w, i32 start) {
    FormatNode n;
    n.op = op;
    n.w = w;
    push(f, std::move(n), start);
  }

  i32 count_after(const char* what, i32 start) {
    if (!digit_next()) fail(i_, std::string("a count is missing after ") + what);
    const i32 n = number(MAX_COUNT, "a count");
    if (n == 0) fail(start, std::string("a count of 0 in ") + what);
    return n;
  }

  void item(Format& f, i32 depth) {
    const i32 start = i_;
    const char raw = at(i_);
    if (raw == '\'' || raw == '"') return literal(f, start);
    const char c = up(raw);
    if (digit(c) || c == '+' || c == '-') {
      bool neg = false;
      if (c == '+' || c == '-') {
        neg = c == '-';
        ++i_;
        if (!digit_next()) fail(start, "a sign without a number");
      }
      const i32 at = i_;
      const i32 n = number(MAX_REPEAT, "a number");
      const char L = next();
      // What the number counts is known from the letter after it.
      if ((L == 'P' || L == 'H' || L == 'X') && n > MAX_COUNT) fail(at, "a number above " + std::to_string(MAX_COUNT));
      if (L == 'P') {
        ++i_;
        return simple(f, Op::P, neg ? -n : n, start);
      }
      if (c == '+' || c == '-') fail(start, "a signed number that is not a scale factor");
      if (L == 'H') {
        ++i_;
        if (n == 0) fail(start, "a count of 0 in H");
        if (i_ + n > static_cast<i32>(s_.size())) fail(start, "fewer characters than the count of H");
        FormatNode h;
        h.op = Op::Lit;
        h.lit.assign(s_.substr(static_cast<std::size_t>(i_), static_cast<std::size_t>(n)));
        i_ += n;
        f.has_literal = true;
        return push(f, std::move(h), start);
      }
      if (L == 'X') {
        ++i_;
        if (n == 0) fail(start, "a count of 0 in X");
        return simple(f, Op::X, n, start);
      }
      if (n == 0) fail(start, "a repeat count of 0");
      if (L == '(') return group(f, n, depth, start);
      if (L == '/') {
        ++i_;
        FormatNode s;
        s.op = Op::Slash;
        s.rep = n;
        return push(f, std::move(s), start);
      }
      if (L == 'I' || L == 'F' || L == 'E' || L == 'D' || L == 'G' || L == 'A') {
        ++i_;
        return data(f, L, n, start);
      }
      if (L == '\0') fail(i_, "a number without a descriptor");
      fail(i_, in_quotes(s_.substr(static_cast<std::size_t>(i_), 1)) + " cannot follow a repeat count");
    }
    switch (c) {
      case '(': return group(f, 1, depth, start);
      case '/': ++i_; return simple(f, Op::Slash, 0, start);
      case ':': ++i_; return simple(f, Op::Colon, 0, start);
      case 'I':
      case 'F':
      case 'E':
      case 'D':
      case 'G':
      case 'A': ++i_; return data(f, c, 1, start);
      case 'X': fail(start, "X needs a count");
      case 'P': fail(start, "P needs a scale factor before it");
      case 'H': fail(start, "H needs a count before it");
      case 'T': {
        ++i_;
        const char L = next();
        if (L == 'L' || L == 'R') {
          ++i_;
          const i32 n = count_after(L == 'L' ? "TL" : "TR", start);
          return simple(f, L == 'L' ? Op::TL : Op::TR, n, start);
        }
        const i32 n = count_after("T", start);
        return simple(f, Op::T, n, start);
      }
      case 'B': {
        ++i_;
        const char L = next();
        if (L == 'N' || L == 'Z') {
          ++i_;
          return simple(f, L == 'N' ? Op::BN : Op::BZ, 0, start);
        }
        fail(start, "B must be BN or BZ");
      }
      case 'S': {
        ++i_;
        const char L = next();
        if (L == 'P' || L == 'S') {
          ++i_;
          return simple(f, L == 'P' ? Op::SP : Op::SS, 0, start);
        }
        return simple(f, Op::S, 0, start);
      }
      default: break;
    }
    fail(start, "unknown descriptor " + in_quotes(std::string_view(&raw, 1)));
  }

  std::string_view s_;
  std::string_view whole_;
  i32 off_;
  i32 base_;
  i32 i_ = 0;
};

// What reversion needs: is there data from the reversion point on?
void finish(Format& f) {
  for (std::size_t i = static_cast<std::size_t>(f.revert); i < f.nodes.size(); ++i)
    if (f.nodes[i].is_data()) f.revert_has_data = true;
}

}  // namespace

Format parse_format(std::string_view list) {
  Format f;
  f.source_ = std::string(list);
  Parser p(list, 0, 0);
  p.set_whole(list);
  p.list(f, 0, true);
  finish(f);
  return f;
}

Format parse_format_card(std::string_view card) {
  // The text shown in messages: the card without its trailing blanks.
  std::string_view shown = card;
  while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\0')) shown.remove_suffix(1);
  std::size_t first = 0;
  while (first < card.size() && (card[first] == ' ' || card[first] == '\t')) ++first;
  if (first >= card.size() || card[first] != '(') {
    const i32 col = static_cast<i32>(first) + 1;
    throw RecioError("FORMAT error at column " + std::to_string(col) + ": the format does not begin with \"(\" in " +
                         in_quotes(shown),
                     Stmt::FORMAT, 0, "", 0, col, col, std::string(shown));
  }
  Format f;
  const std::string_view body = card.substr(first + 1);
  Parser p(body, static_cast<i32>(first) + 1, 1);
  p.set_whole(shown);
  p.list(f, 0, false);
  // The list ended at its matching ")"; anything after it is ignored.
  const std::size_t close = first + 1 + static_cast<std::size_t>(p.pos());
  f.source_ = std::string(card.substr(first, close - first + 1));
  finish(f);
  return f;
}

}  // namespace korvand
