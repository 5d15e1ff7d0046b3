// Whole jobs from arbitrary deck bytes: no deck may crash the program, hang it,
// or make it use unbounded memory or disk. The deck is written to a private
// temporary directory, the console answers with the deck and the report, and
// the report is removed after every run.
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

const std::filesystem::path& workdir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvand-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const auto deck = workdir() / "job.dat";
  const auto report = workdir() / "job.lst";
  const auto unit7 = workdir() / "unit7.dat";
  {
    std::ofstream out(deck, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // One spare file name for a unit named on card 5; further names are missing.
  FuzzConsole console({deck.string(), report.string()});
  (void)korvand::run(console, {unit7.string()});
  std::error_code ec;
  std::filesystem::remove(report, ec);
  std::filesystem::remove(unit7, ec);
  return 0;
}
