// The configurations a study computes itself, in double precision with Eigen:
// the principal components of a profile (stimuli x attributes, replicates
// averaged by name), classical scaling of a table of dissimilarities, and the
// components of the preference data themselves (an internal map).
#include <Eigen/Dense>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "study/study.hpp"

namespace korvand::study {

namespace {

using Matrix = Eigen::MatrixXd;
using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr double EPS = std::numeric_limits<double>::epsilon();

[[noreturn]] void fail(const std::string& place, const std::string& what) {
  throw StudyError(EXIT_DATA, place + ": " + what);
}

std::string where(const std::string& file, std::int64_t line, std::size_t column = 0, std::string_view header = {}) {
  std::string m = file + ", line " + std::to_string(line);
  if (column > 0) {
    m += ", column " + std::to_string(column);
    if (!header.empty()) m += " (\"" + std::string(header) + "\")";
  }
  return m;
}

// A number as text for messages: up to 9 significant digits.
std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// A cell read in double precision, with the decimal mark of the file. The
// missing-value spellings and the syntax are those of the other files.
bool cell_value(const CsvTable& t, const CsvCell& c, std::size_t column, std::string_view header, double& v,
                bool empty_allowed = false) {
  const std::string place = where(t.file, c.line, column, header);
  float f = 0.0f;
  const ValueFault fault = parse_value(c.text, t.decimal, f);
  // Blanks around a number are no part of it; messages quote what is left.
  const std::string_view cell = trim_blanks(c.text);
  const std::string shown = quoted_text(cell);
  if (fault == ValueFault::MISSING) {
    if (empty_allowed && cell.empty()) return false;
    fail(place,
         (cell.empty() ? std::string("the value is missing (an empty cell)") : "the value is missing (" + shown + ")") +
             "; missing values are refused: every cell needs a value");
  }
  if (fault == ValueFault::NOT_A_NUMBER) {
    std::string m = shown + " is not a number";
    const char other = t.decimal == '.' ? ',' : '.';
    if (cell.find(other) != std::string_view::npos)
      m += std::string(" (the decimal mark is '") + t.decimal + "'" + (t.decimal_detected ? " as detected" : "") +
           "; give --decimal " + other + " if the file writes '" + other + "')";
    fail(place, m);
  }
  // The syntax is valid: the same text in double precision (beyond the range
  // of single precision too; the results are rounded to it only at the end).
  std::string text(cell);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  for (char& ch : text)
    if (ch == t.decimal) ch = '.';
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small for a double is zero; too large is refused.
    if (std::abs(std::strtod(text.c_str(), nullptr)) > 1.0) fail(place, shown + " is too large");
    v = 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    fail(place, shown + " is not a number");
  }
  if (v == 0.0) v = 0.0;  // +0
  if (!std::isfinite(v)) fail(place, shown + " is not a finite number");
  return true;
}

void check_cells(const CsvTable& t, const CsvRecord& r) {
  const std::size_t want = t.records.front().cells.size();
  if (r.cells.size() != want)
    fail(where(t.file, r.line), "the line has " + std::to_string(r.cells.size()) + " cells, the header (line " +
                                    std::to_string(t.records.front().line) + ") has " + std::to_string(want));
}

bool is_number(std::string_view text) {
  float v;
  return parse_value(text, '.', v) == ValueFault::NONE || parse_value(text, ',', v) == ValueFault::NONE;
}

// The number of dimensions asked for: --dims, else two.
i32 dims_of(const Settings& s) { return s.dims > 0 ? s.dims : 2; }

// Each column's sign chosen so that its entry largest in magnitude (the first
// of equal ones) is positive; `also` is flipped with it.
void fix_signs(Matrix& m, Matrix* also) {
  for (Eigen::Index c = 0; c < m.cols(); ++c) {
    Eigen::Index at = 0;
    for (Eigen::Index i = 1; i < m.rows(); ++i)
      if (std::abs(m(i, c)) > std::abs(m(at, c))) at = i;
    if (m(at, c) < 0) {
      m.col(c) = -m.col(c);
      if (also) also->col(c) = -also->col(c);
    }
  }
}

std::vector<double> shares_of(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += std::max(v, 0.0);
  std::vector<double> s;
  for (double v : values) s.push_back(total > 0 ? std::max(v, 0.0) / total : 0.0);
  return s;
}

// The built configuration's points in single precision for the deck, its
// names, and its dimension names.
void finish(BuiltConfiguration& b, const std::vector<std::string>& names, i32 k, const char* stem) {
  b.config.file = b.file;
  b.config.names = names;
  b.config.NDIM = k;
  b.config.X.clear();
  for (double v : b.points) {
    if (!(std::abs(v) <= static_cast<double>(std::numeric_limits<float>::max())))
      fail(b.file, "the configuration's coordinates (as large as " + num(v) +
                       ") do not fit in single precision, which the job holds; rescale the values");
    float f = static_cast<float>(v);
    // Below the smallest normal float a coordinate is zero: the stimuli file
    // and the deck hold it exactly so. Never -0.
    if (std::abs(f) < std::numeric_limits<float>::min()) f = 0.0f;
    b.config.X.push_back(f);
  }
  b.config.dimension_names.clear();
  for (i32 c = 0; c < k; ++c)
    b.config.dimension_names.push_back(dimension_name(stem, c + 1, b.shares[static_cast<std::size_t>(c)]));
}

// "4 stimuli", "1 attribute".
std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void check_enough_stimuli(const std::string& file, std::size_t n, i32 k) {
  if (n < static_cast<std::size_t>(k) + 1)
    fail(file, "a configuration of " + count(static_cast<std::size_t>(k), "dimension", "dimensions") +
                   " needs at least " + std::to_string(k + 1) + " stimuli; the file has " +
                   count(n, "stimulus", "stimuli") + (k > 1 ? " (give --dims with fewer dimensions)" : ""));
}

}  // namespace

