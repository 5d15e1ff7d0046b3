// The example decks run as whole jobs, their reports (and, for units/, every
// stored-record file) compared byte for byte, CR LF included, with the golden
// copies in tests/e2e/golden/.
//
// How the golden copies were checked before they were admitted (by hand, on the
// program's output, before copying it here):
//  - Layouts, one of every distinct kind of line, counted column by column
//    against the record layouts of the system: banner (page eject "1", the empty
//    records, the framed three lines, the title line with the 80 title
//    characters); echo of the cards (2 + 7I5, 3 + 9I5 and F10.8, 4 and 5 + 9I5,
//    the three empty records after card 5); the four parameter blocks with their
//    legends, trailing blanks of the legend literals and the empty records
//    between blocks; the E10.2 of the criterion; the warnings of the transformation
//    (none here); the format echoes (20A4 with the whole card, then the " " record
//    that the reverting group leaves); the centring lines (I5, F11.3); MATPRT bands
//    ("0" + 9X + I9 numbers, the " " record, I10 label + 2X + F9.3 values); the data
//    listing (I5 row number, 10F9.3, the " " record after ten values); the code
//    legend and the option listing (I5, 2X, 4A4); the analysis headings with their
//    "+" overprints and the "=" underlines of 65 and 97 characters; the fit lines of
//    IPRRES 1 (F11.3 at 31-41, 52-62, 73-83) and of IPRRES 2 (I5, I2, F6.3 at 36-41);
//    the non-metric fit lines of both kinds; the history head (five records) and
//    its lines (I4 ending at 30, F12.5 at 32-43 and 47-58); the parameter listings
//    (COORDINATES with IDEAL POINT / ANTI-IDEAL POINT overprints and dashes of 11,
//    23, 28; NORMALIZED WEIGHTS, ROTATION); criterion, predicted, slope and intercept
//    (F11.5); the scatter plot (page eject title with the row number ending in 90,
//    the 25-character model name overprinted from 91, the frame record, 56 grid
//    records of F7.3 + " I  " + 71 positions + "   I", the 11 F7.3 labels from 16);
//    statistics across options (38 dashes, the note on non-metric analyses, model
//    lines F6.3/F8.3/I4, comparison lines, the closing empty records); the summary
//    (1A4 between the apostrophes, I5, F6.3 fields, variance lines only for the
//    metric kinds); the transformation's weights (12F9.3 after 12X), rotation
//    heading and listing, configuration after transformation; the cross-analysis
//    listings (I6, 5X, A4, 10F9.3 from column 27; 22/18 dashes) and plots (titles,
//    origin mark, digits for rows and letters for column points); the stored
//    records of units/: configuration I10 + F12.5 values, coordinates and weights
//    2I5 + F12.5, rotations 3I5 + F12.5, predicted values 3I5 + 3F13.6, none with a
//    carriage-control character.
//    Every record of the four reports was then matched against one of these
//    layouts (exact widths, the digits and the point of every numeric field), so
//    that no kind of line went unchecked.
//  - Plots: for one scatter plot of the typical job and one cross-analysis plot of
//    the property job, the grid positions and lines of a few points and of the
//    origin mark were recomputed by hand from the listed values and the scale.
//
// What the test recomputes on every run, independently of the program, from the
// decks themselves (double precision, least squares by modified Gram-Schmidt, a
// monotone regression by a stack of pooled blocks), and compares with the numbers parsed out of the report to the
// printed decimals, allowing one unit in the last printed digit:
//  - typical: every metric fit, variance and V.A.F. (20 rows x VM UM WM GP), the
//    non-metric fit of every GP analysis, the statistics across options (P.VAF.,
//    degrees of freedom, F ratios; an F ratio near R2 = 1 magnifies the last bits
//    of the single-precision fits, so its tolerance adds the change of F for a
//    change of 1e-6 in a fit), and every line of the summary;
//  - ties: every metric fit and every non-metric fit (UP US WP VS with their
//    primary and secondary treatment of ties), every iteration of the printed
//    history (to four decimals), and the summary;
//  - property: the vector model's metric fits (invariant under the configuration's
//    linear transformation) and its summary lines; the transformation's weights
//    and rotation against the metric the generator built into the data (the
//    second axis four times the first, axes turned by 30 degrees); the listed
//    transformed configuration against the centred one rotated and stretched;
//  - units: the metric fits, the stored configuration (centred), the stored data
//    as analysed and the predicted values, the stored ideal points, vectors,
//    weights and the rotations' defining property (Q R = slope R diag(weights)).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "driver/job_fixture.hpp"
#include "support/job_runner.hpp"
#include "support/numeric.hpp"

