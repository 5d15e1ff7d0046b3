// The results file: one JSON document streamed as the job runs. The opening
// keys (program, job, configuration) are written before the first row, every
// row is its own line as soon as the driver hands it over, and the summary and
// "complete": true close the document; nothing of a row is kept after it.
//
// The numbers are written with std::to_chars: nlohmann-json's own text for a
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

#include "results/files_writers.hpp"
#include "version.hpp"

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
  const i32 N = r.omitted ? 0 : std::min<i32>(r.MAXANA, 4);
  for (i32 J = 1; J <= N; ++J) {
    const AnalysisResult& a = r.analyses[static_cast<std::size_t>(J) - 1];
    analysis_[static_cast<std::size_t>(J) - 1] = spans_.size();
    if (a.code.empty()) continue;
    for (float v : {a.metric_fit, a.variance, a.vaf, a.nonmetric_fit, a.slope, a.intercept}) add(v);
    for (Vec<const float> v : {a.coordinates, a.weights, a.coordinates_original})
      for (i32 k = 1; k <= ndim; ++k) add(k <= v.size() ? v(k) : std::numeric_limits<float>::quiet_NaN());
    if (a.code.model() == 1)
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

// ------------------------------------------------------------ JSON text

void JsonText::comma() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_[static_cast<std::size_t>(depth_ - 1)]) text += ',';
    first_[static_cast<std::size_t>(depth_ - 1)] = false;
  }
  if (line_) text += '\n';
  line_ = false;
}

void JsonText::open(char c) {
  comma();
  text += c;
  assert(depth_ < static_cast<int>(first_.size()));
  first_[static_cast<std::size_t>(depth_++)] = true;
}

void JsonText::close(char c) {
  text += c;
  if (depth_ > 0) --depth_;
}

void JsonText::key(std::string_view k) {
  comma();
  text += '"';
  text += k;  // keys are the writer's own, plain ASCII
  text += "\":";
  after_key_ = true;
}

void JsonText::value(float v) {
  comma();
  if (std::isfinite(v)) {
    append_float(text, v);
  } else {
    text += "null";
  }
}

void JsonText::value(double v) {
  comma();
  if (v == 0) v = 0;  // never "-0"
  if (std::isfinite(v)) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.append(buf, r.ptr);
  } else {
    text += "null";
  }
}

void JsonText::value(i32 v) {
  comma();
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  text.append(buf, r.ptr);
}

void JsonText::value(bool v) {
  comma();
  text += v ? "true" : "false";
}

void JsonText::value(std::string_view s) {
  comma();
  append_json_string(text, s);
}

void JsonText::null() {
  comma();
  text += "null";
}

void JsonText::null_because(std::string_view k, std::string_view reason) {
  key(k);
  null();
  key(std::string(k) + "_reason");
  value(reason);
}

void JsonText::number(std::string_view k, float v, std::string_view reason) {
  if (std::isfinite(v)) {
    key(k);
    value(v);
  } else {
    null_because(k, reason);
  }
}

void JsonText::numbers(std::string_view k, Vec<const float> v) {
  key(k);
  open_array();
  bool bad = false;
  for (i32 i = 1; i <= v.size(); ++i) {
    value(v(i));
    bad = bad || !std::isfinite(v(i));
  }
  close_array();
  if (bad) {
    key(std::string(k) + "_reason");
    value("a value that is not a finite number is null");
  }
}

// ------------------------------------------------------------ the writer

