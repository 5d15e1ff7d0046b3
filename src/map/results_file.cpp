// Reading a results file: every field the pictures and the page use is checked
// for presence, type and shape, and a fault is reported with the file and the
// field's path (rows[2].analyses[0].slope), so a damaged or foreign file never
// yields a half-drawn picture.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "map/attributes.hpp"
#include "map/map.hpp"

namespace korvand::map {
namespace {

using Json = nlohmann::ordered_json;

constexpr double CLAMP_LIMIT = 9999.0;

[[noreturn]] void fail(const std::string& file, const std::string& what) {
  throw MapError(MapErrorKind::input, file + ": " + what);
}

// A field of the document with its path, for messages.
class Field {
 public:
  Field(const Json& j, std::string path, const std::string& file) : j_(&j), path_(std::move(path)), file_(&file) {}

  [[noreturn]] void bad(const std::string& what) const { fail(*file_, "field " + path_ + ": " + what); }

  bool has(const char* key) const { return j_->is_object() && j_->contains(key); }
  Field operator[](const char* key) const {
    if (!j_->is_object()) bad("is not an object");
    auto it = j_->find(key);
    std::string p = path_.empty() ? key : path_ + "." + key;
    if (it == j_->end()) fail(*file_, "field " + p + ": missing");
    return Field(*it, p, *file_);
  }
  Field operator[](std::size_t i) const { return Field((*j_)[i], path_ + "[" + std::to_string(i) + "]", *file_); }

  bool is_null() const { return j_->is_null(); }
  const Json& json() const { return *j_; }
  const std::string& path() const { return path_; }

  std::size_t array(std::optional<std::size_t> expected = std::nullopt) const {
    if (!j_->is_array()) bad("is not an array");
    if (expected && j_->size() != *expected)
      bad("has " + std::to_string(j_->size()) + " entries, " + std::to_string(*expected) + " expected");
    return j_->size();
  }
  void object() const {
    if (!j_->is_object()) bad("is not an object");
  }
  double number() const {
    if (!j_->is_number()) bad(j_->is_null() ? "is null (not computed)" : "is not a number");
    double v = j_->get<double>();
    if (!std::isfinite(v)) bad("is not a finite number");
    return v;
  }
  std::optional<double> number_or_null() const {
    if (j_->is_null()) return std::nullopt;
    return number();
  }
  int integer() const {
    if (!j_->is_number_integer()) bad("is not an integer");
    auto v = j_->get<std::int64_t>();
    if (v < -2147483647 || v > 2147483647) bad("is out of range");
    return static_cast<int>(v);
  }
  std::optional<int> integer_or_null() const {
    if (j_->is_null()) return std::nullopt;
    return integer();
  }
  bool boolean() const {
    if (!j_->is_boolean()) bad("is not true or false");
    return j_->get<bool>();
  }
  std::optional<bool> boolean_or_null() const {
    if (j_->is_null()) return std::nullopt;
    return boolean();
  }
  std::string string() const {
    if (!j_->is_string()) bad("is not a string");
    return j_->get<std::string>();
  }
  std::optional<std::string> string_or_null() const {
    if (j_->is_null()) return std::nullopt;
    return string();
  }
  // One of the given words.
  std::size_t choice(std::initializer_list<const char*> words) const {
    std::string s = string();
    std::size_t k = 0;
    std::string list;
    for (const char* w : words) {
      if (s == w) return k;
      list += (k ? ", \"" : "\"") + std::string(w) + "\"";
      ++k;
    }
    bad("\"" + s + "\" is none of " + list);
  }

