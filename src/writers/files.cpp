// ResultFiles: the results file and the table that the options ask for, fed
// by the driver through one sink.
//
// Making the text of the rows (the F tests refitted in double, every float as
// its shortest decimal text, the numbers of the F tests, the escapes) costs
// more than the fits that produce them, so it is done on text threads of their
// own while the engine goes on with the next rows: one for each file asked
// for, the table's first. The driver's thread copies what a row's text needs
// (the record and what its views show: a few hundred bytes) into a ring of
// QUEUE_ROWS slots, with the bootstrap's regions and the permutation p-values
// when the run asks for them, and goes on (it has the engine and the writing
// of both files). The first text thread takes the rows in order, refits the
// row's F tests in double and makes every number of the row text into its slot
// (for both files), then its own file's text; the second takes a row only once
// the first is done with it and makes its file's text from the same slot,
// which is free again once the last thread is done with it. Each hands its
// text back in chunks of about CHUNK bytes, at most MAX_CHUNKS of its own
// waiting; the driver's thread writes them to the units the next time a row is
// handed over. Memory stays the same at any number of rows: the ring and the
// chunks are all there is, and each side waits when the other is behind.
//
// Safe with the record layer: the text threads never call it. Io is not made
// for two threads (its unit lookup remembers the unit found last, for every
// unit), so it stays the driver's thread's alone, as before: that thread
// writes the chunks to RESULTS_UNIT and TABLE_UNIT, which nothing else
// writes. The text threads read the rows' copies, the row and column names
// (which stay as they are while the job runs) and the writers' own state;
// each writes only into its own writer's text buffer and state, the slots'
// numbers (the first) and the chunks; the refit's state is the first's while
// the rows go. The text made before the threads start (the opening keys, the
// table's header) and after they have caught up (the summary, the document's
// end) is made on the driver's thread while the text threads wait with
// nothing to do, so no two threads touch a buffer at the same time.
//
// The run's end, a failure and the signals stay as with one thread: the
// summary and finish wait until every row handed over has been made text and
// written, in order, before anything else is written, so a failed run's
// results file holds every row the driver handed over before the failure. A
// text thread that fails keeps none of the failed row; the rows before it go
// on to the other thread, and no row is handed over after the failure has
// been told. The text threads are started by the driver's thread, whose
// SIGINT, SIGTERM and SIGHUP are blocked (cleanup::on_signals), and so
// inherit that mask: the signals still go only to the thread of the cleanup,
// which removes the temporaries under its lock; the units are put in place
// by the driver's thread alone.
#include <algorithm>
#include <array>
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

#include "writers/files_writers.hpp"

namespace korvand {

namespace {

using files::TextBuffer;

// The rows handed over and not yet made text by every text thread, at most.
constexpr std::size_t QUEUE_ROWS = 1024;
// A writer's text is handed over once it holds this many bytes.
constexpr std::size_t CHUNK = std::size_t{1} << 20;
// Chunks of one file handed over and not yet written, at most.
constexpr std::size_t MAX_CHUNKS = 8;
// A text thread gives on the slots of this many rows at a time.
constexpr std::size_t GIVE_BACK = 16;
// A text thread waiting for rows is woken once this many wait for it.
constexpr std::size_t WAKE_ROWS = 64;
// The span of memory that the processors keep coherent as one.
constexpr std::size_t CACHE_LINE = 64;

// A row handed over, kept until its text is made: the record as it is (its
// numbers) and a copy of what its views show, the views pointed at the copy.
class alignas(CACHE_LINE) RowCopy {
 public:
  // The row's F tests, refitted by the first text thread, and its regions
  // and permutation p-values, resampled by the driver's thread (the slot owns
  // them: nothing points into the driver's state for the row); their texts
  // are made by the first text thread.
  files::RowTests tests;
  files::RowResampling resampling;
  // The row's numbers as text, made by the first text thread for both files
  // (on lines of their own: the driver's thread fills the slots beside).
  alignas(CACHE_LINE) files::RowFloats floats;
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
  Prepared(const files::MetricRefit& r, const std::optional<files::RowResampler>& rs) : refit(r), resampler(rs) {}
  files::MetricRefit refit;
  std::optional<files::RowResampler> resampler;
  files::RowFloats floats;
  files::RowTests tests;
  files::RowResampling resampling;
  TextBuffer json_text, table_text;
  std::string scratch;
};

// The F tests of a row, refitted in double, with their p-values and the
// preferred model, then every number of the row made text once, for both
// files; the regions' and p-values' texts when the run resamples.
void make_numbers(files::MetricRefit& refit, i32 NDIM, bool resampled, const RowResult& row, files::RowFloats& f,
                  files::RowTests& tests, files::RowResampling& rs) {
  if (row.omitted) {
    tests = files::RowTests{};
  } else {
    refit.row(row, tests);
    tests.complete();
  }
  f.build(row, NDIM);
  tests.make_texts();
  if (resampled && !row.omitted) rs.make_texts();
}

}  // namespace

struct ResultFiles::Impl final : ResultSink {
  // Each writer's state is written by its own text thread at every piece of
  // text, the refit's by the driver's thread at every row: each on cache
  // lines of its own, which no other thread writes.
  alignas(CACHE_LINE) std::optional<files::JsonWriter> json;
  alignas(CACHE_LINE) std::optional<files::TableWriter> table;

