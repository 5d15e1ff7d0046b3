// Nothing per row may allocate: a job with ten times the rows makes exactly as
// many heap allocations.
#include <atomic>
#include <cstdlib>
#include <new>

#include "driver/job_fixture.hpp"
#include "results/results.hpp"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace korvand::driver_test {
namespace {

// A sink that keeps nothing: the records themselves must not allocate.
class CountingSink final : public ResultSink {
 public:
  void configuration(const JobHeader&, const ConfigurationResult&) override { ++calls; }
  void row(const RowResult& r) override { calls += r.analyses[0].code.empty() ? 1 : 2; }
  void summary(const SummaryResult&) override { ++calls; }
  long calls = 0;
};

// The sink as the outputs of a run with options.
class SinkOutputs final : public RunOutputs {
 public:
  explicit SinkOutputs(ResultSink* sink) : sink_(sink) {}
  void connect(Io&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
  ResultSink* sink() override { return sink_; }

 private:
  ResultSink* sink_;
};

// With one thread the rows are read, computed and written one at a time;
// with more, a window of rows (a few batches a thread) is held at once, so
// the jobs compared are larger than the window.
void expect_no_allocation_per_row(ResultSink* sink, i32 threads, int rows_few, int rows_many) {
  // The first run parses the built-in layouts once; the two after it are compared.
  long made[3] = {0, 0, 0};
  const int rows[3] = {rows_few, rows_few, rows_many};
  for (int k = 0; k < 3; ++k) {
    Job j = rows_job(ten_points(), varied_rows(ten_points(), rows[k]), {"VM  UP  WS  GM  "}, 4);
    j.card4[7] = 1;  // stored coordinates in the report
    j.card4[8] = 1;  // stored predicted values in the report
    j.card4[6] = 1;  // statistics across options
    TempDir dir;
    const std::string text = deck_of(j);
    dir.write("job.dat", text);
    korvand::testing::ScriptedConsole console({dir.file("job.dat"), dir.file("job.lst")});
    RunOptions options;
    options.threads = threads;
    SinkOutputs outputs(sink);
    const long before = allocations.load();
    const int status = run(console, options, &outputs).code;
    made[k] = allocations.load() - before;
    ASSERT_EQ(status, EXIT_DONE) << console.out;
  }
  EXPECT_EQ(made[1], made[2]) << threads << " threads";
}

TEST(Allocation, NoHeapAllocationPerRow) {
  expect_no_allocation_per_row(nullptr, 1, 6, 60);
  expect_no_allocation_per_row(nullptr, 3, 300, 900);
}

TEST(Allocation, NoHeapAllocationPerRowWithASink) {
  CountingSink sink;
  expect_no_allocation_per_row(&sink, 1, 6, 60);
  // Three jobs of 6, 6 and 60 rows, each row with its first position analysed.
  EXPECT_EQ(sink.calls, 3 * 2 + 2 * (6 + 6 + 60));
  expect_no_allocation_per_row(&sink, 3, 300, 900);
}

}  // namespace
}  // namespace korvand::driver_test
