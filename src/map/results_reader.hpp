// The results file as a stream: the JSON reader's events, and the documents
// they build (the header and the tail whole, the rows a batch at a time,
// converted on a thread of their own).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>

#include "map/results_rows.hpp"

namespace korvand::map::results {

// The rows read into light documents a batch at a time by the parser's
// thread, and turned into Rows by a thread of their own meanwhile: the
// parser's work and the rows' checking overlap. At most two batches wait, so
// memory stays bounded. The first fault of a row is kept and given back, in
// the order of the file, when the parse is done.
class RowConverter {
 public:
  struct Batch {
    LightDoc doc;
    std::vector<std::int32_t> roots;
    std::size_t first_row = 0;
  };
  using Convert = std::function<void(const Batch&)>;

  explicit RowConverter(Convert convert) : convert_(std::move(convert)), thread_([this] { run(); }) {}
  ~RowConverter() { stop(); }
  RowConverter(const RowConverter&) = delete;
  RowConverter& operator=(const RowConverter&) = delete;

  // Hands over a full batch, and gives back an empty one to fill.
  void submit(Batch& b) {
    std::unique_lock<std::mutex> lock(m_);
    room_.wait(lock, [&] { return full_.size() < 2 || failed_; });
    if (failed_) {
      b.doc.clear();
      b.roots.clear();
      return;
    }
    Batch next;
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    full_.push_back(std::move(b));
    b = std::move(next);
    b.doc.clear();
    b.roots.clear();
    ready_.notify_one();
  }
  bool failed() const { return failed_.load(); }
  // Waits until every batch is converted; rethrows the first fault.
  void finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void run() {
    while (true) {
      Batch b;
      {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return !full_.empty() || done_; });
        if (full_.empty()) return;
        b = std::move(full_.front());
        full_.pop_front();
      }
      room_.notify_one();
      if (!failed_) {
        try {
          convert_(b);
        } catch (...) {
          error_ = std::current_exception();
          failed_ = true;
          room_.notify_one();
        }
      }
      std::lock_guard<std::mutex> lock(m_);
      spare_.push_back(std::move(b));
    }
  }

  Convert convert_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<Batch> full_;
  std::vector<Batch> spare_;
  bool done_ = false;
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::thread thread_;
};

// What a results file holds beyond a row's fields: the header read before
// the rows, the rows as they come, and what follows them.
class Reader {
 public:
  Reader(const std::string& path, const ReadOptions& o) : path_(path), options_(o) { r_.path = path; }

  Results& results() { return r_; }
  const Json& doc() const { return doc_; }
  bool rows_seen() const { return rows_seen_; }
  std::size_t row_count() const { return row_count_; }
  bool document_closed() const { return closed_; }

  // The header (program, version, job, configuration, study), checked when
  // the rows begin or, in a file without rows, at the end.
  void header() {
    if (header_done_) return;
    header_done_ = true;
    read_header(doc_, r_);
    // The rows' vector at its size from the start: no copy of it while it grows.
    r_.rows.reserve(static_cast<std::size_t>(std::clamp(r_.NROW, 0, 1'000'000)));
  }