namespace korvand::e2e_test {
namespace {

using korvand::driver_test::i5;
using korvand::driver_test::number_at;
using korvand::testing::records;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

using korvand::testing::mean;
using korvand::testing::multiple_r;
using korvand::testing::solve;
using korvand::testing::spread;
using Matrix = korvand::testing::Rows;  // rows of a design

std::string example_path(const std::string& name) { return std::string(KORVAND_SOURCE_DIR) + "/examples/" + name; }
std::string golden_path(const std::string& name) {
  return std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/golden/" + name;
}

// Byte-for-byte equality with the golden copy; on a difference the first
// differing record is shown.
::testing::AssertionResult matches_golden(const std::string& got, const std::string& name) {
  const std::string want = korvand::testing::read_file(golden_path(name));
  if (want.empty()) return ::testing::AssertionFailure() << "golden copy " << name << " is missing or empty";
  if (got == want) return ::testing::AssertionSuccess();
  const auto g = records(got), w = records(want);
  std::size_t i = 0;
  while (i < g.size() && i < w.size() && g[i] == w[i]) ++i;
  return ::testing::AssertionFailure() << name << " differs at record " << i + 1 << "\n  got:  \""
                                       << (i < g.size() ? g[i] : "<end>") << "\"\n  want: \""
                                       << (i < w.size() ? w[i] : "<end>") << "\"\n  (" << got.size()
                                       << " bytes, golden " << want.size() << ")";
}

// |printed - exact| within one unit of the last printed digit beyond rounding.
void expect_printed(double printed, double exact, int decimals, const std::string& what) {
  const double unit = std::pow(10.0, -decimals);
  EXPECT_LE(std::fabs(printed - exact), 1.5 * unit) << what << ": printed " << printed << ", computed " << exact;
}

// ---- the decks, read here with plain fixed columns ----

int field_int(const std::string& card, int k) { return std::stoi(card.substr(5 * (k - 1), 5)); }

std::vector<double> values(const std::string& rec, int width, int n) {
  std::vector<double> v;
  for (int k = 0; k < n; ++k) v.push_back(std::stod(rec.substr(static_cast<std::size_t>(k * width), width)));
  return v;
}

struct Deck {
  int NROW = 0, NCOL = 0, NDIM = 0;
  Matrix X;     // centred configuration, NCOL x NDIM
  Matrix rows;  // data as read, NROW x NCOL
};

Matrix centred(Matrix X) {
  for (std::size_t j = 0; j < X[0].size(); ++j) {
    double m = 0;
    for (const auto& p : X) m += p[j];
    m /= static_cast<double>(X.size());
    for (auto& p : X) p[j] -= m;
  }
  return X;
}

// A deck with one record per point (F10.5 fields) and one per row (fields of
// data_width) after the two format cards.
Deck read_deck(const std::string& text, int data_width) {
  const auto c = records(text);
  Deck d;
  d.NROW = field_int(c[1], 1);
  d.NCOL = field_int(c[1], 2);
  d.NDIM = field_int(c[2], 1);
  std::size_t at = 6;
  for (int i = 0; i < d.NCOL; ++i) d.X.push_back(values(c[at++], 10, d.NDIM));
  ++at;  // the data's format card
  for (int L = 0; L < d.NROW; ++L) d.rows.push_back(values(c[at++], data_width, d.NCOL));
  d.X = centred(d.X);
  return d;
}

// ---- the designs of the models, in double ----

enum Model { GENERAL = 1, WEIGHTED = 2, UNFOLDING = 3, VECTOR = 4 };

Matrix design(const Matrix& X, int model) {
  Matrix D;
  const std::size_t d = X[0].size();
  for (const auto& x : X) {
    std::vector<double> r{1.0};
    for (double v : x) r.push_back(v);
    if (model == UNFOLDING) {
      double s = 0;
      for (double v : x) s += v * v;
      r.push_back(s);
    }
    if (model == WEIGHTED || model == GENERAL)
      for (double v : x) r.push_back(v * v);
    if (model == GENERAL)
      for (std::size_t j = 0; j < d; ++j)
        for (std::size_t l = j + 1; l < d; ++l) r.push_back(x[j] * x[l]);
    D.push_back(r);
  }
  return D;
}

std::vector<double> project(const Matrix& D, const std::vector<double>& y) {
  return korvand::testing::least_squares(D, y).fitted;
}

// Centred and divided by the root mean square (divisor NCOL).
std::vector<double> standardized(const std::vector<double>& row) {
  const double m = mean(row);
  std::vector<double> y;
  double ss = 0;
  for (double v : row) {
    y.push_back(v - m);
    ss += (v - m) * (v - m);
  }
  const double s = std::sqrt(ss / static_cast<double>(row.size()));
  for (double& v : y) v /= s;
  return y;
}

// ---- the non-metric fit, by alternating projection and monotone regression ----

struct NonMetric {
  std::vector<double> history;  // fit of every iteration
  double fit = 0;               // the metric fit of the final disparities
};

// ties: 1 primary (tied data free to take any order), 2 secondary (equal
// disparities within a tie).
NonMetric nonmetric(const std::vector<double>& raw, const Matrix& D, int ties, int niter, float crit,
                    double metric_fit) {
  const std::size_t n = raw.size();
  std::vector<double> y = standardized(raw), disp = y;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return raw[a] < raw[b]; });
  std::vector<std::pair<std::size_t, std::size_t>> blocks;  // first position, length
  for (std::size_t r = 0; r < n;) {
    std::size_t e = r;
    while (e < n && raw[order[e]] == raw[order[r]]) ++e;
    blocks.push_back({r, e - r});
    r = e;
  }
  NonMetric out;
  double previous = metric_fit;
  for (int it = 1; it <= niter; ++it) {
    const std::vector<double> z = project(D, disp);
    const double s1 = spread(z);
    if (ties == 1)
      for (auto [first, len] : blocks)
        std::stable_sort(order.begin() + first, order.begin() + first + len,
                         [&](std::size_t a, std::size_t b) { return z[a] < z[b]; });
    std::vector<double> seq(n);
    for (std::size_t r = 0; r < n; ++r) seq[r] = z[order[r]];
    if (ties == 2)
      for (auto [first, len] : blocks) {
        double s = 0;
        for (std::size_t r = first; r < first + len; ++r) s += seq[r];
        for (std::size_t r = first; r < first + len; ++r) seq[r] = s / static_cast<double>(len);
      }
    const std::vector<double> m = korvand::testing::monotone(seq);
    double ss = 0;
    for (double v : m) ss += v * v;
    const double scale = std::sqrt(static_cast<double>(n) / ss);
    for (std::size_t r = 0; r < n; ++r) disp[order[r]] = m[r] * scale;
    const double fit = spread(m) / s1;
    out.history.push_back(fit);
    if (std::fabs(fit - previous) < crit) break;
    previous = fit;
  }
  out.fit = multiple_r(D, disp);
  return out;
}

