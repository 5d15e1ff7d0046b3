// What the result records derive from the fits: the kind of row point, and the
// statistics across the options of a row.
#include "results/results.hpp"

#include <cassert>
#include <exception>
#include <limits>

#include "fit/fit.hpp"

namespace korvand {

PointKind point_kind(i32 IMOD, Vec<const float> weights) {
  if (const ModelFacts* m = ModelFacts::of(IMOD); m && m->direction) return PointKind::vector;
  bool negative = false, positive = false;
  for (i32 k = 1; k <= weights.size(); ++k) {
    if (weights(k) < 0.0f) negative = true;
    if (weights(k) > 0.0f) positive = true;
  }
  if (!negative) return PointKind::ideal;
  return positive ? PointKind::saddle : PointKind::anti_ideal;
}

// The models are nested (each contains its smaller model of the chain, down
// to the vector model), so each model is tested against the constant-only
// model and against the next smaller model present in the row's option set.
namespace {

// The entry of 1-based position k in a 0-based array.
constexpr std::size_t pos(i32 k) { return static_cast<std::size_t>(k - 1); }

}  // namespace

RowStatistics statistics_across_options(const RowResult& row, i32 NCOL, i32 NDIM) {
  // An option set holds at most one analysis a card position; the working lists are that long.
  assert(row.MAXANA >= 0 && row.MAXANA <= CARD_POSITIONS);
  const i32 N = row.MAXANA < 0 ? 0 : (row.MAXANA > CARD_POSITIONS ? CARD_POSITIONS : row.MAXANA);
  // Number of regression parameters of the model of an analysis besides the
  // constant: the rank of its design less one (a rank not known is taken as
  // full).
  auto npar = [NDIM](const AnalysisResult& a) {
    const i32 full = static_cast<i32>(model_coefficients(a.code.model(), NDIM));
    return (a.rank > 0 && a.rank <= full ? a.rank : full) - 1;
  };

  RowStatistics st;
  for (i32 k = 1; k <= N; ++k) {
    if (row.analyses[pos(k)].code.nonmetric()) {
      st.nonmetric_note = true;
      break;
    }
  }

  std::array<float, CARD_POSITIONS> FITS{};
  std::array<float, CARD_POSITIONS> XMODEL{};
  std::array<i32, CARD_POSITIONS> KPOS{};
  for (i32 k = 1; k <= N; ++k) {
    const AnalysisResult& a = row.analyses[pos(k)];
    FITS[pos(k)] = a.metric_fit * a.metric_fit;
    XMODEL[pos(k)] = static_cast<float>(a.code.model());
    KPOS[pos(k)] = k;
  }
  // Empty positions first, then general, weighted, unfolding and vector models.
  // The order among analyses of the same model decides whose fit stands for the
  // model (the last one's), and Shell's halving gaps are not stable for four
  // keys (WM GM GP VM leaves GM after GP), so this stays SHSORT: std::stable_sort
  // would change the listing of such rows.
  if (N > 0) SHSORT(Vec<float>(XMODEL.data(), N), Vec<i32>(KPOS.data(), N), N);

  const i32 NTOT = NCOL - 1;
  for (i32 k = 1; k <= N; ++k) {
    const i32 m = static_cast<i32>(XMODEL[pos(k)]);
    if (m < 1 || m > MODELS) continue;
    ModelStatistics ms;
    ms.model = m;
    ms.position = KPOS[pos(k)];
    const float R2 = FITS[pos(KPOS[pos(k)])];
    ms.pvaf = R2;
    // A fit too close to perfect would divide by nearly zero.
    if (R2 > 0.9995f) {
      ms.perfect_fit = true;
      st.models[pos(++st.count)] = ms;
      continue;
    }
    i32 MNEXT = MODELS + 1;
    float D = 0.0f;
    if (k < N) {
      MNEXT = static_cast<i32>(XMODEL[pos(k + 1)]);
      // Another analysis of the same model follows: its statistics come with the last one.
      if (MNEXT == m) continue;
      const float R2NEXT = FITS[pos(KPOS[pos(k + 1)])];
      D = (R2 - R2NEXT) / (1.0f - R2);
    }
    const i32 NP = npar(row.analyses[pos(KPOS[pos(k)])]);
    const i32 NDF2 = NTOT - NP;
    // A design of rank 1 (every point the same) has nothing to test: no
    // degrees of freedom and no F (asterisks in the listing, as R's anova
    // gives NA).
    ms.against_constant = NP > 0
                              ? FTest{(static_cast<float>(NDF2) / static_cast<float>(NP)) * R2 / (1.0f - R2), NP, NDF2}
                              : FTest{std::numeric_limits<float>::quiet_NaN(), 0, NDF2};
    // Only a model that contains the next one is tested against it.
    if (MNEXT <= MODELS && model_contains(m, MNEXT)) {
      ms.versus = MNEXT;
      const i32 NDF1 = NP - npar(row.analyses[pos(KPOS[pos(k + 1)])]);
      // The same rank (one dimension, where the weighted unfolding and the
      // unfolding model coincide, or extra columns that depend on the smaller
      // model's): the comparison has no degrees of freedom.
      if (NDF1 > 0) {
        ms.compared = true;
        ms.against_smaller = {(static_cast<float>(NDF2) / static_cast<float>(NDF1)) * D, NDF1, NDF2};
      }
    }
    st.models[pos(++st.count)] = ms;
  }
  return st;
}

// Every parameter that the recovery reports uses every coefficient of its
// model, so a model is estimable exactly when its design has full rank:
//  - vector: the direction is b(1..NDIM), the intercept b0;
//  - unfolding: the point -WDIM(k) b(k) / (2 w) needs each b(k) and the
//    coefficient w of the sum of squares, the slope |w|, the intercept b0
//    and the point;
//  - weighted unfolding: the point -b(k) / (2 w(k)) and the weights need each
//    b(k) and each w(k);
//  - general unfolding: the rotation and weights are the eigen-decomposition
//    of Q (the squares and the products), the point -Q+ b / 2 needs b too.
// A dependence among the columns is a non-zero null vector n of the design:
// adding any multiple of n to the coefficients fits as well. Its components
// on the non-constant columns cannot all be zero (the constant column alone
// is never zero), so it moves some coefficient that a parameter needs; that
// parameter is then not determined by the data.
bool model_estimable(i32 IMOD, i32 rank, i32 coefficients) {
  (void)IMOD;  // the same rule for every model, by the argument above
  return rank >= coefficients;
}

std::string not_estimable_reason(const AnalysisResult& a) {
  return "the model is not estimable: its design has rank " + std::to_string(a.rank) + " for " +
         std::to_string(a.coefficients) + " coefficients";
}

std::string original_reason(const AnalysisResult& a) {
  switch (a.original) {
    case OriginalPoint::available: return {};
    case OriginalPoint::not_estimable: return not_estimable_reason(a);
    case OriginalPoint::no_inverse:
      return "the preliminary transformation has no inverse (a stretch factor is 0): the point cannot be given in "
             "the configuration's units";
  }
  return {};
}

std::string_view regression_text(Regression r) {
  switch (r) {
    case Regression::metric: return "metric";
    case Regression::primary: return "primary";
    case Regression::secondary: return "secondary";
  }
  return "metric";
}

std::string_view point_text(PointKind p) {
  switch (p) {
    case PointKind::ideal: return "ideal";
    case PointKind::anti_ideal: return "anti-ideal";
    case PointKind::saddle: return "saddle";
    case PointKind::vector: return "vector";
  }
  return "ideal";
}

struct ResultSinks::Parts final : RowPreparation {
  std::vector<std::unique_ptr<RowPreparation>> of_sink;
};

std::unique_ptr<RowPreparation> ResultSinks::preparation() {
  auto parts = std::make_unique<Parts>();
  bool any = false;
  for (ResultSink* s : sinks_) {
    parts->of_sink.push_back(s->preparation());
    any = any || parts->of_sink.back() != nullptr;
  }
  if (!any) return nullptr;
  return parts;
}

void ResultSinks::prepare(const RowResult& row, RowPreparation& p) const {
  Parts& parts = static_cast<Parts&>(p);
  for (std::size_t k = 0; k < sinks_.size(); ++k)
    if (parts.of_sink[k] != nullptr) sinks_[k]->prepare(row, *parts.of_sink[k]);
}

void ResultSinks::row(const RowResult& row, RowPreparation* p) {
  Parts* parts = static_cast<Parts*>(p);
  for (std::size_t k = 0; k < sinks_.size(); ++k)
    sinks_[k]->row(row, parts != nullptr ? parts->of_sink[k].get() : nullptr);
}

void ResultSinks::finish(const std::string* failure) {
  std::exception_ptr first;
  for (ResultSink* s : sinks_) {
    try {
      s->finish(failure);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

JobHeader job_header(const JobParams& job) {
  JobHeader h;
  for (const Word& w : job.TITLE) h.title.append(w.c.data(), w.c.size());
  while (!h.title.empty() && h.title.back() == ' ') h.title.pop_back();
  h.rows = job.NROW;
  h.stimuli = job.NCOL;
  h.dimensions = job.NDIM;
  h.positions = job.MAXANA;
  h.transformation = job.ITRANS;
  using Kind = JobHeader::Parameter::Kind;
  auto one = [&](std::string_view name, i32 v) { h.parameters.push_back({name, Kind::integer, {v}, 0.0f}); };
  auto several = [&](std::string_view name, const auto& v) {
    h.parameters.push_back({name, Kind::integers, std::vector<i32>(v.begin(), v.end()), 0.0f});
  };
  // Card 2
  one("NROW", job.NROW);
  one("NCOL", job.NCOL);
  one("IOPSEL", job.IOPSEL);
  several("IOPROW", job.IOPROW);
  // Card 3
  one("NDIM", job.NDIM);
  one("MAXANA", job.MAXANA);
  one("ITRANS", job.ITRANS);
  one("ISTAND", job.ISTAND);
  several("MODEL", job.MODEL);  // MODEL[IMOD - 1], in the order of the model table
  one("NITER", job.NITER);
  h.parameters.push_back({"CRIT", Kind::real, {}, job.CRIT});
  // Cards 4 and 5
  const std::pair<std::string_view, i32> rest[] = {
      {"IPRIN", job.IPRIN},   {"IPRRES", job.IPRRES}, {"IPRANA", job.IPRANA}, {"NSCAT", job.NSCAT},
      {"IPLDIM", job.IPLDIM}, {"IPRHIS", job.IPRHIS}, {"IPRSTA", job.IPRSTA}, {"ISTCO", job.ISTCO},
      {"ISTPR", job.ISTPR},   {"IUCONF", job.IUCONF}, {"IUDATA", job.IUDATA}, {"IUOPT", job.IUOPT},
      {"IUSCR1", job.IUSCR1}, {"IUSCR2", job.IUSCR2}, {"IUCOOR", job.IUCOOR}, {"IUWGT", job.IUWGT},
      {"IUROT", job.IUROT},   {"IUPRED", job.IUPRED}};
  for (const auto& [k, v] : rest) one(k, v);
  return h;
}

}  // namespace korvand
