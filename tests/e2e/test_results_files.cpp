// The results file and the table, end to end: every example run with
// --results and --table, both read back (the JSON with nlohmann-json, the CSV
// with a reader of its own below) and every value checked against what the
// report prints for it, within the printed digits: a float rounds to its
// printed text, so the full value lies within half a unit of the last printed
// digit. What the report does not print is checked otherwise: the p-values
// against the upper tail of the F distribution computed here from the
// incomplete beta function, the kind of point against the signs of the
// weights, the table's values against the results file's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_files.hpp"
#include "job/job.hpp"
#include "support/job_runner.hpp"
#include "writers/files.hpp"

namespace korvand::e2e_test {
namespace {

using Json = nlohmann::ordered_json;  // keys in the order written
using korvand::testing::read_file;
using korvand::testing::records;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

// ------------------------------------------------------------ reading back

// A CSV file as RFC 4180 has it: fields between double quotes may hold
// commas, line ends and doubled quotes; records end with CR LF.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, in_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !quoted) {
      in_quotes = quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
      quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      quoted = false;
      ++i;
    } else if (quoted || c == '\r' || c == '\n') {
      ADD_FAILURE() << "text after a quoted field, or a line end that is not CR LF, at byte " << i;
      field += c;
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && row.empty()) << "the table does not end with CR LF";
  return rows;
}

// ------------------------------------------------------------ the report

std::vector<std::string> tokens(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  return t;
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The number after `label` (and an optional "="), or nothing.
std::optional<double> number_after(const std::string& line, const std::string& label, std::size_t from = 0) {
  auto at = line.find(label, from);
  if (at == std::string::npos) return std::nullopt;
  at += label.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '=')) ++at;
  const char* p = line.c_str() + at;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p) return std::nullopt;
  return v;
}

// The decimals of a printed number ("-.736" has 3).
int decimals(const std::string& text) {
  const auto dot = text.find('.');
  return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

// A printed value: the number and the unit of its last digit.
struct Printed {
  double v = 0;
  double unit = 1;
};
Printed printed(const std::string& text) { return {std::stod(text), std::pow(10.0, -decimals(text))}; }
std::optional<Printed> printed_after(const std::string& line, const std::string& label) {
  auto at = line.find(label);
  if (at == std::string::npos) return std::nullopt;
  at += label.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '=')) ++at;
  auto end = line.find_first_of(" ,", at);
  if (end == std::string::npos) end = line.size();
  const std::string text = line.substr(at, end - at);
  if (text.empty() || text.find('*') != std::string::npos) return std::nullopt;
  return printed(text);
}

// The full value rounds to the printed text: within half a unit of its last
// digit (and a hair, for the decimal reading of the float).
void expect_within(double value, const Printed& p, const std::string& what) {
  EXPECT_LE(std::fabs(value - p.v), 0.5 * p.unit * (1 + 1e-6) + 1e-12)
      << what << ": " << value << " does not print as " << p.v << " (to " << p.unit << ")";
}

struct ReportAnalysis {
  std::optional<Printed> metric_fit, variance, vaf, nonmetric_fit, slope, intercept;
  std::vector<Printed> coordinates, weights;
  std::vector<std::vector<Printed>> rotation;  // as printed: rotation[r][c] is row r + 1, column c + 1
  std::string overprint;                       // "IDEAL POINT", "ANTI-IDEAL POINT" or empty
  int history = -1;                            // lines of the iteration history, when listed
};

struct ReportTest {
  Printed F;
  int df1 = 0, df2 = 0;
};
struct ReportModel {
  std::string model;  // "general unfolding" ...
  Printed pvaf;
  ReportTest constant;
  std::optional<std::string> versus;
  std::optional<ReportTest> smaller;
};
struct ReportRow {
  std::vector<ReportModel> models;
  std::vector<int> perfect;  // positions with a perfect fit
  bool note = false;
};

struct ReportSummary {
  int count = 0;
  Printed average, rms;
  std::optional<Printed> total, accounted, proportion;
};

struct Report {
  std::vector<std::string> lines;
  std::string title;
  std::map<std::string, int> listed;           // the job parameters as listed
  std::vector<std::vector<std::string>> sets;  // the option sets' codes
  std::vector<int> set_starts{1};              // the first row of each option set
  // The codes of row L's option set.
  const std::vector<std::string>& codes(int L) const {
    std::size_t k = 0;
    while (k + 1 < set_starts.size() && L >= set_starts[k + 1]) ++k;
    return sets.at(k);
  }
  std::map<std::pair<int, int>, ReportAnalysis> analyses;  // (row, position)
  std::map<int, ReportRow> statistics;
  std::map<std::string, ReportSummary> summary;
  std::vector<std::vector<Printed>> configuration;  // as used: centred, or after the transformation
  std::vector<Printed> transformation_weights;
  std::vector<std::vector<Printed>> transformation_rotation;                             // as printed, by rows
  std::map<std::pair<int, int>, std::vector<Printed>> cross_coordinates, cross_weights;  // (position, row)
  bool decomposition_warning = false;
};

// The values of a matrix listing whose heading is at h: after the heading,
// its dashes, the column numbers and an empty record, `rows` records of a
// row number (from `first` on) and the values.
std::vector<std::vector<Printed>> matrix_after(const std::vector<std::string>& lines, std::size_t h, int rows,
                                               int first = 1) {
  std::size_t at = h + 1;
  while (at < lines.size() && (lines[at].empty() || lines[at][0] != '0')) ++at;  // the column numbers
  at += 2;
  std::vector<std::vector<Printed>> m;
  for (int r = 0; r < rows && at < lines.size(); ++r, ++at) {
    const auto t = tokens(lines[at]);
    EXPECT_FALSE(t.empty());
    if (t.empty()) break;
    EXPECT_EQ(t[0], std::to_string(first + r)) << lines[at];
    std::vector<Printed> v;
    for (std::size_t k = 1; k < t.size(); ++k) v.push_back(printed(t[k]));
    m.push_back(v);
  }
  return m;
}