// ---- reading the report ----

int find_from(const std::vector<std::string>& lines, const std::string& prefix, int from) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return -1;
}

std::string i2(int v) { return (v < 10 ? " " : "") + std::to_string(v); }

// The summary's lines of one kind of analysis: N, average and root mean
// squared fit and, for the metric kinds, total variance, accounted for and
// their proportion.
struct SummaryKind {
  int N = 0;
  double average = 0, rms = 0, total = 0, accounted = 0, proportion = 0;
};
SummaryKind summary_of(const std::vector<std::string>& lines, const std::string& code, bool metric) {
  SummaryKind s;
  const int at = find_from(lines, "0    MODEL '  " + code + "' N =", 0);
  EXPECT_GE(at, 0) << "no summary line for " << code;
  if (at < 0) return s;
  s.N = std::stoi(lines[at].substr(23, 5));
  s.average = number_at(lines[at], 44, 49);
  EXPECT_EQ(lines[at + 1].substr(0, 43), std::string(18, ' ') + "  ROOT MEAN SQUARED FIT =");
  s.rms = number_at(lines[at + 1], 44, 49);
  if (metric) {
    EXPECT_EQ(lines[at + 2].substr(0, 21), "     TOTAL VARIANCE =");
    s.total = number_at(lines[at + 2], 22, 27);
    s.accounted = number_at(lines[at + 2], 61, 66);
    EXPECT_EQ(lines[at + 3].substr(0, 49), "     PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR =");
    s.proportion = number_at(lines[at + 3], 50, 55);
  }
  return s;
}