namespace {

// The title card without its trailing blanks.
std::string title_text(const JobParams& job) {
  std::string t;
  for (const Word& w : job.TITLE) t.append(w.c.data(), 4);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

void int_list(JsonText& j, std::string_view k, const std::array<i32, 4>& v) {
  j.key(k);
  j.open_array();
  for (i32 x : v) j.value(x);
  j.close_array();
}

// rotation[j - 1] is column j of the matrix.
void columns(JsonText& j, std::string_view k, Mat<const float> m) {
  j.key(k);
  j.open_array();
  for (i32 c = 1; c <= m.cols(); ++c) {
    j.open_array();
    for (i32 r = 1; r <= m.rows(); ++r) j.value(m(r, c));
    j.close_array();
  }
  j.close_array();
}


}  // namespace

JsonWriter::JsonWriter(std::string path, std::string direction, std::optional<RunOptions::StudyInfo> study)
    : path_(std::move(path)), direction_(std::move(direction)), study_(std::move(study)) {}

void JsonWriter::put() {
  out.put(j_.text);
  j_.text.clear();
}

void JsonWriter::connect(Io& io, const std::vector<std::string>& row_names,
                         const std::vector<std::string>& stimulus_names) {
  io_ = &io;
  row_names_ = &row_names;
  stimulus_names_ = &stimulus_names;
  io.connect_output(RESULTS_UNIT, path_);
  j_.clear();
  j_.open_object();
  j_.key("program");
  j_.open_object();
  j_.key("name");
  j_.value("korvand");
  j_.key("version");
  j_.value(VERSION);
  j_.close_object();
  state_ = State::opened;
  put();
}

void JsonWriter::configuration(const JobParams& job, const ConfigurationResult& config) {
  NCOL_ = job.NCOL;
  NDIM_ = job.NDIM;
  JsonText& j = j_;
  j.newline();
  j.key("job");
  j.open_object();
  j.key("title");
  j.value(title_text(job));
  j.key("direction");
  j.value(direction_);
  const std::pair<const char*, i32> card2[] = {{"NROW", job.NROW}, {"NCOL", job.NCOL}, {"IOPSEL", job.IOPSEL}};
  for (const auto& [k, v] : card2) {
    j.key(k);
    j.value(v);
  }
  int_list(j, "IOPROW", job.IOPROW);
  const std::pair<const char*, i32> card3[] = {
      {"NDIM", job.NDIM}, {"MAXANA", job.MAXANA}, {"ITRANS", job.ITRANS}, {"ISTAND", job.ISTAND}};
  for (const auto& [k, v] : card3) {
    j.key(k);
    j.value(v);
  }
  int_list(j, "MODEL", job.MODEL);  // MODEL[IMOD - 1]: general, weighted, unfolding, vector
  j.key("NITER");
  j.value(job.NITER);
  j.number("CRIT", job.CRIT);
  const std::pair<const char*, i32> rest[] = {
      {"IPRIN", job.IPRIN},   {"IPRRES", job.IPRRES}, {"IPRANA", job.IPRANA}, {"NSCAT", job.NSCAT},
      {"IPLDIM", job.IPLDIM}, {"IPRHIS", job.IPRHIS}, {"IPRSTA", job.IPRSTA}, {"ISTCO", job.ISTCO},
      {"ISTPR", job.ISTPR},   {"IUCONF", job.IUCONF}, {"IUDATA", job.IUDATA}, {"IUOPT", job.IUOPT},
      {"IUSCR1", job.IUSCR1}, {"IUSCR2", job.IUSCR2}, {"IUCOOR", job.IUCOOR}, {"IUWGT", job.IUWGT},
      {"IUROT", job.IUROT},   {"IUPRED", job.IUPRED}};
  for (const auto& [k, v] : rest) {
    j.key(k);
    j.value(v);
  }
  j.close_object();

  // What a study made the run from; null for a run of the engine alone.
  j.newline();
  j.key("study");
  if (!study_) {
    j.null();
  } else {
    j.open_object();
    const std::pair<const char*, const std::string*> texts[] = {
        {"stimuli", &study_->stimuli}, {"data", &study_->data}, {"direction", &study_->direction},
        {"purpose", &study_->purpose}};
    for (const auto& [k, v] : texts) {
      j.key(k);
      j.value(std::string_view(*v));
    }
    j.key("transpose");
    j.value(study_->transpose);
    j.key("configuration");
    if (study_->configuration_json.empty()) {
      j.null();
    } else {
      j.raw(study_->configuration_json);  // the study's own object, as it is
    }
    // The rows' segments, in a study that has them: how they were made, and
    // each one's name, size and mean row.
    if (study_->segments) {
      const auto& g = *study_->segments;
      j.key("segments");
      j.open_object();
      j.key("method");
      j.value(std::string_view(g.method));
      j.key("file");
      if (g.file.empty()) {
        j.null();
      } else {
        j.value(std::string_view(g.file));
      }
      j.key("list");
      j.open_array();
      for (std::size_t k = 0; k < g.names.size(); ++k) {
        j.open_object();
        j.key("segment");
        j.value(static_cast<i32>(k) + 1);
        j.key("name");
        j.value(std::string_view(g.names[k]));
        j.key("size");
        j.value(g.sizes[k]);
        j.key("row");
        j.value(g.mean_row[k]);
        j.close_object();
      }
      j.close_array();
      j.close_object();
    }
    j.close_object();
  }

  j.newline();
  j.key("configuration");
  j.open_object();
  j.key("NCOL");
  j.value(job.NCOL);
  j.key("NDIM");
  j.value(job.NDIM);
  j.key("names");
  if (stimulus_names_->empty()) {
    j.null();
  } else {
    j.open_array();
    for (const auto& n : *stimulus_names_) j.value(std::string_view(n));
    j.close_array();
  }
  j.key("dimension_names");
  if (config.dimension_names.empty()) {
    j.null();
  } else {
    j.open_array();
    for (const auto& n : config.dimension_names) j.value(std::string_view(n));
    j.close_array();
  }
  j.key("points");
  j.open_array();
  for (i32 i = 1; i <= config.XCONF.rows(); ++i) {
    j.open_array();
    for (i32 k = 1; k <= config.XCONF.cols(); ++k) j.value(config.XCONF(i, k));
    j.close_array();
  }
  j.close_array();
  // The means subtracted: a point of the configuration's own units is its
  // analysed coordinates plus these (without a preliminary transformation).
  j.key("centre");
  j.open_array();
  for (i32 k = 1; k <= config.centre.size(); ++k) j.value(config.centre(k) + 0.0f);  // never -0
  j.close_array();
  j.numbers("WDIM", config.WDIM);
  j.number("RMAX", config.RMAX);
  j.key("transformation");
  j.open_object();
  j.key("ITRANS");
  j.value(job.ITRANS);
  j.key("status");
  const TransformStatus st = config.transformation.status;
  j.value(st == TransformStatus::applied ? "applied" : st == TransformStatus::breakdown ? "breakdown" : "none");
  if (st == TransformStatus::applied && config.transformation.weights.size() > 0) {
    j.numbers("weights", config.transformation.weights);
  } else {
    j.key("weights");
    j.null();
  }
  if (st == TransformStatus::applied && config.transformation.rotation.cols() > 0) {
    columns(j, "rotation", config.transformation.rotation);
  } else {
    j.key("rotation");
    j.null();
  }
  j.close_object();
  j.close_object();

  j.newline();
  j.key("rows");
  j.open_array();
  state_ = State::rows;
  put();
}

namespace {

constexpr std::string_view NOT_FINITE = "not a finite number";

// The rows are the bulk of the file (a 20000-row job writes 20000 of them):
// they are written as fragments of text that carry their own punctuation,
// with the numbers the row's floats already hold as text, rather than through
// JsonText's bookkeeping.
struct RowText {
  TextBuffer& o;
  const RowFloats& f;

