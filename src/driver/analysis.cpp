// The fifth stage of the analysis, its arithmetic: every analysis position of
// one row, metric and non-metric, with the parameter recovery and the
// statistics across options. Nothing here writes: the computed row goes to the
// report and the other observers in row order (rows.cpp).
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "driver/rows.hpp"
#include "transform/transform.hpp"

namespace korvand {

namespace stages {

namespace {

// The predicted values of all NCOL stimuli from the coefficients B of the
// model (negated for a model whose point is a direction, as the metric
// regression negates them), each summed in double over the
// coefficients in order, as the metric regression sums its own.
void predict_all(Mat<const float> D, Vec<const float> B, i32 NCOL, i32 NPAR, i32 IMOD, Vec<float> YPRED) {
  const double sigma = ModelFacts::of(IMOD)->direction ? -1.0 : 1.0;
  for (i32 i = 1; i <= NCOL; ++i) {
    double acc = 0.0;
    for (i32 j = 1; j <= NPAR; ++j) acc += D(i, j) * (static_cast<double>(B(j)) * sigma);
    YPRED(i) = static_cast<float>(acc);
  }
}

// Keeps the history of a non-metric iteration for the listing.
class HistoryKeeper final : public NonmetricObserver {
 public:
  explicit HistoryKeeper(std::vector<IterationStep>& steps) : steps_(steps) { steps_.clear(); }
  void start() override {}
  void iteration(i32 it, float FIT, float DIFF) override { steps_.push_back({it, FIT, DIFF}); }

