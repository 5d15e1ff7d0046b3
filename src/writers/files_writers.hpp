// The two writers behind ResultFiles: each is told the job's results as the
// driver hands them over and writes its file through the run's unit table.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resample/resample.hpp"
#include "writers/files.hpp"
#include "writers/files_stats.hpp"

namespace korvand::files {

// A buffer of text for the hot path of the writers: what is put is copied
// straight in, numbers are written in place.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(TextBuffer&& o) noexcept { swap(o); }
  TextBuffer& operator=(TextBuffer&& o) noexcept {
    swap(o);
    return *this;
  }
  void swap(TextBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }
  void clear() { size_ = 0; }
  // The text cut back to its first n bytes (n <= size()).
  void cut(std::size_t n) { size_ = n; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }
  std::string_view view(std::size_t at, std::size_t len) const { return {data_.get() + at, len}; }
  void put(std::string_view s) {
    copy(room(s.size() < 16 ? 16 : s.size()), s);
    size_ += s.size();
  }
  // s copied to p, which has room for at least max(16, s.size()) bytes. Most
  // pieces are short (a number, a name, a key): copied in place, without a
  // call of the library's copy.
  static void copy(char* p, std::string_view s) {
    const std::size_t n = s.size();
    if (n >= 8 && n <= 16) {
      std::memcpy(p, s.data(), 8);
      std::memcpy(p + n - 8, s.data() + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(p, s.data(), 4);
      std::memcpy(p + n - 4, s.data() + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
    } else {
      std::memcpy(p, s.data(), n);
    }
  }
  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    std::memcpy(room(N - 1), s, N - 1);
    size_ += N - 1;
  }
  void put_int(std::int64_t v);
  void put_float(float v);  // v finite: its shortest text
  // Room for n bytes at the end, written in place and then kept with advance.
  char* claim(std::size_t n) { return room(n); }
  void advance(std::size_t n) { size_ += n; }

 private:
  char* room(std::size_t n) {
    if (size_ + n > cap_) grow(size_ + n);
    return data_.get() + size_;
  }
  void grow(std::size_t need);
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, cap_ = 0;
};

// One JSON document streamed into a buffer, member by member: objects and
// arrays with their commas, a key then its value. Keys are the writers' own
// (plain ASCII, written as they are); a string is escaped as it goes in,
// with no value made of it first; a float is the shortest text that reads
// back as it and null when it is not finite (the member's reason,
// "<key>_reason", beside it); "-0" never.
class JsonEmitter {
 public:
  explicit JsonEmitter(TextBuffer& out) : out_(out) {}
  JsonEmitter(const JsonEmitter&) = delete;
  JsonEmitter& operator=(const JsonEmitter&) = delete;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // "key": in the object open; its value follows. The commonest piece of
  // the document: made in one place of the buffer.
  void key(std::string_view k) {
    char* const p = out_.claim(k.size() + 21);
    char* o = p;
    if (comma_) *o++ = ',';
    if (line_) *o++ = '\n';
    line_ = false;
    *o++ = '"';
    TextBuffer::copy(o, k);
    o += k.size();
    *o++ = '"';
    *o++ = ':';
    out_.advance(static_cast<std::size_t>(o - p));
    comma_ = false;  // the value follows
  }
  // The next key or value begins a line of its own (after its comma).
  void newline() { line_ = true; }
  // A value made whole elsewhere, by an emitter of its own begun afresh (a
  // row's object, made beside the others), as the next element of the array
  // open: its comma, then its text.
  void element_text(std::string_view text) {
    if (comma_) out_.put(',');
    out_.put(text);
    line_ = false;
    comma_ = true;
  }

  // Values: after a key, or as the next element of the array open.
  void null() {
    comma();
    out_.lit("null");
  }
  void boolean(bool v) {
    comma();
    if (v) {
      out_.lit("true");
    } else {
      out_.lit("false");
    }
  }
  void integer(std::int64_t v) {
    comma();
    out_.put_int(v);
  }
  void number(float v);   // null when not finite
  void number(double v);  // its shortest text; null when not finite
  // A number made text already (the row's floats, the statistics).
  void number_text(std::string_view text) {
    comma();
    out_.put(text);
  }
  void string(std::string_view s);  // quoted and escaped; bytes that are not UTF-8 become U+FFFD
  // One of the writers' own words ("vector", "UM"), which need no escape.
  void word(std::string_view w) {
    comma();
    out_.put('"');
    out_.put(w);
    out_.put('"');
  }
  // A value that is complete JSON text already, written as it is.
  void raw(std::string_view json) {
    comma();
    out_.put(json);
  }

