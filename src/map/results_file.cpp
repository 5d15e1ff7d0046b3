// Reading a results file: every field the pictures and the page use is checked
// for presence, type and shape, and a fault is reported with the file and the
// field's path (rows[2].analyses[0].slope), so a damaged or foreign file never
// yields a half-drawn picture.
//
// The file is read as a stream: the parser's events build one small document
// for everything but the rows, and one for each row in turn, which is checked,
// reduced to what the pictures and the page need, and dropped. Memory thus
// grows with the rows kept, never with the size of the text.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "map/map.hpp"
#include "map/quote.hpp"
#include "transform/transform.hpp"
#include "version.hpp"

namespace korvand::map {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& file, const std::string& what) {
  throw MapError(MapErrorKind::input, shown(file) + ": " + what);
}

// The values of one row, as the parser gives them: a flat list of nodes
// with their keys and strings in one buffer, kept from row to row so that a
// row costs no allocation once the first rows have been read.
struct LightDoc {
  enum Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };
  struct Node {
    Kind kind = null;
    bool b = false;
    union {
      std::int64_t i = 0;
      std::uint64_t u;
      double d;
    };
    std::uint32_t key_at = 0, key_len = 0, str_at = 0, str_len = 0;
    std::int32_t first = -1, last = -1, next = -1;
    std::uint32_t size = 0;
  };
  std::vector<Node> nodes;
  std::string text;  // keys and strings
  void clear() {
    nodes.clear();
    text.clear();
  }
  std::string_view key(const Node& n) const { return {text.data() + n.key_at, n.key_len}; }
  std::string_view str(const Node& n) const { return {text.data() + n.str_at, n.str_len}; }
};

// A value of a document, seen the same way whether it is a JSON value or a
// node of a LightDoc.
struct JsonNode {
  const Json* j;
  bool is_object() const { return j->is_object(); }
  bool is_array() const { return j->is_array(); }
  bool is_null() const { return j->is_null(); }
  bool is_number() const { return j->is_number(); }
  bool is_integer() const { return j->is_number_integer(); }
  bool is_boolean() const { return j->is_boolean(); }
  bool is_string() const { return j->is_string(); }
  std::size_t size() const { return j->size(); }
  std::optional<JsonNode> find(const char* key, std::int32_t&) const {
    auto it = j->find(key);
    if (it == j->end()) return std::nullopt;
    return JsonNode{&*it};
  }
  JsonNode at(std::size_t i) const { return JsonNode{&(*j)[i]}; }
  double number() const { return j->get<double>(); }
  std::int64_t integer() const { return j->get<std::int64_t>(); }
  bool boolean() const { return j->get<bool>(); }
  std::string string() const { return j->get<std::string>(); }
};

struct LightNode {
  const LightDoc* doc;
  std::int32_t n;
  const LightDoc::Node& node() const { return doc->nodes[static_cast<std::size_t>(n)]; }
  bool is_object() const { return node().kind == LightDoc::object; }
  bool is_array() const { return node().kind == LightDoc::array; }
  bool is_null() const { return node().kind == LightDoc::null; }
  bool is_number() const {
    const auto k = node().kind;
    return k == LightDoc::integer || k == LightDoc::unsigned_integer || k == LightDoc::floating;
  }
  bool is_integer() const {
    const auto k = node().kind;
    return k == LightDoc::integer || k == LightDoc::unsigned_integer;
  }
  bool is_boolean() const { return node().kind == LightDoc::boolean; }
  bool is_string() const { return node().kind == LightDoc::string; }
  std::size_t size() const { return node().size; }
  // Fields are mostly asked for in the order of the file: the search starts
  // after the member found last (`cursor`) and wraps around.
  std::optional<LightNode> find(const char* key, std::int32_t& cursor) const {
    const std::string_view k(key);
    const auto& nodes = doc->nodes;
    const std::int32_t start = cursor >= 0 ? nodes[static_cast<std::size_t>(cursor)].next : node().first;
    for (std::int32_t c = start; c >= 0; c = nodes[static_cast<std::size_t>(c)].next)
      if (doc->key(nodes[static_cast<std::size_t>(c)]) == k) return LightNode{doc, cursor = c};
    for (std::int32_t c = node().first; c >= 0 && c != start; c = nodes[static_cast<std::size_t>(c)].next)
      if (doc->key(nodes[static_cast<std::size_t>(c)]) == k) return LightNode{doc, cursor = c};
    return std::nullopt;
  }
  LightNode at(std::size_t i) const {
    std::int32_t c = node().first;
    for (std::size_t k = 0; k < i; ++k) c = doc->nodes[static_cast<std::size_t>(c)].next;
    return LightNode{doc, c};
  }
  double number() const {
    const auto& x = node();
    return x.kind == LightDoc::floating ? x.d
           : x.kind == LightDoc::integer ? static_cast<double>(x.i)
                                         : static_cast<double>(x.u);
  }
  std::int64_t integer() const {
    const auto& x = node();
    if (x.kind == LightDoc::integer) return x.i;
    return x.u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(x.u);
  }
  bool boolean() const { return node().b; }
  std::string string() const { return std::string(doc->str(node())); }
};

