// The analysis pass: the rows read in order, computed by one thread or by
// several, and handed on in order.
//
// With one thread each row is read, computed and handed on before the next
// is read. With more, the driver's thread reads the rows into a window of
// records, a batch of BATCH rows at a time, and the workers compute the
// batches in any order; the driver's thread hands each row on (the report,
// the stored records, the stores, the summary's sums, the sink) strictly in
// row order, as a batch is done, and refills its records with the rows that
// follow. Every row is computed by the same arithmetic on its own input
// whatever thread computes it (nothing a row leaves in a worker's vectors is
// read by the next row), and everything written is written by the driver's
// thread in row order, so the report, the stored files, the results file, the
// table and the summary are the same byte for byte for any number of threads.
//
// With several threads, a sink's own work on a row (a refit, a resampling,
// its numbers as text: see ResultSink::prepare) is done right after the row
// is computed, on the same thread, into the record's preparation, which
// comes back to the sink with the row; with one, the sink gets the row alone.
//
// A failure while a row is computed (or prepared) is kept with the row and raised when the
// row's turn comes, after every row before it has been handed on, as when the
// rows are computed one at a time. The workers are started by the driver's
// thread, whose SIGINT, SIGTERM and SIGHUP are blocked (the cleanup's
// thread takes them), and so inherit that mask; they touch no unit.
#include "driver/rows.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "report/report.hpp"

namespace korvand::stages {

namespace {

// The rows of one unit of work: enough to keep the handing over of work
// cheap beside the fits, few enough that the window stays small.
constexpr i32 BATCH = 16;
// Batches in the window, per worker: the workers keep busy while the
// driver's thread writes.
constexpr i32 WINDOW_PER_WORKER = 4;

// What the driver's thread does with a computed row, in row order: hands it
// to the sinks, or raises the failure met computing it.
void hand_on(ResultSink& sinks, RowRecord& rec) {
  if (rec.failure) std::rethrow_exception(rec.failure);
  sinks.row(rec.row, rec.prepared.get());
}

// Reads row L's data and codes into the record.
void read_row(Io& io, CodeRecords& codes, RowRecord& rec, i32 L, const JobParams& job) {
  io.read_unf(Scratch::ONE, Vec<float>(rec.YRAW.data(), job.NCOL));
  codes.read(Vec<i32>(rec.KODES.data(), job.MAXANA));
  rec.row.row = L;
  rec.failure = nullptr;
}

// Computes the row and what the sinks make of it on their own.
void compute_guarded(RowWorker& worker, const ResultSink& sinks, RowRecord& rec) {
  try {
    worker.compute(rec);
    if (rec.prepared != nullptr) sinks.prepare(rec.row, *rec.prepared);
  } catch (...) {
    rec.failure = std::current_exception();
  }
}

// The workers and the batches waiting for them.
class Workers {
 public:
  struct Batch {
    std::vector<std::unique_ptr<RowRecord>> records;
    i32 count = 0;  // the rows it holds this time
    bool done = false;
  };

  // Starts up to n workers. A thread the system refuses (out of threads, or
  // of address space under a limit) leaves the work to those started: the
  // results are the same with any number; with none the caller computes the
  // rows itself.
  Workers(i32 n, const JobParams& job, const StoragePlan& plan, const Slices& s, const Models& models, float RMAX,
          const OriginalFrame& frame, const ResultSink& sinks)
      : sinks_(sinks) {
    for (i32 k = 0; k < n; ++k) workers_.push_back(std::make_unique<RowWorker>(job, plan, s, models, RMAX, frame));
    threads_.reserve(static_cast<std::size_t>(n));
    for (i32 k = 0; k < n; ++k) {
      try {
        threads_.emplace_back([this, k] { work(*workers_[static_cast<std::size_t>(k)]); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  i32 started() const { return static_cast<i32>(threads_.size()); }
  ~Workers() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void post(Batch& b) {
    {
      std::lock_guard lock(m_);
      b.done = false;
      queue_.push_back(&b);
    }
    ready_.notify_one();
  }
  void wait(Batch& b) {
    std::unique_lock lock(m_);
    done_.wait(lock, [&] { return b.done; });
  }

 private:
  void work(RowWorker& worker) {
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        b = queue_.front();
        queue_.pop_front();
      }
      for (i32 k = 0; k < b->count; ++k) compute_guarded(worker, sinks_, *b->records[static_cast<std::size_t>(k)]);
      {
        std::lock_guard lock(m_);
        b->done = true;
      }
      done_.notify_all();
    }
  }

  const ResultSink& sinks_;
  std::vector<std::unique_ptr<RowWorker>> workers_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable ready_, done_;
  std::deque<Batch*> queue_;
  bool stop_ = false;
};

}  // namespace

i32 analysis_threads(const JobParams& job) {
  const i32 batches = (job.NROW + BATCH - 1) / BATCH;
  return std::max(1, std::min(job.NTHREAD, batches));
}

void analyse_rows(Io& io, const JobParams& job, const StoragePlan& plan, const Slices& s, const Models& models,
                  float RMAX, CodeRecords& codes, ResultSink& sinks, const OriginalFrame& frame) {
  const i32 NROW = job.NROW;
  auto one_at_a_time = [&] {
    RowWorker worker(job, plan, s, models, RMAX, frame);
    // One thread: the sinks do their own work on each row as it comes (a
    // writer's threads of its own keep theirs beside the engine's).
    RowRecord rec(job, plan);
    for (i32 L = 1; L <= NROW; ++L) {
      read_row(io, codes, rec, L, job);
      compute_guarded(worker, sinks, rec);
      hand_on(sinks, rec);
    }
  };
  const i32 threads = analysis_threads(job);
  if (threads == 1) return one_at_a_time();

  // The window: batches in a ring, posted as they are filled, handed on in
  // the order they were filled.
  const i32 nbatches = std::min(threads * WINDOW_PER_WORKER, (NROW + BATCH - 1) / BATCH);
  std::vector<Workers::Batch> window(static_cast<std::size_t>(nbatches));
  for (Workers::Batch& b : window)
    for (i32 k = 0; k < BATCH; ++k) {
      b.records.push_back(std::make_unique<RowRecord>(job, plan));
      b.records.back()->prepared = sinks.preparation();
    }
  Workers workers(threads, job, plan, s, models, RMAX, frame, sinks);
  if (workers.started() == 0) return one_at_a_time();

  i32 next = 1;  // the next row to read
  auto fill = [&](Workers::Batch& b) {
    b.count = 0;
    while (b.count < BATCH && next <= NROW)
      read_row(io, codes, *b.records[static_cast<std::size_t>(b.count++)], next++, job);
    if (b.count > 0) workers.post(b);
  };
  for (Workers::Batch& b : window) fill(b);
  for (std::size_t at = 0;; at = (at + 1) % window.size()) {
    Workers::Batch& b = window[at];
    if (b.count == 0) break;  // every row read has been handed on
    workers.wait(b);
    for (i32 k = 0; k < b.count; ++k) hand_on(sinks, *b.records[static_cast<std::size_t>(k)]);
    fill(b);
  }
}

}  // namespace korvand::stages