  template <std::size_t N>
  void lit(const char (&s)[N]) {
    o.lit(s);
  }
  void lit(std::string_view s) { o.put(s); }
  void str(std::string_view s) {
    json_string(s, [this](std::string_view piece) { o.put(piece); });
  }
  // One of the writer's own words ("vector", "UM"), which need no escape.
  void word(std::string_view s) {
    o.put('"');
    o.put(s);
    o.put('"');
  }
  void integer(i32 v) { o.put_int(v); }
  void boolean(bool v) { o.put(v ? std::string_view("true") : std::string_view("false")); }
  // The key of a fragment ,"key": or {"key":, for its reason.
  static std::string_view key_of(std::string_view frag) {
    const auto a = frag.find('"') + 1;
    return frag.substr(a, frag.find('"', a) - a);
  }
  void reason(std::string_view frag, std::string_view why) {
    o.lit(",\"");
    o.put(key_of(frag));
    o.lit("_reason\":");
    str(why);
  }
  // frag then value k of the row's floats, or null with the key's reason beside it.
  void num(std::string_view frag, std::size_t k, std::string_view why = NOT_FINITE) {
    o.put(frag);
    if (f.finite(k)) {
      o.put(f.text(k));
    } else {
      o.lit("null");
      reason(frag, why);
    }
  }
  void null_because(std::string_view frag, std::string_view why) {
    o.put(frag);
    o.lit("null");
    reason(frag, why);
  }
  // frag then a list of n of the row's floats from k on; one that is not
  // finite is null, with the list's reason.
  void nums(std::string_view frag, std::size_t k, i32 n) {
    o.put(frag);
    o.put('[');
    bool bad = false;
    for (i32 i = 0; i < n; ++i) {
      if (i > 0) o.put(',');
      if (f.finite(k + static_cast<std::size_t>(i))) {
        o.put(f.text(k + static_cast<std::size_t>(i)));
      } else {
        o.lit("null");
        bad = true;
      }
    }
    o.put(']');
    if (bad) reason(frag, "a value that is not a finite number is null");
  }
  // rotation[j - 1] is column j of the matrix, as the row's floats hold it.
  void columns(std::size_t k, i32 n) {
    o.put('[');
    for (i32 c = 0; c < n; ++c) {
      o.put(c > 0 ? std::string_view(",[") : std::string_view("["));
      for (i32 r = 0; r < n; ++r) {
        if (r > 0) o.put(',');
        const std::size_t at = k + static_cast<std::size_t>(c) * static_cast<std::size_t>(n) + static_cast<std::size_t>(r);
        if (f.finite(at)) {
          o.put(f.text(at));
        } else {
          o.lit("null");
        }
      }
      o.put(']');
    }
    o.put(']');
  }
  // frag then a list of floats made text here (a field the row's floats do
  // not hold); a zero is written as 0, never -0.
  void floats(std::string_view frag, Vec<const float> v) {
    o.put(frag);
    o.put('[');
    bool bad = false;
    for (i32 i = 1; i <= v.size(); ++i) {
      if (i > 1) o.put(',');
      if (std::isfinite(v(i))) {
        o.put_float(v(i) + 0.0f);
      } else {
        o.lit("null");
        bad = true;
      }
    }
    o.put(']');
    if (bad) reason(frag, "a value that is not a finite number is null");
  }
  // frag then a number of the statistics, or null with the key's reason.
  void number(std::string_view frag, const Number& n, std::string_view why) {
    o.put(frag);
    if (n.known) {
      o.put(n.view());
    } else {
      o.lit("null");
      reason(frag, why);
    }
  }
  // The members of an F test after frag: F, df1, df2, p.
  void f_test(std::string_view frag, const DoubleTest& t) {
    const std::string_view why = t.reason.empty() ? std::string_view("the F ratio is not a finite number") : t.reason;
    number(frag, t.F, why);
    o.lit(",\"df1\":");
    integer(t.df1);
    o.lit(",\"df2\":");
    integer(t.df2);
    number(",\"p\":", t.p, t.F.known ? std::string_view("the p-value is not a finite number") : why);
  }
};

}  // namespace

// The fields of an analysis that the resampling adds after its own:
// "p_permutation" and "confidence", each only when the run asks for it.
namespace {

void resampled(RowText& t, const RunOptions::Resampling& o, const RowResampling& rs, i32 J, i32 NDIM) {
  const std::size_t at = static_cast<std::size_t>(J) - 1;
  if (o.permutations > 0) t.number(",\"p_permutation\":", rs.p[at], rs.p_reason[at]);
  if (o.bootstrap <= 0) return;
  const resample::Region& g = rs.regions[at];
  if (!g.bounded) {
    t.null_because(",\"confidence\":", g.reason);
    return;
  }
  Number n;
  auto num = [&](double v) {
    n.set(std::isfinite(v) ? v : 0.0);
    t.o.put(n.view());
  };
  auto pair = [&](double a, double b) {
    t.o.put('[');
    num(a);
    t.o.put(',');
    num(b);
    t.o.put(']');
  };
  t.lit(",\"confidence\":{\"level\":");
  num(o.level);
  t.lit(",\"B\":");
  t.integer(o.bootstrap);
  t.lit(",\"seed\":");
  t.lit(std::to_string(o.seed));  // unsigned: all 64 bits
  if (!g.angles.empty() || g.mean.empty()) {
    t.lit(",\"angles\":[");
    for (std::size_t k = 0; k < g.angles.size(); ++k) {
      const resample::Angles& a = g.angles[k];
      t.lit(k == 0 ? std::string_view("{\"dims\":[") : std::string_view(",{\"dims\":["));
      t.integer(a.d1);
      t.o.put(',');
      t.integer(a.d2);
      t.lit("],\"from\":");
      num(a.from);
      t.lit(",\"to\":");
      num(a.to);
      t.o.put('}');
    }
    t.lit("]}");
    return;
  }
  t.lit(",\"mean\":[");
  for (i32 k = 0; k < NDIM; ++k) {
    if (k > 0) t.o.put(',');
    num(g.mean[static_cast<std::size_t>(k)]);
  }
  t.lit("],\"covariance\":[");
  for (i32 i = 0; i < NDIM; ++i) {
    t.o.put(i > 0 ? std::string_view(",[") : std::string_view("["));
    for (i32 k = 0; k < NDIM; ++k) {
      if (k > 0) t.o.put(',');
      num(g.covariance[static_cast<std::size_t>(i) * static_cast<std::size_t>(NDIM) + static_cast<std::size_t>(k)]);
    }
    t.o.put(']');
  }
  t.lit("],\"ellipses\":[");
  for (std::size_t k = 0; k < g.ellipses.size(); ++k) {
    const resample::Ellipse& e = g.ellipses[k];
    t.lit(k == 0 ? std::string_view("{\"dims\":[") : std::string_view(",{\"dims\":["));
    t.integer(e.d1);
    t.o.put(',');
    t.integer(e.d2);
    t.lit("],\"centre\":");
    pair(e.c1, e.c2);
    t.lit(",\"axes\":");
    pair(e.a, e.b);
    t.lit(",\"angle\":");
    num(e.angle);
    t.o.put('}');
  }
  t.lit("]}");
}

}  // namespace

void JsonWriter::row(const RowResult& r, const RowFloats& f, const RowTests& tests, const RowResampling* rs) {
  TextBuffer& o = out;
  RowText t{o, f};
  t.lit(rows_ == 0 ? std::string_view("\n{\"row\":") : std::string_view(",\n{\"row\":"));
  t.integer(r.row);
  t.lit(",\"name\":");
  if (row_names_->empty() || r.row < 1 || static_cast<std::size_t>(r.row) > row_names_->size()) {
    t.lit("null");
  } else {
    t.str((*row_names_)[static_cast<std::size_t>(r.row) - 1]);
  }
  if (study_ && study_->segments) {
    // The row's segment (null for a row in none) and whether it is a segment's mean row.
    const auto& g = *study_->segments;
    const auto L = static_cast<std::size_t>(r.row) - 1;
    const i32 k = L < g.of_row.size() ? g.of_row[L] : 0;
    if (k > 0) {
      t.lit(",\"segment\":");
      t.integer(k);
    } else {
      t.null_because(",\"segment\":", "the row belongs to no segment: it has zero variance or missing cells");
    }
    t.lit(",\"is_segment\":");
    t.boolean(k > 0 && g.mean_row[static_cast<std::size_t>(k) - 1] == r.row);
  }
  if (r.omitted) {
    t.null_because(",\"variance\":", "the row has zero variance and is left out");
  } else {
    t.num(",\"variance\":", f.row_variance());
  }
  t.lit(",\"omitted\":");
  t.boolean(r.omitted);
  if (r.missing_code) {
    // A job with a missing-value code: the stimuli the row lacks (none: []).
    t.lit(",\"missing\":[");
    for (std::size_t i = 0; i < r.missing.size(); ++i) {
      if (i > 0) t.lit(",");
      t.integer(r.missing[i]);
    }
    t.lit("]");
  }

  t.lit(",\"analyses\":[");
  const i32 N = r.omitted ? 0 : std::min<i32>(r.MAXANA, 4);
  const i32 NDIM = f.NDIM;
  bool first = true;
  for (i32 J = 1; J <= N; ++J) {
    const AnalysisResult& a = r.analyses[static_cast<std::size_t>(J) - 1];
    if (a.code.empty()) continue;
    const i32 IMOD = a.code.model();
    const std::size_t k = f.analysis(J);
    t.lit(first ? std::string_view("{\"position\":") : std::string_view(",{\"position\":"));
    first = false;
    t.integer(J);
    t.lit(",\"code\":");
    t.word(code_text(a.code));
    t.lit(",\"model\":");
    t.word(model_text(IMOD));
    t.lit(",\"regression\":");
    t.word(regression_text(a.code.regression()));
    t.lit(",\"estimable\":");
    t.boolean(a.estimable);
    t.lit(",\"rank\":");
    t.integer(a.rank);
    t.lit(",\"coefficients\":");
    t.integer(a.coefficients);
    t.num(",\"metric_fit\":", k + RowFloats::METRIC_FIT);
    t.num(",\"variance\":", k + RowFloats::VARIANCE);
    t.num(",\"vaf\":", k + RowFloats::VAF);
    if (a.code.nonmetric()) {
      t.num(",\"nonmetric_fit\":", k + RowFloats::NONMETRIC_FIT);
      t.lit(",\"iterations\":");
      t.integer(a.iterations);
      t.lit(",\"converged\":");
      t.boolean(a.converged);
    } else {
      t.lit(",\"nonmetric_fit\":null,\"iterations\":null,\"converged\":null");
    }
    // A job with a missing-value code: the prediction of every stimulus, the
    // missing ones included.
    if (r.missing_code && a.predicted.size() > 0) t.floats(",\"predicted\":", a.predicted);
    if (!a.estimable) {
      // Not determined by the data: nothing of them is given.
      const std::string why = not_estimable_reason(a);
      for (std::string_view frag : {",\"slope\":", ",\"intercept\":", ",\"coordinates\":", ",\"coordinates_original\":",
                                    ",\"weights\":", ",\"rotation\":", ",\"point\":"})
        t.null_because(frag, why);
    } else {
      t.num(",\"slope\":", k + RowFloats::SLOPE);
      t.num(",\"intercept\":", k + RowFloats::INTERCEPT);
      t.nums(",\"coordinates\":", k + RowFloats::COORDINATES, NDIM);
      if (a.coordinates_original.size() == NDIM) {
        t.nums(",\"coordinates_original\":", k + RowFloats::COORDINATES + 2 * static_cast<std::size_t>(NDIM), NDIM);
      } else {
        t.null_because(",\"coordinates_original\":", original_reason(a));
      }
      t.nums(",\"weights\":", k + RowFloats::COORDINATES + static_cast<std::size_t>(NDIM), NDIM);
      t.lit(",\"rotation\":");
      if (IMOD == 1 && a.rotation.cols() == NDIM) {
        t.columns(k + RowFloats::COORDINATES + 3 * static_cast<std::size_t>(NDIM), NDIM);
      } else {
        t.lit("null");
      }
      t.lit(",\"point\":");
      t.word(point_text(a.point));
    }
    t.lit(",\"at_limit\":");
    t.boolean(a.at_limit);
    t.lit(a.decomposition == Convergence::ok ? std::string_view(",\"decomposition\":\"ok\"")
                                             : std::string_view(",\"decomposition\":\"no convergence\""));
    if (resampling_ != nullptr && rs != nullptr) resampled(t, *resampling_, *rs, J, NDIM);
    t.lit("}");
  }
  t.lit("]");

  if (r.omitted) {
    t.lit(",\"statistics\":null");
    t.null_because(",\"preferred_model\":", "the row has zero variance and is left out");
  } else {
    t.lit(",\"statistics\":{\"nonmetric_note\":");
    t.boolean(tests.nonmetric_note);
    t.lit(",\"models\":[");
    for (i32 k = 0; k < tests.count; ++k) {
      const ModelTests& m = tests.models[static_cast<std::size_t>(k)];
      t.lit(k == 0 ? std::string_view("{\"model\":") : std::string_view(",{\"model\":"));
      t.word(model_text(m.model));
      t.lit(",\"position\":");
      t.integer(m.position);
      t.number(",\"pvaf\":", m.pvaf, "not a finite number");
      t.lit(",\"perfect_fit\":");
      t.boolean(m.perfect_fit);
      if (m.perfect_fit) {
        const std::string_view why = "perfect fit (P.VAF. above 0.9995): no F test";
        t.null_because(",\"f_constant\":", why);
        t.null_because(",\"f_smaller\":", why);
      } else {
        t.lit(",\"f_constant\":{");
        t.f_test("\"F\":", m.constant);
        if (m.versus == 0) {
          t.lit("},\"f_smaller\":null");
        } else if (!m.smaller.reason.empty() && m.smaller.df1 <= 0) {
          // A smaller model of the same rank: nothing to test.
          t.lit("}");
          t.null_because(",\"f_smaller\":", m.smaller.reason);
        } else {
          t.lit("},\"f_smaller\":{\"versus\":");
          t.word(model_text(m.versus));
          t.f_test(",\"F\":", m.smaller);
          t.lit("}");
        }
      }
      t.lit("}");
    }
    t.lit("]}");
    if (tests.preferred != 0) {
      t.lit(",\"preferred_model\":");
      t.word(model_text(tests.preferred));
    } else {
      t.null_because(",\"preferred_model\":", tests.preferred_reason);
    }
  }
  t.lit("}");
  // The segments' mean rows are no rows of the data: not counted.
  const bool mean_row = study_ && study_->segments &&
                        std::find(study_->segments->mean_row.begin(), study_->segments->mean_row.end(), r.row) !=
                            study_->segments->mean_row.end();
  if (!r.omitted && !mean_row) ++preferred_[static_cast<std::size_t>(tests.preferred)];
  ++rows_;
}

void JsonWriter::summary(const SummaryResult& s) {
  JsonText& j = j_;
  j.close_array();  // the rows
  j.newline();
  j.key("summary");
  j.open_array();
  for (i32 k = 0; k < s.count; ++k) {
    const SummaryKind& kind = s.kinds[static_cast<std::size_t>(k)];
    j.newline();
    j.open_object();
    j.key("code");
    j.value(code_text(kind.code));
    j.key("count");
    j.value(kind.count);
    j.number("average_fit", kind.average_fit);
    j.number("rms_fit", kind.rms_fit);
    if (kind.code.nonmetric()) {
      for (const char* key : {"total_variance", "variance_accounted_for", "proportion"}) {
        j.key(key);
        j.null();
      }
    } else {
      j.number("total_variance", kind.total_variance);
      j.number("variance_accounted_for", kind.variance_accounted_for);
      j.number("proportion", kind.proportion, "no variance in the data");
    }
    j.close_object();
  }
  j.close_array();
  // The rows analysed, by the model they prefer.
  j.newline();
  j.key("preferred_models");
  j.open_object();
  for (i32 m = 1; m <= 4; ++m) {
    j.key(model_text(m));
    j.value(static_cast<i32>(preferred_[static_cast<std::size_t>(m)]));
  }
  j.key("none");
  j.value(static_cast<i32>(preferred_[0]));
  j.close_object();
  state_ = State::summary;
  put();
}

void JsonWriter::finish(const std::string* failure) {
  if (state_ == State::idle || state_ == State::done) return;
  // Whatever happens now, the document is not ended twice.
  const State state = state_;
  state_ = State::done;
  JsonText& j = j_;
  j.text.clear();
  const bool complete = failure == nullptr && state == State::summary;
  // A failed run keeps the rows written so far; the document says that it is
  // not complete, and why.
  if (state == State::rows) j.close_array();
  j.newline();
  j.key("complete");
  j.value(complete);
  if (!complete) {
    j.key("error");
    j.value(std::string_view(failure ? *failure : std::string("the run ended before its summary")));
  }
  j.close_object();
  j.text += '\n';
  put();
}

}  // namespace files
}  // namespace korvand