  alignas(CACHE_LINE) files::RowFloats floats;  // of the row, without the text threads
  files::MetricRefit refit;
  files::RowTests tests;  // of the row, without the text threads
  i32 NDIM = 0;
  // Asked for with --bootstrap or --permutations: the options, their
  // resampling of the rows (the driver's thread's) and (without the text
  // threads) the row's regions and p-values.
  std::optional<RunOptions::Resampling> resampling;
  std::optional<files::RowResampler> resampler;
  files::RowResampling resampled;

  Io* io = nullptr;
  bool threaded = false;
  bool table_dropped = false;  // the table was given up: its text is not written

  // One file's text thread. The first of them also makes the numbers of
  // each row text (into the row's slot) for both files; the second takes a
  // row only once the first is done with it.
  struct alignas(CACHE_LINE) Stage {
    i32 unit = 0;
    TextBuffer* out = nullptr;  // the writer's text
    bool first = false;         // makes the row's numbers text
    std::uint64_t made = 0;     // the rows before this one are made text (under m)
    std::size_t chunks = 0;     // its chunks not yet taken by the driver's thread
    bool waits = false;         // for rows or for room for a chunk
    bool failed = false;
    // The file's unit lent to this thread while rows go (Io::lend): its
    // text is written here, not handed to the driver's thread.
    std::optional<UnitChannel> channel;
    std::condition_variable wake;
    std::thread thread;
  };

  // What the text threads share with the driver's thread, under m.
  alignas(CACHE_LINE) std::mutex m;
  std::condition_variable to_main;
  std::array<Stage, 2> stages;
  std::size_t nstages = 0;     // 1 or 2, once the threads run
  std::vector<RowCopy> slots;  // QUEUE_ROWS, a ring
  std::uint64_t handed = 0;    // rows handed over; row n is in slots[n % QUEUE_ROWS]
  struct Chunk {
    i32 unit;
    TextBuffer text;
  };
  std::deque<Chunk> chunks;  // text made and not yet written, oldest first (each file's in order)
  std::vector<TextBuffer> spare;
  bool stop = false;  // the text threads are to end now
  enum class MainWaits { no, room, all } main_waits = MainWaits::no;
  std::exception_ptr error;  // what ended a text thread, not yet rethrown
  bool writer_failed = false;

  // The record layer is gone by then: nothing is given back to it.
  ~Impl() override { end_writer(false); }

  // ---------------------------------------------- the text of a row

