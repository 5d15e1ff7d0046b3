// ResultFiles: the results file and the table that the options ask for, fed
// by the driver through one sink.
//
// Making the text of the rows (every float as its shortest decimal text, the
// numbers of the F tests, the escapes) costs more than the fits that produce
// them, so it is done on a writer thread of its own while the engine goes on
// with the next rows. The driver's thread copies what a row's text needs (the
// record and what its views show: a few hundred bytes) into a ring of
// QUEUE_ROWS slots, refits the row's F tests into the slot, with the
// bootstrap's regions and the permutation p-values when the run asks for
// them (the writer thread is the busier of the two), and goes on; the writer thread takes the rows in
// order, makes their text and hands it back in chunks of about CHUNK bytes,
// at most MAX_CHUNKS of them waiting; the driver's thread writes them to the
// units the next time a row is handed over. Memory stays the same at any
// number of rows: the ring and the chunks are all there is, and either side
// waits when the other is behind.
//
// Safe with the record layer: the writer thread never calls it. Io is not
// made for two threads (its unit lookup remembers the unit found last, for
// every unit), so it stays the driver's thread's alone, as before: that
// thread writes the chunks to RESULTS_UNIT and TABLE_UNIT, which nothing else
// writes. The writer thread reads the rows' copies, the row and column names
// (which stay as they are while the job runs) and the writers' own state,
// and writes only into the writers' text buffers and the chunks. The text
// made before the thread starts (the opening keys, the table's header) and
// after it has caught up (the summary, the document's end) is made on the
// driver's thread while the writer thread waits with nothing to do, so the
// two never touch a buffer at the same time.
//
// The run's end, a failure and the signals stay as without the thread: the
// summary and finish wait until every row handed over has been made text and
// written, in order, before anything else is written, so a failed run's
// results file holds every row the driver handed over before the failure,
// as before. The writer thread is started by the driver's thread, whose
// SIGINT, SIGTERM and SIGHUP are blocked (cleanup::on_signals), and so
// inherits that mask: the signals still go only to the thread of the cleanup,
// which removes the temporaries under its lock; the units are put in place
// by the driver's thread alone.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "results/files_writers.hpp"
#include "transform/transform.hpp"

namespace korvand {

namespace {

using files::TextBuffer;

// The rows waiting for the writer thread, at most.
constexpr std::size_t QUEUE_ROWS = 1024;
// A writer's text is handed over once it holds this many bytes.
constexpr std::size_t CHUNK = std::size_t{1} << 20;
// Chunks handed over and not yet written, at most.
constexpr std::size_t MAX_CHUNKS = 8;
// The writer thread gives back the slots of this many rows at a time.
constexpr std::size_t GIVE_BACK = 16;

// A row handed over, kept until its text is made: the record as it is (its
// numbers) and a copy of what its views show, the views pointed at the copy.
class RowCopy {
 public:
  // The row's F tests, refitted by the driver's thread, and its regions and
  // permutation p-values, resampled there beside them (the slot owns them:
  // nothing points into the driver's state for the row); their texts are
  // made by the writer thread.
  files::RowTests tests;
  files::RowResampling resampling;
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
  // AnalysisResult needs its line here: else the writer thread would read
  // the engine's arrays after they have moved on to later rows (the test that
  // compares the files made with one thread and with the writer thread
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

  RowResult row_;
  std::vector<std::uint64_t> store_;
};

}  // namespace

struct ResultFiles::Impl final : ResultSink {
  std::optional<files::JsonWriter> json;
  std::optional<files::TableWriter> table;

  files::RowFloats floats;
  files::MetricRefit refit;
  files::RowTests tests;  // of the row, without the writer thread
  i32 NDIM = 0;
  // Asked for with --bootstrap or --permutations: the options, the designs
  // in double and (without the writer thread) the row's regions and p-values.
  // The rest is the driver's thread's scratch for the row being resampled.
  std::optional<RunOptions::Resampling> resampling;
  files::RowResampling resampled;
  resample::Designs designs;
  std::vector<double> y;
  // The configuration as fitted, and the designs of a row with missing
  // cells, on the stimuli it has.
  std::vector<double> X, W;
  double limit = 0;
  resample::Designs row_designs;