  // Members.
  // "key": null, "key_reason": why.
  void null_because(std::string_view k, std::string_view why);
  // "key": v, or null with the reason when v is not finite.
  void number(std::string_view k, float v, std::string_view why = "not a finite number");
  // "key": [...] of floats; one that is not finite is null, and the list's
  // reason follows it.
  void numbers(std::string_view k, Vec<const float> v);
  // The reason of the member just written, "key_reason": why.
  void reason(std::string_view k, std::string_view why);

  // Where the document stands, to go back to when a piece fails half way.
  struct Mark {
    std::size_t size;
    bool comma, line;
  };
  Mark mark() const { return {out_.size(), comma_, line_}; }
  void rewind(const Mark& m) {
    out_.cut(m.size);
    comma_ = m.comma;
    line_ = m.line;
  }

 private:
  void open(char c) {
    comma();
    out_.put(c);
    comma_ = false;
  }
  void close(char c) {
    out_.put(c);
    comma_ = true;  // the object or array was a value
  }
  // Before a value or a key: the comma after the value before it, if any,
  // then the line asked for. A value leaves the next one a comma to put.
  void comma() {
    if (comma_) out_.put(',');
    if (line_) out_.put('\n');
    line_ = false;
    comma_ = true;
  }
  TextBuffer& out_;
  bool comma_ = false;  // a value came last: the next key or value follows a comma
  bool line_ = false;
};

class RowFloats {
 public:
  // The values of position J, from analysis(J) on: metric fit, variance,
  // V.A.F., non-metric fit, slope, intercept, then the NDIM coordinates, the
  // NDIM weights, the NDIM coordinates in the configuration's own units (not
  // finite when there are none) and, for the general model, the NDIM x NDIM
  // rotation column after column.
  enum : std::size_t { METRIC_FIT, VARIANCE, VAF, NONMETRIC_FIT, SLOPE, INTERCEPT, COORDINATES };

  void build(const RowResult& row, i32 NDIM);
  std::size_t row_variance() const { return 0; }
  std::size_t analysis(i32 J) const { return analysis_[static_cast<std::size_t>(J) - 1]; }
  bool finite(std::size_t k) const { return spans_[k].len > 0; }
  std::string_view text(std::size_t k) const { return text_.view(spans_[k].at, spans_[k].len); }
  i32 NDIM = 0;

 private:
  struct Span {
    std::uint32_t at = 0;
    std::uint32_t len = 0;  // 0: not a finite number
  };
  void add(float v);
  TextBuffer text_;
  std::vector<Span> spans_;
  std::uint32_t first_bits_ = 0, last_bits_ = 0;  // of the row's variance and of the value added last
  std::array<std::size_t, CARD_POSITIONS> analysis_{};
};

// A string as JSON text: quoted and escaped; bytes that are not UTF-8 become
// U+FFFD.
void append_json_string(std::string& out, std::string_view s);

// The names of the things the records hold by number.
std::string_view code_text(AnalysisCode c);  // "UM" (the table's four characters without blanks)

// How sure each analysis of a row is, when the run asks for it (--bootstrap,
// --permutations): by analysis position. Computed with the row's F tests and
// kept with the row until its text is made, so it owns everything it holds
// (p_reason is constant text). The options are told to the writers once;
// without them they write nothing of it.
struct RowResampling {
  std::array<resample::Region, CARD_POSITIONS> regions;   // the bootstrap's (a reason when there is none)
  std::array<Number, CARD_POSITIONS> p;                   // the permutation p-values, held (make_texts)
  std::array<std::string_view, CARD_POSITIONS> p_reason;  // where p is not known
  // The text of every p-value held, where the row's text is made.
  void make_texts() {
    for (Number& n : p)
      if (n.known) n.make_text();
  }
};

// The regions and p-values of each row's metric analyses, on the
// configuration as fitted: told the job's configuration once, it resamples
// each row. Each analysis draws from its own stream, which the seed, the
// row's number and the analysis position decide: the same numbers whatever
// else the run computes.
class RowResampler {
 public:
  explicit RowResampler(const RunOptions::Resampling& o) : o_(o) {}
  void configuration(const JobHeader& job, const ConfigurationResult& config);
  void row(const RowResult& row, RowResampling& rs);