// A field of the document with its path, for messages. The path is built
// only when a message needs it, from the fields it was reached through (a
// field lives no longer than the one it came from).
template <class Node>
class FieldT {
 public:
  FieldT(Node j, std::string path, const std::string& file) : j_(j), root_(std::move(path)), file_(&file) {}

  [[noreturn]] void bad(const std::string& what) const { fail(*file_, "field " + path() + ": " + what); }

  bool has(const char* key) const { return j_.is_object() && j_.find(key, cursor_).has_value(); }
  FieldT operator[](const char* key) const {
    if (!j_.is_object()) bad("is not an object");
    auto it = j_.find(key, cursor_);
    if (!it) fail(*file_, "field " + child_path(key) + ": missing");
    return FieldT(*it, this, key, 0, *file_);
  }
  FieldT operator[](std::size_t i) const {
    // Walking an array in order goes from the entry before, not from the start.
    Node n = (std::is_same_v<Node, LightNode> && cache_ && i == cache_index_ + 1) ? next_of(cache_node_) : j_.at(i);
    cache_ = true;
    cache_index_ = i;
    cache_node_ = n;
    return FieldT(n, this, nullptr, i, *file_);
  }

  bool is_null() const { return j_.is_null(); }
  const Node& node() const { return j_; }
  std::string path() const {
    if (!parent_) return root_;
    return parent_->child_path(key_, index_);
  }

  std::size_t array(std::optional<std::size_t> expected = std::nullopt) const {
    if (!j_.is_array()) bad("is not an array");
    if (expected && j_.size() != *expected)
      bad("has " + std::to_string(j_.size()) + " entries, " + std::to_string(*expected) + " expected");
    return j_.size();
  }
  void object() const {
    if (!j_.is_object()) bad("is not an object");
  }
  double number() const {
    if (!j_.is_number()) bad(j_.is_null() ? "is null (not computed)" : "is not a number");
    double v = j_.number();
    if (!std::isfinite(v)) bad("is not a finite number");
    return v;
  }
  std::optional<double> number_or_null() const {
    if (j_.is_null()) return std::nullopt;
    return number();
  }
  int integer() const {
    if (!j_.is_integer()) bad("is not an integer");
    auto v = j_.integer();
    if (v < -2147483647 || v > 2147483647) bad("is out of range");
    return static_cast<int>(v);
  }
  std::optional<int> integer_or_null() const {
    if (j_.is_null()) return std::nullopt;
    return integer();
  }
  bool boolean() const {
    if (!j_.is_boolean()) bad("is not true or false");
    return j_.boolean();
  }
  std::optional<bool> boolean_or_null() const {
    if (j_.is_null()) return std::nullopt;
    return boolean();
  }
  std::string string() const {
    if (!j_.is_string()) bad("is not a string");
    return j_.string();
  }
  std::optional<std::string> string_or_null() const {
    if (j_.is_null()) return std::nullopt;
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
    bad(quote(s) + " is none of " + list);
  }

 private:
  FieldT(Node j, const FieldT* parent, const char* key, std::size_t index, const std::string& file)
      : j_(j), parent_(parent), key_(key), index_(index), file_(&file) {}
  std::string child_path(const char* key, std::size_t index = 0) const {
    const std::string p = path();
    if (!key) return p + "[" + std::to_string(index) + "]";
    return p.empty() ? std::string(key) : p + "." + key;
  }
  static Node next_of(const Node& n);

