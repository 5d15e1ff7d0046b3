// The rows of the results files on their way to the text: a row's copy in
// the ring that the text threads take it from, a row made whole before its
// turn on the thread that computed it, and the numbers of a row made text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "writers/files_writers.hpp"

namespace korvand::files {

// The span of memory that the processors keep coherent as one.
constexpr std::size_t CACHE_LINE = 64;

// A row handed over, kept until its text is made: the record as it is (its
// numbers) and a copy of what its views show, the views pointed at the copy.
class alignas(CACHE_LINE) RowCopy {
 public:
  // The row's F tests, refitted by the numbers' thread, and its regions
  // and permutation p-values, resampled by the driver's thread (the slot owns
  // them: nothing points into the driver's state for the row); their texts
  // are made by the numbers' thread.
  RowTests tests;
  RowResampling resampling;
  // The row's numbers as text, made by the numbers' thread for both files
  // (on lines of their own: the driver's thread fills the slots beside).
  alignas(CACHE_LINE) RowFloats floats;
  // The numbers, tests and resampling above and the row's text in each file
  // came made with the row (see Prepared): the text threads only write them.
  bool prepared = false;
  TextBuffer json_text, table_text;
  i32 number = 0, preferred = 0;  // of a row made before its turn: all that its text does not say
  bool omitted = false;
  const RowResult& row() const { return row_; }
  void take(const RowResult& from) {
    row_ = from;
    std::size_t words = 0;
    each_view(row_, [&](const auto& v) { words += words_of(v); });
    store_.resize(std::max<std::size_t>(words, 1));
    std::uint64_t* p = store_.data();
    each_view(row_, [&](auto& v) { p = place(v, p); });
  }

 private:
  // Every view that the records of a row hold. A view added to RowResult or
  // AnalysisResult needs its line here: else the text threads would read
  // the engine's arrays after they have moved on to later rows (the test that
  // compares the files made with one thread and with the text threads
  // catches it).
  template <class F>
  static void each_view(RowResult& r, F&& f) {
    f(r.data);
    f(r.missing);
    for (AnalysisResult& a : r.analyses) {
      f(a.coordinates);
      f(a.weights);
      f(a.rotation);
      f(a.coordinates_original);
      f(a.predicted);
    }
  }
  static std::size_t words_for(std::size_t bytes) { return (bytes + 7) / 8; }
  template <class T>
  static std::size_t words_of(const Vec<const T>& v) {
    return words_for(static_cast<std::size_t>(v.size()) * sizeof(T));
  }
  template <class T>
  static std::size_t words_of(const Mat<const T>& m) {
    return words_for(static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols()) * sizeof(T));
  }
  template <class T>
  static std::size_t words_of(const std::span<const T>& v) {
    return words_for(v.size() * sizeof(T));
  }
  template <class T>
  static std::uint64_t* place(std::span<const T>& v, std::uint64_t* p) {
    static_assert(alignof(T) <= 8 && std::is_trivially_copyable_v<T>);
    if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(T));
    v = std::span<const T>(reinterpret_cast<const T*>(p), v.size());
    return p + words_for(v.size() * sizeof(T));
  }
  template <class T>
  static std::uint64_t* place(Vec<const T>& v, std::uint64_t* p) {
    static_assert(alignof(T) <= 8 && std::is_trivially_copyable_v<T>);
    const std::size_t n = static_cast<std::size_t>(v.size());
    if (n > 0) std::memcpy(p, v.data(), n * sizeof(T));
    v = Vec<const T>(reinterpret_cast<const T*>(p), v.size());
    return p + words_for(n * sizeof(T));
  }
  // A matrix is copied column after column without the gaps of its leading
  // dimension.
  template <class T>
  static std::uint64_t* place(Mat<const T>& m, std::uint64_t* p) {
    static_assert(alignof(T) <= 8 && std::is_trivially_copyable_v<T>);
    const std::size_t rows = static_cast<std::size_t>(m.rows());
    T* to = reinterpret_cast<T*>(p);
    for (i32 c = 1; c <= m.cols() && rows > 0; ++c)
      std::memcpy(to + static_cast<std::size_t>(c - 1) * rows, m.col(c).data(), rows * sizeof(T));
    m = Mat<const T>(to, std::max<i32>(m.rows(), 1), m.rows(), m.cols());
    return p + words_of(m);
  }

  alignas(CACHE_LINE) RowResult row_;
  std::vector<std::uint64_t> store_;
};

// A row made before its turn, on the thread that computed the row when the
// engine computes the rows on several (ResultSink::prepare): the F tests
// refitted in double, the regions and p-values resampled, every number of
// the row made text, and the row's text in each file, each preparation with
// a refit and a resampler of its own (copies of the sink's, told the
// configuration), so that the rows' preparations share nothing.
struct Prepared final : RowPreparation {
  Prepared(const MetricRefit& r, const std::optional<RowResampler>& rs) : refit(r), resampler(rs) {}
  MetricRefit refit;
  std::optional<RowResampler> resampler;
  RowFloats floats;
  RowTests tests;
  RowResampling resampling;
  TextBuffer json_text, table_text;
  std::string scratch;
};

// The F tests of a row, refitted in double, with their p-values and the
// preferred model, then every number of the row made text once, for both
// files; the regions' and p-values' texts when the run resamples.
inline void make_numbers(MetricRefit& refit, i32 NDIM, bool resampled, const RowResult& row, RowFloats& f,
                         RowTests& tests, RowResampling& rs) {
  if (row.omitted) {
    tests = RowTests{};
  } else {
    refit.row(row, tests);
    tests.complete();
  }
  f.build(row, NDIM);
  tests.make_texts();
  if (resampled && !row.omitted) rs.make_texts();
}

}  // namespace korvand::files