 private:
  RunOptions::Resampling o_;
  resample::Designs designs_;
  std::vector<double> y_;  // the row being resampled
  // The configuration as fitted, and the designs of a row with missing
  // cells, on the stimuli it has.
  std::vector<double> X_, W_;
  double limit_ = 0;
  resample::Designs row_designs_;
};

// The writers make their file's text in `out`, in the file's order; their
// owner moves it to the file's unit (RESULTS_UNIT, TABLE_UNIT) and clears it.
// Only connect and the table's finish use the record layer themselves.
class JsonWriter {
 public:
  TextBuffer out;

  JsonWriter(std::string path, std::string direction, std::optional<RunOptions::StudyInfo> study = std::nullopt);
  JsonWriter(const JsonWriter&) = delete;  // its emitter writes into its own `out`
  JsonWriter& operator=(const JsonWriter&) = delete;
  void connect(Io& io, const std::vector<std::string>& row_names, const std::vector<std::string>& stimulus_names);
  void configuration(const JobHeader& job, const ConfigurationResult& config);
  // rs: the row's resampling, when the run asks for it (and the row is not
  // left out), else null.
  void row(const RowResult& row, const RowFloats& f, const RowTests& t, const RowResampling* rs);
  // The same row in two halves: its text made into `into` (on any thread:
  // it reads only what stays as it is while the rows go), then that text
  // written as the next row, in row order.
  void row_text(const RowResult& row, const RowFloats& f, const RowTests& t, const RowResampling* rs,
                TextBuffer& into) const;
  // (row: its number; preferred: its preferred model, 0 none.)
  void row_made(i32 row, bool omitted, i32 preferred, std::string_view text);
  void summary(const SummaryResult& summary);
  // The document's end: "complete": true, or false with the error.
  void finish(const std::string* failure);
  // The resampling that the run asks for, told once before the job.
  void resampling(const RunOptions::Resampling* r) { resampling_ = r; }

 private:
  enum class State { idle, opened, rows, summary, done };
  const RunOptions::Resampling* resampling_ = nullptr;
  std::string path_, direction_;
  std::optional<RunOptions::StudyInfo> study_;
  Io* io_ = nullptr;
  const std::vector<std::string>* row_names_ = nullptr;
  const std::vector<std::string>* stimulus_names_ = nullptr;
  State state_ = State::idle;
  i32 NCOL_ = 0, NDIM_ = 0;
  std::int64_t rows_ = 0;
  // The rows that prefer each model (IMOD 1..MODELS), and none (0).
  std::array<std::int64_t, MODELS + 1> preferred_{};
  JsonEmitter e_{out};
  // The texts of the pieces, each made whole or not at all.
  void configuration_text(const JobHeader& job, const ConfigurationResult& config);
  void row_body(JsonEmitter& e, const RowResult& row, const RowFloats& f, const RowTests& t,
                const RowResampling* rs) const;
  void count_row(i32 row, bool omitted, i32 preferred);
  void summary_text(const SummaryResult& summary);
  template <class F>
  void whole(F&& make) {
    const JsonEmitter::Mark m = e_.mark();
    try {
      make();
    } catch (...) {
      e_.rewind(m);  // none of the piece: the document goes on as before it
      throw;
    }
  }
};

class TableWriter {
 public:
  TextBuffer out;
  explicit TableWriter(std::string path);
  void connect(Io& io, const std::vector<std::string>& row_names);
  void configuration(const JobHeader& job);
  // rs: the row's resampling, when the run asks for it (and the row is not
  // left out), else null.
  void row(const RowResult& row, const RowFloats& f, const RowTests& t, const RowResampling* rs);
  // The row's lines made into `into`, with `scratch` for its name cells (on
  // any thread: it reads only what stays as it is while the rows go).
  void row_lines(const RowResult& row, const RowFloats& f, const RowTests& t, const RowResampling* rs, TextBuffer& into,
                 std::string& scratch) const;
  // Complete: the table takes its place when the run's units are closed.
  // Failed: it is given up, and a file of its name is left as it was.
  void finish(const std::string* failure);
  // The resampling that the run asks for, told once before the job.
  void resampling(const RunOptions::Resampling* r) { resampling_ = r; }
  // The rows' segments, when the study has them: the columns "segment",
  // "segment_name" and "is_segment" after "name".
  std::optional<RunOptions::StudyInfo::Segments> segments;

 private:
  const RunOptions::Resampling* resampling_ = nullptr;
  std::string path_;
  Io* io_ = nullptr;
  const std::vector<std::string>* row_names_ = nullptr;
  i32 NDIM_ = 0, NCOL_ = 0;
  bool done_ = false;
  std::string name_cells_;  // the row's name (and segment) cells, as written on each of its lines
};

}  // namespace korvand::files