  Io* io = nullptr;
  bool threaded = false;
  bool table_dropped = false;  // the table was given up: its text is not written

  // What the writer thread shares with the driver's thread, under m.
  std::mutex m;
  std::condition_variable to_writer, to_main;
  std::vector<RowCopy> slots;       // QUEUE_ROWS, a ring
  std::size_t head = 0, count = 0;  // the oldest row whose text is not made; the rows held
  struct Chunk {
    i32 unit;
    TextBuffer text;
  };
  std::deque<Chunk> chunks;    // text made and not yet written, oldest first
  std::vector<TextBuffer> spare;
  bool stop = false;           // the writer thread is to end now
  bool writer_waits = false, main_waits = false;
  std::size_t main_wants = 0;  // a waiting driver's thread wakes when count is down to this
  std::exception_ptr error;    // what ended the writer thread, not yet rethrown
  bool writer_failed = false;
  std::thread writer;

  ~Impl() override { end_writer(); }

  // ---------------------------------------------- the text of a row

  // The F tests of a row, refitted in double, with their p-values and the
  // preferred model, and the row's resampling when the run asks for it
  // (their texts are made with the rest of the row's). Done by the driver's
  // thread: the writer thread, which has the text, is the busier of the two.
  void test(const RowResult& row, files::RowTests& tests, files::RowResampling& rs) {
    if (row.omitted) {
      tests = files::RowTests{};
    } else {
      refit.row(row, tests);
      tests.complete();
      if (resampling) resample_row(row, rs);
    }
  }
  void format(const RowResult& row, files::RowTests& tests, files::RowResampling& rs) {
    const std::size_t json_at = json ? json->out.size() : 0, table_at = table ? table->out.size() : 0;
    try {
      // Every number of the row made text once, for both files.
      floats.build(row, NDIM);
      tests.make_texts();
      const files::RowResampling* r = nullptr;
      if (resampling && !row.omitted) {
        rs.make_texts();
        r = &rs;
      }
      if (json) json->row(row, floats, tests, r);
      if (table) table->row(row, floats, tests, r);
    } catch (...) {
      // No half row in either file.
      if (json) json->out.cut(json_at);
      if (table) table->out.cut(table_at);
      throw;
    }
  }

  // ---------------------------------------------- writing (the driver's thread)

  void write(i32 unit, TextBuffer& text) {
    const std::string_view bytes = text.view();
    text.clear();  // the bytes stay in place until written; a failed write is not repeated
    if (bytes.empty() || (unit == TABLE_UNIT && table_dropped)) return;
    io->write_bytes(unit, bytes);
  }
  // What the writers hold: all of it, or only what has come to a chunk.
  void write_held(bool all) {
    if (json && (all || json->out.size() >= CHUNK)) write(RESULTS_UNIT, json->out);
    if (table && (all || table->out.size() >= CHUNK)) write(TABLE_UNIT, table->out);
  }
  // The chunks handed over, written in order with m let go; lk is held again after.
  void write_chunks(std::unique_lock<std::mutex>& lk) {
    std::deque<Chunk> batch;
    batch.swap(chunks);
    if (writer_waits) to_writer.notify_one();
    lk.unlock();
    for (Chunk& c : batch) write(c.unit, c.text);
    lk.lock();
    for (Chunk& c : batch) spare.push_back(std::move(c.text));
  }
  void rethrow_error() {
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }
  // Waits until every row handed over is made text and written; the writer
  // thread then waits for rows, and the writers' buffers are the driver's.
  void drain() {
    if (!writer.joinable()) return;
    std::unique_lock lk(m);
    for (;;) {
      rethrow_error();
      if (!chunks.empty()) {
        write_chunks(lk);
        continue;
      }
      if (count == 0) return;
      main_waits = true;
      main_wants = 0;
      to_main.wait(lk, [&] { return count == 0 || !chunks.empty() || error; });
      main_waits = false;
    }
  }
  void end_writer() {
    if (!writer.joinable()) return;
    {
      std::lock_guard lk(m);
      stop = true;
    }
    to_writer.notify_all();
    writer.join();
  }

