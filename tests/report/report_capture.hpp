// Capturing what a report routine writes: the routine runs with an Io whose
// unit 6 (and optionally one more unit) is connected to a private temporary
// file; the files are read back whole after close_all.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recio/recio.hpp"

namespace korvand::testing {

// A console that is never used by the report routines: no input, output dropped.
class QuietConsole : public Console {
 public:
  bool read_line(std::string&) override { return false; }
  void write(std::string_view) override {}
};

inline std::string read_whole_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The texts of unit 6 and of `other_unit` (empty when other_unit is 0 or 6)
// after `body(io)` has run.
template <class F>
std::pair<std::string, std::string> capture_units(i32 other_unit, F&& body) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvand-report-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  const std::filesystem::path dir = tmpl;
  std::pair<std::string, std::string> out;
  {
    QuietConsole console;
    Io io(console, {});
    io.connect_output(6, (dir / "unit6.txt").string());
    const bool two = other_unit != 0 && other_unit != 6;
    if (two) io.connect_output(other_unit, (dir / "other.txt").string());
    body(io);
    io.close_all();
    out.first = read_whole_file(dir / "unit6.txt");
    if (two) out.second = read_whole_file(dir / "other.txt");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

// The text written on unit 6 by `body(io)`.
template <class F>
std::string capture_report(F&& body) {
  return capture_units(0, std::forward<F>(body)).first;
}

// The records of a file's text, each without its CR LF. A final record whose
// line end is missing is kept too.
inline std::vector<std::string> split_records(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// n blanks.
inline std::string blanks(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

// Expected field texts, written independently of the record layer: Iw and Fw.d
// as the report shows them (no zero before the point, w asterisks when the text
// is too long). Test values are chosen away from rounding ties.
inline std::string fmt_i(long v, int w) {
  std::string t = std::to_string(v);
  if (static_cast<int>(t.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return blanks(w - static_cast<int>(t.size())) + t;
}
inline std::string fmt_f(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, d == 0 ? "%#.*f" : "%.*f", d, v);
  std::string t = buf;
  if (d > 0 && t.rfind("0.", 0) == 0) t.erase(0, 1);
  if (d > 0 && t.rfind("-0.", 0) == 0) t.erase(1, 1);
  if (static_cast<int>(t.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return blanks(w - static_cast<int>(t.size())) + t;
}

// The records of the matrix printer for rows 1..nr, columns 1..nc of a
// column-major matrix a with leading dimension lda: bands of ten columns, each
// with a header of column numbers, a blank record and one record per row.
inline std::vector<std::string> matrix_listing(const float* a, int nr, int nc, int lda, int label) {
  std::vector<std::string> out;
  for (int j1 = 1; j1 <= nc; j1 += 10) {
    const int j2 = j1 + 9 < nc ? j1 + 9 : nc;
    std::string head = "0" + blanks(9);
    for (int j = j1; j <= j2; ++j) head += fmt_i(j, 9);
    out.push_back(head);
    out.push_back(" ");
    for (int i = 1; i <= nr; ++i) {
      std::string row = " " + fmt_i(label == 0 ? i : label, 10) + blanks(2);
      for (int j = j1; j <= j2; ++j) row += fmt_f(a[(j - 1) * lda + (i - 1)], 9, 3);
      out.push_back(row);
    }
  }
  return out;
}

}  // namespace korvand::testing
