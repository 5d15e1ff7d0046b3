// The record layer against an equivalent snprintf / strtof loop, in one run:
// writing records of `" ", 5X, I5, 2X, 10F9.3` and reading records of
// `(10F8.3)`. items_per_second is records per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recio/recio.hpp"

namespace {

using korvand::i32;

// A console with no input that discards its output, so terminal traffic adds nothing to the
// timings.
class NullConsole : public korvand::Console {
 public:
  bool read_line(std::string&) override { return false; }
  void write(std::string_view) override {}
};

constexpr int NVALUES = 1000;
constexpr int NRECORDS = 20000;

// Values of the size a data listing shows, with three decimals and less.
std::vector<float> values() {
  std::vector<float> v(NVALUES);
  unsigned s = 12345;
  // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run. The shift
  // leaves 24 bits, which fit an int; the remainder less 1000000 lies in -1000000..999999, so
  // values stay within about 562.75 of zero and fit F9.3 with its sign.
  for (float& x : v) {
    s = s * 1103515245u + 12345u;
    x = static_cast<float>(static_cast<int>(s >> 8) % 2000000 - 1000000) / 1777.0f;
  }
  return v;
}

// A file of NRECORDS records of ten F8.3 fields, made once.
const std::string& input_file() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/bench-recio-XXXXXX";
    // mkstemp replaces the X characters inside p, so p holds the real file name from here on.
    const int fd = mkstemp(p.data());
    std::FILE* f = fdopen(fd, "wb");
    const auto v = values();
    for (int r = 0; r < NRECORDS; ++r) {
      // Dividing by 100 keeps values within about 5.63 of zero, so each field is exactly 8 columns
      // wide, as both readers assume. The values repeat after 100 records.
      for (int j = 0; j < 10; ++j) std::fprintf(f, "%8.3f", static_cast<double>(v[(r * 10 + j) % NVALUES]) / 100.0);
      std::fputs("\r\n", f);
    }
    std::fclose(f);
    std::atexit([] { unlink(input_file().c_str()); });
    return p;
  }();
  return path;
}

void BM_WriteRecio(benchmark::State& state) {
  NullConsole con;
  korvand::Io io(con, {});
  io.connect_output(6, "/dev/null");
  // Parsed once, outside the loop, so the timing covers formatting alone.
  static const korvand::Format ROW = korvand::parse_format(R"(" ", 5X, I5, 2X, 10F9.3)");
  const auto v = values();
  i32 L = 0;
  for (auto _ : state) {
    ++L;
    // The start index runs over 0, 10, ..., 980, so the last value used is 989, inside the 1000
    // available.
    io.write(6, ROW, L, korvand::Vec<const float>(v.data() + (L % 99) * 10, 10));
  }
  io.close_all();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRecio);

void BM_WriteSnprintf(benchmark::State& state) {
  std::FILE* f = std::fopen("/dev/null", "wb");
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  const auto v = values();
  int L = 0;
  char buf[256];
  for (auto _ : state) {
    ++L;
    const float* x = v.data() + (L % 99) * 10;
    // Six blanks stand for the literal blank and 5X, the last two for 2X.
    int n = std::snprintf(buf, sizeof buf, "      %5d  ", L);
    for (int j = 0; j < 10; ++j)
      n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%9.3f", static_cast<double>(x[j]));
    // The carriage return overwrites the terminating NUL; fwrite goes by the count n, so none is
    // needed.
    buf[n++] = '\r';
    buf[n++] = '\n';
    std::fwrite(buf, 1, static_cast<std::size_t>(n), f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSnprintf);

void BM_ReadRecio(benchmark::State& state) {
  NullConsole con;
  const std::string& path = input_file();
  auto io = std::make_unique<korvand::Io>(con, std::vector<std::string>{});
  io->connect_input(5, path);
  static const korvand::Format ROW = korvand::parse_format_card("(10F8.3)");
  float x[10];
  int left = NRECORDS;
  for (auto _ : state) {
    // After 20000 reads the file is used up; it is connected again with the clock stopped, so
    // reopening is not charged to the records.
    if (left == 0) {
      state.PauseTiming();
      io->connect_input(5, path);
      left = NRECORDS;
      state.ResumeTiming();
    }
    io->read(5, ROW, korvand::Vec<float>(x, 10));
    --left;
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRecio);

void BM_ReadStrtof(benchmark::State& state) {
  const std::string& path = input_file();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  float x[10];
  char line[256];
  for (auto _ : state) {
    if (!std::fgets(line, sizeof line, f)) {
      state.PauseTiming();
      // rewind also clears the end-of-file state, so the next fgets can succeed.
      std::rewind(f);
      state.ResumeTiming();
      if (!std::fgets(line, sizeof line, f)) break;
    }
    // Fields are found by column, not by separator: field 9 starts at offset 72. Each is copied
    // out and terminated so that strtof cannot run on into the next one.
    for (int j = 0; j < 10; ++j) {
      char field[9];
      std::memcpy(field, line + j * 8, 8);
      field[8] = '\0';
      x[j] = std::strtof(field, nullptr);
    }
    benchmark::DoNotOptimize(x);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadStrtof);

}  // namespace