  Node j_;
  const FieldT* parent_ = nullptr;
  const char* key_ = nullptr;
  std::size_t index_ = 0;
  std::string root_;
  const std::string* file_;
  mutable std::int32_t cursor_ = -1;
  mutable bool cache_ = false;
  mutable std::size_t cache_index_ = 0;
  mutable Node cache_node_{};
};

template <>
JsonNode FieldT<JsonNode>::next_of(const JsonNode&) {
  return JsonNode{nullptr};  // not used: a JSON array is indexed directly
}
template <>
LightNode FieldT<LightNode>::next_of(const LightNode& n) {
  return LightNode{n.doc, n.node().next};
}

using Field = FieldT<JsonNode>;
using RowField = FieldT<LightNode>;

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

Model model_of(const RowField& f) {
  static constexpr Model order[] = {Model::general, Model::weighted, Model::unfolding, Model::vector};
  return order[f.choice({"general unfolding", "weighted unfolding", "unfolding", "vector"})];
}

// The pair of dimensions of a region, "dims": [d1, d2], 1 <= d1 < d2 <= NDIM;
// 0-based.
std::pair<int, int> region_dims(const RowField& f, int NDIM) {
  f.array(2);
  const int d1 = f[std::size_t{0}].integer(), d2 = f[std::size_t{1}].integer();
  if (d1 < 1 || d2 <= d1 || d2 > NDIM) f.bad("is not a pair of dimensions d1 < d2 of 1.." + std::to_string(NDIM));
  return {d1 - 1, d2 - 1};
}

// The numbers of an analysis as read, before they are kept: buffers reused
// from analysis to analysis.
struct NumberBuffers {
  std::vector<double> coordinates, weights, column, rotation, original, ellipses, angles;
};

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
  a.model = model_of(f["model"]);
  a.regression = short_text(f["regression"], r.words);
  fit.metric_fit = f["metric_fit"].number_or_null();
  fit.vaf = f["vaf"].number_or_null();
  fit.nonmetric_fit = f["nonmetric_fit"].number_or_null();
  fit.iterations = f["iterations"].integer_or_null();
  fit.converged = f["converged"].boolean_or_null();
  static constexpr PointKind kinds[] = {PointKind::ideal, PointKind::anti_ideal, PointKind::saddle,
                                        PointKind::vector};
  // null, with a reason, where the model is not estimable.
  const bool point_known = !f["point"].is_null();
  a.point = point_known ? kinds[f["point"].choice({"ideal", "anti-ideal", "saddle", "vector"})]
                        : (a.model == Model::vector ? PointKind::vector : PointKind::ideal);
  if ((a.point == PointKind::vector) != (a.model == Model::vector))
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
  if (a.model == Model::general) {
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
  if (!details && a.drawable && original && a.model != Model::vector) {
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
  if (with_versus) t.versus = f["versus"].string();
  t.F = f["F"].number_or_null();
  t.p = f["p"].number_or_null();
  t.df1 = f["df1"].integer();
  t.df2 = f["df2"].integer();
  return t;
}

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

}  // namespace

Numbers NumberStore::keep(const double* from, std::size_t n) {
  if (n == 0) return {};
  // The count first, then the numbers (a count of NDIM x NDIM is exact in a double).
  const std::size_t slots = n + 1;
  double* p = nullptr;
  if (slots > BLOCK / 4) {
    // A block of its own; the current one keeps filling.
    blocks_.push_back(std::make_unique<double[]>(slots));
    p = blocks_.back().get();
  } else {
    if (!current_ || used_ + slots > BLOCK) {
      blocks_.push_back(std::make_unique<double[]>(BLOCK));
      current_ = blocks_.back().get();
      used_ = 0;
    }
    p = current_ + used_;
    used_ += slots;
  }
  p[0] = static_cast<double>(n);
  std::copy(from, from + n, p + 1);
  return Numbers(p + 1);
}

Numbers NumberStore::ones(std::size_t n) {
  if (ones_.size() != n) {
    const std::vector<double> one(n, 1.0);
    ones_ = keep(one.data(), n);
  }
  return ones_;
}

