// Whole jobs from arbitrary deck bytes: no deck may crash the program, hang it,
// or make it use unbounded memory or disk. Every run has a private temporary
// directory for the deck, the report and the files of the units named on card
// 5; the console answers with the deck and the report, and the directory is
// removed, whole, after the run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "job/job.hpp"

namespace {

class FuzzConsole : public korvand::Console {
 public:
  explicit FuzzConsole(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  bool read_line(std::string& line) override {
    if (next_ >= answers_.size()) return false;
    line = answers_[next_++];
    return true;
  }
  void write(std::string_view) override {}

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

// The directory of one run: made at its start, removed with all it holds when
// the run is over. A process that dies inside a run leaves at most this one.
class RunDir {
 public:
  RunDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvand-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~RunDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const RunDir dir;
  const auto deck = dir / "job.dat";
  const auto report = dir / "job.lst";
  const auto unit7 = dir / "unit7.dat";
  {
    std::ofstream out(deck, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // One spare file name for a unit named on card 5; further names are missing.
  FuzzConsole console({deck.string(), report.string()});
  (void)korvand::run(console, {unit7.string()});
  return 0;
}