const std::map<std::string, std::string> LISTED = {
    {"NUMBER OF ROW POINTS (THESE ARE FITTED) IS", "NROW"},
    {"NUMBER OF COLUMN POINTS (THESE ARE GIVEN) IS", "NCOL"},
    {"OPTION SET SELECTION:", "IOPSEL"},
    {"THE NUMBER OF DIMENSIONS IS", "NDIM"},
    {"MAXIMUM NUMBER OF ANALYSES IN ANY OPTION SET", "MAXANA"},
    {"PRELIMINARY TRANSFORMATION OF CONFIGURATION", "ITRANS"},
    {"STANDARDIZE EXTERNAL DATA", "ISTAND"},
    {"THE NUMBER OF NON-METRIC ITERATIONS IS", "NITER"},
    {"PRINT INPUT:", "IPRIN"},
    {"PRINT RESULTS ACROSS OPTION SETS", "IPRRES"},
    {"SELECTED RESULTS ACROSS ANALYSES", "IPRANA"},
    {"SCATTER&TRANSFORMATION PLOT FOR N ROWS,  N =", "NSCAT"},
    {"PAIRWISE PLOTS IDEAL POINTS/VECTORS,   DIM =", "IPLDIM"},
    {"HISTORY OF NON-METRIC REGRESSION", "IPRHIS"},
    {"STATISTICS FOR METRIC ANALYSES", "IPRSTA"},
    {"THE CONFIGURATION WILL BE READ FROM UNIT", "IUCONF"},
    {"THE EXTERNAL DATA WILL BE READ FROM UNIT", "IUDATA"},
    {"THE OPTIONS WILL BE READ FROM UNIT", "IUOPT"},
    {"UNIT NUMBER FOR SCRATCH FILE 1", "IUSCR1"},
    {"UNIT NUMBER FOR SCRATCH FILE 2", "IUSCR2"},
    {"OUTPUT UNIT FOR THE COORDINATES", "IUCOOR"},
    {"OUTPUT UNIT FOR THE WEIGHTS", "IUWGT"},
    {"OUTPUT UNIT FOR THE ROTATION MATRICES", "IUROT"},
    {"OUTPUT UNIT FOR PREDICTED&CRITERION VALUES", "IUPRED"},
};

const std::pair<const char*, const char*> MODEL_LINES[] = {{"GENERAL UNFOLDING MODEL,", "general unfolding"},
                                                           {"WEIGHTED UNFOLDING MODEL,", "weighted unfolding"},
                                                           {"UNFOLDING MODEL,", "unfolding"},
                                                           {"VECTOR MODEL,", "vector"}};
const std::pair<const char*, const char*> VERSUS_LINES[] = {{"VERSUS WEIGHTED UNFOLDING MODEL", "weighted unfolding"},
                                                            {"VERSUS UNFOLDING MODEL", "unfolding"},
                                                            {"VERSUS VECTOR MODEL", "vector"}};

Report read_report(const std::string& text) {
  Report r;
  r.lines = records(text);
  const auto& lines = r.lines;
  int NDIM = 0, NCOL = 0;
  int L = 0, J = 0, stat_row = 0;
  std::string summary_code;
  bool listing_done = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::string t = trim(l.size() > 1 ? l.substr(1) : std::string());
    if (l.rfind("     1 JOB TITLE: ", 0) == 0) {
      std::string title = l.substr(18);
      while (!title.empty() && title.back() == ' ') title.pop_back();
      r.title = title;
    }
    // The job's parameters, as listed before the option cards.
    if (!listing_done) {
      for (const auto& [label, key] : LISTED)
        if (t.rfind(label, 0) == 0 && !r.listed.count(key)) {
          const auto v = number_after(t, label);
          if (v) r.listed[key] = static_cast<int>(*v);
        }
      NDIM = r.listed.count("NDIM") ? r.listed["NDIM"] : 0;
      NCOL = r.listed.count("NCOL") ? r.listed["NCOL"] : 0;
    }
    if (t.rfind("OPTION SETS START WITH ROWS", 0) == 0) {
      r.set_starts.clear();
      for (const auto& v : tokens(t.substr(27))) r.set_starts.push_back(std::stoi(v));
    }
    if (t == "ANALYSIS" && i + 2 < lines.size()) {
      // "OPTION SET:   1   2 ..." then a line per option set: "1  VM  UM ...".
      listing_done = true;
      for (std::size_t k = i + 2; k < lines.size(); ++k) {
        const auto codes = tokens(lines[k]);
        if (codes.empty() || codes[0] != std::to_string(r.sets.size() + 1)) break;
        r.sets.emplace_back(codes.begin() + 1, codes.end());
      }
    }
    if (t.rfind("TARGET CONFIGURATION (CENTERED)", 0) == 0 ||
        t.rfind("TARGET CONFIGURATION AFTER TRANSFORMATION", 0) == 0)
      r.configuration = matrix_after(lines, i, NCOL);
    if (t == "NORMALIZED WEIGHTS PER DIMENSION")
      for (const auto& w : tokens(lines[i + 2])) r.transformation_weights.push_back(printed(w));
    if (t == "ROTATION MATRIX") r.transformation_rotation = matrix_after(lines, i, NDIM);
    if (t.find("WARNING - EIGENVALUES") != std::string::npos) r.decomposition_warning = true;

    // The analyses: a heading of the full listing, or the fit line of the short one.
    if (l.find("ROW=") != std::string::npos && l.find("ANALYSIS=") != std::string::npos) {
      L = static_cast<int>(*number_after(l, "ROW="));
      J = static_cast<int>(*number_after(l, "ANALYSIS="));
    }
    if (l.rfind("0   ROW ", 0) == 0 && l.find(" OPTION ") != std::string::npos) {
      L = static_cast<int>(*number_after(l, "ROW"));
      J = static_cast<int>(*number_after(l, "OPTION"));
    }
    ReportAnalysis& a = r.analyses[{L, J}];
    if (L > 0 && l.find("METRIC FIT") != std::string::npos && l.find("NON-METRIC") == std::string::npos) {
      a.metric_fit = printed_after(l, "METRIC FIT");
      a.variance = printed_after(l, "VARIANCE");
      a.vaf = printed_after(l, "V.A.F.");
    }
    if (L > 0 && t.rfind("NON-METRIC FIT", 0) == 0) a.nonmetric_fit = printed_after(l, "NON-METRIC FIT");
    if (L > 0 && t == "HISTORY OF NON-METRIC REGRESSION") {
      a.history = 0;
      for (std::size_t k = i + 1; k < lines.size() && lines[k].find("NON-METRIC FIT") == std::string::npos; ++k) {
        const auto h = tokens(lines[k]);
        if (h.size() == 4 && h[0] == "0" && h[1] == std::to_string(a.history + 1)) ++a.history;
      }
    }
    if (L > 0 && t == "COORDINATES") {
      if (i + 1 < lines.size() && lines[i + 1].rfind("+", 0) == 0) a.overprint = trim(lines[i + 1].substr(1));
      a.coordinates = matrix_after(lines, i, 1, L).at(0);
    }
    if (L > 0 && t == "NORMALIZED WEIGHTS") a.weights = matrix_after(lines, i, 1, L).at(0);
    if (L > 0 && t == "ROTATION") a.rotation = matrix_after(lines, i, NDIM);
    if (L > 0 && t.rfind("SLOPE ", 0) == 0) {
      a.slope = printed_after(l, "SLOPE");
      a.intercept = printed_after(l, "INTERCEPT");
    }
    // Statistics across options.
    if (t.rfind("STATISTICS ACROSS OPTIONS FOR ROW", 0) == 0) stat_row = static_cast<int>(*number_after(t, "ROW"));
    if (stat_row > 0) {
      ReportRow& s = r.statistics[stat_row];
      if (t.rfind("THE STATISTICS GIVEN BELOW DEPEND ONLY", 0) == 0) s.note = true;
      if (t.rfind("PERFECT FIT FOR OPTION", 0) == 0) s.perfect.push_back(static_cast<int>(*number_after(t, "OPTION")));
      for (const auto& [text, name] : MODEL_LINES)
        if (t.rfind(text, 0) == 0 && t.find("P.VAF.") != std::string::npos) {
          ReportModel m;
          m.model = name;
          m.pvaf = *printed_after(t, "P.VAF. =");
          m.constant.F = *printed_after(t, ", F =");
          m.constant.df1 = static_cast<int>(*number_after(t, "WITH"));
          m.constant.df2 = static_cast<int>(*number_after(t, "AND"));
          s.models.push_back(m);
          break;
        }
      for (const auto& [text, name] : VERSUS_LINES)
        if (t.rfind(text, 0) == 0) {
          EXPECT_FALSE(s.models.empty());
          s.models.back().versus = name;
          s.models.back().smaller = ReportTest{*printed_after(t, "F ="), static_cast<int>(*number_after(t, "WITH")),
                                               static_cast<int>(*number_after(t, "AND"))};
          break;
        }
      if (t.rfind("ROW=", 0) == 0 || t.rfind("SUMMARY OF RESULTS", 0) == 0) stat_row = 0;
    }
    // The summary.
    if (t.rfind("MODEL '", 0) == 0) {
      summary_code = trim(t.substr(7, 6));
      ReportSummary& s = r.summary[summary_code];
      s.count = static_cast<int>(*number_after(t, "N ="));
      s.average = *printed_after(t, "AVERAGE FIT =");
    }
    if (!summary_code.empty()) {
      ReportSummary& s = r.summary[summary_code];
      if (t.rfind("ROOT MEAN SQUARED FIT", 0) == 0) s.rms = *printed_after(t, "ROOT MEAN SQUARED FIT =");
      if (t.rfind("TOTAL VARIANCE =", 0) == 0) {
        s.total = printed_after(t, "TOTAL VARIANCE =");
        s.accounted = printed_after(t, "ACCOUNTED FOR =");
      }
      if (t.rfind("PROPORTION OF TOTAL VARIANCE", 0) == 0) s.proportion = printed_after(t, "ACCOUNTED FOR =");
    }
    // The cross-analysis listing: "ANALYSIS J COORDINATES", then "L  CODE  values".
    for (const char* what : {"COORDINATES", "WEIGHTS"}) {
      const std::string tail = std::string(" ") + what;
      if (t.rfind("ANALYSIS ", 0) == 0 && t.size() > tail.size() &&
          t.compare(t.size() - tail.size(), tail.size(), tail) == 0) {
        const int pos = std::stoi(t.substr(9));
        auto& store = std::string(what) == "COORDINATES" ? r.cross_coordinates : r.cross_weights;
        for (std::size_t k = i + 2; k < lines.size() && !lines[k].empty() && lines[k][0] == ' '; ++k) {
          const auto v = tokens(lines[k]);
          if (v.size() < 3) break;
          std::vector<Printed> p;
          for (std::size_t c = 2; c < v.size(); ++c) p.push_back(printed(v[c]));
          store[{pos, std::stoi(v[0])}] = p;
        }
      }
    }
  }
  return r;
}

