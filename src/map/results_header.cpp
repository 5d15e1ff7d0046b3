// The parts of a results file around its rows: the header (program, job,
// configuration) and the tail (completeness, study, summary).
#include <cmath>

#include "map/results_reader.hpp"
#include "version.hpp"

namespace korvand::map::results {

// Fills r from the header fields, with r.path already set because messages use it. The first fault
// throws and leaves r partly filled. Lists are appended to, so r must start empty. read_tail later
// relies on the NROW and NDIM checked here.
void Reader::read_header(const Json& doc, Results& r) {
  const std::string& path = r.path;
  Field top(JsonNode{&doc}, "", path);
  // Which program and version wrote it, before anything else is trusted.
  if (!top.has("program")) fail(path, "field program: missing (not a korvand results file)");
  // Kept in a named variable because a child field points back to its parent to build its path, so
  // the parent must outlive it.
  Field program = top["program"];
  std::string name = program["name"].string();
  if (name != "korvand") program["name"].bad(quote(name) + ": not a korvand results file");
  std::string version = program["version"].string();
  // The version text must match exactly; there is no range of accepted versions.
  if (version != VERSION)
    program["version"].bad("version " + quote(version) + " is not supported (this program reads " + VERSION + ")");

  Field job = top["job"];
  job.object();
  r.title = job["title"].string();
  std::size_t dir = job["direction"].choice({"low", "high"});
  r.direction = dir == 0 ? "low" : "high";
  // The other job entries are kept as JSON text in file order, so a string keeps its quotes. NROW
  // and MAXANA land here too, besides being read as integers below.
  for (const auto& [key, value] : job.node().j->items())
    if (key != "title" && key != "direction") r.parameters.emplace_back(key, value.dump());
  r.NROW = job["NROW"].integer();
  r.MAXANA = job["MAXANA"].integer();

  Field conf = top["configuration"];
  conf.object();
  r.NCOL = conf["NCOL"].integer();
  r.NDIM = conf["NDIM"].integer();
  // Checked before the casts to std::size_t below, where a negative count would turn into a huge
  // one.
  if (r.NCOL < 1) conf["NCOL"].bad(std::to_string(r.NCOL) + " stimuli: at least one is needed");
  if (r.NDIM < 1 || r.NDIM > 1000) conf["NDIM"].bad(std::to_string(r.NDIM) + " dimensions: 1 to 1000 expected");
  if (r.NROW < 0) job["NROW"].bad("is negative");
  Field names = conf["names"];
  if (!names.is_null()) {
    // A null entry gets its number counted from 1, so the second becomes "2". If the whole list is
    // null, r.names stays empty and stimulus_label() makes the numbers itself.
    names.array(static_cast<std::size_t>(r.NCOL));
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.NCOL); ++i) {
      auto s = names[i].string_or_null();
      r.names.push_back(s ? *s : std::to_string(i + 1));
    }
  }
  Field points = conf["points"];
  points.array(static_cast<std::size_t>(r.NCOL));
  // One flat list, stimulus after stimulus: coordinate k of stimulus i is at i * NDIM + k, so with
  // NDIM 2 the third stimulus has entries 4 and 5. The length check above comes first, so an NCOL
  // that does not match the list fails before memory is reserved for it.
  r.points.reserve(static_cast<std::size_t>(r.NCOL) * static_cast<std::size_t>(r.NDIM));
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.NCOL); ++i) {
    Field p = points[i];
    p.array(static_cast<std::size_t>(r.NDIM));
    for (std::size_t k = 0; k < static_cast<std::size_t>(r.NDIM); ++k) r.points.push_back(p[k].number());
  }
  r.RMAX = conf["RMAX"].number();
  if (r.RMAX < 0) conf["RMAX"].bad("is negative");
  Field trans = conf["transformation"];
  r.transformation = trans["status"].string();
  const auto D = static_cast<std::size_t>(r.NDIM);
  // Optional: absent or null leaves the list empty, while a null entry inside it becomes
  // "Dimension 2" or the like.
  if (conf.has("dimension_names") && !conf["dimension_names"].is_null()) {
    Field dn = conf["dimension_names"];
    if (!dn.node().is_array() || dn.node().size() != D) dn.bad("not a list of " + std::to_string(D) + " names");
    for (std::size_t k = 0; k < D; ++k) {
      auto s = dn[k].string_or_null();
      r.dimension_names.push_back(s ? *s : "Dimension " + std::to_string(k + 1));
    }
  }
  // Zeros stand when the file gives no centre, so the vector has NDIM entries either way.
  r.centre.assign(D, 0.0);
  if (conf.has("centre") && !conf["centre"].is_null()) {
    Field c = conf["centre"];
    c.array(D);
    for (std::size_t k = 0; k < D; ++k) r.centre[k] = c[k].number();
  }
  // Not read from the file: it starts as NDIM zeros.
  r.origin.assign(D, 0.0);
}

// A list of finite numbers.
std::vector<double> number_list(const Field& f) {
  // Throws if f is not an array, and number() throws on a null entry, naming its index in the
  // path. An empty array gives an empty vector.
  const std::size_t n = f.array();
  std::vector<double> v;
  v.reserve(n);
  for (std::size_t k = 0; k < n; ++k) v.push_back(f[k].number());
  return v;
}