 private:
  const Json* j_;
  std::string path_;
  const std::string* file_;
};

// A vector of n numbers; nullopt when any of them is null (not computed).
std::optional<std::vector<double>> numbers(const Field& f, std::size_t n) {
  if (f.is_null()) return std::nullopt;
  f.array(n);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto x = f[i].number_or_null();
    if (!x) return std::nullopt;
    v[i] = *x;
  }
  return v;
}

// Where the parser stopped, as line and column, for the message.
std::string where(std::string_view text, std::size_t byte) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

Model model_of(const Field& f) {
  static constexpr Model order[] = {Model::general, Model::weighted, Model::unfolding, Model::vector};
  return order[f.choice({"general unfolding", "weighted unfolding", "unfolding", "vector"})];
}

Analysis read_analysis(const Field& f, int NDIM, int MAXANA) {
  f.object();
  Analysis a;
  a.position = f["position"].integer();
  if (a.position < 1 || (MAXANA > 0 && a.position > MAXANA))
    f["position"].bad(std::to_string(a.position) + " is outside 1.." + std::to_string(MAXANA));
  a.code = f["code"].string();
  a.model = model_of(f["model"]);
  a.regression = f["regression"].string();
  a.metric_fit = f["metric_fit"].number_or_null();
  a.vaf = f["vaf"].number_or_null();
  a.nonmetric_fit = f["nonmetric_fit"].number_or_null();
  a.iterations = f["iterations"].integer_or_null();
  a.converged = f["converged"].boolean_or_null();
  static constexpr PointKind kinds[] = {PointKind::ideal, PointKind::anti_ideal, PointKind::saddle,
                                        PointKind::vector};
  a.point = kinds[f["point"].choice({"ideal", "anti-ideal", "saddle", "vector"})];
  if ((a.point == PointKind::vector) != (a.model == Model::vector))
    f["point"].bad("\"" + std::string(point_name(a.point)) + "\" does not go with the model \"" +
                   std::string(model_name(a.model)) + "\"");
  a.decomposition = f.has("decomposition") ? f["decomposition"].string() : "ok";

  auto slope = f["slope"].number_or_null();
  auto intercept = f["intercept"].number_or_null();
  auto coords = numbers(f["coordinates"], static_cast<std::size_t>(NDIM));
  auto weights = numbers(f["weights"], static_cast<std::size_t>(NDIM));
  std::optional<std::vector<double>> rot = std::vector<double>{};
  if (a.model == Model::general) {
    Field r = f["rotation"];
    if (r.is_null()) {
      rot = std::nullopt;
    } else {
      r.array(static_cast<std::size_t>(NDIM));
      rot->reserve(static_cast<std::size_t>(NDIM) * NDIM);
      for (int j = 0; j < NDIM && rot; ++j) {
        auto col = numbers(r[static_cast<std::size_t>(j)], static_cast<std::size_t>(NDIM));
        if (!col)
          rot = std::nullopt;
        else
          rot->insert(rot->end(), col->begin(), col->end());
      }
    }
  } else {
    f["rotation"];  // present, null for the other models
  }
  a.drawable = slope && intercept && coords && weights && rot;
  if (a.drawable) {
    a.slope = *slope;
    a.intercept = *intercept;
    a.coordinates = std::move(*coords);
    a.weights = std::move(*weights);
    a.rotation = std::move(*rot);
    for (double y : a.coordinates)
      if (std::fabs(y) >= CLAMP_LIMIT) a.clamped = true;
  }
  return a;
}

std::optional<FTest> read_ftest(const Field& f, bool with_versus) {
  if (f.is_null()) return std::nullopt;
  f.object();
  FTest t;
  if (with_versus) t.versus = f["versus"].string();
  t.F = f["F"].number_or_null();
  t.p = f["p"].number_or_null();
  t.df1 = f["df1"].integer();
  t.df2 = f["df2"].integer();
  return t;
}

Row read_row(const Field& f, int NDIM, int MAXANA) {
  f.object();
  Row row;
  row.row = f["row"].integer();
  row.name = f["name"].string_or_null();
  row.variance = f["variance"].number_or_null();
  row.omitted = f["omitted"].boolean();
  Field as = f["analyses"];
  std::size_t n = as.array();
  int last = 0;
  for (std::size_t k = 0; k < n; ++k) {
    row.analyses.push_back(read_analysis(as[k], NDIM, MAXANA));
    if (row.analyses.back().position <= last)
      as[k]["position"].bad("positions must ascend (after position " + std::to_string(last) + ")");
    last = row.analyses.back().position;
  }
  Field st = f["statistics"];
  if (!st.is_null()) {
    st.object();
    row.has_statistics = true;
    row.nonmetric_note = st.has("nonmetric_note") && st["nonmetric_note"].boolean();
    Field ms = st["models"];
    std::size_t m = ms.array();
    for (std::size_t k = 0; k < m; ++k) {
      Field e = ms[k];
      e.object();
      ModelStatistics s;
      s.model = model_of(e["model"]);
      s.position = e["position"].integer();
      s.pvaf = e["pvaf"].number_or_null();
      s.perfect_fit = e["perfect_fit"].boolean();
      s.f_constant = read_ftest(e["f_constant"], false);
      s.f_smaller = read_ftest(e["f_smaller"], true);
      row.models.push_back(std::move(s));
    }
  }
  return row;
}

}  // namespace