// ------------------------------------------------------------ p-values

// The regularized incomplete beta function I_x(a, b) by its continued
// fraction (modified Lentz), the way a numerical analyst would compute it.
double incomplete_beta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (x > (a + 1) / (a + b + 2)) return 1 - incomplete_beta(b, a, 1 - x);
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x)) / a;
  double f = 1, c = 1, d = 0;
  for (int i = 0; i <= 400; ++i) {
    const int m = i / 2;
    double num;
    if (i == 0)
      num = 1;
    else if (i % 2 == 0)
      num = (m * (b - m) * x) / ((a + 2 * m - 1) * (a + 2 * m));
    else
      num = -((a + m) * (a + b + m) * x) / ((a + 2 * m) * (a + 2 * m + 1));
    d = 1 + num * d;
    if (std::fabs(d) < 1e-300) d = 1e-300;
    d = 1 / d;
    c = 1 + num / c;
    if (std::fabs(c) < 1e-300) c = 1e-300;
    const double cd = c * d;
    f *= cd;
    if (std::fabs(1 - cd) < 1e-15) break;
  }
  return front * (f - 1);
}

// P(F' > F) for F' of the F distribution with d1 and d2 degrees of freedom.
double upper_tail(double F, double d1, double d2) {
  if (F <= 0) return 1;
  return incomplete_beta(d2 / 2, d1 / 2, d2 / (d2 + d1 * F));
}

TEST(UpperTail, TheTestsOwnComputationAgreesWithR) {
  // A few of R's pf(F, df1, df2, lower.tail = FALSE), so that the check of
  // the examples' p-values below stands on a computation that is itself right.
  const double cases[][4] = {{12.3, 5, 4, 0.015331168441974009},
                             {250, 3, 100, 2.5563317296916002e-46},
                             {0.02, 4, 10, 0.99907499608391581},
                             {1.05, 20, 5000, 0.39750250102886536}};
  for (const auto& c : cases) EXPECT_NEAR(upper_tail(c[0], c[1], c[2]) / c[3], 1.0, 1e-9) << c[0];
}

// ------------------------------------------------------------ the analyses

// One analysis as the results file or the table gives it.
struct Analysis {
  int row = 0, position = 0;
  std::string name, code, model, regression, point;
  float metric_fit = 0, vaf = 0, slope = 0, intercept = 0;
  std::optional<float> nonmetric_fit;
  std::optional<float> F, p, F_smaller, p_smaller;
  std::optional<int> df1, df2, df1_smaller, df2_smaller;
  std::string versus;
  std::vector<float> x, w;
  std::string preferred;  // the row's preferred model, "" for none
  bool estimable = true;
  std::vector<float> x_original;
};

std::optional<float> opt_float(const Json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<float>();
}