  // ---------------------------------------------- the writer thread

  // A writer's text as a chunk once it is big enough; lk held.
  void hand_over(std::unique_lock<std::mutex>& lk, i32 unit, TextBuffer& text) {
    if (text.size() < CHUNK) return;
    while (chunks.size() >= MAX_CHUNKS && !stop) {
      writer_waits = true;
      to_writer.wait(lk);
      writer_waits = false;
    }
    if (stop) return;
    TextBuffer empty;
    if (!spare.empty()) {
      empty = std::move(spare.back());
      spare.pop_back();
    }
    empty.swap(text);
    chunks.push_back({unit, std::move(empty)});
    if (main_waits) to_main.notify_one();
  }
  void writer_loop() {
    std::unique_lock lk(m);
    for (;;) {
      if (stop) return;
      if (count == 0) {
        writer_waits = true;
        to_writer.wait(lk, [&] { return count > 0 || stop; });
        writer_waits = false;
        continue;
      }
      // The rows held now are the writer thread's until it gives them back,
      // GIVE_BACK at a time (and with each chunk), so that the two threads
      // meet at the lock a few times a batch rather than at every row.
      const std::size_t n = count;
      std::size_t at = head, done = 0, given = 0;
      lk.unlock();
      while (done < n) {
        RowCopy& slot = slots[at];
        try {
          format(slot.row(), slot.tests, slot.resampling);
        } catch (...) {
          lk.lock();
          error = std::current_exception();
          writer_failed = true;
          count = 0;
          if (main_waits) to_main.notify_one();
          return;
        }
        at = (at + 1) % QUEUE_ROWS;
        ++done;
        const bool full = (json && json->out.size() >= CHUNK) || (table && table->out.size() >= CHUNK);
        if (!full && done % GIVE_BACK != 0 && done < n) continue;
        lk.lock();
        if (json) hand_over(lk, RESULTS_UNIT, json->out);
        if (table) hand_over(lk, TABLE_UNIT, table->out);
        if (stop) return;
        head = at;
        count -= done - given;
        given = done;
        if (main_waits && count <= main_wants) to_main.notify_one();
        if (done < n) lk.unlock();
      }
    }
  }

  // ---------------------------------------------- the sink (the driver's thread)

  void configuration(const JobParams& job, const ConfigurationResult& config) override {
    drain();
    NDIM = job.NDIM;
    refit.configuration(job, config);
    if (resampling) configure_resampling(job, config);
    if (json) json->configuration(job, config);
    if (table) table->configuration(job);
    write_held(true);
  }
  void row(const RowResult& row) override {
    if (!threaded) {
      test(row, tests, resampled);
      format(row, tests, resampled);
      write_held(false);
      return;
    }
    if (!writer.joinable()) {
      slots.resize(QUEUE_ROWS);
      writer = std::thread([this] { writer_loop(); });
    }
    std::unique_lock lk(m);
    for (;;) {
      rethrow_error();
      if (writer_failed) return;  // its failure has been told
      if (!chunks.empty()) {
        write_chunks(lk);
        continue;
      }
      if (count < QUEUE_ROWS) break;
      // The ring is full: wait until the writer thread is half way through it.
      main_waits = true;
      main_wants = QUEUE_ROWS / 2;
      to_main.wait(lk, [&] { return count <= QUEUE_ROWS / 2 || !chunks.empty() || error; });
      main_waits = false;
    }
    // The slot after the last row held is the writer thread's only once count says so.
    RowCopy& slot = slots[(head + count) % QUEUE_ROWS];
    lk.unlock();
    slot.take(row);
    test(row, slot.tests, slot.resampling);
    lk.lock();
    ++count;
    if (writer_waits) to_writer.notify_one();
  }
  void summary(const SummaryResult& summary) override {
    drain();
    if (json) json->summary(summary);
    write_held(true);
  }
  void finish(const std::string* failure) {
    // A failed run's table is given up first: that cannot fail, and what
    // follows may.
    if (failure != nullptr && table && !table_dropped) {
      table->finish(failure);
      table_dropped = true;
    }
    drain();
    if (table && !table_dropped) table->finish(nullptr);
    if (json) json->finish(failure);
    write_held(true);
    end_writer();
  }