std::string dimension_name(const std::string& stem, i32 k, double share) {
  char b[64];
  std::snprintf(b, sizeof b, "%s%d (%.1f %%)", stem.c_str(), static_cast<int>(k), 100.0 * share);
  return b;
}

Components principal_components(const std::vector<double>& X, i32 n, i32 p, i32 k, bool standardized,
                                const std::string& file) {
  Matrix centred = Eigen::Map<const RowMajor>(X.data(), n, p);
  centred.rowwise() -= centred.colwise().mean();
  Matrix Z = centred;
  if (standardized)
    for (i32 j = 0; j < p; ++j) Z.col(j) /= Z.col(j).stableNorm() / std::sqrt(static_cast<double>(n - 1));
  // The components are the right singular vectors of the prepared data, their
  // variances the squared singular values over n - 1.
  Eigen::BDCSVD<Matrix> svd(Z, Eigen::ComputeThinV);
  const Eigen::VectorXd d = svd.singularValues();
  Components out;
  for (Eigen::Index c = 0; c < d.size(); ++c) out.variances.push_back(d(c) * d(c) / (n - 1));
  // A component whose singular value is at rounding level carries no variance:
  // its direction, and so the stimuli's places along it, would be noise.
  const double cut = static_cast<double>(std::max(n, p)) * EPS * (d.size() ? d(0) : 0.0);
  for (i32 c = 0; c < k; ++c)
    if (!(d(c) > cut))
      fail(file, "component " + std::to_string(c + 1) + " carries no variance: the stimuli span fewer than " +
                     std::to_string(k) + " dimensions; give --dims " + std::to_string(std::max(c, 1)));
  Matrix V = svd.matrixV().leftCols(k);
  fix_signs(V, nullptr);
  const Matrix scores = Z * V;
  out.scores.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
  for (i32 i = 0; i < n; ++i)
    for (i32 c = 0; c < k; ++c) {
      double v = scores(i, c);
      out.scores[static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)] =
          v == 0.0 ? 0.0 : v;
    }
  // Pearson's correlation of each original column with each component's
  // scores (both are centred), from unit vectors so that no square overflows.
  out.correlations.resize(static_cast<std::size_t>(p) * static_cast<std::size_t>(k));
  Matrix unit_scores = scores;
  for (i32 c = 0; c < k; ++c) unit_scores.col(c) /= scores.col(c).stableNorm();
  for (i32 j = 0; j < p; ++j)
    for (i32 c = 0; c < k; ++c) {
      const double r = std::clamp((centred.col(j) / centred.col(j).stableNorm()).dot(unit_scores.col(c)), -1.0, 1.0);
      out.correlations[static_cast<std::size_t>(j) * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)] =
          r == 0.0 ? 0.0 : r;
    }
  return out;
}