// The analyses of a results file's rows, with each model's tests.
std::vector<Analysis> analyses_of(const Json& doc) {
  std::vector<Analysis> out;
  for (const Json& row : doc["rows"]) {
    for (const Json& a : row["analyses"]) {
      Analysis x;
      x.row = row["row"];
      x.name = row["name"].is_null() ? "" : row["name"].get<std::string>();
      x.position = a["position"];
      x.code = a["code"];
      x.model = a["model"];
      x.regression = a["regression"];
      x.point = a["point"];
      x.metric_fit = a["metric_fit"];
      x.vaf = a["vaf"];
      x.nonmetric_fit = opt_float(a["nonmetric_fit"]);
      x.slope = a["slope"];
      x.intercept = a["intercept"];
      x.x = a["coordinates"].get<std::vector<float>>();
      x.w = a["weights"].get<std::vector<float>>();
      x.preferred = row["preferred_model"].is_null() ? "" : row["preferred_model"].get<std::string>();
      x.estimable = a["estimable"];
      x.x_original = a["coordinates_original"].get<std::vector<float>>();
      if (!row["statistics"].is_null())
        for (const Json& m : row["statistics"]["models"]) {
          if (m["model"] != a["model"] || m["perfect_fit"].get<bool>()) continue;
          x.F = m["f_constant"]["F"].get<float>();
          x.df1 = m["f_constant"]["df1"];
          x.df2 = m["f_constant"]["df2"];
          x.p = m["f_constant"]["p"].get<float>();
          if (!m["f_smaller"].is_null()) {
            x.versus = m["f_smaller"]["versus"];
            x.F_smaller = opt_float(m["f_smaller"]["F"]);
            x.df1_smaller = m["f_smaller"]["df1"];
            x.df2_smaller = m["f_smaller"]["df2"];
            x.p_smaller = opt_float(m["f_smaller"]["p"]);
          }
        }
      out.push_back(x);
    }
  }
  return out;
}

std::optional<float> cell_float(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return std::strtof(s.c_str(), nullptr);
}
std::optional<int> cell_int(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return std::stoi(s);
}

// The analyses of the table, one a line after its header.
std::vector<Analysis> analyses_of(const std::vector<std::vector<std::string>>& table, int NDIM) {
  std::vector<Analysis> out;
  std::vector<std::string> want = {
      "row",           "name",        "position",  "code",  "model", "regression", "estimable", "metric_fit",
      "nonmetric_fit", "vaf",         "F",         "df1",   "df2",   "p",          "versus",    "F_smaller",
      "df1_smaller",   "df2_smaller", "p_smaller", "point", "slope", "intercept"};
  for (int k = 1; k <= NDIM; ++k) want.push_back("x" + std::to_string(k));
  for (int k = 1; k <= NDIM; ++k) want.push_back("x" + std::to_string(k) + "_original");
  for (int k = 1; k <= NDIM; ++k) want.push_back("w" + std::to_string(k));
  want.push_back("preferred");
  EXPECT_FALSE(table.empty());
  if (table.empty()) return out;
  EXPECT_EQ(table[0], want);
  for (std::size_t i = 1; i < table.size(); ++i) {
    const auto& c = table[i];
    EXPECT_EQ(c.size(), want.size()) << "line " << i + 1;
    if (c.size() != want.size()) continue;
    // The cell of a column, by its name in the header.
    auto at = [&](const std::string& name) -> const std::string& {
      return c[static_cast<std::size_t>(std::find(want.begin(), want.end(), name) - want.begin())];
    };
    Analysis x;
    x.row = std::stoi(at("row"));
    x.name = at("name");
    x.position = std::stoi(at("position"));
    x.code = at("code");
    x.model = at("model");
    x.regression = at("regression");
    EXPECT_TRUE(at("estimable") == "true" || at("estimable") == "false") << at("estimable");
    x.estimable = at("estimable") == "true";
    x.preferred = at("preferred");
    x.metric_fit = *cell_float(at("metric_fit"));
    x.nonmetric_fit = cell_float(at("nonmetric_fit"));
    x.vaf = *cell_float(at("vaf"));
    x.F = cell_float(at("F"));
    x.df1 = cell_int(at("df1"));
    x.df2 = cell_int(at("df2"));
    x.p = cell_float(at("p"));
    x.versus = at("versus");
    x.F_smaller = cell_float(at("F_smaller"));
    x.df1_smaller = cell_int(at("df1_smaller"));
    x.df2_smaller = cell_int(at("df2_smaller"));
    x.p_smaller = cell_float(at("p_smaller"));
    x.point = at("point");
    x.slope = *cell_float(at("slope"));
    x.intercept = *cell_float(at("intercept"));
    for (int k = 1; k <= NDIM; ++k) {
      x.x.push_back(*cell_float(at("x" + std::to_string(k))));
      x.x_original.push_back(*cell_float(at("x" + std::to_string(k) + "_original")));
      x.w.push_back(*cell_float(at("w" + std::to_string(k))));
    }
    out.push_back(x);
  }
  return out;
}

const std::map<std::string, std::string> MODEL_OF_LETTER = {
    {"G", "general unfolding"}, {"W", "weighted unfolding"}, {"U", "unfolding"}, {"V", "vector"}};
const std::map<std::string, std::string> REGRESSION_OF_LETTER = {{"M", "metric"}, {"P", "primary"}, {"S", "secondary"}};

// The report prints F ratios from the single-precision fits; the files give
// them from the fits refitted in double. The two agree within the printed
// digits and the error of the printed value, whose squared fits R2 carry an
// error of up to some 2e-6 each (the single-precision sums), which the ratios
// magnify: F = (df2 / df1) R2 / (1 - R2) moves by F (1 / R2 + 1 / (1 - R2))
// per unit of R2, and the comparison's F = (df2 / df1) (R2 - R2') / (1 - R2)
// by (df2 / df1 (2 + F df1 / df2)) / (1 - R2) at most.
constexpr double SINGLE_R2_ERROR = 2e-6;
void expect_refitted_within(double F, const Printed& p, double classic_error, const std::string& what) {
  EXPECT_LE(std::fabs(F - p.v), 0.5 * p.unit + classic_error)
      << what << ": " << F << " (refitted in double) against " << p.v << " as printed";
}