Word WordStore::keep(std::string_view s) {
  auto at = words_.find(s);
  if (at == words_.end()) at = words_.emplace(s).first;
  return Word(&*at);
}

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
  // Few positions, many rows: each new one put in its place.
  std::vector<int> p;
  for (const auto& row : rows)
    for (const auto& a : row.analyses) {
      const auto at = std::lower_bound(p.begin(), p.end(), a.position);
      if (at == p.end() || *at != a.position) p.insert(at, a.position);
    }
  return p;
}

namespace {

// The bytes of the file, a buffer at a time, with a limit on the length of
// one string (a title of a gigabyte is refused before it is held): each
// buffer is scanned once as it comes, from quote to quote. Lines are counted
// only when a message needs the place.
class Source {
 public:
  Source(std::FILE* f, const std::string& path) : file_(f), path_(&path), buf_(1 << 20) { fill(); }
  Source(std::string_view text, const std::string& path) : path_(&path) {
    data_ = text.data();
    len_ = text.size();
    scan();
  }

  bool done() const { return pos_ >= len_; }
  const char& current() const { return data_[pos_]; }
  void advance() {
    if (++pos_ >= len_ && file_) fill();
  }
  // The place of the last byte given out, counted now.
  std::size_t line() const { return lines_before_ + count_lines(pos_) + 1; }
  std::size_t column() const {
    std::size_t k = std::min(pos_, len_);
    std::size_t c = 0;
    while (k > 0 && data_[k - 1] != '\n') {
      --k;
      ++c;
    }
    return c;
  }
  bool whole_read() const { return done(); }
  bool any_text() const { return any_text_; }

 private:
  std::size_t count_lines(std::size_t upto) const {
    return static_cast<std::size_t>(std::count(data_, data_ + std::min(upto, len_), '\n'));
  }
  void fill() {
    if (len_ > 0) lines_before_ += count_lines(len_);
    pos_ = 0;
    len_ = std::fread(buf_.data(), 1, buf_.size(), file_);
    data_ = buf_.data();
    if (len_ == 0 && std::ferror(file_)) fail(*path_, std::string("cannot read: ") + std::strerror(errno));
    scan();
  }
  // The strings of the new buffer: their lengths, carried across buffers.
  void scan() {
    const char* p = data_;
    const char* end = data_ + len_;
    if (!any_text_)
      for (const char* q = p; q < end && !any_text_; ++q)
        any_text_ = *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n';
    while (p < end) {
      if (!in_string_) {
        p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!p) return;
        ++p;
        in_string_ = true;
        run_ = 0;
        backslashes_ = 0;
        continue;
      }
      // Inside a string: to the next quote not escaped by an odd run of backslashes.
      const char* q = p;
      for (; q < end; ++q) {
        if (*q == '\\') {
          ++backslashes_;
        } else {
          if (*q == '"' && backslashes_ % 2 == 0) break;
          backslashes_ = 0;
        }
      }
      run_ += static_cast<std::size_t>(q - p);
      if (run_ > MAX_STRING)
        fail(*path_, "line " + std::to_string(lines_before_ + count_lines(static_cast<std::size_t>(q - data_)) + 1) +
                         ": a string longer than " + std::to_string(MAX_STRING) +
                         " bytes (the longest this program reads): not a results file");
      if (q == end) return;
      in_string_ = false;
      p = q + 1;
    }
  }

  std::FILE* file_ = nullptr;
  const std::string* path_;
  std::vector<char> buf_;
  const char* data_ = nullptr;
  std::size_t pos_ = 0, len_ = 0;
  std::size_t lines_before_ = 0;
  bool in_string_ = false, any_text_ = false;
  std::size_t run_ = 0, backslashes_ = 0;
  static constexpr std::size_t MAX_STRING = 1 << 20;
};

// The parser's iterator over a Source.
struct SourceIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  Source* s = nullptr;
  reference operator*() const { return s->current(); }
  SourceIterator& operator++() {
    s->advance();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator t = *this;
    s->advance();
    return t;
  }
  bool at_end() const { return s == nullptr || s->done(); }
  bool operator==(const SourceIterator& o) const { return at_end() == o.at_end(); }
  bool operator!=(const SourceIterator& o) const { return !(*this == o); }
};