  void configure_resampling(const JobParams& job, const ConfigurationResult& config) {
    X.assign(static_cast<std::size_t>(job.NCOL) * static_cast<std::size_t>(job.NDIM), 0.0);
    for (i32 k = 1; k <= job.NDIM && k <= config.XCONF.cols(); ++k)
      for (i32 i = 1; i <= job.NCOL && i <= config.XCONF.rows(); ++i)
        X[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(job.NCOL) + static_cast<std::size_t>(i - 1)] =
            config.XCONF(i, k);
    W.assign(static_cast<std::size_t>(job.NDIM), 1.0);
    for (i32 k = 1; k <= job.NDIM && k <= config.WDIM.size(); ++k) W[static_cast<std::size_t>(k - 1)] = config.WDIM(k);
    // The engine's own limit for the configuration as fitted.
    limit = coordinate_limit(config.RMAX);
    designs.configure(job.NCOL, job.NDIM, X.data(), W.data(), limit);
    y.assign(static_cast<std::size_t>(job.NCOL), 0.0);
  }

  // The regions and p-values of a row's metric analyses. Each analysis draws
  // from its own stream, which the seed, the row's number and the analysis
  // position decide: the same numbers whatever else the run computes.
  void resample_row(const RowResult& row, files::RowResampling& rs) {
    const RunOptions::Resampling& o = *resampling;
    // A row with missing cells is resampled on the stimuli it has, as the
    // engine fits it: its own designs, its own residuals.
    const resample::Designs* on = &designs;
    const i32 NCOL = static_cast<i32>(W.empty() ? 0 : X.size() / W.size());
    y.clear();
    if (!row.missing.empty()) {
      std::vector<double> Xr;
      std::size_t m = 0;
      std::vector<i32> present;
      for (i32 i = 1; i <= NCOL; ++i) {
        if (m < row.missing.size() && row.missing[m] == i) {
          ++m;
          continue;
        }
        present.push_back(i - 1);
      }
      const std::size_t n = present.size(), d = W.size();
      Xr.resize(n * d);
      for (std::size_t k = 0; k < d; ++k)
        for (std::size_t i = 0; i < n; ++i)
          Xr[k * n + i] = X[k * static_cast<std::size_t>(NCOL) + static_cast<std::size_t>(present[i])];
      row_designs.configure(static_cast<int>(n), static_cast<int>(d), Xr.data(), W.data(), limit);
      on = &row_designs;
      for (i32 i : present) y.push_back(i < row.data.size() ? row.data(i + 1) : 0.0);
    } else {
      for (i32 i = 0; i < NCOL; ++i) y.push_back(i < row.data.size() ? row.data(i + 1) : 0.0);
    }
    const i32 N = std::min<i32>(row.MAXANA, 4);
    for (i32 J = 1; J <= N; ++J) {
      const AnalysisResult& a = row.analyses[static_cast<std::size_t>(J) - 1];
      resample::Region& region = rs.regions[static_cast<std::size_t>(J) - 1];
      files::Number& p = rs.p[static_cast<std::size_t>(J) - 1];
      region = resample::Region{};
      p = files::Number{};
      rs.p_reason[static_cast<std::size_t>(J) - 1] = {};
      if (a.code.empty()) continue;
      const i32 IMOD = a.code.model();
      // The resamples refit the metric model; a non-metric analysis's point
      // rests on its monotone regression, which they do not repeat.
      if (a.code.nonmetric()) {
        region.reason = "the bootstrap refits the metric model: a non-metric analysis has no region";
        rs.p_reason[static_cast<std::size_t>(J) - 1] = "the permutations test the metric fit: a non-metric analysis has no p-value";
        continue;
      }
      if (o.bootstrap > 0) {
        if (!a.estimable) {
          region.reason = not_estimable_reason(a);
        } else {
          resample::Stream s(o.seed, row.row, J, resample::BOOTSTRAP_STREAM);
          region = resample::bootstrap(*on, IMOD, y.data(), o.bootstrap, o.level, s);
        }
      }
      if (o.permutations > 0) {
        resample::Stream s(o.seed, row.row, J, resample::PERMUTATION_STREAM);
        p.hold(resample::permutation_p(*on, IMOD, y.data(), o.permutations, s));
      }
    }
  }
};

ResultFiles::ResultFiles(const RunOptions& options, Threads threads) : impl_(std::make_unique<Impl>()) {
  if (!options.results.empty()) impl_->json.emplace(options.results, options.direction, options.study);
  if (!options.table.empty()) impl_->table.emplace(options.table);
  if (options.resampling.bootstrap > 0 || options.resampling.permutations > 0) {
    impl_->resampling = options.resampling;
    if (impl_->json) impl_->json->resampling(&*impl_->resampling);
    if (impl_->table) impl_->table->resampling(&*impl_->resampling);
  }
  if (impl_->table && options.study) impl_->table->segments = options.study->segments;
  // On a machine of one processor the writer thread would only take turns with the engine.
  impl_->threaded = threads == Threads::writer && std::thread::hardware_concurrency() != 1;
}

ResultFiles::~ResultFiles() = default;

void ResultFiles::connect(Io& io, const std::vector<std::string>& row_names,
                          const std::vector<std::string>& stimulus_names) {
  impl_->io = &io;
  if (impl_->json) impl_->json->connect(io, row_names, stimulus_names);
  if (impl_->table) impl_->table->connect(io, row_names);
  impl_->write_held(true);
}

ResultSink* ResultFiles::sink() { return impl_->json || impl_->table ? impl_.get() : nullptr; }

void ResultFiles::finish(Io&, const std::string* failure) { impl_->finish(failure); }

std::string parse_resampling(const std::string& seed, const std::string& level, RunOptions::Resampling& r) {
  if (!seed.empty()) {
    const char* end = seed.data() + seed.size();
    const auto got = std::from_chars(seed.data(), end, r.seed);
    if (got.ec != std::errc() || got.ptr != end)
      return "--seed " + seed + ": give a whole number from 0 to 18446744073709551615";
  }
  if (!level.empty()) {
    const char* end = level.data() + level.size();
    const auto got = std::from_chars(level.data(), end, r.level);
    if (got.ec != std::errc() || got.ptr != end) return "--level " + level + ": give a level between 0 and 1 (0.95)";
  }
  return {};
}

std::string resampling_problem(const RunOptions::Resampling& r, bool bootstrap, bool permutations) {
  auto text = [](double v) {
    files::Number n;
    n.set(std::isfinite(v) ? v : 0.0);
    return std::string(n.view());
  };
  if (!(r.level > 0 && r.level < 1)) return "--level " + text(r.level) + ": give a level between 0 and 1 (0.95)";
  if (bootstrap && (r.bootstrap < 1 || r.bootstrap > MAX_RESAMPLES))
    return "--bootstrap " + std::to_string(r.bootstrap) + ": give 1 to " + std::to_string(MAX_RESAMPLES) + " resamples";
  if (permutations && (r.permutations < 1 || r.permutations > MAX_RESAMPLES))
    return "--permutations " + std::to_string(r.permutations) + ": give 1 to " + std::to_string(MAX_RESAMPLES) +
           " permutations";
  // The region's tails must hold a resample each: the count of the rule for
  // an unbounded region, (1 - L) / 2 of them, and the quantile L.
  if (r.bootstrap > 0) {
    const double tail = (1 - r.level) / 2 * r.bootstrap;
    if (tail < 1) {
      const i32 least = static_cast<i32>(std::ceil(2 / (1 - r.level) - 1e-9));
      return "--bootstrap " + std::to_string(r.bootstrap) + ": at level " + text(r.level) +
             " the bootstrap needs at least " + std::to_string(least) + " resamples";
    }
  }
  return {};
}

RunStatus run_with_results(Console& console, const RunOptions& options) {
  ResultFiles files(options);
  return run(console, options, &files);
}

}  // namespace korvand