// Pools the fits of one kind of analysis as the summary does.
struct Pool {
  int n = 0;
  double fit = 0, fit2 = 0, var = 0, vaf = 0;
  void add(double final_fit, double metric_fit, double variance) {
    ++n;
    fit += final_fit;
    fit2 += final_fit * final_fit;
    var += variance;
    vaf += metric_fit * metric_fit * variance;
  }
};
void expect_summary(const std::vector<std::string>& lines, const std::string& code, bool metric, const Pool& p) {
  const SummaryKind s = summary_of(lines, code, metric);
  EXPECT_EQ(s.N, p.n) << code;
  expect_printed(s.average, p.fit / p.n, 3, code + " average fit");
  expect_printed(s.rms, std::sqrt(p.fit2 / p.n), 3, code + " root mean squared fit");
  if (metric) {
    expect_printed(s.total, p.var, 3, code + " total variance");
    expect_printed(s.accounted, p.vaf, 3, code + " variance accounted for");
    expect_printed(s.proportion, p.vaf / p.var, 3, code + " proportion");
  }
}

struct Ran {
  int status = -1;
  std::string report;
  std::vector<std::string> lines;
};

Ran run_example(const std::string& name) {
  TempDir dir;
  const auto r = korvand::testing::run_deck(dir, korvand::testing::read_file(example_path(name)));
  return {r.status, r.report, records(r.report)};
}

// ---- the typical job: VM UM WM GP, complete results, statistics ----