// The rows read into light documents a batch at a time by the parser's
// thread, and turned into Rows by a thread of their own meanwhile: the
// parser's work and the rows' checking overlap. At most two batches wait, so
// memory stays bounded. The first fault of a row is kept and given back, in
// the order of the file, when the parse is done.
class RowConverter {
 public:
  struct Batch {
    LightDoc doc;
    std::vector<std::int32_t> roots;
    std::size_t first_row = 0;
  };
  using Convert = std::function<void(const Batch&)>;

  explicit RowConverter(Convert convert) : convert_(std::move(convert)), thread_([this] { run(); }) {}
  ~RowConverter() { stop(); }
  RowConverter(const RowConverter&) = delete;
  RowConverter& operator=(const RowConverter&) = delete;

  // Hands over a full batch, and gives back an empty one to fill.
  void submit(Batch& b) {
    std::unique_lock<std::mutex> lock(m_);
    room_.wait(lock, [&] { return full_.size() < 2 || failed_; });
    if (failed_) {
      b.doc.clear();
      b.roots.clear();
      return;
    }
    Batch next;
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    full_.push_back(std::move(b));
    b = std::move(next);
    b.doc.clear();
    b.roots.clear();
    ready_.notify_one();
  }
  bool failed() const { return failed_.load(); }
  // Waits until every batch is converted; rethrows the first fault.
  void finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void run() {
    while (true) {
      Batch b;
      {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return !full_.empty() || done_; });
        if (full_.empty()) return;
        b = std::move(full_.front());
        full_.pop_front();
      }
      room_.notify_one();
      if (!failed_) {
        try {
          convert_(b);
        } catch (...) {
          error_ = std::current_exception();
          failed_ = true;
          room_.notify_one();
        }
      }
      std::lock_guard<std::mutex> lock(m_);
      spare_.push_back(std::move(b));
    }
  }

  Convert convert_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<Batch> full_;
  std::vector<Batch> spare_;
  bool done_ = false;
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::thread thread_;
};

// What a results file holds beyond a row's fields: the header read before
// the rows, the rows as they come, and what follows them.
class Reader : public nlohmann::json_sax<Json> {
 public:
  Reader(const std::string& path, const ReadOptions& o) : path_(path), options_(o) { r_.path = path; }

  Results& results() { return r_; }
  const Json& doc() const { return doc_; }
  bool rows_seen() const { return rows_seen_; }
  std::size_t row_count() const { return row_count_; }
  bool document_closed() const { return closed_; }

  // The header (program, version, job, configuration, study), checked when
  // the rows begin or, in a file without rows, at the end.
  void header() {
    if (header_done_) return;
    header_done_ = true;
    read_header(doc_, r_);
    // The rows' vector at its size from the start: no copy of it while it grows.
    r_.rows.reserve(static_cast<std::size_t>(std::clamp(r_.NROW, 0, 1'000'000)));
  }

