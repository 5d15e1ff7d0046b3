// ResultFiles: the results file and the table that the options ask for, fed
// by the driver through one sink.
//
// Making the text of the rows (the F tests refitted in double, every float as
// its shortest decimal text, the numbers of the F tests, the escapes) costs
// more than the fits that produce them, so it is done on text threads of their
// own while the engine goes on with the next rows: one that makes the numbers,
// then one for each file asked for, the table's first. The driver's thread copies what a row's text needs
// (the record and what its views show: a few hundred bytes) into a ring of
// QUEUE_ROWS slots, with the bootstrap's regions and the permutation p-values
// when the run asks for them, and goes on (it has the engine and the writing
// of both files). The first text thread takes the rows in order, refits the
// row's F tests in double and makes every number of the row text into its slot
// (for both files); each file's thread takes a row only once the thread before
// it is done with it and makes its file's text from the same slot, which is
// free again once the last thread is done with it. (Rows that come made whole
// from the engine's threads, see Prepared, need no numbers' thread: the files'
// threads only write their texts.) Each hands its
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

#include "writers/files_rows.hpp"
#include "writers/files_writers.hpp"

namespace korvand {

namespace {

using files::CACHE_LINE;
using files::Prepared;
using files::RowCopy;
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

  // One file's text thread, or the thread that makes the numbers of each row
  // text (into the row's slot) for both files, which then comes first. A
  // thread takes a row only once the one before it is done with it.
  struct alignas(CACHE_LINE) Stage {
    i32 unit = 0;               // none for the numbers' thread
    TextBuffer* out = nullptr;  // the writer's text; none for the numbers' thread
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
  std::array<Stage, 3> stages;
  std::size_t nstages = 0;     // 1 to 3, once the threads run
  bool lent = false;           // the files' units are the text threads' while rows go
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
  // A row's numbers, unless they came prepared: on the numbers' thread
  // (the refit's state is its own while the rows go; the driver's thread has
  // the engine and the writing of the files).
  void make_numbers(const RowResult& row, files::RowFloats& f, files::RowTests& tests, files::RowResampling& rs) {
    files::make_numbers(refit, NDIM, resampling.has_value(), row, f, tests, rs);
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
    if (st.out == nullptr) {
      if (!slot.prepared) make_numbers(row, slot.floats, slot.tests, slot.resampling);
      return;
    }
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
    lent = false;
  }
  void lend() {
    for (std::size_t s = 0; s < nstages; ++s)
      if (stages[s].out != nullptr && !stages[s].channel) stages[s].channel = io->lend(stages[s].unit);
    lent = true;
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
  // The rows come made whole (`prepared`: their numbers and texts made on
  // the engine's threads) or as copies. Copies have their numbers made on a
  // thread of their own first (the refit and every number as text cost about
  // as much as a file's text: on the thread of the first file, they made it
  // the slowest of the job's threads), then each file's text on its own.
  void start_writer(bool prepared) {
    slots.resize(QUEUE_ROWS);
    if (!prepared) stages[nstages++].first = true;
    // The table first: its own text is the smaller (and, without the
    // numbers' thread, that thread makes the numbers text for both).
    if (table) stages[nstages++].unit = TABLE_UNIT;
    if (json) stages[nstages++].unit = RESULTS_UNIT;
    for (std::size_t s = prepared ? 0 : 1; s < nstages; ++s) {
      stages[s].out = stages[s].unit == RESULTS_UNIT ? &json->out : &table->out;
      stages[s].first = prepared && s == 0;  // for a row that comes as a copy all the same
    }
    for (std::size_t s = 0; s < nstages; ++s) stages[s].thread = std::thread([this, s] { stage_loop(s); });
  }

  // ---------------------------------------------- the text threads

  // A writer's text as a chunk once it is big enough; lk held.
  void hand_over(std::unique_lock<std::mutex>& lk, Stage& st) {
    if (st.out == nullptr || st.out->size() < CHUNK) return;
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
        if ((st.out == nullptr || st.out->size() < CHUNK) && done % GIVE_BACK != 0 && done < n) continue;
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
    files::make_numbers(q.refit, NDIM, resampling.has_value(), row, q.floats, q.tests, q.resampling);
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
    if (nstages == 0) start_writer(q != nullptr);
    // The files are the text threads' to write while rows go (given back
    // when they have caught up: the summary, the end, a failure).
    if (!lent && !writer_failed) lend();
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