std::vector<double> classical_scaling(const std::vector<double>& D, i32 n, i32 k, std::vector<double>& eigenvalues,
                                      const std::string& file) {
  Matrix B = Eigen::Map<const RowMajor>(D.data(), n, n).cwiseProduct(Eigen::Map<const RowMajor>(D.data(), n, n));
  // Double centring of the squared dissimilarities, then -1/2.
  const Eigen::VectorXd rows = B.rowwise().mean();
  B.colwise() -= rows;
  const Eigen::RowVectorXd cols = B.colwise().mean();
  B.rowwise() -= cols;
  B *= -0.5;
  if (!B.allFinite()) fail(file, "the dissimilarities are too large to square in double precision; rescale them");
  Eigen::SelfAdjointEigenSolver<Matrix> es(B);
  if (es.info() != Eigen::Success) fail(file, "the eigenvalues of the scaling did not converge");
  // Eigen gives them ascending.
  const Eigen::VectorXd ev = es.eigenvalues().reverse();
  const Matrix vectors = es.eigenvectors().rowwise().reverse();
  eigenvalues.assign(ev.data(), ev.data() + ev.size());
  const double top = ev.cwiseAbs().maxCoeff();
  const double cut = static_cast<double>(n) * EPS * top;
  for (i32 c = 0; c < k; ++c)
    if (!(ev(c) > cut))
      fail(file, "eigenvalue " + std::to_string(c + 1) + " of the scaling is " + (ev(c) < -cut ? "negative" : "zero") +
                     " (" + num(ev(c)) + "): the dissimilarities place the stimuli in fewer than " + std::to_string(k) +
                     " real dimensions; give --dims " + std::to_string(std::max(c, 1)));
  Matrix P = vectors.leftCols(k);
  for (i32 c = 0; c < k; ++c) P.col(c) *= std::sqrt(ev(c));
  fix_signs(P, nullptr);
  std::vector<double> points(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
  for (i32 i = 0; i < n; ++i)
    for (i32 c = 0; c < k; ++c) {
      const double v = P(i, c);
      points[static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)] =
          v == 0.0 ? 0.0 : v;
    }
  return points;
}

