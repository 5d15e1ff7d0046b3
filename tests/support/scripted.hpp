// A scripted console and a private temporary directory: what tests of the
// record layer and of whole jobs need to run the program inside a test.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "recio/recio.hpp"

namespace korvand::testing {

// Answers the console's line reads from a script and keeps everything written:
// the console text in `out`, the error stream's lines in `err` (each ended by
// LF), and for each of those lines how much of `out` had been written before it.
class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(std::vector<std::string> answers = {}) : answers_(answers.begin(), answers.end()) {}
  bool read_line(std::string& line) override {
    if (answers_.empty()) return false;
    line = answers_.front();
    answers_.pop_front();
    return true;
  }
  void write(std::string_view bytes) override { out.append(bytes); }
  void error_line(std::string_view line) override {
    err.append(line);
    err += '\n';
    err_at.push_back(out.size());
  }
  std::string out;
  std::string err;
  std::vector<std::size_t> err_at;

 private:
  std::deque<std::string> answers_;
};

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvand-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file, bytes as they are.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

}  // namespace korvand::testing