  // ---- the parser's events ----
  bool null() {
    if (!in_rows_) return value(Json(nullptr));
    light_node(LightDoc::null);
    return end_scalar();
  }
  bool boolean(bool v) {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::boolean);
    ldoc_.nodes[static_cast<std::size_t>(at)].b = v;
    return end_scalar();
  }
  bool number_integer(std::int64_t v) {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::integer);
    ldoc_.nodes[static_cast<std::size_t>(at)].i = v;
    return end_scalar();
  }
  bool number_unsigned(std::uint64_t v) {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::unsigned_integer);
    ldoc_.nodes[static_cast<std::size_t>(at)].u = v;
    return end_scalar();
  }
  bool number_float(double v) {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::floating);
    ldoc_.nodes[static_cast<std::size_t>(at)].d = v;
    return end_scalar();
  }
  bool string(std::string_view v) {
    if (!in_rows_) return value(Json(std::string(v)));
    const auto at = light_node(LightDoc::string);
    LightDoc::Node& n = ldoc_.nodes[static_cast<std::size_t>(at)];
    n.str_at = static_cast<std::uint32_t>(ldoc_.text.size());
    n.str_len = static_cast<std::uint32_t>(v.size());
    ldoc_.text += v;
    return end_scalar();
  }
  bool end_scalar() {
    if (lstack_.empty()) take_row();
    return !rows_failed();
  }
  bool start_object() {
    if (!started_) {
      started_ = true;
      top_ = true;
      return true;
    }
    if (in_rows_) {
      lstack_.push_back(light_node(LightDoc::object));
      return true;
    }
    return open(Json::object());
  }
  bool start_array() {
    if (!started_) fail(path_, "not a results file: the document is not a JSON object");
    if (top_ && stack_.empty() && !in_rows_ && key_ == "rows") {
      in_rows_ = rows_seen_ = true;
      header();
      return true;
    }
    if (in_rows_) {
      lstack_.push_back(light_node(LightDoc::array));
      return true;
    }
    return open(Json::array());
  }
  bool key(std::string_view k) {
    if (in_rows_) {
      // Straight into the row's text, for the value that follows.
      key_at_ = static_cast<std::uint32_t>(ldoc_.text.size());
      key_len_ = static_cast<std::uint32_t>(k.size());
      ldoc_.text += k;
      return true;
    }
    if (stack_.empty()) {
      key_.assign(k);
      if (doc_.contains(key_)) fail(path_, "field " + quote(key_) + ": given twice");
    } else {
      pending_.assign(k);
    }
    return true;
  }
  bool end_object() {
    if (in_rows_) return light_close();
    if (stack_.empty()) {
      closed_ = true;
      return true;
    }
    return close();
  }
  bool end_array() {
    if (in_rows_ && lstack_.empty()) {
      in_rows_ = false;
      key_.clear();
      return true;
    }
    if (in_rows_) return light_close();
    return close();
  }
  bool light_close() {
    lstack_.pop_back();
    if (lstack_.empty()) take_row();
    return !rows_failed();
  }

 private:
  // ---- a row: into the light document ----
  std::int32_t light_node(LightDoc::Kind kind) {
    count();
    const auto at = static_cast<std::int32_t>(ldoc_.nodes.size());
    ldoc_.nodes.emplace_back();
    LightDoc::Node& n = ldoc_.nodes.back();
    n.kind = kind;
    if (lstack_.empty()) row_root_ = at;
    if (!lstack_.empty()) {
      LightDoc::Node& parent = ldoc_.nodes[static_cast<std::size_t>(lstack_.back())];
      if (parent.kind == LightDoc::object) {
        n.key_at = key_at_;
        n.key_len = key_len_;
      }
      if (parent.last >= 0)
        ldoc_.nodes[static_cast<std::size_t>(parent.last)].next = at;
      else
        parent.first = at;
      parent.last = at;
      ++parent.size;
    }
    return at;
  }
  // ---- everything else: into a JSON document ----
  bool value(Json v) {
    if (!started_) fail(path_, "not a results file: the document is not a JSON object");
    count();
    if (stack_.empty()) {
      doc_[key_] = std::move(v);
      return true;
    }
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    count();
    Json* at;
    if (stack_.empty()) {
      at = &(doc_[key_] = std::move(v));
    } else {
      at = place(std::move(v));
    }
    stack_.push_back(at);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  Json* place(Json v) {
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[pending_] = std::move(v));
  }
  // A bound on the values of one row, and of everything else, so that a
  // hostile file cannot grow the reader without end.
  void count() {
    if (in_rows_) {
      if (++row_values_ > MAX_ROW_VALUES)
        fail(path_, "field rows[" + std::to_string(row_count_) + "]: more than " + std::to_string(MAX_ROW_VALUES) +
                        " values in one row: not a results file");
    } else if (++values_ > MAX_OTHER_VALUES) {
      fail(path_, "more than " + std::to_string(MAX_OTHER_VALUES) + " values outside the rows: not a results file");
    }
  }
  void take_row() {
    const std::size_t k = row_count_++;
    row_values_ = 0;
    if (k >= static_cast<std::size_t>(r_.NROW))
      fail(path_, "field rows: more than the " + std::to_string(r_.NROW) + " rows job.NROW says");
    batch_.roots.push_back(row_root_);
    if (batch_.roots.size() >= BATCH_ROWS || batch_.doc.nodes.size() >= BATCH_NODES) hand_over();
  }
  void hand_over() {
    if (batch_.roots.empty()) return;
    if (!converter_) converter_ = std::make_unique<RowConverter>([this](const RowConverter::Batch& b) { convert(b); });
    converter_->submit(batch_);
    batch_.first_row = row_count_;
  }
  // On the converter's thread: the rows of a batch, in order.
  void convert(const RowConverter::Batch& b) {
    for (std::size_t j = 0; j < b.roots.size(); ++j) {
      const std::size_t k = b.first_row + j;
      // The details of the page's table are kept for the rows the page shows.
      const bool details = r_.NROW <= options_.all_details_up_to || static_cast<int>(k) < options_.details_rows;
      if (!details) ++r_.rows_without_details;
      r_.rows.push_back(read_row(RowField(LightNode{&b.doc, b.roots[j]}, "rows[" + std::to_string(k) + "]", path_), r_,
                                 details, buf_));
    }
  }

 public:
  // The rows not yet converted, converted; the first fault of a row thrown.
  void finish_rows() {
    hand_over();
    if (converter_) converter_->finish();
  }
  bool rows_failed() const { return converter_ && converter_->failed(); }

 private:
  static constexpr std::size_t BATCH_ROWS = 64, BATCH_NODES = 1 << 18;

  static constexpr std::size_t MAX_ROW_VALUES = 1'000'000, MAX_OTHER_VALUES = 20'000'000;
  const std::string& path_;
  ReadOptions options_;
  Results r_;
  Json doc_ = Json::object();
  RowConverter::Batch batch_;
  LightDoc& ldoc_ = batch_.doc;
  std::int32_t row_root_ = 0;
  std::unique_ptr<RowConverter> converter_;
  NumberBuffers buf_;  // the converter's
  std::vector<std::int32_t> lstack_;
  std::vector<Json*> stack_;
  std::string key_, pending_;
  std::uint32_t key_at_ = 0, key_len_ = 0;  // a row's key, in its text
  bool started_ = false, top_ = false, in_rows_ = false, rows_seen_ = false, header_done_ = false, closed_ = false;
  std::size_t row_count_ = 0, row_values_ = 0, values_ = 0;

  static void read_header(const Json& doc, Results& r);
};

// The end of the file: its completeness, the summary and the counts.
void read_tail(const Json& doc, Results& r, bool rows_seen, std::size_t rows);

}  // namespace korvand::map::results