// One analysis against its report: its code against the option set, and
// every value the report prints for it.
void check_analysis(const Analysis& a, const Report& rep, const std::string& source) {
  const std::string where = source + " row " + std::to_string(a.row) + " position " + std::to_string(a.position);
  SCOPED_TRACE(where);
  const auto& codes = rep.codes(a.row);
  ASSERT_LE(a.position, static_cast<int>(codes.size()));
  EXPECT_EQ(a.code, codes[static_cast<std::size_t>(a.position) - 1]);
  EXPECT_EQ(a.model, MODEL_OF_LETTER.at(a.code.substr(0, 1)));
  EXPECT_EQ(a.regression, REGRESSION_OF_LETTER.at(a.code.substr(1, 1)));
  EXPECT_EQ(a.nonmetric_fit.has_value(), a.regression != "metric");
  const auto it = rep.analyses.find({a.row, a.position});
  ASSERT_NE(it, rep.analyses.end()) << "the report lists no such analysis";
  const ReportAnalysis& p = it->second;
  ASSERT_TRUE(p.metric_fit && p.vaf);
  expect_within(a.metric_fit, *p.metric_fit, "metric fit");
  expect_within(a.vaf, *p.vaf, "V.A.F.");
  if (p.nonmetric_fit) {
    ASSERT_TRUE(a.nonmetric_fit);
    expect_within(*a.nonmetric_fit, *p.nonmetric_fit, "non-metric fit");
  }
  if (p.slope) expect_within(a.slope, *p.slope, "slope");
  if (p.intercept) expect_within(a.intercept, *p.intercept, "intercept");
  if (!p.coordinates.empty()) {
    ASSERT_EQ(a.x.size(), p.coordinates.size());
    for (std::size_t k = 0; k < a.x.size(); ++k)
      expect_within(a.x[k], p.coordinates[k], "coordinate " + std::to_string(k + 1));
  }
  if (!p.weights.empty()) {
    ASSERT_EQ(a.w.size(), p.weights.size());
    for (std::size_t k = 0; k < a.w.size(); ++k) expect_within(a.w[k], p.weights[k], "weight " + std::to_string(k + 1));
  }
  auto cross = rep.cross_coordinates.find({a.position, a.row});
  if (cross != rep.cross_coordinates.end())
    for (std::size_t k = 0; k < a.x.size(); ++k) expect_within(a.x[k], cross->second.at(k), "listed coordinate");
  cross = rep.cross_weights.find({a.position, a.row});
  if (cross != rep.cross_weights.end())
    for (std::size_t k = 0; k < a.w.size(); ++k) expect_within(a.w[k], cross->second.at(k), "listed weight");

  // The kind of point: the listing's overprint where it has one, else the
  // signs of the weights (none negative: ideal; all: anti-ideal; mixed: saddle).
  if (a.model == "vector") {
    EXPECT_EQ(a.point, "vector");
  } else if (p.overprint == "IDEAL POINT" || p.overprint == "ANTI-IDEAL POINT") {
    EXPECT_EQ(a.point, p.overprint == "IDEAL POINT" ? "ideal" : "anti-ideal");
  } else {
    bool neg = false, pos = false;
    for (float w : a.w) {
      neg = neg || w < 0;
      pos = pos || w > 0;
    }
    EXPECT_EQ(a.point, !neg ? "ideal" : pos ? "saddle" : "anti-ideal");
  }

  // The model's tests, as the statistics across options print them.
  const auto st = rep.statistics.find(a.row);
  if (st == rep.statistics.end()) return;
  for (const ReportModel& m : st->second.models) {
    if (m.model != a.model) continue;
    ASSERT_TRUE(a.F && a.df1 && a.df2 && a.p);
    const double R2 = static_cast<double>(a.metric_fit) * a.metric_fit;
    expect_refitted_within(*a.F, m.constant.F, *a.F * (1 / R2 + 1 / (1 - R2)) * SINGLE_R2_ERROR, "F");
    EXPECT_EQ(*a.df1, m.constant.df1);
    EXPECT_EQ(*a.df2, m.constant.df2);
    EXPECT_NEAR(*a.p / upper_tail(*a.F, *a.df1, *a.df2), 1.0, 1e-5) << "p " << *a.p;
    if (m.versus) {
      EXPECT_EQ(a.versus, *m.versus);
      ASSERT_TRUE(a.F_smaller && a.df1_smaller && a.df2_smaller && a.p_smaller);
      const double ratio = static_cast<double>(*a.df2_smaller) / *a.df1_smaller;
      expect_refitted_within(*a.F_smaller, m.smaller->F,
                             ratio * (2 + *a.F_smaller / ratio) / (1 - R2) * SINGLE_R2_ERROR,
                             "F against the smaller model");
      EXPECT_EQ(*a.df1_smaller, m.smaller->df1);
      EXPECT_EQ(*a.df2_smaller, m.smaller->df2);
      EXPECT_NEAR(*a.p_smaller / upper_tail(*a.F_smaller, *a.df1_smaller, *a.df2_smaller), 1.0, 1e-5);
    } else {
      EXPECT_EQ(a.versus, "");
      EXPECT_FALSE(a.F_smaller);
    }
  }
}

// The table says what the results file says, value for value.
void expect_same(const Analysis& t, const Analysis& j) {
  SCOPED_TRACE("row " + std::to_string(j.row) + " position " + std::to_string(j.position));
  EXPECT_EQ(t.row, j.row);
  EXPECT_EQ(t.name, j.name);
  EXPECT_EQ(t.position, j.position);
  EXPECT_EQ(t.code, j.code);
  EXPECT_EQ(t.model, j.model);
  EXPECT_EQ(t.regression, j.regression);
  EXPECT_EQ(t.point, j.point);
  EXPECT_EQ(t.metric_fit, j.metric_fit);
  EXPECT_EQ(t.nonmetric_fit, j.nonmetric_fit);
  EXPECT_EQ(t.vaf, j.vaf);
  EXPECT_EQ(t.F, j.F);
  EXPECT_EQ(t.df1, j.df1);
  EXPECT_EQ(t.df2, j.df2);
  EXPECT_EQ(t.p, j.p);
  EXPECT_EQ(t.versus, j.versus);
  EXPECT_EQ(t.F_smaller, j.F_smaller);
  EXPECT_EQ(t.df1_smaller, j.df1_smaller);
  EXPECT_EQ(t.df2_smaller, j.df2_smaller);
  EXPECT_EQ(t.p_smaller, j.p_smaller);
  EXPECT_EQ(t.slope, j.slope);
  EXPECT_EQ(t.intercept, j.intercept);
  EXPECT_EQ(t.x, j.x);
  EXPECT_EQ(t.w, j.w);
  EXPECT_EQ(t.preferred, j.preferred);
  EXPECT_EQ(t.estimable, j.estimable);
  EXPECT_EQ(t.x_original, j.x_original);
}

// ------------------------------------------------------------ the examples

struct ExampleRun {
  int status = -1;
  std::string console, err, report_text;
  Report report;
  std::string json_text, csv_text;
  Json json;
  std::vector<std::vector<std::string>> table;
};

