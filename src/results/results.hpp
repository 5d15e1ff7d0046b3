// Results as data: one plain record per analysis, the statistics across the
// options of a row, the summary per kind of analysis and the configuration as
// used for fitting; and the sink to which the driver hands them as a job runs.
// The classic report prints from these records; other writers (a results file,
// a table, pictures) read the same fields. The records hold numbers and views
// only: no text of the report, and nothing on the heap.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "array.hpp"
#include "codes.hpp"
#include "linalg/linalg.hpp"
#include "params.hpp"
#include "transform/transform.hpp"

namespace korvand {

// The kind of row point an analysis found: an ideal point when no weight is
// negative, an anti-ideal point when some weight is negative and none positive,
// a saddle point for mixed signs, and a vector for the vector model.
enum class PointKind { ideal, anti_ideal, saddle, vector };
PointKind point_kind(i32 IMOD, Vec<const float> weights);

// The names that every file written from the results uses, and that the
// programs reading those files expect: the models' (model_text, models.hpp);
// "metric", "primary", "secondary"; "ideal", "anti-ideal", "saddle", "vector".
std::string_view regression_text(Regression r);
std::string_view point_text(PointKind p);

// Whether an analysis's point could be given in the configuration's own units.
enum class OriginalPoint {
  available,
  not_estimable,  // the point itself is not determined
  no_inverse,     // the preliminary transformation cannot be undone (a stretch factor of 0)
};

// One analysis of one row.
struct AnalysisResult {
  i32 row = 0;       // L
  i32 position = 0;  // J, the analysis position in the option set
  AnalysisCode code;
  float metric_fit = 0.0f;     // the multiple correlation of the first metric regression
  float variance = 0.0f;       // the variance of the row as analysed
  float vaf = 0.0f;            // metric_fit squared times variance
  float nonmetric_fit = 0.0f;  // non-metric analyses: the fit of the metric regression on the criterion values
  i32 iterations = 0;          // non-metric analyses: the iterations made
  bool converged = false;      // non-metric analyses: the change of the fit fell below CRIT
  float slope = 0.0f;          // SLOPE
  float intercept = 0.0f;      // XINTCP
  // Views into block J of the row's result arrays (valid until the next row
  // starts); empty for a position without analysis.
  Vec<const float> coordinates;  // NDIM: the ideal point, or the vector's end point
  Vec<const float> weights;      // NDIM: the normalized weights
  Mat<const float> rotation;     // NDIM x NDIM, general unfolding only (column j: principal axis j)
  PointKind point = PointKind::ideal;
  Convergence decomposition = Convergence::ok;  // the model's pseudo-inverse and, for the general model, its quadratic form

  // Whether the point, weights, rotation, slope and intercept are determined
  // by the data: the model's design has full column rank (see
  // model_estimable). When not, they are whatever the minimum-norm solution
  // gives and mean nothing; the fit, V.A.F. and predicted values stand.
  bool estimable = true;
  i32 rank = 0;          // of the model's design; 0: not known (taken as full)
  i32 coefficients = 0;  // the design's number of columns (NPAR)
  bool at_limit = false; // some coordinate was held at the coordinate limit
  // The point in the configuration's own units (before centring and any
  // preliminary transformation); empty when there is none, for the reason
  // `original`.
  Vec<const float> coordinates_original;
  OriginalPoint original = OriginalPoint::available;
  // The predicted value of every stimulus (NCOL), those the row lacks
  // included; filled when the job has a missing-value code, else empty.
  Vec<const float> predicted;