 private:
  std::vector<IterationStep>& steps_;
};

template <typename T>
Vec<T> whole(std::vector<T>& v) {
  return Vec<T>(v.data(), static_cast<i32>(v.size()));
}

std::size_t sz(i32 n) { return static_cast<std::size_t>(n); }

}  // namespace

RowRecord::RowRecord(const JobParams& job, const StoragePlan& plan)
    : YRAW(sz(job.NCOL)),
      KODES(sz(job.MAXANA)),
      ROWCO(sz(plan.NDANA)),
      ROWWT(sz(plan.NDANA)),
      ROWROT(sz(job.NDIM) * sz(plan.NDANA)),
      original(sz(plan.NDANA)),
      standardized(sz(job.NCOL) * sz(job.MAXANA)),
      criterion(sz(job.NCOL) * sz(job.MAXANA)),
      fitted(sz(job.NCOL) * sz(job.MAXANA)) {}

RowWorker::RowWorker(const JobParams& job, const StoragePlan& plan, const Slices& s, const Models& models, float RMAX,
                     const OriginalFrame& frame)
    : job_(job), plan_(plan), models_(models), frame_(frame), WDIM_(s.WDIM), RMAX_(RMAX) {
  const i32 NCOL = job.NCOL, NDIM = job.NDIM;
  // The recovery wants NDIM x NDIM reals in WORKA and WORKB, NDIM in WORKC;
  // the non-metric iteration NCOL in WORKA.
  const std::size_t work = sz(std::max({NCOL, NDIM * NDIM, plan.NPMAX}));
  COEF_.resize(sz(plan.NPMAX));
  WORKP_.resize(sz(plan.NPMAX));
  for (std::vector<float>* v : {&WORKA_, &WORKB_, &WORKC_}) v->resize(work);
  for (std::vector<float>* v : {&YSTD_, &YCRIT_, &YPRED_, &gYRAW_}) v->resize(sz(NCOL));
  WORK1_.resize(sz(NCOL));
  WORK2_.resize(sz(NCOL));
  if (job.HASMIS) patterns_.emplace(models, job.MODEL, plan.NPMAX);
}

void RowWorker::compute(RowRecord& rec) {
  const JobParams& job = job_;
  const i32 NCOL = job.NCOL, NDIM = job.NDIM, MAXANA = job.MAXANA;
  const i32 IST = standardization(job.ISTAND);
  const bool normalizes = IST != 1 && IST != 3;
  const Vec<const float> YRAW(rec.YRAW.data(), NCOL);
  const Vec<const float> centre(frame_.centre.data(), NDIM);
  const Vec<const float> factors(frame_.factors.data(), static_cast<i32>(frame_.factors.size()));
  const Vec<float> ROWCO = whole(rec.ROWCO), ROWWT = whole(rec.ROWWT);
  const Mat<float> ROWROT(rec.ROWROT.data(), NDIM, NDIM, plan_.NDANA);
  const Vec<float> COEF = whole(COEF_);
  const i32 L = rec.row.row;

  RZERO(ROWCO, plan_.NDANA);
  RZERO(ROWWT, plan_.NDANA);
  RZERO(ROWROT.flat(), NDIM * plan_.NDANA);
  RowResult& row = rec.row;
  row = RowResult{};
  row.row = L;
  row.MAXANA = MAXANA;
  row.data = YRAW;
  row.stimuli = NCOL;

  // A job with a missing-value code: a row with missing cells is fitted on the
  // cells present, gathered into the worker's vectors (the data, the row as
  // analysed, the criterion and the predicted values of the cells present),
  // with the models restricted to the same stimuli; its values are then
  // spread back over the NCOL stimuli for the listing and the stored records.
  // A complete row is fitted on all NCOL.
  i32 n = NCOL;
  Vec<const float> Y = YRAW;
  const Pattern* pattern = nullptr;
  rec.present.clear();
  rec.missing.clear();
  if (job.HASMIS) {
    row.missing_code = true;
    cells_.classify(YRAW, job.XMISS);
    rec.missing = cells_.missing;
    row.missing = std::span<const i32>(rec.missing);
    if (!cells_.missing.empty()) {
      n = cells_.count();
      row.stimuli = n;
      for (i32 k = 0; k < n; ++k) gYRAW_[sz(k)] = YRAW(cells_.present[sz(k)]);
      Y = Vec<const float>(gYRAW_.data(), n);
      // A row with no variance among its cells is left out below, before
      // any pattern is needed.
      const RowSums probe = n > 0 ? centre_row(Y, Vec<float>(YSTD_.data(), n), IST) : RowSums{};
      if (probe.VAR != 0.0) {
        pattern = &patterns_->get(cells_.present);
        rec.present = cells_.present;
        row.present = std::span<const i32>(rec.present);
      }
    }
  }
  const Vec<float> YSTD(YSTD_.data(), n), YCRIT(YCRIT_.data(), n), YPRED(YPRED_.data(), n);
  rec.stimuli = n;

  for (i32 J = 1; J <= MAXANA; ++J) {
    // The row as analysed, afresh for every position: a non-metric analysis
    // leaves its own standardization in YSTD.
    const RowSums sums = n > 0 ? centre_row(Y, YSTD, IST) : RowSums{};
    if (sums.VAR == 0.0) {  // reported by the data pass; the row is left out
      row.omitted = true;
      break;
    }
    // The variance in double for the summary's sums; as a real for the listing.
    double VARD = sums.VAR / n;
    if (normalizes) {
      normalize_row(YSTD, sums.SS);
      VARD = mean_square_deviation(YSTD);
    }
    const float VAR = static_cast<float>(VARD);
    row.variance = VAR;

    AnalysisResult& r = row.analyses[sz(J - 1)];
    r.row = L;
    r.position = J;
    r.code = AnalysisCode::from_number(rec.KODES[sz(J - 1)]);
    if (r.code.empty()) continue;
    const i32 IMOD = r.code.model();

    // Every analysis starts with the metric fit of the row as analysed.
    const Model& m = models_[sz(IMOD - 1)];
    Mat<const float> DES = m.DES, GINV = m.GINV;
    r.rank = m.rank;
    r.coefficients = m.NPAR;
    r.decomposition = m.decomposition;
    if (pattern != nullptr) {
      const PatternModel& pm = pattern->models[sz(IMOD - 1)];
      DES = pm.DES(n, m.NPAR);
      GINV = pm.GINV(n, m.NPAR);
      r.rank = pm.rank;
      r.decomposition = pm.decomposition;
    }
    // A model with more coefficients than the row has stimuli has a rank
    // below them and is not estimable by the same rule.
    r.estimable = model_estimable(IMOD, r.rank, m.NPAR);
    float FIT = 0.0f;
    METREG(YSTD, YPRED, DES, GINV, n, m.NPAR, COEF, FIT, IMOD);
    r.metric_fit = FIT;
    r.variance = VAR;
    r.exact_variance = VARD;
    r.vaf = FIT * FIT * VAR;
    for (i32 I = 1; I <= n; ++I) YCRIT(I) = YSTD(I);

    if (r.code.nonmetric()) {
      // The non-metric iteration starts from the row centred and normalized,
      // whatever the standardization option, and ends with a metric fit of
      // its criterion values.
      const RowSums c = centre_row(Y, YSTD, 0);
      normalize_row(YSTD, c.SS);
      for (i32 I = 1; I <= n; ++I) YCRIT(I) = YSTD(I);
      const float TSS = static_cast<float>(n);
      i32 ITIE = r.code.ties();
      HistoryKeeper keeper(rec.history[sz(J - 1)]);
      NonmetricObserver* const observer = job.IPRHIS == 1 ? &keeper : nullptr;
      const NonmetricOutcome outcome =
          NMREG(YSTD, YCRIT, DES, GINV, Vec<i32>(WORK1_.data(), n), Vec<i32>(WORK2_.data(), n), n, m.NPAR, job.NITER,
                job.CRIT, ITIE, whole(WORKA_), FIT, TSS, observer);
      METREG(YCRIT, YPRED, DES, GINV, n, m.NPAR, COEF, FIT, IMOD);
      r.nonmetric_fit = FIT;
      r.iterations = outcome.iterations;
      r.converged = outcome.converged;
      r.history = std::span<const IterationStep>(rec.history[sz(J - 1)]);
    }

    recover_parameters(COEF, ROWCO, ROWWT, ROWROT, NDIM, WDIM_, whole(WORKP_), whole(WORKB_), whole(WORKA_),
                       whole(WORKC_), RMAX_, r);
    const Vec<float> out(rec.original.data() + sz(J - 1) * sz(NDIM), NDIM);
    if (!r.estimable) {
      r.original = OriginalPoint::not_estimable;
    } else if (to_original(r.coordinates, centre, factors, frame_.rotation_matrix(), out)) {
      r.coordinates_original = out;
    } else {
      r.original = OriginalPoint::no_inverse;
    }

    // The listing's values over every stimulus: as fitted for a complete
    // row; for a row with missing cells the prediction of each stimulus from
    // the row's coefficients (the same sums as the fit's for the cells
    // present), and the data and criterion values of the cells present, the
    // missing ones holding the missing-value code.
    const std::size_t o = sz(J - 1) * sz(NCOL);
    const Vec<float> ystd(rec.standardized.data() + o, NCOL), ycrit(rec.criterion.data() + o, NCOL),
        ypred(rec.fitted.data() + o, NCOL);
    if (pattern == nullptr) {
      for (i32 I = 1; I <= NCOL; ++I) {
        ystd(I) = YSTD(I);
        ycrit(I) = YCRIT(I);
        ypred(I) = YPRED(I);
      }
    } else {
      predict_all(m.DES, COEF, NCOL, m.NPAR, IMOD, ypred);
      for (i32 I = 1; I <= NCOL; ++I) ystd(I) = ycrit(I) = job.XMISS;
      for (i32 k = 1; k <= n; ++k) {
        const i32 I = rec.present[sz(k - 1)];
        ystd(I) = YSTD(k);
        ycrit(I) = YCRIT(k);
      }
    }
    r.standardized = ystd;
    r.criterion = ycrit;
    r.fitted = ypred;
    if (job.HASMIS) r.predicted = ypred;
  }

  // The degrees of freedom of the row's own number of stimuli.
  if (!row.omitted) row.statistics = statistics_across_options(row, n, NDIM);
}

}  // namespace stages

bool recover_parameters(Vec<const float> COEF, Vec<float> ROWCO, Vec<float> ROWWT, Mat<float> ROWROT, i32 NDIM,
                        Vec<const float> WDIM, Vec<float> WORKP, Vec<float> WORKB, Vec<float> WORKA, Vec<float> WORKC,
                        float RMAX, AnalysisResult& r) {
  const i32 IMOD = r.code.model(), J = r.position;
  if (r.code.empty()) return true;
  const float limit = coordinate_limit(RMAX);
  const Recovery a{COEF, ROWCO, ROWWT, ROWROT, NDIM, J, WDIM, WORKP, WORKB, WORKA, WORKC, RMAX, limit, r.fit()};
  // The values are used as they stand when the general model's quadratic
  // form did not converge; the reader is told that they may be rough.
  if (!PARAMETERS(IMOD, a, r.slope, r.intercept).ok()) {
    r.decomposition = Convergence::no_convergence;
    r.eigen_failed = true;
  }
  const i32 o = (J - 1) * NDIM;
  r.coordinates = ROWCO.sub(o + 1, NDIM);
  r.weights = ROWWT.sub(o + 1, NDIM);
  const ModelFacts& model = *ModelFacts::of(IMOD);
  r.rotation = model.rotation ? Mat<const float>(ROWROT.cols_from(o + 1, NDIM)) : Mat<const float>();
  r.point = point_kind(IMOD, r.weights);
  // The unfolding models hold a point that lies too far away at the limit
  // (the vector's end point lies within the radius).
  r.at_limit = false;
  if (!model.direction)
    for (i32 k = 1; k <= NDIM; ++k)
      if (std::fabs(r.coordinates(k)) >= limit) r.at_limit = true;
  return !r.eigen_failed;
}

}  // namespace korvand
