// The rows of the results file, the bulk of it (a 20000-row job writes 20000
// of them): each row one line, made with the numbers that the row's floats
// and statistics hold as text already.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "writers/files_writers.hpp"

namespace korvand::files {

namespace {

constexpr std::string_view NOT_FINITE = "not a finite number";
constexpr std::string_view LEFT_OUT = "the row has zero variance and is left out";
constexpr std::string_view LIST_NOT_FINITE = "a value that is not a finite number is null";

// A member from the row's floats and the statistics, through the emitter.
struct RowText {
  JsonEmitter& e;
  const RowFloats& f;

  // "key": value k of the row's floats, or null with the reason.
  void num(std::string_view k, std::size_t at, std::string_view why = NOT_FINITE) {
    if (f.finite(at)) {
      e.key(k);
      e.number_text(f.text(at));
    } else {
      e.null_because(k, why);
    }
  }
  // "key": a list of n of the row's floats from `at` on; one that is not
  // finite is null, and the list's reason follows it.
  void nums(std::string_view k, std::size_t at, i32 n) {
    e.key(k);
    e.begin_array();
    bool bad = false;
    for (std::size_t i = at; i < at + static_cast<std::size_t>(n); ++i) {
      if (f.finite(i)) {
        e.number_text(f.text(i));
      } else {
        e.null();
        bad = true;
      }
    }
    e.end_array();
    if (bad) e.reason(k, LIST_NOT_FINITE);
  }
  // rotation[j - 1] is column j of the n x n matrix, as the row's floats hold it.
  void columns(std::string_view k, std::size_t at, i32 n) {
    e.key(k);
    e.begin_array();
    for (i32 c = 0; c < n; ++c) {
      e.begin_array();
      for (i32 r = 0; r < n; ++r) {
        const std::size_t i =
            at + static_cast<std::size_t>(c) * static_cast<std::size_t>(n) + static_cast<std::size_t>(r);
        if (f.finite(i)) {
          e.number_text(f.text(i));
        } else {
          e.null();
        }
      }
      e.end_array();
    }
    e.end_array();
  }
  // "key": a number of the statistics, or null with the reason.
  void stat(std::string_view k, const Number& n, std::string_view why) {
    if (n.known) {
      e.key(k);
      e.number_text(n.view());
    } else {
      e.null_because(k, why);
    }
  }
  // The members of an F test: F, df1, df2, p.
  void f_test(const DoubleTest& t) {
    const std::string_view why = t.reason.empty() ? std::string_view("the F ratio is not a finite number") : t.reason;
    stat("F", t.F, why);
    e.key("df1");
    e.integer(t.df1);
    e.key("df2");
    e.integer(t.df2);
    stat("p", t.p, t.F.known ? std::string_view("the p-value is not a finite number") : why);
  }
};

// A number of the resampling, to P_DIGITS significant digits.
void significant(JsonEmitter& e, double v) {
  Number n;
  n.set(std::isfinite(v) ? v : 0.0);
  e.number_text(n.view());
}

void pair_of(JsonEmitter& e, std::string_view k, double a, double b) {
  e.key(k);
  e.begin_array();
  significant(e, a);
  significant(e, b);
  e.end_array();
}

void dims(JsonEmitter& e, i32 d1, i32 d2) {
  e.key("dims");
  e.begin_array();
  e.integer(d1);
  e.integer(d2);
  e.end_array();
}

// The members of an analysis that the resampling adds after its own:
// "p_permutation" and "confidence", each only when the run asks for it.
void resampled(RowText& t, const RunOptions::Resampling& o, const RowResampling& rs, i32 J, i32 NDIM) {
  JsonEmitter& e = t.e;
  const std::size_t at = static_cast<std::size_t>(J) - 1;
  if (o.permutations > 0) t.stat("p_permutation", rs.p[at], rs.p_reason[at]);
  if (o.bootstrap <= 0) return;
  const resample::Region& g = rs.regions[at];
  if (!g.bounded) {
    e.null_because("confidence", g.reason);
    return;
  }
  e.key("confidence");
  e.begin_object();
  e.key("level");
  significant(e, o.level);
  e.key("B");
  e.integer(o.bootstrap);
  e.key("seed");
  char seed[24];  // unsigned: all 64 bits
  e.number_text(
      std::string_view(seed, static_cast<std::size_t>(std::to_chars(seed, seed + sizeof seed, o.seed).ptr - seed)));
  if (!g.angles.empty() || g.mean.empty()) {
    e.key("angles");
    e.begin_array();
    for (const resample::Angles& a : g.angles) {
      e.begin_object();
      dims(e, a.d1, a.d2);
      e.key("from");
      significant(e, a.from);
      e.key("to");
      significant(e, a.to);
      e.end_object();
    }
    e.end_array();
    e.end_object();
    return;
  }
  e.key("mean");
  e.begin_array();
  for (i32 k = 0; k < NDIM; ++k) significant(e, g.mean[static_cast<std::size_t>(k)]);
  e.end_array();
  e.key("covariance");
  e.begin_array();
  for (i32 i = 0; i < NDIM; ++i) {
    e.begin_array();
    for (i32 k = 0; k < NDIM; ++k)
      significant(
          e, g.covariance[static_cast<std::size_t>(i) * static_cast<std::size_t>(NDIM) + static_cast<std::size_t>(k)]);
    e.end_array();
  }
  e.end_array();
  e.key("ellipses");
  e.begin_array();
  for (const resample::Ellipse& el : g.ellipses) {
    e.begin_object();
    dims(e, el.d1, el.d2);
    pair_of(e, "centre", el.c1, el.c2);
    pair_of(e, "axes", el.a, el.b);
    e.key("angle");
    significant(e, el.angle);
    e.end_object();
  }
  e.end_array();
  e.end_object();
}

// The members of an analysis that the data determine only when it is
// estimable, in their order: without it each is null with the reason.
enum class Determined { slope, intercept, coordinates, coordinates_original, weights, rotation, point };
constexpr std::pair<Determined, std::string_view> DETERMINED[] = {
    {Determined::slope, "slope"},
    {Determined::intercept, "intercept"},
    {Determined::coordinates, "coordinates"},
    {Determined::coordinates_original, "coordinates_original"},
    {Determined::weights, "weights"},
    {Determined::rotation, "rotation"},
    {Determined::point, "point"}};

void determined(RowText& t, Determined which, std::string_view k, const AnalysisResult& a, std::size_t at, i32 NDIM) {
  const std::size_t n = static_cast<std::size_t>(NDIM);
  switch (which) {
    case Determined::slope: t.num(k, at + RowFloats::SLOPE); break;
    case Determined::intercept: t.num(k, at + RowFloats::INTERCEPT); break;
    case Determined::coordinates: t.nums(k, at + RowFloats::COORDINATES, NDIM); break;
    case Determined::coordinates_original:
      if (a.coordinates_original.size() == NDIM) {
        t.nums(k, at + RowFloats::COORDINATES + 2 * n, NDIM);
      } else {
        t.e.null_because(k, original_reason(a));
      }
      break;
    case Determined::weights: t.nums(k, at + RowFloats::COORDINATES + n, NDIM); break;
    case Determined::rotation:
      if (ModelFacts::of(a.code.model())->rotation && a.rotation.cols() == NDIM) {
        t.columns(k, at + RowFloats::COORDINATES + 3 * n, NDIM);
      } else {
        t.e.key(k);
        t.e.null();
      }
      break;
    case Determined::point:
      t.e.key(k);
      t.e.word(point_text(a.point));
      break;
  }
}

}  // namespace

void JsonWriter::row(const RowResult& r, const RowFloats& f, const RowTests& tests, const RowResampling* rs) {
  whole([&] {
    row_body(e_, r, f, tests, rs);
    count_row(r.row, r.omitted, tests.preferred);
  });
}

void JsonWriter::row_text(const RowResult& r, const RowFloats& f, const RowTests& tests, const RowResampling* rs,
                          TextBuffer& into) const {
  into.clear();
  JsonEmitter e(into);
  row_body(e, r, f, tests, rs);
}

void JsonWriter::row_made(i32 row, bool omitted, i32 preferred, std::string_view text) {
  whole([&] {
    e_.element_text(text);
    count_row(row, omitted, preferred);
  });
}

void JsonWriter::row_body(JsonEmitter& e, const RowResult& r, const RowFloats& f, const RowTests& tests,
                          const RowResampling* rs) const {
  RowText t{e, f};
  e.newline();
  e.begin_object();
  e.key("row");
  e.integer(r.row);
  e.key("name");
  if (row_names_->empty() || r.row < 1 || static_cast<std::size_t>(r.row) > row_names_->size()) {
    e.null();
  } else {
    e.string((*row_names_)[static_cast<std::size_t>(r.row) - 1]);
  }
  if (study_ && study_->segments) {
    // The row's segment (null for a row in none) and whether it is a segment's mean row.
    const auto& g = *study_->segments;
    const auto L = static_cast<std::size_t>(r.row) - 1;
    const i32 k = L < g.of_row.size() ? g.of_row[L] : 0;
    if (k > 0) {
      e.key("segment");
      e.integer(k);
    } else {
      e.null_because("segment", "the row belongs to no segment: it has zero variance or missing cells");
    }
    e.key("is_segment");
    e.boolean(k > 0 && g.mean_row[static_cast<std::size_t>(k) - 1] == r.row);
  }
  if (r.omitted) {
    e.null_because("variance", LEFT_OUT);
  } else {
    t.num("variance", f.row_variance());
  }
  e.key("omitted");
  e.boolean(r.omitted);
  if (r.missing_code) {
    // A job with a missing-value code: the stimuli the row lacks (none: []).
    e.key("missing");
    e.begin_array();
    for (i32 i : r.missing) e.integer(i);
    e.end_array();
  }

  e.key("analyses");
  e.begin_array();
  const i32 N = r.omitted ? 0 : std::min<i32>(r.MAXANA, CARD_POSITIONS);
  const i32 NDIM = f.NDIM;
  for (i32 J = 1; J <= N; ++J) {
    const AnalysisResult& a = r.analyses[static_cast<std::size_t>(J) - 1];
    if (a.code.empty()) continue;
    const i32 IMOD = a.code.model();
    const std::size_t k = f.analysis(J);
    e.begin_object();
    e.key("position");
    e.integer(J);
    e.key("code");
    e.word(code_text(a.code));
    e.key("model");
    e.word(model_text(IMOD));
    e.key("regression");
    e.word(regression_text(a.code.regression()));
    e.key("estimable");
    e.boolean(a.estimable);
    e.key("rank");
    e.integer(a.rank);
    e.key("coefficients");
    e.integer(a.coefficients);
    t.num("metric_fit", k + RowFloats::METRIC_FIT);
    t.num("variance", k + RowFloats::VARIANCE);
    t.num("vaf", k + RowFloats::VAF);
    // Of a non-metric analysis only: null for a metric one.
    const bool nonmetric = a.code.nonmetric();
    if (nonmetric) {
      t.num("nonmetric_fit", k + RowFloats::NONMETRIC_FIT);
    } else {
      e.key("nonmetric_fit");
      e.null();
    }
    e.key("iterations");
    if (nonmetric) {
      e.integer(a.iterations);
    } else {
      e.null();
    }
    e.key("converged");
    if (nonmetric) {
      e.boolean(a.converged);
    } else {
      e.null();
    }
    // A job with a missing-value code: the prediction of every stimulus, the
    // missing ones included.
    if (r.missing_code && a.predicted.size() > 0) e.numbers("predicted", a.predicted);
    if (a.estimable) {
      for (const auto& [which, name] : DETERMINED) determined(t, which, name, a, k, NDIM);
    } else {
      // Not determined by the data: nothing of them is given.
      const std::string why = not_estimable_reason(a);
      for (const auto& [which, name] : DETERMINED) e.null_because(name, why);
    }
    e.key("at_limit");
    e.boolean(a.at_limit);
    e.key("decomposition");
    e.word(a.decomposition == Convergence::ok ? std::string_view("ok") : std::string_view("no convergence"));
    if (resampling_ != nullptr && rs != nullptr) resampled(t, *resampling_, *rs, J, NDIM);
    e.end_object();
  }
  e.end_array();

  if (r.omitted) {
    e.key("statistics");
    e.null();
    e.null_because("preferred_model", LEFT_OUT);
  } else {
    e.key("statistics");
    e.begin_object();
    e.key("nonmetric_note");
    e.boolean(tests.nonmetric_note);
    e.key("models");
    e.begin_array();
    for (i32 q = 0; q < tests.count; ++q) {
      const ModelTests& m = tests.models[static_cast<std::size_t>(q)];
      e.begin_object();
      e.key("model");
      e.word(model_text(m.model));
      e.key("position");
      e.integer(m.position);
      t.stat("pvaf", m.pvaf, NOT_FINITE);
      e.key("perfect_fit");
      e.boolean(m.perfect_fit);
      if (m.perfect_fit) {
        const std::string_view why = "perfect fit (P.VAF. above 0.9995): no F test";
        e.null_because("f_constant", why);
        e.null_because("f_smaller", why);
      } else {
        e.key("f_constant");
        e.begin_object();
        t.f_test(m.constant);
        e.end_object();
        if (m.versus == 0) {
          e.key("f_smaller");
          e.null();
        } else if (!m.smaller.reason.empty() && m.smaller.df1 <= 0) {
          // A smaller model of the same rank: nothing to test.
          e.null_because("f_smaller", m.smaller.reason);
        } else {
          e.key("f_smaller");
          e.begin_object();
          e.key("versus");
          e.word(model_text(m.versus));
          t.f_test(m.smaller);
          e.end_object();
        }
      }
      e.end_object();
    }
    e.end_array();
    e.end_object();
    if (tests.preferred != 0) {
      e.key("preferred_model");
      e.word(model_text(tests.preferred));
    } else {
      e.null_because("preferred_model", tests.preferred_reason);
    }
  }
  e.end_object();
}

void JsonWriter::count_row(i32 row, bool omitted, i32 preferred) {
  // The segments' mean rows are no rows of the data: not counted.
  const bool mean_row = study_ && study_->segments &&
                        std::find(study_->segments->mean_row.begin(), study_->segments->mean_row.end(), row) !=
                            study_->segments->mean_row.end();
  if (!omitted && !mean_row) ++preferred_[static_cast<std::size_t>(preferred)];
  ++rows_;
}

}  // namespace korvand::files