// Runs an example deck with --results and --table through the program's
// options (the units example with its units bound), and reads everything back.
ExampleRun run_example(const TempDir& dir, const std::string& name, RunOptions o = {}) {
  if (name == "units") {
    for (const char* f : {"job.dat", "config.dat", "data.dat", "options.dat"})
      dir.write(f, example(std::string("units/") + f));
    o.input = dir.file("job.dat");
    const std::pair<int, const char*> units[] = {{7, "config.dat"},    {8, "data.dat"},     {9, "options.dat"},
                                                 {11, "coords.out"},   {12, "weights.out"}, {13, "rotations.out"},
                                                 {14, "predicted.out"}};
    for (const auto& [n, f] : units) o.units.push_back({n, dir.file(f)});
  } else {
    dir.write("job.dat", example(name + ".job"));
    o.input = dir.file("job.dat");
  }
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.table = dir.file("table.csv");
  ScriptedConsole console;
  ExampleRun r;
  r.status = run_with_results(console, o).code;
  r.console = console.out;
  r.err = console.err;
  r.report_text = dir.read("job.lst");
  r.report = read_report(r.report_text);
  r.json_text = dir.exists("results.json") ? dir.read("results.json") : "";
  r.csv_text = dir.exists("table.csv") ? dir.read("table.csv") : "";
  if (!r.json_text.empty()) r.json = Json::parse(r.json_text);
  if (!r.csv_text.empty()) r.table = read_csv(r.csv_text);
  return r;
}

// The job, the configuration and the summary of a results file against the report.
void check_document(const ExampleRun& r, const std::string& direction) {
  const Json& d = r.json;
  std::vector<std::string> keys;
  for (const auto& item : d.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "job", "study", "configuration", "rows", "summary",
                                            "preferred_models", "complete"}));
  EXPECT_TRUE(d["study"].is_null());  // a run of the engine alone
  EXPECT_EQ(d["program"], Json::parse(R"({"name": "korvand", "version": "1.0"})"));
  EXPECT_EQ(d["complete"], true);
  const Json& job = d["job"];
  EXPECT_EQ(job["title"], r.report.title);
  EXPECT_EQ(job["direction"], direction);
  ASSERT_EQ(r.report.listed.size(), LISTED.size());
  for (const auto& [key, value] : r.report.listed) EXPECT_EQ(job[key], value) << key;
  for (const auto& set : r.report.sets) EXPECT_LE(set.size(), job["MAXANA"].get<std::size_t>());
  const int NROW = job["NROW"], NCOL = job["NCOL"], NDIM = job["NDIM"];

  const Json& c = d["configuration"];
  EXPECT_EQ(c["NCOL"], NCOL);
  EXPECT_EQ(c["NDIM"], NDIM);
  ASSERT_EQ(c["points"].size(), static_cast<std::size_t>(NCOL));
  if (!r.report.configuration.empty()) {
    for (int i = 0; i < NCOL; ++i)
      for (int k = 0; k < NDIM; ++k)
        expect_within(c["points"][static_cast<std::size_t>(i)][static_cast<std::size_t>(k)].get<float>(),
                      r.report.configuration[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)],
                      "point " + std::to_string(i + 1) + ", dimension " + std::to_string(k + 1));
  }
  // RMAX: the largest distance of a point from the origin.
  double rmax = 0;
  for (const Json& p : c["points"]) {
    double s = 0;
    for (const Json& x : p) s += x.get<double>() * x.get<double>();
    rmax = std::max(rmax, std::sqrt(s));
  }
  EXPECT_NEAR(c["RMAX"].get<double>(), rmax, 1e-5 * rmax);
  const Json& tr = c["transformation"];
  EXPECT_EQ(tr["ITRANS"], job["ITRANS"]);
  if (r.report.transformation_weights.empty()) {
    EXPECT_EQ(tr["status"], "none");
    EXPECT_TRUE(tr["weights"].is_null());
    EXPECT_TRUE(tr["rotation"].is_null());
  } else {
    EXPECT_EQ(tr["status"], "applied");
    for (int k = 0; k < NDIM; ++k)
      expect_within(tr["weights"][static_cast<std::size_t>(k)].get<float>(),
                    r.report.transformation_weights[static_cast<std::size_t>(k)], "transformation weight");
    // rotation[j] is column j + 1 of the matrix, listed by rows.
    for (int row = 0; row < NDIM; ++row)
      for (int col = 0; col < NDIM; ++col)
        expect_within(tr["rotation"][static_cast<std::size_t>(col)][static_cast<std::size_t>(row)].get<float>(),
                      r.report.transformation_rotation[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)],
                      "transformation rotation");
  }

  // The centre: the means that the report prints (F11.3).
  ASSERT_EQ(c["centre"].size(), static_cast<std::size_t>(NDIM));
  for (std::size_t at = r.report_text.find("MEAN ORIGINAL DIMENSION"); at != std::string::npos;
       at = r.report_text.find("MEAN ORIGINAL DIMENSION", at + 1)) {
    const int k = std::stoi(r.report_text.substr(at + 23, 5));
    const double mean = std::stod(r.report_text.substr(at + 28, 11));
    EXPECT_NEAR(c["centre"][static_cast<std::size_t>(k) - 1].get<double>(), mean, 0.0005 + 1e-6 * std::fabs(mean));
  }
  // Every golden design has full rank; each point in the configuration's
  // units is its coordinates plus the centre, after undoing the stretch f
  // and the rotation R of a preliminary transformation: R (y / f) + centre.
  for (const Json& row : d["rows"])
    for (const Json& a : row["analyses"]) {
      EXPECT_EQ(a["estimable"], true);
      EXPECT_EQ(a["rank"], a["coefficients"]);
      for (int k = 0; k < NDIM; ++k) {
        const auto K = static_cast<std::size_t>(k);
        if (tr["status"] == "none") {
          EXPECT_EQ(a["coordinates_original"][K].get<float>(),
                    a["coordinates"][K].get<float>() + c["centre"][K].get<float>());
          continue;
        }
        double x = c["centre"][K].get<double>();
        for (std::size_t j = 0; j < static_cast<std::size_t>(NDIM); ++j) {
          const double z = a["coordinates"][j].get<double>() / tr["weights"][j].get<double>();
          x += (tr["rotation"].is_null() ? (j == K ? 1.0 : 0.0) : tr["rotation"][j][K].get<double>()) * z;
        }
        EXPECT_NEAR(a["coordinates_original"][K].get<double>(), x, 1e-5 * (1.0 + std::fabs(x)));
      }
    }

  ASSERT_EQ(d["rows"].size(), static_cast<std::size_t>(NROW));
  for (int L = 1; L <= NROW; ++L) {
    const Json& row = d["rows"][static_cast<std::size_t>(L) - 1];
    SCOPED_TRACE("row " + std::to_string(L));
    EXPECT_EQ(row["row"], L);
    EXPECT_EQ(row["omitted"], false);
    EXPECT_EQ(row["analyses"].size(), r.report.codes(L).size());
    for (const Json& a : row["analyses"]) {
      const auto& p = r.report.analyses.at({L, a["position"].get<int>()});
      expect_within(a["variance"].get<float>(), *p.variance, "variance");
      if (p.history >= 0) {
        EXPECT_EQ(a["iterations"], p.history);
        if (p.history < job["NITER"].get<int>()) {
          EXPECT_EQ(a["converged"], true);
        }
      }
      EXPECT_EQ(a["decomposition"], r.report.decomposition_warning ? a["decomposition"] : Json("ok"));
      // The rotation of the general model: rotation[j] is column j + 1, listed by rows.
      if (a["model"] == "general unfolding") {
        ASSERT_EQ(a["rotation"].size(), static_cast<std::size_t>(NDIM));
        for (int rr = 0; rr < NDIM && !p.rotation.empty(); ++rr)
          for (int cc = 0; cc < NDIM; ++cc)
            expect_within(a["rotation"][static_cast<std::size_t>(cc)][static_cast<std::size_t>(rr)].get<float>(),
                          p.rotation[static_cast<std::size_t>(rr)][static_cast<std::size_t>(cc)], "rotation");
      } else {
        EXPECT_TRUE(a["rotation"].is_null());
      }
    }
    // The statistics, with their perfect fits, as printed when printed.
    const auto st = r.report.statistics.find(L);
    if (st != r.report.statistics.end()) {
      EXPECT_EQ(row["statistics"]["nonmetric_note"], st->second.note);
      std::vector<int> perfect;
      for (const Json& m : row["statistics"]["models"])
        if (m["perfect_fit"].get<bool>()) {
          perfect.push_back(m["position"]);
          EXPECT_TRUE(m["f_constant"].is_null());
          EXPECT_FALSE(m["f_constant_reason"].get<std::string>().empty());
        }
      EXPECT_EQ(perfect, st->second.perfect);
    }
  }

  // The summary: its kinds in the listing's order, each value as printed.
  std::vector<std::string> kinds;
  for (const Json& s : d["summary"]) {
    const std::string code = s["code"];
    kinds.push_back(code);
    SCOPED_TRACE("summary " + code);
    ASSERT_TRUE(r.report.summary.count(code));
    const ReportSummary& p = r.report.summary.at(code);
    EXPECT_EQ(s["count"], p.count);
    expect_within(s["average_fit"].get<float>(), p.average, "average fit");
    expect_within(s["rms_fit"].get<float>(), p.rms, "root mean squared fit");
    if (p.total) expect_within(s["total_variance"].get<float>(), *p.total, "total variance");
    if (p.accounted) expect_within(s["variance_accounted_for"].get<float>(), *p.accounted, "accounted for");
    if (p.proportion) {
      expect_within(s["proportion"].get<float>(), *p.proportion, "proportion");
    } else {
      EXPECT_TRUE(s["proportion"].is_null());
    }
  }
  EXPECT_EQ(kinds.size(), r.report.summary.size());
}