  // ---- the parser's events ----
  bool null() override {
    if (!in_rows_) return value(Json(nullptr));
    light_node(LightDoc::null);
    return end_scalar();
  }
  bool boolean(bool v) override {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::boolean);
    ldoc_.nodes[static_cast<std::size_t>(at)].b = v;
    return end_scalar();
  }
  bool number_integer(number_integer_t v) override {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::integer);
    ldoc_.nodes[static_cast<std::size_t>(at)].i = v;
    return end_scalar();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::unsigned_integer);
    ldoc_.nodes[static_cast<std::size_t>(at)].u = v;
    return end_scalar();
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (!in_rows_) return value(Json(v));
    const auto at = light_node(LightDoc::floating);
    ldoc_.nodes[static_cast<std::size_t>(at)].d = v;
    return end_scalar();
  }
  bool string(string_t& v) override {
    if (!in_rows_) return value(Json(std::move(v)));
    const auto at = light_node(LightDoc::string);
    LightDoc::Node& n = ldoc_.nodes[static_cast<std::size_t>(at)];
    n.str_at = static_cast<std::uint32_t>(ldoc_.text.size());
    n.str_len = static_cast<std::uint32_t>(v.size());
    ldoc_.text += v;
    return end_scalar();
  }
  bool end_scalar() {
    if (lstack_.empty()) take_row();
    return !rows_failed();
  }
  bool binary(binary_t&) override { return value(Json(nullptr)); }
  bool start_object(std::size_t) override {
    if (!started_) {
      started_ = true;
      top_ = true;
      return true;
    }
    if (in_rows_) {
      lstack_.push_back(light_node(LightDoc::object));
      return true;
    }
    return open(Json::object());
  }
  bool start_array(std::size_t) override {
    if (!started_) fail(path_, "not a results file: the document is not a JSON object");
    if (top_ && stack_.empty() && !in_rows_ && key_ == "rows") {
      in_rows_ = rows_seen_ = true;
      header();
      return true;
    }
    if (in_rows_) {
      lstack_.push_back(light_node(LightDoc::array));
      return true;
    }
    return open(Json::array());
  }
  bool key(string_t& k) override {
    if (in_rows_) {
      pending_ = std::move(k);
      return true;
    }
    if (stack_.empty()) {
      key_ = std::move(k);
      if (doc_.contains(key_)) fail(path_, "field " + quote(key_) + ": given twice");
    } else {
      pending_ = std::move(k);
    }
    return true;
  }
  bool end_object() override {
    if (in_rows_) return light_close();
    if (stack_.empty()) {
      closed_ = true;
      return true;
    }
    return close();
  }
  bool end_array() override {
    if (in_rows_ && lstack_.empty()) {
      in_rows_ = false;
      key_.clear();
      return true;
    }
    if (in_rows_) return light_close();
    return close();
  }
  bool light_close() {
    lstack_.pop_back();
    if (lstack_.empty()) take_row();
    return !rows_failed();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    error_id_ = e.id;
    return false;
  }
  const std::string& error() const { return error_; }
  int error_id() const { return error_id_; }

 private:
  // ---- a row: into the light document ----
  std::int32_t light_node(LightDoc::Kind kind) {
    count();
    const auto at = static_cast<std::int32_t>(ldoc_.nodes.size());
    ldoc_.nodes.emplace_back();
    LightDoc::Node& n = ldoc_.nodes.back();
    n.kind = kind;
    if (lstack_.empty()) row_root_ = at;
    if (!lstack_.empty()) {
      LightDoc::Node& parent = ldoc_.nodes[static_cast<std::size_t>(lstack_.back())];
      if (parent.kind == LightDoc::object) {
        n.key_at = static_cast<std::uint32_t>(ldoc_.text.size());
        n.key_len = static_cast<std::uint32_t>(pending_.size());
        ldoc_.text += pending_;
      }
      if (parent.last >= 0)
        ldoc_.nodes[static_cast<std::size_t>(parent.last)].next = at;
      else
        parent.first = at;
      parent.last = at;
      ++parent.size;
    }
    return at;
  }
  // ---- everything else: into a JSON document ----
  bool value(Json v) {
    if (!started_) fail(path_, "not a results file: the document is not a JSON object");
    count();
    if (stack_.empty()) {
      doc_[key_] = std::move(v);
      return true;
    }
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    count();
    Json* at;
    if (stack_.empty()) {
      at = &(doc_[key_] = std::move(v));
    } else {
      at = place(std::move(v));
    }
    stack_.push_back(at);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  Json* place(Json v) {
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[pending_] = std::move(v));
  }
  // A bound on the values of one row, and of everything else, so that a
  // hostile file cannot grow the reader without end.
  void count() {
    if (in_rows_) {
      if (++row_values_ > MAX_ROW_VALUES)
        fail(path_, "field rows[" + std::to_string(row_count_) + "]: more than " + std::to_string(MAX_ROW_VALUES) +
                        " values in one row: not a results file");
    } else if (++values_ > MAX_OTHER_VALUES) {
      fail(path_, "more than " + std::to_string(MAX_OTHER_VALUES) + " values outside the rows: not a results file");
    }
  }
  void take_row() {
    const std::size_t k = row_count_++;
    row_values_ = 0;
    if (k >= static_cast<std::size_t>(r_.NROW))
      fail(path_, "field rows: more than the " + std::to_string(r_.NROW) + " rows job.NROW says");
    batch_.roots.push_back(row_root_);
    if (batch_.roots.size() >= BATCH_ROWS || batch_.doc.nodes.size() >= BATCH_NODES) hand_over();
  }
  void hand_over() {
    if (batch_.roots.empty()) return;
    if (!converter_) converter_ = std::make_unique<RowConverter>([this](const RowConverter::Batch& b) { convert(b); });
    converter_->submit(batch_);
    batch_.first_row = row_count_;
  }
  // On the converter's thread: the rows of a batch, in order.
  void convert(const RowConverter::Batch& b) {
    for (std::size_t j = 0; j < b.roots.size(); ++j) {
      const std::size_t k = b.first_row + j;
      // The details of the page's table are kept for the rows the page shows.
      const bool details = r_.NROW <= options_.all_details_up_to || static_cast<int>(k) < options_.details_rows;
      if (!details) ++r_.rows_without_details;
      r_.rows.push_back(
          read_row(RowField(LightNode{&b.doc, b.roots[j]}, "rows[" + std::to_string(k) + "]", path_), r_, details, buf_));
    }
  }

 public:
  // The rows not yet converted, converted; the first fault of a row thrown.
  void finish_rows() {
    hand_over();
    if (converter_) converter_->finish();
  }
  bool rows_failed() const { return converter_ && converter_->failed(); }

 private:
  static constexpr std::size_t BATCH_ROWS = 64, BATCH_NODES = 1 << 18;

  static constexpr std::size_t MAX_ROW_VALUES = 1'000'000, MAX_OTHER_VALUES = 20'000'000;
  const std::string& path_;
  ReadOptions options_;
  Results r_;
  Json doc_ = Json::object();
  RowConverter::Batch batch_;
  LightDoc& ldoc_ = batch_.doc;
  std::int32_t row_root_ = 0;
  std::unique_ptr<RowConverter> converter_;
  NumberBuffers buf_;  // the converter's
  std::vector<std::int32_t> lstack_;
  std::vector<Json*> stack_;
  std::string key_, pending_;
  bool started_ = false, top_ = false, in_rows_ = false, rows_seen_ = false, header_done_ = false, closed_ = false;
  std::size_t row_count_ = 0, row_values_ = 0, values_ = 0;
  std::string error_;
  int error_id_ = 0;

  static void read_header(const Json& doc, Results& r);
};

