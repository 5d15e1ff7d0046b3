// The report tests' expected texts, written independently of the record
// layer: fields as the report shows them and the matrix printer's records. The
// capture of what a routine writes is the tests' common one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/capture.hpp"

namespace korvand::testing {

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