// The length of the shortest text that reads back as f, found by trying
// every precision of the scientific and of the fixed notation.
std::size_t shortest_length(float f) {
  std::size_t best = 100;
  char buf[80];
  for (int p = 0; p <= 9; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) best = std::min(best, std::strlen(buf));
  }
  for (int d = 0; d <= 50; ++d) {
    std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) best = std::min(best, std::strlen(buf));
  }
  return best;
}

// Every number in the text (but the p-values, which are doubles) is as
// short as a text that reads back as its float can be. `skip` tells the p-values by what precedes them.
void expect_shortest(const std::string& text, const std::vector<std::string>& skip, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool starts =
        (c == '-' || (c >= '0' && c <= '9')) && (i == 0 || std::string(",:[\n").find(text[i - 1]) != std::string::npos);
    if (!starts) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && std::string("0123456789.eE+-").find(text[j]) != std::string::npos) ++j;
    const std::string number = text.substr(i, j - i);
    bool skipped = false;
    for (const auto& s : skip) skipped = skipped || (i >= s.size() && text.compare(i - s.size(), s.size(), s) == 0);
    if (!skipped && number.find_first_of(".eE") != std::string::npos) {
      const float f = std::strtof(number.c_str(), nullptr);
      EXPECT_EQ(number.size(), shortest_length(f)) << what << ": " << number;
      ++count;
    }
    i = j;
  }
  EXPECT_GT(count, 0u) << what;
}