void Reader::read_header(const Json& doc, Results& r) {
  const std::string& path = r.path;
  Field top(JsonNode{&doc}, "", path);
  // Which program and version wrote it, before anything else is trusted.
  if (!top.has("program")) fail(path, "field program: missing (not a korvand results file)");
  Field program = top["program"];
  std::string name = program["name"].string();
  if (name != "korvand") program["name"].bad(quote(name) + ": not a korvand results file");
  std::string version = program["version"].string();
  if (version != VERSION)
    program["version"].bad("version " + quote(version) + " is not supported (this program reads " + VERSION + ")");

  Field job = top["job"];
  job.object();
  r.title = job["title"].string();
  std::size_t dir = job["direction"].choice({"low", "high"});
  r.direction = dir == 0 ? "low" : "high";
  for (const auto& [key, value] : job.node().j->items())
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
  const auto D = static_cast<std::size_t>(r.NDIM);
  if (conf.has("dimension_names") && !conf["dimension_names"].is_null()) {
    Field dn = conf["dimension_names"];
    if (!dn.node().is_array() || dn.node().size() != D) dn.bad("not a list of " + std::to_string(D) + " names");
    for (std::size_t k = 0; k < D; ++k) {
      auto s = dn[k].string_or_null();
      r.dimension_names.push_back(s ? *s : "Dimension " + std::to_string(k + 1));
    }
  }
  r.centre.assign(D, 0.0);
  if (conf.has("centre") && !conf["centre"].is_null()) {
    Field c = conf["centre"];
    c.array(D);
    for (std::size_t k = 0; k < D; ++k) r.centre[k] = c[k].number();
  }
  r.origin.assign(D, 0.0);
}