BuiltConfiguration profile_configuration(const CsvTable& t, const Settings& s) {
  BuiltConfiguration b;
  b.source = "profile";
  b.file = t.file;
  b.scale = s.profile_standardized ? "standardized" : "none";
  if (t.records.empty()) fail(t.file, "the file holds no lines: a header line is needed");
  const CsvRecord& h = t.records.front();
  if (h.cells.size() < 2)
    fail(where(t.file, h.line), std::string("the header has only one column") +
                                    (t.separator_detected ? " (no separator found)" : "") +
                                    ": after the column of stimulus names it names the attributes");
  const std::size_t p_all = h.cells.size() - 1;
  // A first line of numbers only is a stimulus, not a header.
  bool numbers_only = true;
  for (std::size_t a = 1; a <= p_all; ++a) numbers_only = numbers_only && is_number(h.cells[a].text);
  if (numbers_only)
    fail(where(t.file, h.line),
         "the first line holds only numbers after the name: the file needs a header line "
         "naming the attributes (for example: product,sweet,sour)");
  // Names are kept as written; two that differ only in blanks around them
  // are the same name.
  std::map<std::string, std::size_t> attribute_seen;
  for (std::size_t a = 1; a <= p_all; ++a) {
    check_name(t, h.cells[a], a + 1, "attribute");
    const std::string key(trim_blanks(h.cells[a].text));
    if (!attribute_seen.emplace(key, a + 1).second)
      fail(where(t.file, h.line, a + 1), "the attribute name " + quoted_text(h.cells[a].text) +
                                             " is used twice (first in column " + std::to_string(attribute_seen[key]) +
                                             ")");
  }

  // The lines of a stimulus (panelists, replicates) are averaged; stimuli in
  // the order they first appear.
  std::vector<std::string> names;
  std::map<std::string, std::size_t> index;
  std::vector<double> sums;
  std::vector<std::int64_t> lines;
  for (std::size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord& rec = t.records[r];
    check_cells(t, rec);
    check_name(t, rec.cells[0], 1, "stimulus");
    const auto [it, fresh] = index.emplace(std::string(trim_blanks(rec.cells[0].text)), names.size());
    if (fresh) {
      names.push_back(std::string(rec.cells[0].text));
      sums.resize(sums.size() + p_all, 0.0);
      lines.push_back(0);
    }
    const std::size_t i = it->second;
    ++lines[i];
    for (std::size_t a = 1; a <= p_all; ++a) {
      double v = 0;
      cell_value(t, rec.cells[a], a + 1, h.cells[a].text, v);
      sums[i * p_all + a - 1] += v;
    }
  }
  if (names.empty()) fail(t.file, "the file has a header but no stimuli");
  const std::size_t n = names.size();
  std::vector<double> means(n * p_all);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t a = 0; a < p_all; ++a) means[i * p_all + a] = sums[i * p_all + a] / static_cast<double>(lines[i]);

  // A constant attribute has no variance to standardize and no correlation
  // with anything: refused, or left out when asked. The means of equal values
  // may differ in their last bits, so a range within rounding counts as none.
  std::vector<std::size_t> kept;
  for (std::size_t a = 0; a < p_all; ++a) {
    double lo = means[a], hi = means[a], big = 0;
    for (std::size_t i = 0; i < n; ++i) {
      lo = std::min(lo, means[i * p_all + a]);
      hi = std::max(hi, means[i * p_all + a]);
      big = std::max(big, std::abs(means[i * p_all + a]));
    }
    if (hi - lo > 16 * EPS * big) {
      kept.push_back(a);
      continue;
    }
    const std::string what = "the attribute is constant: every stimulus has the mean " + num(lo);
    if (!s.drop_constant)
      fail(where(t.file, h.line, a + 2, h.cells[a + 1].text),
           what + "; it carries nothing for the components: leave it out, or give --drop-constant");
    b.notes.push_back("the attribute " + quoted_text(h.cells[a + 1].text) + " (" + t.file + ", column " +
                      std::to_string(a + 2) + ") is constant and is left out of the components");
  }
  const i32 k = dims_of(s);
  if (static_cast<std::size_t>(k) > kept.size())
    fail(t.file, "--dims " + std::to_string(k) + " asks for more components than there are " +
                     (kept.size() < p_all ? "attributes left (" : "attributes (") + std::to_string(kept.size()) + ")");
  check_enough_stimuli(t.file, n, k);

  const std::size_t p = kept.size();
  std::vector<double> X(n * p);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t a = 0; a < p; ++a) X[i * p + a] = means[i * p_all + kept[a]];
  Components pc = principal_components(X, static_cast<i32>(n), static_cast<i32>(p), k, s.profile_standardized, t.file);
  b.points = std::move(pc.scores);
  b.eigenvalues = pc.variances;
  b.shares = shares_of(pc.variances);
  for (std::size_t a = 0; a < p; ++a) {
    BuiltConfiguration::Attribute at;
    at.name = std::string(h.cells[kept[a] + 1].text);
    at.correlations.assign(
        pc.correlations.begin() + static_cast<std::ptrdiff_t>(a * static_cast<std::size_t>(k)),
        pc.correlations.begin() + static_cast<std::ptrdiff_t>((a + 1) * static_cast<std::size_t>(k)));
    b.attributes.push_back(std::move(at));
  }
  finish(b, names, k, "PC");
  return b;
}

