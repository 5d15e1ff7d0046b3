// The text that both files are made of: the buffer of the hot path, the
// floats of a row as text, and strings as JSON text.
//
// The floats are written with std::to_chars: nlohmann-json's own text for a
// float round-trips but is not always the shortest (about one float in two
// thousand gets a digit more), and the promise is the shortest. The strings
// are escaped here as nlohmann-json escapes them (bytes that are not UTF-8
// made U+FFFD), straight into the text; the tests read the document back
// with it.
#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "writers/files_writers.hpp"

namespace korvand {

namespace files {

// The shortest text of a float that reads back as it, at o (32 bytes of
// room); a zero is "0", whatever its sign.
char* shortest_float(char* o, float v) {
  if (v == 0) {
    *o++ = '0';
    return o;
  }
  return std::to_chars(o, o + 32, v).ptr;
}

}  // namespace files

void append_float(std::string& out, float v) {
  char buf[32];
  out.append(buf, files::shortest_float(buf, v));
}

namespace files {

void TextBuffer::grow(std::size_t need) {
  const std::size_t cap = std::max(need, 2 * cap_ + 256);
  auto data = std::make_unique_for_overwrite<char[]>(cap);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  cap_ = cap;
}

void TextBuffer::put_int(std::int64_t v) {
  char* p = room(24);
  // Most are small: positions, ranks, degrees of freedom.
  if (v >= 0 && v < 100) {
    if (v < 10) {
      p[0] = static_cast<char>('0' + v);
      size_ += 1;
    } else {
      p[0] = static_cast<char>('0' + v / 10);
      p[1] = static_cast<char>('0' + v % 10);
      size_ += 2;
    }
    return;
  }
  size_ += static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void TextBuffer::put_float(float v) {
  char* p = room(32);
  size_ += static_cast<std::size_t>(shortest_float(p, v) - p);
}

void RowFloats::add(float v) {
  // A value made text already is not made again: the variance of every
  // analysis is the row's, and runs of equal values (normalized weights of 1)
  // are common. A zero is made +0, which is written "0".
  if (v == 0) v = 0;
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (!spans_.empty()) {
    if (bits == last_bits_ && spans_.back().len > 0) {
      spans_.push_back(spans_.back());
      return;
    }
    if (bits == first_bits_ && spans_.front().len > 0) {
      spans_.push_back(spans_.front());
      last_bits_ = bits;
      return;
    }
  }
  Span s;
  s.at = static_cast<std::uint32_t>(text_.size());
  if (std::isfinite(v)) {
    text_.put_float(v);
    s.len = static_cast<std::uint32_t>(text_.size() - s.at);
  }
  if (spans_.empty()) first_bits_ = bits;
  last_bits_ = bits;
  spans_.push_back(s);
}

void RowFloats::build(const RowResult& r, i32 ndim) {
  NDIM = ndim;
  text_.clear();
  spans_.clear();
  add(r.variance);
  const i32 N = r.omitted ? 0 : std::min<i32>(r.MAXANA, CARD_POSITIONS);
  for (i32 J = 1; J <= N; ++J) {
    const AnalysisResult& a = r.analyses[static_cast<std::size_t>(J) - 1];
    analysis_[static_cast<std::size_t>(J) - 1] = spans_.size();
    if (a.code.empty()) continue;
    for (float v : {a.metric_fit, a.variance, a.vaf, a.nonmetric_fit, a.slope, a.intercept}) add(v);
    for (Vec<const float> v : {a.coordinates, a.weights, a.coordinates_original})
      for (i32 k = 1; k <= ndim; ++k) add(k <= v.size() ? v(k) : std::numeric_limits<float>::quiet_NaN());
    if (ModelFacts::of(a.code.model())->rotation)
      for (i32 c = 1; c <= a.rotation.cols(); ++c)
        for (i32 rr = 1; rr <= a.rotation.rows(); ++rr) add(a.rotation(rr, c));
  }
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when none
// starts there (the ranges of the Unicode standard's table of well-formed
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF); *keep
// is then the number of bytes that belong to the ill-formed start (at least
// one), after which reading resumes.
std::size_t utf8_length(std::string_view s, std::size_t i, std::size_t* keep) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *keep = 1;
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const bool ok = i + k < s.size() && b(i + k) >= (k == 1 ? lo : 0x80) && b(i + k) <= (k == 1 ? hi : 0xBF);
    if (!ok) {
      *keep = k;
      return 0;
    }
  }
  return n;
}

}  // namespace