// A list of finite numbers.
std::vector<double> number_list(const Field& f) {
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
  s.scale = conf["scale"].string_or_null().value_or("");
  s.eigenvalues = number_list(conf["eigenvalues"]);
  s.shares = number_list(conf["shares"]);
  if (s.shares.size() < D) conf["shares"].bad("fewer than the " + std::to_string(NDIM) + " dimensions");
  if (conf.has("negative_share")) s.negative_share = conf["negative_share"].number_or_null();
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
      for (std::size_t j = 0; j < D; ++j)
        if (std::fabs(at.correlations[j]) > 1 + 1e-9) c[j].bad("a correlation beyond -1..1");
      s.attributes.push_back(std::move(at));
    }
  }
  return s;
}

// The end of the file: its completeness, the summary and the counts.
void read_tail(const Json& doc, Results& r, bool rows_seen, std::size_t rows) {
  const std::string& path = r.path;
  Field top(JsonNode{&doc}, "", path);
  // A writer that stopped early leaves no "complete": true at the end.
  if (!top.has("complete")) fail(path, "field complete: missing: the file was not written to its end (truncated)");
  if (!doc["complete"].is_boolean() || !doc["complete"].get<bool>())
    fail(path, "field complete: not true: the file was not written to its end (truncated)");
  if (!rows_seen) {
    if (top.has("rows")) top["rows"].bad("is not an array");
    fail(path, "field rows: missing");
  }
  if (rows != static_cast<std::size_t>(r.NROW))
    fail(path, "field rows: has " + std::to_string(rows) + " rows, job.NROW says " + std::to_string(r.NROW));

  // What korvand-study was given (not needed to read the rows).
  if (top.has("study") && !top["study"].is_null()) {
    Field st = top["study"];
    st.object();
    StudyInfo info;
    info.stimuli = st["stimuli"].string();
    info.data = st["data"].string();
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
        if (e["segment"].integer() != static_cast<int>(k) + 1) e["segment"].bad("segments must be numbered 1, 2, ...");
        Results::Segment s;
        s.name = e["name"].string();
        s.size = e["size"].integer();
        s.row = e["row"].integer();
        if (s.row < 1 || s.row > r.NROW) e["row"].bad("is not a row of the job");
        r.segments.push_back(std::move(s));
      }
    }
  }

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
    for (const auto& [key, value] : pm.node().j->items())
      r.preferred_models.emplace_back(key, pm[key.c_str()].integer());
  }
}

Results read_stream(Source& src, const std::string& path, const ReadOptions& o) {
  Reader reader(path, o);
  bool ok = false;
  try {
    try {
      ok = Json::sax_parse(SourceIterator{&src}, SourceIterator{}, &reader);
    } catch (...) {
      // A row before the fault may have failed first: its fault comes first.
      reader.finish_rows();
      throw;
    }
    reader.finish_rows();
  } catch (const std::bad_alloc&) {
    throw MapError(MapErrorKind::memory, path + ": out of memory while reading it");
  }
  if (!ok) {
    const std::string at = "line " + std::to_string(src.line()) + ", column " + std::to_string(src.column());
    if (!src.any_text() && src.whole_read()) fail(path, "empty file, not a results file");
    if (src.whole_read() && reader.error_id() == 101 && !reader.document_closed())
      fail(path, "truncated: the document ends at " + at + " before it is complete");
    if (reader.error_id() == 101) fail(path, "not a JSON document: syntax error at " + at);
    // A number beyond the range of a double, for one.
    std::string what = reader.error();
    if (auto cut = what.find("] "); cut != std::string::npos) what.erase(0, cut + 2);
    fail(path, "not a usable JSON document: " + what);
  }
  Results& r = reader.results();
  reader.header();
  read_tail(reader.doc(), r, reader.rows_seen(), reader.row_count());
  return std::move(r);
}

}  // namespace

Results parse_results(std::string_view text, const std::string& path, const ReadOptions& o) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) fail(path, "empty file, not a results file");
  Source src(text, path);
  return read_stream(src, path, o);
}

Results read_results(const std::string& path, const ReadOptions& o) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) fail(path, std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) fail(path, "is a folder, not a results file");
  Source src(f.get(), path);
  if (src.done()) fail(path, "empty file, not a results file");
  return read_stream(src, path, o);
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