TEST(Examples, TypicalJobMatchesGoldenAndIndependentFits) {
  const Deck d = read_deck(korvand::testing::read_file(example_path("typical.job")), 3);
  const Ran r = run_example("typical.job");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(matches_golden(r.report, "typical.lst"));

  // The centring lines: the mean of each dimension of the deck's configuration.
  const auto cards = records(korvand::testing::read_file(example_path("typical.job")));
  for (int j = 0; j < 2; ++j) {
    double m = 0;
    for (int i = 0; i < d.NCOL; ++i) m += std::stod(cards[6 + i].substr(10 * j, 10));
    const int at =
        find_from(r.lines, "     THE TARGET CONFIGURATION WILL BE CENTERED: MEAN ORIGINAL DIMENSION" + i5(j + 1), 0);
    ASSERT_GE(at, 0);
    expect_printed(number_at(r.lines[at], 77, 87), m / d.NCOL, 3, "mean of dimension " + std::to_string(j + 1));
  }

  const int models[4] = {VECTOR, UNFOLDING, WEIGHTED, GENERAL};  // option card VM UM WM GP
  Matrix D[5];
  for (int m : models) D[m] = design(d.X, m);
  Pool pools[4];
  int line = 0;
  for (int L = 1; L <= d.NROW; ++L) {
    const auto& raw = d.rows[L - 1];
    const auto y = standardized(raw);
    double r2[5] = {};
    for (int J = 1; J <= 4; ++J) {
      const int m = models[J - 1];
      const std::string at = "ROW " + std::to_string(L) + " ANALYSIS " + std::to_string(J);
      line = find_from(r.lines, "     ROW=" + i5(L) + " ANALYSIS=" + i2(J), line);
      ASSERT_GE(line, 0) << at;
      const int fit_at = find_from(r.lines, std::string(16, ' ') + "METRIC FIT    ", line);
      ASSERT_GE(fit_at, 0) << at;
      const std::string& f = r.lines[fit_at];
      const double R = multiple_r(D[m], y);
      r2[m] = R * R;
      expect_printed(number_at(f, 31, 41), R, 3, at + " metric fit");
      expect_printed(number_at(f, 52, 62), 1.0, 3, at + " variance");
      expect_printed(number_at(f, 73, 83), R * R, 3, at + " V.A.F.");
      double final_fit = R;
      if (J == 4) {  // GP: non-metric, primary approach; NITER 50, CRIT 0.00001
        const NonMetric nm = nonmetric(raw, D[m], 1, 50, 0.00001f, R);
        const int nm_at = find_from(r.lines, std::string(16, ' ') + "NON-METRIC FIT", fit_at);
        ASSERT_GE(nm_at, 0) << at;
        expect_printed(number_at(r.lines[nm_at], 31, 41), nm.fit, 3, at + " non-metric fit");
        final_fit = nm.fit;
      }
      pools[J - 1].add(final_fit, R, 1.0);
    }

    // Statistics across options: P.VAF. is R squared of the metric fit, the
    // overall F (NDF2/p) R2/(1-R2), the comparison with the next smaller model
    // (NDF2/NDF1) (R2 - R2next)/(1-R2), NDF1 = 1 throughout in two dimensions.
    // The program squares single-precision fits, and near R2 = 1 an F ratio
    // magnifies their last bits: its tolerance adds the change of F when each
    // fit moves by 1e-6 (a few units of single precision).
    const int st = find_from(r.lines, "             STATISTICS ACROSS OPTIONS FOR ROW" + i5(L), line);
    ASSERT_GE(st, 0) << "statistics of row " << L;
    const int p[5] = {0, 5, 4, 3, 2};
    const int next[5] = {0, 2, 3, 4, 0};
    const char* names[5] = {"", "GENERAL UNFOLDING MODEL,  P.VAF. =", "WEIGHTED UNFOLDING MODEL, P.VAF. =",
                            "UNFOLDING MODEL,          P.VAF. =", "VECTOR MODEL,             P.VAF. ="};
    auto overall = [](double R, int ndf2, int np) { return ndf2 / double(np) * R * R / (1 - R * R); };
    auto versus = [](double R, double Rn, int ndf2) { return ndf2 * (R * R - Rn * Rn) / (1 - R * R); };
    const double eps = 1e-6;
    int s = st + 3;  // heading, dashes, the note on non-metric analyses
    for (int m = 1; m <= 4; ++m, ++s) {
      const std::string& ml = r.lines[s];
      ASSERT_EQ(ml.substr(0, 47), "0" + std::string(12, ' ') + names[m]) << "row " << L;
      const int ndf2 = 9 - p[m];
      const double R = std::sqrt(r2[m]);
      expect_printed(number_at(ml, 48, 53), r2[m], 3, "P.VAF. row " + std::to_string(L));
      const double F = overall(R, ndf2, p[m]);
      EXPECT_LE(std::fabs(number_at(ml, 59, 66) - F), 1.5e-3 + std::fabs(overall(R + eps, ndf2, p[m]) - F))
          << "F row " << L << " model " << m;
      EXPECT_EQ(std::stoi(ml.substr(71, 4)), p[m]);
      EXPECT_EQ(std::stoi(ml.substr(79, 4)), ndf2);
      if (next[m] != 0) {
        const std::string& cl = r.lines[++s];
        const double Rn = std::sqrt(r2[next[m]]);
        const double C = versus(R, Rn, ndf2);
        const double tol = 1.5e-3 + std::fabs(versus(R + eps, Rn, ndf2) - C) + std::fabs(versus(R, Rn + eps, ndf2) - C);
        EXPECT_LE(std::fabs(number_at(cl, 59, 66) - C), tol) << "comparison F row " << L << " model " << m;
      }
    }
  }
  const char* codes[4] = {"VM  ", "UM  ", "WM  ", "GP  "};
  for (int J = 0; J < 4; ++J) expect_summary(r.lines, codes[J], J < 3, pools[J]);
}

// ---- ties: non-metric analyses of tied categories, history listed ----