BuiltConfiguration dissimilarity_configuration(const CsvTable& t, const Settings& s) {
  BuiltConfiguration b;
  b.source = "dissimilarities";
  b.file = t.file;
  if (t.records.empty()) fail(t.file, "the file holds no lines: a header line naming the stimuli is needed");
  const CsvRecord& h = t.records.front();
  const std::size_t n = h.cells.size() - 1;
  if (n < 2) fail(where(t.file, h.line), "the header names fewer than two stimuli (after its first, corner cell)");
  bool numbers_only = true;
  for (std::size_t j = 1; j <= n; ++j) numbers_only = numbers_only && is_number(h.cells[j].text);
  if (numbers_only)
    fail(where(t.file, h.line),
         "the first line holds only numbers: the table needs a header line naming the "
         "stimuli (for example: ,Apple,Pear,Plum)");
  std::vector<std::string> names;
  std::map<std::string, std::size_t> seen;
  for (std::size_t j = 1; j <= n; ++j) {
    check_name(t, h.cells[j], j + 1, "stimulus");
    const std::string key(trim_blanks(h.cells[j].text));
    if (!seen.emplace(key, j + 1).second)
      fail(where(t.file, h.line, j + 1), "the stimulus name " + quoted_text(h.cells[j].text) +
                                             " is used twice (first in column " + std::to_string(seen[key]) + ")");
    names.push_back(std::string(h.cells[j].text));
  }
  if (t.records.size() - 1 != n)
    fail(t.file, "the header names " + std::to_string(n) + " stimuli but " + std::to_string(t.records.size() - 1) +
                     " lines follow: the table must be square, a line per stimulus");
  for (std::size_t i = 1; i <= n; ++i) {
    const CsvRecord& rec = t.records[i];
    check_cells(t, rec);
    if (trim_blanks(rec.cells[0].text) != trim_blanks(names[i - 1]))
      fail(where(t.file, rec.line, 1), "the line is named " + quoted_text(rec.cells[0].text) +
                                           " but the header's stimulus " + std::to_string(i) + " is \"" + names[i - 1] +
                                           "\": the lines must name the stimuli in the header's order");
  }
  // A lower triangle leaves every cell above the diagonal empty.
  bool lower = true;
  for (std::size_t i = 0; i < n && lower; ++i)
    for (std::size_t j = i + 1; j < n && lower; ++j) lower = trim_blanks(t.records[i + 1].cells[j + 1].text).empty();

  std::vector<double> D(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if (lower && j > i) continue;
      const CsvCell& c = t.records[i + 1].cells[j + 1];
      double v = 0;
      // In a lower triangle the diagonal may be left empty too.
      if (!cell_value(t, c, j + 2, h.cells[j + 1].text, v, lower && i == j)) continue;
      const std::string place = where(t.file, c.line, j + 2, h.cells[j + 1].text);
      if (i == j && v != 0.0)
        fail(place, "the dissimilarity of \"" + names[i] + "\" with itself is " + num(v) + ": the diagonal must be 0");
      if (v < 0) fail(place, "the dissimilarity " + num(v) + " is negative");
      D[i * n + j] = v;
    }
  if (lower) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) D[i * n + j] = D[j * n + i];
  } else {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j) {
        const double a = D[i * n + j], c = D[j * n + i];
        if (std::abs(a - c) > 1e-9 * std::max(std::abs(a), std::abs(c)))
          fail(where(t.file, t.records[i + 1].line, j + 2, h.cells[j + 1].text),
               num(a) + " differs from " + num(c) + " at line " + std::to_string(t.records[j + 1].line) + ", column " +
                   std::to_string(i + 2) + " (\"" + names[i] +
                   "\"): the table must be symmetric (or a lower triangle with the cells above the diagonal empty)");
        // The lower triangle is the one used, as symmetric eigensolvers do.
        D[j * n + i] = a;
      }
  }
  const i32 k = dims_of(s);
  check_enough_stimuli(t.file, n, k);
  b.points = classical_scaling(D, static_cast<i32>(n), k, b.eigenvalues, t.file);
  // Eigenvalues at rounding level are zero: neither positive nor negative mass.
  const double top = std::abs(b.eigenvalues.front()) > std::abs(b.eigenvalues.back()) ? std::abs(b.eigenvalues.front())
                                                                                      : std::abs(b.eigenvalues.back());
  const double cut = static_cast<double>(n) * EPS * top;
  double positive = 0, negative = 0;
  for (double v : b.eigenvalues) {
    if (v > cut) positive += v;
    if (v < -cut) negative -= v;
  }
  for (double v : b.eigenvalues) b.shares.push_back(v > cut ? v / positive : 0.0);
  b.negative_share = negative / (positive + negative);
  finish(b, names, k, "Dim");
  return b;
}