// The names are the results' own, as the engine writes them.
std::string_view model_name(Model m) { return model_text(static_cast<i32>(m)); }
std::string_view point_name(PointKind p) { return point_text(p); }

const Analysis* Row::at(int position) const {
  for (const auto& a : analyses)
    if (a.position == position) return &a;
  return nullptr;
}

std::string Row::label() const { return name ? *name : std::to_string(row); }

std::string Results::stimulus_label(int i) const {
  return names.empty() ? std::to_string(i + 1) : names[static_cast<std::size_t>(i)];
}

std::vector<int> Results::positions() const {
  std::vector<int> p;
  for (const auto& row : rows)
    for (const auto& a : row.analyses) p.push_back(a.position);
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return p;
}

Results parse_results(std::string_view text, const std::string& path) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    fail(path, "empty file, not a results file");
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    if (e.byte >= text.size())
      fail(path, "truncated: the document ends at " + where(text, e.byte) + " before it is complete");
    fail(path, "not a JSON document: syntax error at " + where(text, e.byte));
  } catch (const Json::exception& e) {
    // A number beyond the range of a double, for one.
    std::string what = e.what();
    if (auto at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
    fail(path, "not a usable JSON document: " + what);
  }
  Field top(doc, "", path);
  if (!doc.is_object()) fail(path, "not a results file: the document is not a JSON object");

  // Which program and version wrote it, before anything else is trusted.
  if (!top.has("program")) fail(path, "field program: missing (not a korvand results file)");
  Field program = top["program"];
  std::string name = program["name"].string();
  if (name != "korvand") program["name"].bad("\"" + name + "\": not a korvand results file");
  std::string version = program["version"].string();
  if (version != "1.0") program["version"].bad("version \"" + version + "\" is not supported (this program reads 1.0)");

  // A writer that stopped early leaves no "complete": true at the end.
  if (!top.has("complete")) fail(path, "field complete: missing: the file was not written to its end (truncated)");
  if (!doc["complete"].is_boolean() || !doc["complete"].get<bool>())
    fail(path, "field complete: not true: the file was not written to its end (truncated)");

  Results r;
  r.path = path;
  Field job = top["job"];
  job.object();
  r.title = job["title"].string();
  std::size_t dir = job["direction"].choice({"low", "high"});
  r.direction = dir == 0 ? "low" : "high";
  for (const auto& [key, value] : job.json().items())
    if (key != "title" && key != "direction") r.parameters.emplace_back(key, value.dump());
  r.NROW = job["NROW"].integer();
  r.MAXANA = job["MAXANA"].integer();

  Field conf = top["configuration"];
  conf.object();
  r.NCOL = conf["NCOL"].integer();
  r.NDIM = conf["NDIM"].integer();
  if (r.NCOL < 1) conf["NCOL"].bad(std::to_string(r.NCOL) + " stimuli: at least one is needed");
  if (r.NDIM < 1 || r.NDIM > 1000) conf["NDIM"].bad(std::to_string(r.NDIM) + " dimensions: 1 to 1000 expected");
  if (r.NROW < 0) job["NROW"].bad("is negative");
  Field names = conf["names"];
  if (!names.is_null()) {
    names.array(static_cast<std::size_t>(r.NCOL));
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.NCOL); ++i) {
      auto s = names[i].string_or_null();
      r.names.push_back(s ? *s : std::to_string(i + 1));
    }
  }
  Field points = conf["points"];
  points.array(static_cast<std::size_t>(r.NCOL));
  r.points.reserve(static_cast<std::size_t>(r.NCOL) * r.NDIM);
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.NCOL); ++i) {
    Field p = points[i];
    p.array(static_cast<std::size_t>(r.NDIM));
    for (std::size_t k = 0; k < static_cast<std::size_t>(r.NDIM); ++k) r.points.push_back(p[k].number());
  }
  r.RMAX = conf["RMAX"].number();
  if (r.RMAX < 0) conf["RMAX"].bad("is negative");
  Field trans = conf["transformation"];
  r.transformation = trans["status"].string();

  Field rows = top["rows"];
  std::size_t nrows = rows.array();
  if (nrows != static_cast<std::size_t>(r.NROW))
    rows.bad("has " + std::to_string(nrows) + " rows, job.NROW says " + std::to_string(r.NROW));
  r.rows.reserve(nrows);
  for (std::size_t k = 0; k < nrows; ++k) r.rows.push_back(read_row(rows[k], r.NDIM, r.MAXANA));

  Field summary = top["summary"];
  std::size_t ns = summary.array();
  for (std::size_t k = 0; k < ns; ++k) {
    Field s = summary[k];
    s.object();
    SummaryLine line;
    line.code = s["code"].string();
    line.count = s["count"].integer();
    line.average_fit = s["average_fit"].number_or_null();
    line.rms_fit = s["rms_fit"].number_or_null();
    line.total_variance = s["total_variance"].number_or_null();
    line.variance_accounted_for = s["variance_accounted_for"].number_or_null();
    line.proportion = s["proportion"].number_or_null();
    r.summary.push_back(std::move(line));
  }
  read_study_configuration(doc, path, r);
  return r;
}