TEST(Examples, TiesJobMatchesGoldenAndIndependentNonMetricFits) {
  const Deck d = read_deck(korvand::testing::read_file(example_path("ties.job")), 2);
  const Ran r = run_example("ties.job");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(matches_golden(r.report, "ties.lst"));

  // Option card UP US WP VS; card 3: NITER 30, CRIT .0001.
  const int models[4] = {UNFOLDING, UNFOLDING, WEIGHTED, VECTOR};
  const int ties[4] = {1, 2, 1, 2};
  Matrix D[5];
  for (int m : models) D[m] = design(d.X, m);
  Pool pools[4];
  int line = 0;
  for (int L = 1; L <= d.NROW; ++L) {
    const auto& raw = d.rows[L - 1];
    for (int J = 1; J <= 4; ++J) {
      const std::string at = "ROW " + std::to_string(L) + " OPTION " + std::to_string(J);
      line = find_from(r.lines, "0   ROW" + i5(L) + " OPTION" + i2(J) + " METRIC FIT   ", line);
      ASSERT_GE(line, 0) << at;
      const double R = multiple_r(D[models[J - 1]], standardized(raw));
      expect_printed(number_at(r.lines[line], 36, 41), R, 3, at + " metric fit");
      expect_printed(number_at(r.lines[line], 73, 83), R * R, 3, at + " V.A.F.");

      const NonMetric nm = nonmetric(raw, D[models[J - 1]], ties[J - 1], 30, 0.0001f, R);
      // The history: five head records, then one "0" line per iteration.
      ASSERT_EQ(r.lines[line + 2], std::string(20, ' ') + "HISTORY OF NON-METRIC REGRESSION") << at;
      int h = line + 6;
      std::size_t it = 0;
      for (; h < static_cast<int>(r.lines.size()) && r.lines[h].rfind("0" + std::string(25, ' '), 0) == 0; ++h, ++it) {
        ASSERT_LT(it, nm.history.size()) << at << ": more iterations printed than computed";
        EXPECT_EQ(std::stoi(r.lines[h].substr(26, 4)), static_cast<int>(it + 1));
        EXPECT_NEAR(number_at(r.lines[h], 32, 43), nm.history[it], 1e-4) << at << " iteration " << it + 1;
      }
      EXPECT_EQ(it, nm.history.size()) << at << ": number of iterations";
      ASSERT_EQ(r.lines[h].substr(0, 32), "0" + std::string(16, ' ') + " NON-METRIC FIT") << at;
      expect_printed(number_at(r.lines[h], 36, 41), nm.fit, 3, at + " non-metric fit");
      pools[J - 1].add(nm.fit, R, 1.0);
    }
  }
  const char* codes[4] = {"UP  ", "US  ", "WP  ", "VS  "};
  for (int J = 0; J < 4; ++J) expect_summary(r.lines, codes[J], false, pools[J]);
  EXPECT_EQ(find_from(r.lines, "     TOTAL VARIANCE", 0), -1) << "variance lines only for metric kinds";
}

// ---- property fitting: rotated and weighted configuration ----

TEST(Examples, PropertyJobMatchesGoldenAndTheBuiltInMetric) {
  const Deck d = read_deck(korvand::testing::read_file(example_path("property.job")), 8);
  const Ran r = run_example("property.job");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(matches_golden(r.report, "property.lst"));

  // The data were made with the second axis four times the first in axes
  // turned by 30 degrees: normalized weights 1.6 and 0.4 (factors 1.265, .632),
  // the heavier axis along (-sin 30, cos 30).
  const int w = find_from(r.lines, "     NORMALIZED WEIGHTS PER DIMENSION", 0);
  ASSERT_GE(w, 0);
  const double f1 = number_at(r.lines[w + 2], 14, 22), f2 = number_at(r.lines[w + 2], 23, 31);
  EXPECT_NEAR(f1, std::sqrt(1.6), 0.02);
  EXPECT_NEAR(f2, std::sqrt(0.4), 0.02);
  EXPECT_NEAR(f1 * f1 + f2 * f2, 2.0, 0.003);  // mean square 1
  const int rot = find_from(r.lines, "     ROTATION MATRIX", w);
  ASSERT_GE(rot, 0);
  double B[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) B[i][j] = number_at(r.lines[rot + 4 + i], 14 + 9 * j, 22 + 9 * j);
  const double sign = B[1][0] > 0 ? 1.0 : -1.0;
  EXPECT_NEAR(sign * B[0][0], -0.5, 0.02);
  EXPECT_NEAR(sign * B[1][0], std::sqrt(0.75), 0.02);
  // The listed configuration is the centred one, rotated, then stretched.
  const int after = find_from(r.lines, "     TARGET CONFIGURATION AFTER TRANSFORMATION", rot);
  ASSERT_GE(after, 0);
  for (int i = 0; i < d.NCOL; ++i)
    for (int j = 0; j < 2; ++j) {
      const double z = (d.X[i][0] * B[0][j] + d.X[i][1] * B[1][j]) * (j == 0 ? f1 : f2);
      EXPECT_NEAR(number_at(r.lines[after + 4 + i], 14 + 9 * j, 22 + 9 * j), z, 0.003) << "point " << i + 1;
    }

  // The vector model's fit does not change under a linear transformation of
  // the configuration, so it follows from the centred configuration of the deck.
  const Matrix DV = design(d.X, VECTOR);
  Pool vm;
  for (int L = 1; L <= d.NROW; ++L) {
    const int at = find_from(r.lines, "0   ROW" + i5(L) + " OPTION 1 METRIC FIT   ", 0);
    ASSERT_GE(at, 0) << L;
    const double R = multiple_r(DV, standardized(d.rows[L - 1]));
    expect_printed(number_at(r.lines[at], 36, 41), R, 3, "VM fit row " + std::to_string(L));
    vm.add(R, R, 1.0);
  }
  expect_summary(r.lines, "VM  ", true, vm);
}