Configuration data_stimuli(const CsvTable& t, bool transpose) {
  Configuration c;
  c.file = t.file;
  if (t.records.empty()) return c;
  if (!transpose) {
    const auto& h = t.records.front().cells;
    for (std::size_t k = 1; k < h.size(); ++k) c.names.push_back(std::string(h[k].text));
  } else {
    for (std::size_t r = 1; r < t.records.size(); ++r)
      if (!t.records[r].cells.empty()) c.names.push_back(std::string(t.records[r].cells[0].text));
  }
  return c;
}

BuiltConfiguration internal_configuration(const ExternalData& data, const std::vector<std::string>& stimuli,
                                          const Settings& s) {
  BuiltConfiguration b;
  b.source = "internal";
  b.file = data.file;
  b.scale = "standardized";
  const i32 n = data.NCOL;
  // The rows are the variables, as the models will read them: negated when
  // high values are preferred. (Under the sign rule the components of the
  // negated data are those of the data, so the configuration is the same
  // either way; the rows' vectors fitted into it then point to what they
  // prefer.) A row without variance cannot be standardized; the engine leaves
  // it out of its analyses as well.
  std::vector<i32> kept;
  for (i32 L = 0; L < data.NROW(); ++L) {
    const float* y = data.Y.data() + static_cast<std::size_t>(L) * static_cast<std::size_t>(n);
    if (!std::all_of(y, y + n, [&](float v) { return v == y[0]; })) kept.push_back(L);
  }
  if (kept.size() < static_cast<std::size_t>(data.NROW()))
    b.notes.push_back(std::to_string(static_cast<std::size_t>(data.NROW()) - kept.size()) +
                      (data.NROW() - static_cast<i32>(kept.size()) == 1 ? " row" : " rows") +
                      " without variance left out of the internal configuration");
  const i32 k = dims_of(s);
  const i32 p = static_cast<i32>(kept.size());
  if (k > p)
    fail(data.file, "an internal configuration of " + std::to_string(k) + " dimensions needs at least " +
                        std::to_string(k) + " rows with variance; the file has " + std::to_string(p));
  check_enough_stimuli(data.file, static_cast<std::size_t>(n), k);
  const double sign = s.direction == Direction::HIGH ? -1.0 : 1.0;
  std::vector<double> X(static_cast<std::size_t>(n) * static_cast<std::size_t>(p));
  for (i32 i = 0; i < n; ++i)
    for (i32 v = 0; v < p; ++v)
      X[static_cast<std::size_t>(i) * static_cast<std::size_t>(p) + static_cast<std::size_t>(v)] =
          sign * static_cast<double>(
                     data.Y[static_cast<std::size_t>(kept[static_cast<std::size_t>(v)]) * static_cast<std::size_t>(n) +
                            static_cast<std::size_t>(i)]);
  Components pc = principal_components(X, n, p, k, true, data.file);
  b.points = std::move(pc.scores);
  b.eigenvalues = pc.variances;
  b.shares = shares_of(pc.variances);
  finish(b, stimuli, k, "PC");
  return b;
}

}  // namespace korvand::study