// "study"."configuration": how the study computed its configuration, and the
// attributes' correlations with its components.
StudyConfiguration read_study_configuration(const Field& conf, int NDIM) {
  conf.object();
  const auto D = static_cast<std::size_t>(NDIM);
  StudyConfiguration s;
  s.source = conf["source"].string();
  if (s.source != "profile" && s.source != "dissimilarities" && s.source != "internal")
    conf["source"].bad(quote(s.source) + ": profile, dissimilarities or internal expected");
  s.file = conf["file"].string();
  // The key must be present, but a null value is accepted and becomes an empty string.
  s.scale = conf["scale"].string_or_null().value_or("");
  s.eigenvalues = number_list(conf["eigenvalues"]);
  s.shares = number_list(conf["shares"]);
  // More shares than dimensions are fine, fewer are not.
  if (s.shares.size() < D) conf["shares"].bad("fewer than the " + std::to_string(NDIM) + " dimensions");
  if (conf.has("negative_share")) s.negative_share = conf["negative_share"].number_or_null();
  // A value other than true or false is passed over and leaves the field as it was, without an
  // error.
  if (conf.has("draw_attributes") && conf["draw_attributes"].node().is_boolean())
    s.draw_attributes = conf["draw_attributes"].boolean();
  if (conf.has("attributes") && !conf["attributes"].is_null()) {
    Field list = conf["attributes"];
    const std::size_t n = list.array();
    for (std::size_t k = 0; k < n; ++k) {
      Field a = list[k];
      a.object();
      StudyConfiguration::Attribute at;
      at.name = a["name"].string();
      Field c = a["correlations"];
      at.correlations = number_list(c);
      if (at.correlations.size() != D) c.bad("not " + std::to_string(NDIM) + " numbers");
      // The margin leaves room for rounding in the written numbers: 1.0000000005 passes, 1.001 is
      // refused.
      for (std::size_t j = 0; j < D; ++j)
        if (std::fabs(at.correlations[j]) > 1 + 1e-9) c[j].bad("a correlation beyond -1..1");
      s.attributes.push_back(std::move(at));
    }
  }
  return s;
}

// Must run after read_header, since it compares with r.NROW and r.NDIM. The rows were streamed and
// are not in doc, so their presence and count come in as arguments.
void read_tail(const Json& doc, Results& r, bool rows_seen, std::size_t rows) {
  const std::string& path = r.path;
  Field top(JsonNode{&doc}, "", path);
  // A writer that stopped early leaves no "complete": true at the end.
  if (!top.has("complete")) fail(path, "field complete: missing: the file was not written to its end (truncated)");
  // Reading doc["complete"] directly needs the key to exist, which the check above ensures.
  if (!doc["complete"].is_boolean() || !doc["complete"].get<bool>())
    fail(path, "field complete: not true: the file was not written to its end (truncated)");
  // Tells two faults apart: a "rows" value that is in the document but was no array, and no such
  // key at all.
  if (!rows_seen) {
    if (top.has("rows")) top["rows"].bad("is not an array");
    fail(path, "field rows: missing");
  }
  // NROW is known not to be negative here, so the cast keeps its value.
  if (rows != static_cast<std::size_t>(r.NROW))
    fail(path, "field rows: has " + std::to_string(rows) + " rows, job.NROW says " + std::to_string(r.NROW));

  // What korvand-study was given (not needed to read the rows).
  if (top.has("study") && !top["study"].is_null()) {
    Field st = top["study"];
    st.object();
    StudyInfo info;
    info.stimuli = st["stimuli"].string();
    info.data = st["data"].string();
    // choice() gives the position in the list, so 0 is "low"; any other word throws. This
    // direction is stored with the study, apart from r.direction.
    info.direction = st["direction"].choice({"low", "high"}) == 0 ? "low" : "high";
    info.purpose = st["purpose"].choice({"preference", "property"}) == 0 ? "preference" : "property";
    info.transpose = st["transpose"].boolean();
    r.study = std::move(info);
    if (st.has("configuration") && !st["configuration"].is_null())
      r.study_configuration = read_study_configuration(st["configuration"], r.NDIM);
    if (st.has("segments") && !st["segments"].is_null()) {
      Field sg = st["segments"];
      sg.object();
      r.segments_method = sg["method"].choice({"ward.D2", "groups"}) == 0 ? "ward.D2" : "groups";
      Field list = sg["list"];
      const std::size_t n = list.array();
      for (std::size_t k = 0; k < n; ++k) {
        Field e = list[k];
        e.object();
        // Entry k must carry number k + 1, so segment 3 is found at r.segments[2].
        if (e["segment"].integer() != static_cast<int>(k) + 1) e["segment"].bad("segments must be numbered 1, 2, ...");
        Results::Segment s;
        s.name = e["name"].string();
        s.size = e["size"].integer();
        s.row = e["row"].integer();
        // Rows count from 1: with NROW 20, both 0 and 21 are refused.
        if (s.row < 1 || s.row > r.NROW) e["row"].bad("is not a row of the job");
        r.segments.push_back(std::move(s));
      }
    }
  }

  // The summary must be present, though it may be an empty array. In each line the code and count
  // are required values, while the other figures may be null and then stay unset; a missing key
  // still throws.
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
  if (top.has("preferred_models") && !top["preferred_models"].is_null()) {
    Field pm = top["preferred_models"];
    pm.object();
    // Each value is looked up again through pm, so that a fault names its path, such as
    // preferred_models.x for a key x.
    for (const auto& [key, value] : pm.node().j->items())
      r.preferred_models.emplace_back(key, pm[key.c_str()].integer());
  }
}

}  // namespace korvand::map::results