Results read_results(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, std::string("cannot open: ") + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) fail(path, std::string("cannot read: ") + std::strerror(errno));
  return parse_results(s.str(), path);
}

double predicted_value(const Analysis& a, const double* x, int NDIM) {
  const auto* y = a.coordinates.data();
  const auto* w = a.weights.data();
  double q = 0;
  switch (a.model) {
    case Model::vector: {
      double s = 0;
      for (int k = 0; k < NDIM; ++k) s += y[k] * x[k];
      return -(a.intercept + a.slope * s);
    }
    case Model::general:
      for (int j = 0; j < NDIM; ++j) {
        const double* r = a.rotation.data() + static_cast<std::size_t>(j) * NDIM;
        double d = 0;
        for (int i = 0; i < NDIM; ++i) d += r[i] * (x[i] - y[i]);
        q += w[j] * d * d;
      }
      break;
    case Model::weighted:
    case Model::unfolding:
      for (int j = 0; j < NDIM; ++j) q += w[j] * (x[j] - y[j]) * (x[j] - y[j]);
      break;
  }
  return a.intercept + a.slope * q;
}

std::optional<Model> preferred_model(const Row& row, double level) {
  if (!row.has_statistics || row.models.empty()) return std::nullopt;
  // The statistics come in the order general, weighted, unfolding, vector:
  // the largest model first; each is compared with the next one present.
  auto significant = [&](const std::optional<FTest>& t) { return t && t->p && *t->p < level; };
  const auto& m = row.models;
  for (std::size_t k = 0; k < m.size(); ++k) {
    bool last = k + 1 == m.size();
    if (m[k].perfect_fit) {
      if (last || !m[k + 1].perfect_fit) return m[k].model;
      continue;
    }
    if (last) return significant(m[k].f_constant) ? std::optional<Model>(m[k].model) : std::nullopt;
    if (significant(m[k].f_smaller)) return m[k].model;
  }
  return std::nullopt;
}

}  // namespace korvand::map