TEST(ResultsFiles, EveryExampleReadsBackAsItsReport) {
  for (const char* name : {"typical", "ties", "property", "units"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const ExampleRun r = run_example(dir, name);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console << r.err;
    // The report is the classic one.
    const std::string golden = std::string(name) == "units" ? "units.job.lst" : std::string(name) + ".lst";
    EXPECT_EQ(r.report_text, read_file(std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/golden/" + golden));
    ASSERT_FALSE(r.json_text.empty());
    check_document(r, "low");
    // The statistics are doubles, written to ten significant digits.
    expect_shortest(r.json_text, {"\"p\":", "\"F\":", "\"pvaf\":"}, "results");
    // The table's estimable flag is its 7th cell; F, p, F_smaller and
    // p_smaller its 11th, 14th, 16th and 19th.
    for (std::size_t i = 1; i < r.table.size(); ++i) {
      std::string line;
      for (std::size_t k = 0; k < r.table[i].size(); ++k)
        if (k != 1 && k != 6 && k != 10 && k != 13 && k != 15 && k != 18) line += (k ? "," : "") + r.table[i][k];
      expect_shortest(line, {}, "table line " + std::to_string(i + 1));
    }
    const int NDIM = r.json["job"]["NDIM"];
    const auto from_json = analyses_of(r.json);
    const auto from_table = analyses_of(r.table, NDIM);
    ASSERT_EQ(from_table.size(), from_json.size());
    for (std::size_t k = 0; k < from_json.size(); ++k) {
      check_analysis(from_json[k], r.report, "results");
      check_analysis(from_table[k], r.report, "table");
      expect_same(from_table[k], from_json[k]);
    }
    // The units example's stored records hold every row's coordinates,
    // weights and rotations to five decimals.
    if (std::string(name) == "units") {
      std::size_t checked = 0;
      for (const char* file : {"coords.out", "weights.out", "rotations.out"})
        for (const auto& rec : records(dir.read(file))) {
          const auto t = tokens(rec);
          const bool rot = std::string(file) == "rotations.out";
          if (t.size() != static_cast<std::size_t>(NDIM + (rot ? 3 : 2))) continue;  // the configuration's records
          const int L = std::stoi(t[0]), J = std::stoi(t[1]);
          const Json* a = nullptr;
          for (const Json& x : r.json["rows"][static_cast<std::size_t>(L) - 1]["analyses"])
            if (x["position"] == J) a = &x;
          ASSERT_NE(a, nullptr) << rec;
          for (int k = 0; k < NDIM; ++k) {
            const Printed p = printed(t[static_cast<std::size_t>(k + (rot ? 3 : 2))]);
            const Json& v =
                rot ? (*a)["rotation"][static_cast<std::size_t>(k)][static_cast<std::size_t>(std::stoi(t[2]) - 1)]
                    : (*a)[std::string(file) == "coords.out" ? "coordinates" : "weights"][static_cast<std::size_t>(k)];
            expect_within(v.get<float>(), p, std::string(file) + ": " + rec);
            ++checked;
          }
        }
      EXPECT_GT(checked, 60u);
    }
  }
}

// Names beside the numbers (quoted in the table as RFC 4180 asks, bytes that
// are not UTF-8 made U+FFFD in the results file), a row left out for zero
// variance, and the direction recorded as given.
TEST(ResultsFiles, NamesARowLeftOutAndTheDirection) {
  TempDir dir;
  auto cards = records(example("typical.job"));
  cards[19] = "  5  5  5  5  5  5  5  5  5  5";  // row 3: one value for every stimulus
  std::string deck;
  for (const auto& c : cards) deck += c + "\r\n";
  dir.write("job.dat", deck);
  std::vector<std::string> rows;
  for (int L = 1; L <= 20; ++L) rows.push_back("Panelist " + std::to_string(L));
  rows[1] = "Smith, \"Jo\"";
  rows[3] = " leading blank";
  rows[4] = "Caf\xE9";
  rows[5] = "two\r\nlines";
  std::string stimuli;
  for (int i = 1; i <= 10; ++i) stimuli += "Product " + std::string(1, static_cast<char>('A' + i - 1)) + "\n";
  dir.write("stimuli.txt", stimuli);
  RunOptions o;
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.table = dir.file("table.csv");
  o.row_names = rows;
  o.stimulus_names_file = dir.file("stimuli.txt");
  o.direction = "high";
  ScriptedConsole console;
  ASSERT_EQ(run_with_results(console, o).code, EXIT_DONE) << console.out;
  const Json d = Json::parse(dir.read("results.json"));
  EXPECT_EQ(d["job"]["direction"], "high");
  const Json names = d["configuration"]["names"];
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names[0], "Product A");
  EXPECT_EQ(names[9], "Product J");
  for (std::size_t L = 0; L < 20; ++L) {
    const std::string want = L == 4 ? "Caf\xEF\xBF\xBD" : rows[L];
    EXPECT_EQ(d["rows"][L]["name"], want) << L + 1;
  }
  const Json& left = d["rows"][2];
  EXPECT_EQ(left["omitted"], true);
  EXPECT_TRUE(left["variance"].is_null());
  EXPECT_EQ(left["variance_reason"], "the row has zero variance and is left out");
  EXPECT_TRUE(left["analyses"].empty());
  EXPECT_TRUE(left["statistics"].is_null());
  for (const Json& s : d["summary"]) EXPECT_EQ(s["count"], 19);

  // The table: the names back as they were, and no line for the row left out.
  const auto table = read_csv(dir.read("table.csv"));
  ASSERT_EQ(table.size(), 1u + 19 * 4);
  for (std::size_t i = 1; i < table.size(); ++i) {
    const int L = std::stoi(table[i][0]);
    EXPECT_NE(L, 3);
    EXPECT_EQ(table[i][1], rows[static_cast<std::size_t>(L) - 1]);
  }
  const std::string text = dir.read("table.csv");
  EXPECT_NE(text.find(",\"Smith, \"\"Jo\"\"\","), std::string::npos);
  EXPECT_NE(text.find(",\" leading blank\","), std::string::npos);
  EXPECT_NE(text.find(",\"two\r\nlines\","), std::string::npos);
}

// A run that fails keeps its classic ending (the message on the console and
// at the end of the report), its results file says that it is not complete
// and why, and no table takes the place of the one there was.
TEST(ResultsFiles, AFailedRunIsNotLeftLookingComplete) {
  auto cut = records(example("typical.job"));
  cut.resize(30);  // the data end after 13 rows
  std::string cut_deck;
  for (const auto& c : cut) cut_deck += c + "\r\n";
  struct Case {
    const char* what;
    std::string deck;
    int status;
    std::string error_starts;
    bool rows;  // the results file has come as far as the rows
  } cases[] = {
      {"a deck that ends early", cut_deck, EXIT_IO, "READ error on unit 5", false},
      {"a refused job", "T\r\n    0   10\r\n\r\n\r\n    0    0    0    1    2\r\n", EXIT_REFUSED,
       "job refused: FATAL ERROR IN PARAMETER CARD 2", false},
      {"an output that cannot be made", example("typical.job"), EXIT_IO, "OPEN error on unit 11", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("job.dat", c.deck);
    dir.write("table.csv", "AN EARLIER TABLE\r\n");
    std::filesystem::create_directory(dir.file("adir"));
    RunOptions o;
    o.input = dir.file("job.dat");
    o.report = dir.file("job.lst");
    o.results = dir.file("results.json");
    o.table = dir.file("table.csv");
    if (c.rows) {
      // The typical job's coordinates stored on unit 11, bound to a folder.
      auto cards = records(c.deck);
      cards[3].replace(35, 5, "    1");  // ISTCO 1
      cards[4].replace(25, 5, "   11");  // IUCOOR 11
      std::string deck;
      for (const auto& x : cards) deck += x + "\r\n";
      dir.write("job.dat", deck);
      o.units.push_back({11, dir.file("adir")});
    }
    ScriptedConsole console;
    EXPECT_EQ(run_with_results(console, o).code, c.status);
    const Json d = Json::parse(dir.read("results.json"));
    EXPECT_EQ(d["complete"], false);
    const std::string error = d["error"];
    EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << error;
    EXPECT_FALSE(d.contains("summary"));
    EXPECT_EQ(d.contains("rows"), c.rows);
    if (c.rows) {
      EXPECT_TRUE(d["rows"].empty());
    }
    if (c.status == EXIT_IO) {
      // The classic ending: the message as the console's last line and the report's.
      EXPECT_EQ(records(console.out).back(), error);
      EXPECT_EQ(records(dir.read("job.lst")).back(), "0" + error);
    }
    EXPECT_EQ(dir.read("table.csv"), "AN EARLIER TABLE\r\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"adir", "job.dat", "job.lst", "results.json", "table.csv"}));
  }
}

}  // namespace
}  // namespace korvand::e2e_test
