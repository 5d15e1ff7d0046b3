// The two writers behind ResultFiles: each is told the job's results as the
// driver hands them over and writes its file through the run's unit table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <string>
#include <string_view>
#include <vector>

#include "results/files.hpp"

namespace korvand::files {

// The text of one JSON document, built piece by piece: objects and arrays
// with their commas, numbers as the shortest text of their float, never NaN
// or Inf (null, with the reason as "<key>_reason" beside it).
class JsonText {
 public:
  std::string text;

  void clear() {
    text.clear();
    depth_ = 0;
    after_key_ = line_ = false;
  }
  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }
  // "key": in the object open; the value follows.
  void key(std::string_view k);
  void value(float v);
  void value(double v);  // a double's shortest text (a p-value, computed in double)
  void value(i32 v);
  void value(bool v);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }  // not the bool overload
  void null();
  // "key": v, or "key": null, "key_reason": reason when v is not finite.
  void number(std::string_view k, float v, std::string_view reason = "not a finite number");
  // A list of floats; a value that is not finite is null (the list's reason,
  // "<key>_reason", follows it).
  void numbers(std::string_view k, Vec<const float> v);
  // "key": null, "key_reason": reason.
  void null_because(std::string_view k, std::string_view reason);
  // The next key or value begins a line of its own (after its comma).
  void newline() { line_ = true; }

 private:
  void open(char c);
  void close(char c);
  void comma();
  // Per open object or array, innermost last: nothing in it yet. The
  // document nests five deep at most.
  std::array<bool, 16> first_{};
  int depth_ = 0;
  bool after_key_ = false;
  bool line_ = false;
};

// Floats as text for both writers: the shortest text of a float (see
// append_float), kept for the values met last, since the table writes the
// same values as the results file just did.
class FloatText {
 public:
  void append(std::string& out, float v);  // v finite

 private:
  static constexpr int CACHE_BITS = 9;
  struct Entry {
    std::uint32_t bits = 0;
    std::uint8_t len = 0;  // 0: empty
    char text[23];         // the longest text of a float is 15 characters
  };
  std::array<Entry, std::size_t{1} << CACHE_BITS> cache_{};
};

// A string as JSON text: quoted and escaped; bytes that are not UTF-8 become
// U+FFFD.
void append_json_string(std::string& out, std::string_view s);

// The names of the things the records hold by number.
std::string_view model_name(i32 IMOD);
std::string_view regression_name(Regression r);
std::string_view point_name(PointKind p);
std::string_view code_text(AnalysisCode c);  // "UM" (the table's four characters without blanks)

// The p-values of a row's F tests, computed once for both writers: for
// statistics.models[k], the test against the constant and the test against
// the next smaller model; none where there is no test or no probability.
struct RowPValues {
  std::array<std::optional<double>, 4> constant, smaller;
};
RowPValues p_values(const RowStatistics& st);

class JsonWriter {
 public:
  JsonWriter(std::string path, std::string direction, FloatText& floats);
  void connect(Io& io, const std::vector<std::string>& row_names, const std::vector<std::string>& stimulus_names);
  void configuration(const JobParams& job, const ConfigurationResult& config);
  void row(const RowResult& row, const RowPValues& p);
  void summary(const SummaryResult& summary);
  // The document's end: "complete": true, or false with the error.
  void finish(const std::string* failure);

 private:
  enum class State { idle, opened, rows, summary, done };
  void put();  // the text built so far to the file
  std::string path_, direction_;
  Io* io_ = nullptr;
  const std::vector<std::string>* row_names_ = nullptr;
  const std::vector<std::string>* stimulus_names_ = nullptr;
  FloatText* floats_;
  State state_ = State::idle;
  i32 NCOL_ = 0, NDIM_ = 0;
  std::int64_t rows_ = 0;
  JsonText j_;
};

class TableWriter {
 public:
  TableWriter(std::string path, FloatText& floats);
  void connect(Io& io, const std::vector<std::string>& row_names);
  void configuration(const JobParams& job);
  void row(const RowResult& row, const RowPValues& p);
  // Complete: the table takes its place when the run's units are closed.
  // Failed: it is given up, and a file of its name is left as it was.
  void finish(const std::string* failure);

 private:
  std::string path_;
  FloatText* floats_;
  Io* io_ = nullptr;
  const std::vector<std::string>* row_names_ = nullptr;
  i32 NDIM_ = 0, NCOL_ = 0;
  bool done_ = false;
  std::string line_;
};

}  // namespace korvand::files