  // The final fit: the non-metric one for non-metric analyses, else the metric one.
  float fit() const { return code.nonmetric() ? nonmetric_fit : metric_fit; }
};

// Why a parameter of a model that is not estimable is not given: "the model
// is not estimable: its design has rank 3 for 4 coefficients".
std::string not_estimable_reason(const AnalysisResult& a);
// Why an analysis has no coordinates_original (empty when it has them).
std::string original_reason(const AnalysisResult& a);

// A model is estimable when its design has full column rank: every reported
// parameter needs every coefficient (see the definition in results.cpp).
bool model_estimable(i32 IMOD, i32 rank, i32 coefficients);

// An F ratio with its degrees of freedom (numerator, denominator).
struct FTest {
  float F = 0.0f;
  i32 df1 = 0, df2 = 0;
};

// The statistics of one model of a row's option set, all resting on its metric
// fit. A model's degrees of freedom are the rank of its design less one (the
// constant), so that a column that depends on the others counts for nothing.
struct ModelStatistics {
  i32 model = 0;         // IMOD
  i32 position = 0;      // the analysis position whose metric fit is tested
  float pvaf = 0.0f;     // P.VAF.: the squared metric fit
  bool perfect_fit = false;  // P.VAF. above 0.9995: no F tests
  FTest against_constant;    // the fit against the constant alone
  i32 versus = 0;            // the next smaller model of the option set, 0 none
  // A comparison with it exists: its design has a lower rank. When the ranks
  // are the same (one dimension, where the weighted unfolding model is the
  // unfolding model, or a design whose extra columns are dependent on the
  // smaller model's) the larger model adds nothing to test: no F, and no line.
  bool compared = false;
  FTest against_smaller;     // the extra parameters over the `versus` model
};

// The statistics across the options of one row: one entry per model line of the
// listing, in its order (general, weighted, unfolding, vector), a perfect fit
// being an entry of its own for each of its positions.
struct RowStatistics {
  bool nonmetric_note = false;  // some analysis of the row is non-metric
  i32 count = 0;
  std::array<ModelStatistics, CARD_POSITIONS> models{};
};

// All analyses of one row. analyses[J - 1] is position J (its code empty when
// the position holds no analysis); a row left out for zero variance has no
// analyses, no variance and no statistics.
struct RowResult {
  i32 row = 0;
  i32 MAXANA = 0;
  float variance = 0.0f;  // the variance of the row as analysed
  // NCOL: the row's data as read (the values analysed are a centring and a
  // scaling of them, which leave every metric fit as it is); valid during the
  // call that hands the row over.
  Vec<const float> data;
  bool omitted = false;
  // A job with a missing-value code: the row's missing stimuli (numbers,
  // ascending; a view valid during the sink's call) and the number of stimuli
  // it was fitted on (NCOL less the missing ones).
  bool missing_code = false;
  std::span<const i32> missing;
  i32 stimuli = 0;
  std::array<AnalysisResult, CARD_POSITIONS> analyses{};
  RowStatistics statistics;
};

// The statistics across the options of an analysed row.
RowStatistics statistics_across_options(const RowResult& row, i32 NCOL, i32 NDIM);

// The fits of one kind of analysis pooled over all rows.
struct SummaryKind {
  AnalysisCode code;
  i32 count = 0;
  float average_fit = 0.0f;
  float rms_fit = 0.0f;  // root mean squared fit
  // Metric kinds only (0 for the non-metric ones):
  float total_variance = 0.0f;
  float variance_accounted_for = 0.0f;
  float proportion = 0.0f;  // of the total variance accounted for
};

// The kinds analysed at least once, in the order of the code table.
struct SummaryResult {
  i32 count = 0;
  std::array<SummaryKind, AnalysisCode::ENTRIES> kinds{};
};

// The configuration as used for fitting: centred and, with a preliminary
// transformation, transformed; views into the work array, valid while the sink
// is being told of it.
struct ConfigurationResult {
  Mat<const float> XCONF;  // NCOL x NDIM
  Vec<const float> WDIM;   // NDIM signs of the common metric
  float RMAX = 0.0f;       // the largest distance of a point from the origin
  Transformation transformation;
  // The means subtracted from the configuration as read (NDIM): the centre of
  // its own units.
  Vec<const float> centre;
  // The names of the dimensions, when the run was given them (NDIM); empty: none.
  std::span<const std::string> dimension_names;
};

// What a job's results are handed to while it runs: the configuration before
// the first row, every row after its last analysis (a row left out too), and
// the summary when the analysis is complete. The records and their views are
// valid during the call only.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void configuration(const JobParams& job, const ConfigurationResult& config) = 0;
  virtual void row(const RowResult& row) = 0;
  virtual void summary(const SummaryResult& summary) = 0;
};

}  // namespace korvand