  // The row's resampling, when the run asks for it: on the driver's thread
  // (the heaviest part of a row's numbers, when asked for; the text threads
  // are busy enough).
  void resample(const RowResult& row, files::RowResampling& rs) {
    if (resampler && !row.omitted) resampler->row(row, rs);
  }
  // A row's numbers, unless they came prepared: on the first text thread
  // (the refit's state is its own while the rows go; the driver's thread has
  // the engine and the writing of the files).
  void make_numbers(const RowResult& row, files::RowFloats& f, files::RowTests& tests, files::RowResampling& rs) {
    korvand::make_numbers(refit, NDIM, resampling.has_value(), row, f, tests, rs);
  }
  const files::RowResampling* resampling_of(const RowResult& row, const files::RowResampling& rs) const {
    return resampling && !row.omitted ? &rs : nullptr;
  }
  // A row's text in both files, without the text threads.
  void format(const RowResult& row, files::RowFloats& floats, files::RowTests& tests, files::RowResampling& rs) {
    const std::size_t json_at = json ? json->out.size() : 0, table_at = table ? table->out.size() : 0;
    try {
      make_numbers(row, floats, tests, rs);
      if (json) json->row(row, floats, tests, resampling_of(row, rs));
      if (table) table->row(row, floats, tests, resampling_of(row, rs));
    } catch (...) {
      // No half row in either file.
      if (json) json->out.cut(json_at);
      if (table) table->out.cut(table_at);
      throw;
    }
  }
  // One file's text of a row in its slot, on that file's thread.
  void format(const Stage& st, RowCopy& slot) {
    const RowResult& row = slot.row();
    const std::size_t at = st.out->size();
    try {
      if (slot.prepared) {
        if (st.unit == RESULTS_UNIT) {
          json->row_made(slot.number, slot.omitted, slot.preferred, slot.json_text.view());
        } else {
          table->out.put(slot.table_text.view());
        }
        return;
      }
      if (st.first) make_numbers(row, slot.floats, slot.tests, slot.resampling);
      const files::RowResampling* rs = resampling_of(row, slot.resampling);
      if (st.unit == RESULTS_UNIT) {
        json->row(row, slot.floats, slot.tests, rs);
      } else {
        table->row(row, slot.floats, slot.tests, rs);
      }
    } catch (...) {
      st.out->cut(at);  // no half row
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
    for (std::size_t s = 0; s < nstages; ++s) {
      stages[s].chunks = 0;
      if (stages[s].waits) stages[s].wake.notify_one();
    }
    lk.unlock();
    for (Chunk& c : batch) write(c.unit, c.text);
    lk.lock();
    for (Chunk& c : batch) spare.push_back(std::move(c.text));
  }
  void rethrow_error() {
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }
  // The rows a stage may take: those handed over, or those the stage before
  // it has made text (all of them once that one has failed).
  std::uint64_t limit_of(std::size_t s) const { return s == 0 ? handed : stages[s - 1].made; }
  // The rows whose slots are still in use (the last stage frees them).
  std::uint64_t held() const { return nstages == 0 ? 0 : handed - stages[nstages - 1].made; }
  bool all_made() const {
    for (std::size_t s = 0; s < nstages; ++s)
      if (!stages[s].failed && stages[s].made != limit_of(s)) return false;
    return true;
  }
  // Whether what the driver's thread waits for has come; m held.
  bool main_may_go() const {
    if (!chunks.empty() || error) return true;
    switch (main_waits) {
      case MainWaits::room: return writer_failed || held() <= QUEUE_ROWS / 2;
      case MainWaits::all: return all_made();
      default: return true;
    }
  }
  void wait_main(std::unique_lock<std::mutex>& lk, MainWaits what) {
    main_waits = what;
    to_main.wait(lk, [&] { return main_may_go(); });
    main_waits = MainWaits::no;
  }
  // Waits until every row handed over is made text and written; the text
  // threads then wait for rows, and the writers' buffers are the driver's.
  void drain() {
    if (nstages == 0) return;
    std::unique_lock lk(m);
    for (;;) {
      if (error) {
        // The threads end first, so that the units are the unit table's
        // again before the failure is told.
        lk.unlock();
        end_writer(true);
        rethrow_error();
      }
      if (!chunks.empty()) {
        write_chunks(lk);
        continue;
      }
      if (all_made()) {
        give_back();
        return;
      }
      // The rows short of a batch too.
      if (stages[0].waits) stages[0].wake.notify_one();
      wait_main(lk, MainWaits::all);
    }
  }
  // The units lent to the text threads, given back with what their channels
  // still hold; the threads wait for rows or have ended.
  void give_back() {
    for (std::size_t s = 0; s < nstages; ++s)
      if (stages[s].channel) {
        io->give_back(stages[s].unit, *stages[s].channel);
        stages[s].channel.reset();
      }
  }
  void lend() {
    for (std::size_t s = 0; s < nstages; ++s)
      if (!stages[s].channel) stages[s].channel = io->lend(stages[s].unit);
  }
  void end_writer(bool give) {
    if (nstages == 0) return;
    {
      std::lock_guard lk(m);
      stop = true;
      for (std::size_t s = 0; s < nstages; ++s) stages[s].wake.notify_all();
    }
    for (std::size_t s = 0; s < nstages; ++s)
      if (stages[s].thread.joinable()) stages[s].thread.join();
    if (give) give_back();
    nstages = 0;
  }
  void start_writer() {
    slots.resize(QUEUE_ROWS);
    // The table first: its own text is the smaller, and the first thread
    // also makes the numbers text for both.
    if (table) stages[nstages++].unit = TABLE_UNIT;
    if (json) stages[nstages++].unit = RESULTS_UNIT;
    for (std::size_t s = 0; s < nstages; ++s) {
      stages[s].out = stages[s].unit == RESULTS_UNIT ? &json->out : &table->out;
      stages[s].first = s == 0;
    }
    for (std::size_t s = 0; s < nstages; ++s) stages[s].thread = std::thread([this, s] { stage_loop(s); });
  }

  // ---------------------------------------------- the text threads

  // A writer's text as a chunk once it is big enough; lk held.
  void hand_over(std::unique_lock<std::mutex>& lk, Stage& st) {
    if (st.out->size() < CHUNK) return;
    if (st.channel) {
      // Written here, with m let go: the file is this thread's while lent.
      lk.unlock();
      try {
        st.channel->write(st.out->view());
      } catch (...) {
        st.out->clear();  // a failed write is not repeated
        lk.lock();
        throw;
      }
      st.out->clear();
      lk.lock();
      return;
    }
    while (st.chunks >= MAX_CHUNKS && !stop) {
      st.waits = true;
      st.wake.wait(lk);
      st.waits = false;
    }
    if (stop) return;
    TextBuffer empty;
    if (!spare.empty()) {
      empty = std::move(spare.back());
      spare.pop_back();
    }
    empty.swap(*st.out);
    chunks.push_back({st.unit, std::move(empty)});
    ++st.chunks;
  }
  void stage_loop(std::size_t s) {
    Stage& st = stages[s];
    Stage* next = s + 1 < nstages ? &stages[s + 1] : nullptr;
    std::unique_lock lk(m);
    for (;;) {
      if (stop) return;
      const std::uint64_t from = st.made, n = limit_of(s) - from;
      if (n == 0) {
        st.waits = true;
        st.wake.wait(lk);
        st.waits = false;
        continue;
      }
      // The rows up to the limit now are this thread's until it gives them
      // on, GIVE_BACK at a time (and with each chunk), so that the threads
      // meet at the lock a few times a batch rather than at every row.
      std::uint64_t done = 0;
      lk.unlock();
      while (done < n) {
        try {
          format(st, slots[(from + done) % QUEUE_ROWS]);
        } catch (...) {
          lk.lock();
          // The rows before this one are made; the next thread still takes them.
          st.made = from + done;
          st.failed = writer_failed = true;
          if (!error) error = std::current_exception();
          if (next && next->waits) next->wake.notify_one();
          if (main_waits != MainWaits::no) to_main.notify_one();
          return;
        }
        ++done;
        if (st.out->size() < CHUNK && done % GIVE_BACK != 0 && done < n) continue;
        lk.lock();
        try {
          hand_over(lk, st);
        } catch (...) {
          // The file could not be written: this thread ends, the failure is told.
          st.made = from + done;
          st.failed = writer_failed = true;
          if (!error) error = std::current_exception();
          if (next && next->waits) next->wake.notify_one();
          if (main_waits != MainWaits::no) to_main.notify_one();
          return;
        }
        if (stop) return;
        st.made = from + done;
        // The next thread is woken for a batch of rows, or when this one has
        // caught up.
        if (next && next->waits && (st.made - next->made >= WAKE_ROWS || st.made == limit_of(s)))
          next->wake.notify_one();
        if (main_waits != MainWaits::no && main_may_go()) to_main.notify_one();
        if (done < n) lk.unlock();
      }
    }
  }

  // ---------------------------------------------- the sink (the driver's thread)

  void configuration(const JobHeader& job, const ConfigurationResult& config) override {
    drain();
    NDIM = job.dimensions;
    refit.configuration(job, config);
    if (resampler) resampler->configuration(job, config);
    if (json) json->configuration(job, config);
    if (table) table->configuration(job);
    write_held(true);
  }
  void row(const RowResult& row) override { this->row(row, nullptr); }

  // With the engine's rows computed on several threads, each row's numbers
  // are made there (see Prepared); the text threads only write them.
  std::unique_ptr<RowPreparation> preparation() override { return std::make_unique<Prepared>(refit, resampler); }
  void prepare(const RowResult& row, RowPreparation& p) const override {
    Prepared& q = static_cast<Prepared&>(p);
    if (q.resampler && !row.omitted) q.resampler->row(row, q.resampling);
    korvand::make_numbers(q.refit, NDIM, resampling.has_value(), row, q.floats, q.tests, q.resampling);
    const files::RowResampling* rs = resampling_of(row, q.resampling);
    if (json) json->row_text(row, q.floats, q.tests, rs, q.json_text);
    if (table) {
      q.table_text.clear();  // a row left out has no lines: none of the row before either
      table->row_lines(row, q.floats, q.tests, rs, q.table_text, q.scratch);
    }
  }

  void row(const RowResult& row, RowPreparation* p) override {
    Prepared* const q = static_cast<Prepared*>(p);
    if (!threaded) {
      if (q != nullptr) {
        if (json) json->row_made(row.row, row.omitted, q->tests.preferred, q->json_text.view());
        if (table) table->out.put(q->table_text.view());
      } else {
        resample(row, resampled);
        format(row, floats, tests, resampled);
      }
      write_held(false);
      return;
    }
    if (nstages == 0) start_writer();
    // The files are the text threads' to write while rows go (given back
    // when they have caught up: the summary, the end, a failure).
    if (!stages[0].channel && !writer_failed) lend();
    std::unique_lock lk(m);
    for (;;) {
      rethrow_error();
      if (writer_failed) return;  // its failure has been told
      if (!chunks.empty()) {
        write_chunks(lk);
        continue;
      }
      if (held() < QUEUE_ROWS) break;
      // The ring is full: wait until the text threads are half way through it.
      wait_main(lk, MainWaits::room);
    }
    // The slot after the last row handed over is the text threads' only
    // once `handed` says so.
    RowCopy& slot = slots[handed % QUEUE_ROWS];
    lk.unlock();
    slot.prepared = q != nullptr;
    if (q != nullptr) {
      // Made whole already: its texts, and what the document's counts need.
      slot.number = row.row;
      slot.omitted = row.omitted;
      slot.preferred = q->tests.preferred;
      slot.json_text.swap(q->json_text);
      slot.table_text.swap(q->table_text);
    } else {
      slot.take(row);
      resample(row, slot.resampling);
    }
    lk.lock();
    ++handed;
    // The first text thread is woken for a batch of rows, not for each one.
    if (stages[0].waits && handed - stages[0].made >= WAKE_ROWS) stages[0].wake.notify_one();
  }
  void summary(const SummaryResult& summary) override {
    drain();
    if (json) json->summary(summary);
    write_held(true);
  }
  void finish(const std::string* failure) override {
    if (io == nullptr) return;  // the run ended before the files were connected: none was opened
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
    end_writer(true);
  }
};

ResultFiles::ResultFiles(const RunOptions& options, Threads threads) : impl_(std::make_unique<Impl>()) {
  if (!options.results.empty()) impl_->json.emplace(options.results, options.direction, options.study);
  if (!options.table.empty()) impl_->table.emplace(options.table);
  if (options.resampling.bootstrap > 0 || options.resampling.permutations > 0) {
    impl_->resampling = options.resampling;
    impl_->resampler.emplace(options.resampling);
    if (impl_->json) impl_->json->resampling(&*impl_->resampling);
    if (impl_->table) impl_->table->resampling(&*impl_->resampling);
  }
  if (impl_->table && options.study) impl_->table->segments = options.study->segments;
  // On a machine of one processor the text threads would only take turns with the engine.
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

RunStatus run_with_results(Console& console, const RunOptions& options) {
  ResultFiles files(options);
  return run(console, options, &files);
}

}  // namespace korvand
