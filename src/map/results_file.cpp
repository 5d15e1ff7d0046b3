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
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>

#include "map/json_reader.hpp"
#include "map/map.hpp"
#include "map/results_reader.hpp"
#include "transform/transform.hpp"

namespace korvand::map {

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

using namespace results;

Results read_stream(json::Tokenizer& tokens, const std::string& path, const ReadOptions& o) {
  Reader reader(path, o);
  json::Result res;
  try {
    try {
      res = tokens.parse(reader);
    } catch (...) {
      // A row before the fault may have failed first: its fault comes first.
      reader.finish_rows();
      throw;
    }
    reader.finish_rows();
  } catch (const std::bad_alloc&) {
    throw MapError(MapErrorKind::memory, path + ": out of memory while reading it");
  }
  const std::string at = "line " + std::to_string(res.line) + ", column " + std::to_string(res.column);
  switch (res.status) {
    case json::Status::ok:
    case json::Status::stopped:  // only by a row's fault, thrown above
      break;
    case json::Status::empty: fail(path, "empty file, not a results file");
    case json::Status::truncated: fail(path, "truncated: the document ends at " + at + " before it is complete");
    case json::Status::syntax: fail(path, "not a JSON document: syntax error at " + at + ": " + res.reason);
    case json::Status::overflow:
      fail(path, "not a usable JSON document: number overflow parsing '" + shown(res.reason) + "' at " + at);
    case json::Status::too_long:
      fail(path, "line " + std::to_string(res.line) + ": " + res.reason + " longer than " +
                     std::to_string(json::Tokenizer::MAX_TOKEN) +
                     " bytes (the longest this program reads): not a results file");
    case json::Status::read_error: fail(path, "cannot read: " + res.reason);
  }
  Results& r = reader.results();
  reader.header();
  read_tail(reader.doc(), r, reader.rows_seen(), reader.row_count());
  return std::move(r);
}

}  // namespace

Results parse_results(std::string_view text, const std::string& path, const ReadOptions& o) {
  json::Tokenizer tokens(text);
  return read_stream(tokens, path, o);
}

Results read_results(const std::string& path, const ReadOptions& o) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) fail(path, std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) fail(path, "is a folder, not a results file");
  json::Tokenizer tokens(f.get());
  return read_stream(tokens, path, o);
}

double predicted_value(const Analysis& a, const double* x, int NDIM) {
  const auto* y = a.coordinates.data();
  const auto* w = a.weights.data();
  const ModelFacts& m = ModelFacts::of(a.model);
  if (m.direction) {
    double s = 0;
    for (int k = 0; k < NDIM; ++k) s += y[k] * x[k];
    return -(a.intercept + a.slope * s);
  }
  double q = 0;
  if (m.rotation) {
    // The weighted distance along the principal axes of the rotation.
    for (int j = 0; j < NDIM; ++j) {
      const double* r = a.rotation.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(NDIM);
      double d = 0;
      for (int i = 0; i < NDIM; ++i) d += r[i] * (x[i] - y[i]);
      q += w[j] * d * d;
    }
  } else {
    for (int j = 0; j < NDIM; ++j) q += w[j] * (x[j] - y[j]) * (x[j] - y[j]);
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
