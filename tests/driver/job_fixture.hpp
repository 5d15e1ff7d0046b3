// Whole jobs for the driver's tests: a deck built from the values of its cards,
// run through run() with a scripted console in a temporary directory, and small
// helpers to find and read report lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "support/job_runner.hpp"

namespace korvand::driver_test {

using korvand::testing::records;
using korvand::testing::TempDir;

// The cards of one job. Defaults: two dimensions, all four models, option set
// selection 0, standardization 0, scratch units 1 and 2, everything else blank.
struct Job {
  std::string title = "DRIVER TEST JOB";
  int NROW = 0, NCOL = 0, IOPSEL = 0;
  std::array<int, 4> IOPROW{};
  int NDIM = 2, MAXANA = 4, ITRANS = 0, ISTAND = 0;
  int MV = 1, MU = 1, MW = 1, MG = 1;  // card 3 order: V, U, W, G
  int NITER = 0;
  std::string crit;  // columns 46-55, as punched
  // Card 4: IPRIN IPRRES IPRANA NSCAT IPLDIM IPRHIS IPRSTA ISTCO ISTPR.
  std::array<int, 9> card4{};
  // Card 5: IUCONF IUDATA IUOPT IUSCR1 IUSCR2 IUCOOR IUWGT IUROT IUPRED.
  std::array<int, 9> card5{0, 0, 0, 1, 2, 0, 0, 0, 0};
  std::string config_format = "(2F10.5)";
  std::vector<std::string> config;  // records as punched
  std::string data_format = "(10F8.3)";
  std::vector<std::string> data;  // records as punched
  std::vector<std::string> options;
};

inline std::string i5(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%5d", v);
  return b;
}

// Values in fields of `width` with `dec` decimals, one record.
inline std::string fields(const std::vector<double>& v, int width, int dec) {
  std::string r;
  char b[64];
  for (double x : v) {
    std::snprintf(b, sizeof b, "%*.*f", width, dec, x);
    r += b;
  }
  return r;
}

// One record per point, NDIM values in F10.5 (the default configuration format).
inline std::vector<std::string> points(const std::vector<std::vector<double>>& pts) {
  std::vector<std::string> r;
  for (const auto& p : pts) r.push_back(fields(p, 10, 5));
  return r;
}

inline std::string deck_of(const Job& j) {
  std::vector<std::string> c;
  c.push_back(j.title);
  std::string c2 = i5(j.NROW) + i5(j.NCOL) + i5(j.IOPSEL);
  for (int v : j.IOPROW) c2 += i5(v);
  c.push_back(c2);
  std::string c3 =
      i5(j.NDIM) + i5(j.MAXANA) + i5(j.ITRANS) + i5(j.ISTAND) + i5(j.MV) + i5(j.MU) + i5(j.MW) + i5(j.MG) + i5(j.NITER);
  char crit[16];
  std::snprintf(crit, sizeof crit, "%10s", j.crit.c_str());
  c.push_back(c3 + crit);
  std::string c4, c5;
  for (int v : j.card4) c4 += i5(v);
  for (int v : j.card5) c5 += i5(v);
  c.push_back(c4);
  c.push_back(c5);
  c.push_back(j.config_format);
  c.insert(c.end(), j.config.begin(), j.config.end());
  c.push_back(j.data_format);
  c.insert(c.end(), j.data.begin(), j.data.end());
  c.insert(c.end(), j.options.begin(), j.options.end());
  return korvand::testing::deck(c);
}

struct Result {
  int status = -1;
  std::string console;
  std::vector<std::string> lines;  // the report's records
  std::string err;                 // the error stream's lines
};

inline Result run_job(const TempDir& dir, const Job& j, std::vector<std::string> args = {}) {
  const auto r = korvand::testing::run_deck(dir, deck_of(j), {}, std::move(args));
  return {r.status, r.console, records(r.report), r.err};
}

// Number of report lines that contain `text`.
inline int count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// Number of report lines that begin with `prefix`.
inline int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

// Index of the first line at or after `from` that begins with `prefix`, or -1.
inline int find_prefix(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return -1;
}

// Index of the first line at or after `from` that contains `text`, or -1.
inline int find_text(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

// The value in columns first..last (1-based) of a line, read as a number.
inline double number_at(const std::string& line, int first, int last) {
  if (static_cast<int>(line.size()) < last) return NAN;
  return std::stod(line.substr(first - 1, last - first + 1));
}

// A value formatted as Fw.d prints it: no digit before the point when the
// integer part is zero (".500", "-.250").
inline std::string fmt_f(double v, int w, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", d, v);
  std::string s = b;
  if (s.rfind("0.", 0) == 0) s.erase(0, 1);
  if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  if (s == "-." + std::string(d, '0')) s.erase(0, 1);
  if (static_cast<int>(s.size()) > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}

// A stored-values record (3I5, 3F13.6): row, position, column point, predicted
// value and, with ISTPR 2, the data as analysed and the criterion value.
struct Predicted {
  int L = 0, J = 0, I = 0;
  double YPRED = 0, YSTD = 0, YCRIT = 0;
};
inline std::vector<Predicted> predicted(const std::string& file_text) {
  std::vector<Predicted> r;
  for (const auto& l : records(file_text)) {
    Predicted p{std::stoi(l.substr(0, 5)),
                std::stoi(l.substr(5, 5)),
                std::stoi(l.substr(10, 5)),
                number_at(l, 16, 28),
                NAN,
                NAN};
    if (l.size() >= 54) {
      p.YSTD = number_at(l, 29, 41);
      p.YCRIT = number_at(l, 42, 54);
    }
    r.push_back(p);
  }
  return r;
}

// A stored-results record group: integers in fields of the given widths, then
// F12.5 values, `per_record` on the first record and on each continuation
// record (indented by the width of the integers). Reads `groups` groups of
// `nvalues` values starting at record `at`, which is advanced past them.
struct Stored {
  std::vector<int> ints;
  std::vector<double> values;
};
inline std::vector<Stored> stored(const std::vector<std::string>& recs, std::size_t& at, int groups,
                                  const std::vector<int>& widths, int nvalues, int per_record) {
  std::vector<Stored> r;
  int indent = 0;
  for (int w : widths) indent += w;
  for (int g = 0; g < groups && at < recs.size(); ++g) {
    Stored s;
    const std::string& head = recs[at++];
    int col = 0;
    for (int w : widths) {
      s.ints.push_back(std::stoi(head.substr(col, w)));
      col += w;
    }
    int got = 0;
    for (; got < std::min(nvalues, per_record); ++got)
      s.values.push_back(number_at(head, indent + 12 * got + 1, indent + 12 * got + 12));
    while (got < nvalues && at < recs.size()) {
      const std::string& cont = recs[at++];
      for (int c = 0; c < per_record && got < nvalues; ++c, ++got)
        s.values.push_back(number_at(cont, indent + 12 * c + 1, indent + 12 * c + 12));
    }
    r.push_back(s);
  }
  return r;
}

// A centred configuration of ten points in two dimensions.
inline const std::vector<std::vector<double>>& ten_points() {
  static const std::vector<std::vector<double>> p = {{1, 0},   {-1, 0}, {0, 2},  {0, -2}, {2, 1},
                                                     {-2, -1}, {1, -2}, {-1, 2}, {3, -1}, {-3, 1}};
  return p;
}

// Rows with variance over a configuration: squared distances from a point that
// moves with the row, plus a linear trend; rounded to the three decimals the
// data records carry.
inline std::vector<std::vector<double>> varied_rows(const std::vector<std::vector<double>>& pts, int NROW) {
  std::vector<std::vector<double>> rows;
  for (int L = 1; L <= NROW; ++L) {
    std::vector<double> r;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      double v = 0.3 * L * pts[i][0];
      for (std::size_t d = 0; d < pts[i].size(); ++d) {
        const double c = pts[i][d] - 0.4 * std::cos(L + 1.7 * d);
        v += c * c;
      }
      r.push_back(std::round(v * 1000.0) / 1000.0);
    }
    rows.push_back(r);
  }
  return rows;
}

// A job over a configuration and its rows, data in records of ten F8.3 values.
inline Job rows_job(const std::vector<std::vector<double>>& pts, const std::vector<std::vector<double>>& rows,
                    std::vector<std::string> options, int MAXANA) {
  Job j;
  j.NROW = static_cast<int>(rows.size());
  j.NCOL = static_cast<int>(pts.size());
  j.NDIM = static_cast<int>(pts[0].size());
  j.MAXANA = MAXANA;
  j.config_format = "(" + std::to_string(j.NDIM) + "F10.5)";
  j.config = points(pts);
  j.data_format = "(10F8.3)";
  for (const auto& r : rows)
    for (std::size_t k = 0; k < r.size(); k += 10)
      j.data.push_back(fields(std::vector<double>(r.begin() + k, r.begin() + std::min(r.size(), k + 10)), 8, 3));
  j.options = std::move(options);
  return j;
}

// The fit line of an analysis under IPRRES 2 or more, or -1.
inline int fit_line(const std::vector<std::string>& lines, int L, int J) {
  return find_prefix(lines, "0   ROW" + i5(L) + " OPTION" + (J < 10 ? " " : "") + std::to_string(J) + " METRIC FIT   ");
}

}  // namespace korvand::driver_test
