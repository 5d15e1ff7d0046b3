// The rows of a results file: every field the pictures and the page use is
// checked for presence, type and shape.
#include "map/results_rows.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "transform/transform.hpp"

namespace korvand::map::results {
namespace {

// A vector of n numbers into `v`; false when the field or any of them is null
// (not computed).
bool numbers(const RowField& f, std::size_t n, std::vector<double>& v) {
  v.clear();
  if (f.is_null()) return false;
  f.array(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto x = f[i].number_or_null();
    if (!x) return false;
    v.push_back(*x);
  }
  return true;
}

// A code or a regression: a short word.
Word short_text(const RowField& f, WordStore& words) {
  const std::string s = f.string();
  if (s.size() > Word::MAX) f.bad(quote(s) + ": longer than " + std::to_string(Word::MAX) + " bytes");
  return words.keep(s);
}

// A model by its name in the file; a name that is no model is an error of
// the file, never taken for some model.
const ModelFacts& model_facts(const RowField& f) {
  const std::string s = f.string();
  const ModelFacts* m = ModelFacts::from_text(s);
  if (!m) f.bad(quote(s) + " is not a model");
  return *m;
}

Model model_of(const RowField& f) { return model_facts(f).model(); }

// The pair of dimensions of a region, "dims": [d1, d2], 1 <= d1 < d2 <= NDIM;
// 0-based.
std::pair<int, int> region_dims(const RowField& f, int NDIM) {
  f.array(2);
  const int d1 = f[std::size_t{0}].integer(), d2 = f[std::size_t{1}].integer();
  if (d1 < 1 || d2 <= d1 || d2 > NDIM) f.bad("is not a pair of dimensions d1 < d2 of 1.." + std::to_string(NDIM));
  return {d1 - 1, d2 - 1};
}

// "confidence": null (no region, with its reason), or the region of the
// point: its ellipses (unfolding models) or its intervals of directions (the
// vector model), kept in the store.
void read_confidence(const RowField& c, int NDIM, Analysis& a, NumberStore& store, NumberBuffers& buf) {
  if (c.is_null()) return;
  c.object();
  const double level = c["level"].number();
  if (!(level > 0 && level < 1)) c["level"].bad("is not between 0 and 1");
  buf.ellipses.clear();
  buf.angles.clear();
  if (c.has("ellipses")) {
    const RowField e = c["ellipses"];
    const std::size_t n = e.array();
    for (std::size_t i = 0; i < n; ++i) {
      const RowField x = e[i];
      x.object();
      RegionEllipse r;
      std::tie(r.d1, r.d2) = region_dims(x["dims"], NDIM);
      const RowField centre = x["centre"], axes = x["axes"];
      centre.array(2);
      axes.array(2);
      r.c1 = centre[std::size_t{0}].number();
      r.c2 = centre[std::size_t{1}].number();
      r.a = axes[std::size_t{0}].number();
      r.b = axes[std::size_t{1}].number();
      if (r.a < 0 || r.b < 0) axes.bad("holds a negative semi-axis");
      r.angle = x["angle"].number();
      buf.ellipses.resize(buf.ellipses.size() + RegionEllipse::SIZE);
      r.put(buf.ellipses.data() + buf.ellipses.size() - RegionEllipse::SIZE);
    }
  }
  if (c.has("angles")) {
    const RowField g = c["angles"];
    const std::size_t n = g.array();
    for (std::size_t i = 0; i < n; ++i) {
      const RowField x = g[i];
      x.object();
      RegionAngles r;
      std::tie(r.d1, r.d2) = region_dims(x["dims"], NDIM);
      r.from = x["from"].number();
      r.to = x["to"].number();
      buf.angles.resize(buf.angles.size() + RegionAngles::SIZE);
      r.put(buf.angles.data() + buf.angles.size() - RegionAngles::SIZE);
    }
  }
  if (!buf.ellipses.empty()) a.ellipse_numbers = store.keep(buf.ellipses.data(), buf.ellipses.size());
  if (!buf.angles.empty()) a.angle_numbers = store.keep(buf.angles.data(), buf.angles.size());
  a.confidence_level = level;
}

// `details`: the fit of the page's table is kept (else only what the maps need).
Analysis read_analysis(const RowField& f, Results& r, bool details, NumberBuffers& buf) {
  const int NDIM = r.NDIM, MAXANA = r.MAXANA;
  f.object();
  Analysis a;
  AnalysisFit fit;
  a.position = f["position"].integer();
  if (a.position < 1 || (MAXANA > 0 && a.position > MAXANA))
    f["position"].bad(std::to_string(a.position) + " is outside 1.." + std::to_string(MAXANA));
  a.code = short_text(f["code"], r.words);
  const ModelFacts& facts = model_facts(f["model"]);
  a.model = facts.model();
  a.regression = short_text(f["regression"], r.words);
  fit.metric_fit = f["metric_fit"].number_or_null();
  fit.vaf = f["vaf"].number_or_null();
  fit.nonmetric_fit = f["nonmetric_fit"].number_or_null();
  fit.iterations = f["iterations"].integer_or_null();
  fit.converged = f["converged"].boolean_or_null();
  static constexpr PointKind kinds[] = {PointKind::ideal, PointKind::anti_ideal, PointKind::saddle, PointKind::vector};
  // null, with a reason, where the model is not estimable.
  const bool point_known = !f["point"].is_null();
  a.point = point_known ? kinds[f["point"].choice({"ideal", "anti-ideal", "saddle", "vector"})]
                        : (facts.direction ? PointKind::vector : PointKind::ideal);
  if ((a.point == PointKind::vector) != facts.direction)
    f["point"].bad("\"" + std::string(point_name(a.point)) + "\" does not go with the model \"" +
                   std::string(model_name(a.model)) + "\"");
  if (f.has("decomposition")) a.decomposition_ok = f["decomposition"].string() == "ok";

  const auto D = static_cast<std::size_t>(NDIM);
  auto slope = f["slope"].number_or_null();
  auto intercept = f["intercept"].number_or_null();
  const bool coords = numbers(f["coordinates"], D, buf.coordinates);
  const bool weights = numbers(f["weights"], D, buf.weights);
  bool rot = true;
  buf.rotation.clear();
  if (facts.rotation) {
    RowField rf = f["rotation"];
    if (rf.is_null()) {
      rot = false;
    } else {
      rf.array(D);
      for (std::size_t j = 0; j < D && rot; ++j) {
        if (!numbers(rf[j], D, buf.column))
          rot = false;
        else
          buf.rotation.insert(buf.rotation.end(), buf.column.begin(), buf.column.end());
      }
    }
  } else {
    f["rotation"];  // present, null for the other models
  }
  // The fields below came with the estimability of the models; a file
  // without them is read as before: every analysis estimable, and a point at
  // the coordinate limit guessed from its coordinates.
  if (f.has("estimable")) a.estimable = f["estimable"].boolean();
  if (f.has("rank")) fit.rank = f["rank"].integer_or_null();
  if (f.has("coefficients")) fit.coefficients = f["coefficients"].integer_or_null();
  a.original_given = f.has("coordinates_original");
  bool original = a.original_given && numbers(f["coordinates_original"], D, buf.original);
  a.drawable = a.estimable && point_known && slope && intercept && coords && weights && rot;
  // A row whose details are not kept need not hold its original point where
  // it is the point plus the centre (it is made again so when drawn).
  if (!details && a.drawable && original && !facts.direction) {
    bool same = true;
    for (std::size_t k = 0; k < D && same; ++k) {
      const double o = buf.original[k], m = buf.coordinates[k] + r.centre[k];
      same = std::fabs(o - m) <= 1e-6 * std::max(1.0, std::fabs(o));
    }
    if (same) {
      original = false;
      a.original_given = false;
    }
  }
  if (a.drawable) {
    a.slope = *slope;
    a.intercept = *intercept;
    a.coordinates = r.numbers.keep(buf.coordinates.data(), D);
    const bool ones = std::all_of(buf.weights.begin(), buf.weights.end(), [](double w) { return w == 1.0; });
    a.weights = ones ? r.numbers.ones(D) : r.numbers.keep(buf.weights.data(), D);
    if (!buf.rotation.empty()) a.rotation = r.numbers.keep(buf.rotation.data(), buf.rotation.size());
  }
  if (original) a.coordinates_original = r.numbers.keep(buf.original.data(), D);
  if (f.has("at_limit")) {
    a.at_limit = f["at_limit"].boolean();
  } else if (a.drawable) {
    // The engine's own limit, which grows with the configuration's radius.
    const double limit = coordinate_limit(static_cast<float>(r.RMAX));
    for (double y : a.coordinates)
      if (std::fabs(y) >= limit) a.at_limit = true;
  }
  if (f.has("confidence")) read_confidence(f["confidence"], NDIM, a, r.numbers, buf);
  if (details) {
    r.fits.push_back(fit);
    a.fit = &r.fits.back();
  }
  return a;
}

std::optional<FTest> read_ftest(const RowField& f, bool with_versus) {
  if (f.is_null()) return std::nullopt;
  f.object();
  FTest t;
  if (with_versus) t.versus = std::string(model_facts(f["versus"]).text);
  t.F = f["F"].number_or_null();
  t.p = f["p"].number_or_null();
  t.df1 = f["df1"].integer();
  t.df2 = f["df2"].integer();
  return t;
}

}  // namespace

Row read_row(const RowField& f, Results& r, bool details, NumberBuffers& buf) {
  f.object();
  Row row;
  row.row = f["row"].integer();
  row.name = f["name"].string_or_null();
  row.variance = f["variance"].number_or_null();
  row.omitted = f["omitted"].boolean();
  if (f.has("segment")) {
    row.segment = f["segment"].integer_or_null().value_or(0);
    row.is_segment = f["is_segment"].boolean();
  }
  if (f.has("missing")) row.missing = static_cast<int>(f["missing"].array());
  RowField as = f["analyses"];
  std::size_t n = as.array();
  row.analyses.reserve(n);
  int last = 0;
  for (std::size_t k = 0; k < n; ++k) {
    row.analyses.push_back(read_analysis(as[k], r, details, buf));
    if (row.analyses.back().position <= last)
      as[k]["position"].bad("positions must ascend (after position " + std::to_string(last) + ")");
    last = row.analyses.back().position;
  }
  RowField st = f["statistics"];
  if (!st.is_null()) {
    st.object();
    row.has_statistics = true;
    row.nonmetric_note = st.has("nonmetric_note") && st["nonmetric_note"].boolean();
    RowField ms = st["models"];
    std::size_t m = ms.array();
    for (std::size_t k = 0; k < m; ++k) {
      RowField e = ms[k];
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
  if (f.has("preferred_model")) {
    row.has_preferred = true;
    row.preferred = f["preferred_model"].string_or_null();
  } else if (row.has_statistics) {
    // An older file: the rule the page states, applied to the file's tests.
    if (auto m = preferred_model(row)) row.preferred = std::string(model_name(*m));
  }
  if (!details) {
    // Only the fits and the tests of the page's table go: the maps need the rest.
    row.models.clear();
    row.models.shrink_to_fit();
    row.has_statistics = false;
  }
  return row;
}

}  // namespace korvand::map::results