// A string as JSON text into `put`, byte by byte or piece by piece, without
// any intermediate value: the escapes of '"', '\\' and the control
// characters (\b \f \n \r \t, else \u00xx), and U+FFFD for each ill-formed
// UTF-8 sequence, as nlohmann-json writes a string with its replacing error
// handler (its reader and the tests take the file back with it).
template <class Put>
void json_string(std::string_view s, Put&& put) {
  put(std::string_view("\""));
  std::size_t from = 0;  // the start of the bytes not yet put, all plain
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t keep = 0;
    const std::size_t n = c < 0x80 ? 1 : utf8_length(s, i, &keep);
    if (n > 1) {
      i += n;
      continue;
    }
    put(s.substr(from, i - from));
    if (n == 0) {
      put(std::string_view("\xEF\xBF\xBD"));
      i += keep;
    } else {
      static constexpr char HEX[] = "0123456789abcdef";
      switch (c) {
        case '"': put(std::string_view("\\\"")); break;
        case '\\': put(std::string_view("\\\\")); break;
        case '\b': put(std::string_view("\\b")); break;
        case '\f': put(std::string_view("\\f")); break;
        case '\n': put(std::string_view("\\n")); break;
        case '\r': put(std::string_view("\\r")); break;
        case '\t': put(std::string_view("\\t")); break;
        default: {
          const char u[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
          put(std::string_view(u, 6));
        }
      }
      ++i;
    }
    from = i;
  }
  put(s.substr(from));
  put(std::string_view("\""));
}

void append_json_string(std::string& out, std::string_view s) {
  json_string(s, [&](std::string_view piece) { out += piece; });
}

std::string_view code_text(AnalysisCode c) {
  std::string_view t = c.text();
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// ------------------------------------------------------------ the JSON emitter

void JsonEmitter::number(float v) {
  comma();
  if (std::isfinite(v)) {
    out_.put_float(v);
  } else {
    out_.lit("null");
  }
}

void JsonEmitter::number(double v) {
  comma();
  if (v == 0) v = 0;  // never "-0"
  if (std::isfinite(v)) {
    char buf[32];
    out_.put(std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)));
  } else {
    out_.lit("null");
  }
}

void JsonEmitter::string(std::string_view s) {
  comma();
  json_string(s, [this](std::string_view piece) { out_.put(piece); });
}

void JsonEmitter::reason(std::string_view k, std::string_view why) {
  comma();
  out_.put('"');
  out_.put(k);
  out_.lit("_reason\":");
  comma_ = false;  // its value follows
  string(why);
}

void JsonEmitter::null_because(std::string_view k, std::string_view why) {
  key(k);
  null();
  reason(k, why);
}

void JsonEmitter::number(std::string_view k, float v, std::string_view why) {
  if (std::isfinite(v)) {
    key(k);
    number(v);
  } else {
    null_because(k, why);
  }
}

void JsonEmitter::numbers(std::string_view k, Vec<const float> v) {
  key(k);
  begin_array();
  bool bad = false;
  for (i32 i = 1; i <= v.size(); ++i) {
    number(v(i));
    bad = bad || !std::isfinite(v(i));
  }
  end_array();
  if (bad) reason(k, "a value that is not a finite number is null");
}

}  // namespace files
}  // namespace korvand