// ---- units: configuration, data and options on units of their own, stores ----

TEST(Examples, UnitsJobMatchesGoldenReportAndStoredRecords) {
  TempDir dir;
  for (const char* f : {"job.dat", "config.dat", "data.dat", "options.dat"})
    dir.write(f, korvand::testing::read_file(example_path(std::string("units/") + f)));
  const std::vector<std::string> names = {"job.dat",       "job.lst",    "config.dat",  "data.dat",     "options.dat",
                                          "predicted.out", "coords.out", "weights.out", "rotations.out"};
  std::vector<std::string> args;
  for (const auto& n : names) args.push_back(dir.file(n));
  ScriptedConsole console({"", ""});  // blank answers: the names come from the arguments
  ASSERT_EQ(run(console, args).code, 0) << console.out;
  for (const char* f : {"job.lst", "predicted.out", "coords.out", "weights.out", "rotations.out"})
    EXPECT_TRUE(matches_golden(dir.read(f), std::string("units.") + f));

  // The deck: 6 rows, 12 points, 3 dimensions, ISTAND 0; option sets from rows
  // 1 (GM VM) and 4 (UM WM).
  Matrix X;
  for (const auto& rec : records(dir.read("config.dat"))) X.push_back(values(rec, 10, 3));
  X = centred(X);
  Matrix rows;
  for (const auto& rec : records(dir.read("data.dat"))) rows.push_back(values(rec, 6, 12));
  ASSERT_EQ(X.size(), 12u);
  ASSERT_EQ(rows.size(), 6u);
  double RMAX = 0;
  for (const auto& x : X) RMAX = std::max(RMAX, std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]));
  auto model_of = [](int L, int J) { return L <= 3 ? (J == 1 ? GENERAL : VECTOR) : (J == 1 ? UNFOLDING : WEIGHTED); };

  const auto lst = records(dir.read("job.lst"));
  const auto pred = korvand::driver_test::predicted(dir.read("predicted.out"));
  ASSERT_EQ(pred.size(), 6u * 2u * 12u);
  const auto coords = records(dir.read("coords.out"));
  ASSERT_EQ(coords.size(), 12u + 6u * 2u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(std::stoi(coords[i].substr(0, 10)), static_cast<int>(i + 1));
    for (int j = 0; j < 3; ++j)
      expect_printed(number_at(coords[i], 11 + 12 * j, 22 + 12 * j), X[i][j], 5, "stored point");
  }
  const auto weights = records(dir.read("weights.out"));
  const auto rotations = records(dir.read("rotations.out"));
  ASSERT_EQ(weights.size(), 3u + 3u * 2u);
  ASSERT_EQ(rotations.size(), 3u * 3u);

  std::size_t p = 0, wt = 0;
  Pool pools[5];  // by model
  for (int L = 1; L <= 6; ++L) {
    const auto y = standardized(rows[L - 1]);
    for (int J = 1; J <= 2; ++J) {
      const std::string at = "row " + std::to_string(L) + " position " + std::to_string(J);
      const int m = model_of(L, J);
      const Matrix D = design(X, m);
      const auto ls = korvand::testing::least_squares(D, y);
      const auto& c = ls.coef;
      const auto& yhat = ls.fitted;
      const double R = spread(yhat) / spread(y);
      const int fl = find_from(lst, "0   ROW" + i5(L) + " OPTION" + i2(J) + " METRIC FIT   ", 0);
      ASSERT_GE(fl, 0) << at;
      expect_printed(number_at(lst[fl], 36, 41), R, 3, at + " metric fit");
      pools[m].add(R, R, 1.0);
      // Stored predicted values: YPRED, the data as analysed, the criterion.
      for (int i = 0; i < 12; ++i, ++p) {
        ASSERT_EQ(pred[p].L, L);
        ASSERT_EQ(pred[p].J, J);
        ASSERT_EQ(pred[p].I, i + 1);
        EXPECT_NEAR(pred[p].YSTD, y[i], 3e-6) << at;
        EXPECT_NEAR(pred[p].YPRED, yhat[i], 1e-4) << at;
        EXPECT_EQ(pred[p].YCRIT, pred[p].YSTD) << at << ": metric criterion is the data";
      }
      // Stored coordinates (2I5 then F12.5): the row point from the coefficients.
      const std::string& cr = coords[12 + 2 * (L - 1) + (J - 1)];
      EXPECT_EQ(cr.substr(0, 10), i5(L) + i5(J));
      double y_row[3];
      for (int k = 0; k < 3; ++k) y_row[k] = number_at(cr, 11 + 12 * k, 22 + 12 * k);
      std::vector<double> want(3);
      if (m == VECTOR) {  // length FIT x RMAX, pointing where the fitted values fall
        const double len = std::sqrt(c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
        for (int k = 0; k < 3; ++k) want[k] = -c[k + 1] * R * RMAX / len;
      } else if (m == UNFOLDING) {
        for (int k = 0; k < 3; ++k) want[k] = -c[k + 1] / (2 * c[4]);
      } else if (m == WEIGHTED) {
        for (int k = 0; k < 3; ++k) want[k] = -c[k + 1] / (2 * c[4 + k]);
      } else {  // stationary point of the quadratic form: -1/2 Q^-1 b
        Matrix Q = {{c[4], c[7] / 2, c[8] / 2}, {c[7] / 2, c[5], c[9] / 2}, {c[8] / 2, c[9] / 2, c[6]}};
        const auto z = solve(Q, {c[1], c[2], c[3]});
        for (int k = 0; k < 3; ++k) want[k] = -0.5 * z[k];
      }
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(y_row[k], want[k], 2e-4 * std::max(1.0, std::fabs(want[k]))) << at;
      if (m == VECTOR) continue;

      // Stored weights: +-1 for the unfolding model, w / rms(w) for the weighted
      // one; for the general one the eigenvalues of Q over their root mean square.
      const std::string& wr = weights[wt++];
      EXPECT_EQ(wr.substr(0, 10), i5(L) + i5(J));
      double wv[3];
      for (int k = 0; k < 3; ++k) wv[k] = number_at(wr, 11 + 12 * k, 22 + 12 * k);
      if (m == UNFOLDING) {
        for (double v : wv) EXPECT_EQ(v, c[4] > 0 ? 1.0 : -1.0) << at;
      }
      if (m == WEIGHTED) {
        const double rms = std::sqrt((c[4] * c[4] + c[5] * c[5] + c[6] * c[6]) / 3);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(wv[k], c[4 + k] / rms, 1e-4) << at;
      }
      if (m == GENERAL) {
        const Matrix Q = {{c[4], c[7] / 2, c[8] / 2}, {c[7] / 2, c[5], c[9] / 2}, {c[8] / 2, c[9] / 2, c[6]}};
        double fro = 0;
        for (const auto& q : Q)
          for (double v : q) fro += v * v;
        const double slope = std::sqrt(fro / 3);
        EXPECT_NEAR(wv[0] + wv[1] + wv[2], (c[4] + c[5] + c[6]) / slope, 1e-3) << at;
        EXPECT_GE(wv[0], wv[1]);
        EXPECT_GE(wv[1], wv[2]);
        // Rotation rows I = 1..3 (3I5 then F12.5): Q R = slope R diag(weights).
        double Rm[3][3];
        for (int i = 0; i < 3; ++i) {
          const std::string& rr = rotations[3 * (L - 1) + i];
          EXPECT_EQ(rr.substr(0, 15), i5(L) + i5(J) + i5(i + 1));
          for (int k = 0; k < 3; ++k) Rm[i][k] = number_at(rr, 16 + 12 * k, 27 + 12 * k);
        }
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) {
            double qr = 0, rr = 0;
            for (int t = 0; t < 3; ++t) {
              qr += Q[i][t] * Rm[t][k];
              rr += Rm[t][i] * Rm[t][k];
            }
            EXPECT_NEAR(qr, slope * wv[k] * Rm[i][k], 1e-3 * slope) << at;
            EXPECT_NEAR(rr, i == k ? 1.0 : 0.0, 1e-4) << at << ": rotation not orthonormal";
          }
      }
    }
  }
  const char* codes[5] = {"", "GM  ", "WM  ", "UM  ", "VM  "};
  for (int m = 1; m <= 4; ++m) expect_summary(lst, codes[m], true, pools[m]);
}

}  // namespace
}  // namespace korvand::e2e_test
