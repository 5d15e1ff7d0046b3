// Results as data: one plain record per analysis, the statistics across the
// options of a row, the summary per kind of analysis and the configuration as
// used for fitting; and the sink to which the driver hands them as a job runs.
// The classic report prints from these records; other writers (a results file,
// a table, pictures) read the same fields. The records hold numbers and views
// only: no text of the report, and nothing on the heap.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One step of a non-metric iteration: its number, its fit and the change
// from the step before (from the metric fit for the first).
struct IterationStep {
  i32 iteration = 0;
  float fit = 0.0f, change = 0.0f;
};

// One analysis of one row.
struct AnalysisResult {
  i32 row = 0;       // L
  i32 position = 0;  // J, the analysis position in the option set
  AnalysisCode code;
  float metric_fit = 0.0f;      // the multiple correlation of the first metric regression
  float variance = 0.0f;        // the variance of the row as analysed
  float vaf = 0.0f;             // metric_fit squared times variance
  double exact_variance = 0.0;  // the variance in double, which the summary's sums add (a real may overflow)
  float nonmetric_fit = 0.0f;   // non-metric analyses: the fit of the metric regression on the criterion values
  i32 iterations = 0;           // non-metric analyses: the iterations made
  bool converged = false;       // non-metric analyses: the change of the fit fell below CRIT
  float slope = 0.0f;           // SLOPE
  float intercept = 0.0f;       // XINTCP
  // Views into block J of the row's result arrays (valid until the next row
  // starts); empty for a position without analysis.
  Vec<const float> coordinates;  // NDIM: the ideal point, or the vector's end point
  Vec<const float> weights;      // NDIM: the normalized weights
  Mat<const float> rotation;     // NDIM x NDIM, general unfolding only (column j: principal axis j)
  PointKind point = PointKind::ideal;
  Convergence decomposition =
      Convergence::ok;  // the model's pseudo-inverse and, for the general model, its quadratic form

  // Whether the point, weights, rotation, slope and intercept are determined
  // by the data: the model's design has full column rank (see
  // model_estimable). When not, they are whatever the minimum-norm solution
  // gives and mean nothing; the fit, V.A.F. and predicted values stand.
  bool estimable = true;
  i32 rank = 0;           // of the model's design; 0: not known (taken as full)
  i32 coefficients = 0;   // the design's number of columns (NPAR)
  bool at_limit = false;  // some coordinate was held at the coordinate limit
  // The point in the configuration's own units (before centring and any
  // preliminary transformation); empty when there is none, for the reason
  // `original`.
  Vec<const float> coordinates_original;
  OriginalPoint original = OriginalPoint::available;
  // The predicted value of every stimulus (NCOL), those the row lacks
  // included; filled when the job has a missing-value code, else empty.
  Vec<const float> predicted;

  // What the line-printer listing shows of the analysis besides the numbers
  // above (views, like the others): the row as analysed, its criterion values
  // and its predicted values, NCOL each (a missing cell holds the
  // missing-value code in the first two); the history of the non-metric
  // iteration when the job lists it; whether the eigen-decomposition of the
  // general model's quadratic form failed to converge (the listing warns).
  Vec<const float> standardized, criterion, fitted;
  std::span<const IterationStep> history;
  bool eigen_failed = false;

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
  i32 model = 0;             // IMOD
  i32 position = 0;          // the analysis position whose metric fit is tested
  float pvaf = 0.0f;         // P.VAF.: the squared metric fit
  bool perfect_fit = false;  // P.VAF. above 0.9995: no F tests
  FTest against_constant;    // the fit against the constant alone
  i32 versus = 0;            // the next smaller model of the option set, 0 none
  // A comparison with it exists: its design has a lower rank. When the ranks
  // are the same (one dimension, where the weighted unfolding model is the
  // unfolding model, or a design whose extra columns are dependent on the
  // smaller model's) the larger model adds nothing to test: no F, and no line.
  bool compared = false;
  FTest against_smaller;  // the extra parameters over the `versus` model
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
  // The stimuli the row was fitted on (numbers, ascending), when it has
  // missing cells; empty for a complete row.
  std::span<const i32> present;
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

// What the sinks are told of the job with its configuration, in their own
// terms: its title and sizes, and every parameter its cards gave, named as on
// the cards and in their order (a record of how the job was run, which the
// results file writes as it is). Made from the card parameters by
// job_header; no sink reads those.
struct JobHeader {
  std::string title;       // the title card, trailing blanks dropped
  i32 rows = 0;            // NROW
  i32 stimuli = 0;         // NCOL
  i32 dimensions = 0;      // NDIM
  i32 positions = 0;       // MAXANA: the analysis positions of the option cards
  i32 transformation = 0;  // ITRANS: the preliminary transformation asked for
  struct Parameter {
    enum class Kind { integer, integers, real };
    std::string_view name;
    Kind kind = Kind::integer;
    std::vector<i32> integers;  // one, or a field of several (IOPROW, MODEL)
    float real = 0.0f;          // CRIT
  };
  std::vector<Parameter> parameters;
};
JobHeader job_header(const JobParams& job);

// What a job's results are handed to while it runs: the configuration before
// the first row, every row after its last analysis (a row left out too), and
// the summary when the analysis is complete. The records and their views are
// valid during the call only.
//
// The engine's own outputs are sinks too: the line-printer listing of the
// rows, their stored records, the F tests, the cross-analysis stores and the
// summary's sums (the driver's), beside the results file and the table (the
// writers' room), all behind one ResultSinks.
//
// A sink may also have work on a row that needs no other row (a refit, a
// resampling), which the driver then does on the thread that computed the
// row, beside the other rows: see preparation() and prepare().
//
// The run tells its sink how it ended (finish), whatever the stage: a card
// refused before the driver ran, a failure among the rows, or closing the
// files. Nothing else ends a sink's files.
class RowPreparation {
 public:
  virtual ~RowPreparation() = default;
};

class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void configuration(const JobHeader& job, const ConfigurationResult& config) = 0;
  virtual void row(const RowResult& row) = 0;
  virtual void summary(const SummaryResult& summary) = 0;

  // A sink with work of its own on each row makes a preparation for every
  // row the driver holds at once, when it computes rows on several threads
  // (null: none; asked after the configuration, before the first row). prepare() fills one with what the sink makes of
  // a row; it is called on the threads that compute the rows, several at once for different rows and preparations, so
  // it touches nothing of the sink but what stays as it is while the rows go. Then the row is handed over in row order
  // with the preparation it was prepared in (null when the sink made none), which stays the sink's until the row's call
  // returns.
  virtual std::unique_ptr<RowPreparation> preparation() { return nullptr; }
  virtual void prepare(const RowResult&, RowPreparation&) const {}
  virtual void row(const RowResult& row, RowPreparation*) { this->row(row); }

  // The run has ended, before its units close: complete when `failure` is
  // null, else with that message (what the sink writes must then not pass for
  // complete). Told once the run has its units, whatever came before it (a
  // run may fail before the configuration, or before its files were opened:
  // then there is nothing to end). A run whose end as complete fails (a file
  // that cannot be written) tells its sink again, with that failure.
  virtual void finish(const std::string* /*failure*/) {}
};

// Several sinks as one: every call goes to each sink in the order they were
// added (for the report, the order in which their records are written).
class ResultSinks final : public ResultSink {
 public:
  // A null sink is left out.
  void add(ResultSink* sink) {
    if (sink != nullptr) sinks_.push_back(sink);
  }
  void configuration(const JobHeader& job, const ConfigurationResult& config) override {
    for (ResultSink* s : sinks_) s->configuration(job, config);
  }
  void row(const RowResult& row) override { this->row(row, nullptr); }
  void summary(const SummaryResult& summary) override {
    for (ResultSink* s : sinks_) s->summary(summary);
  }

  // The sinks' own preparations, one for each sink (null for a sink that
  // makes none); none at all when no sink makes one.
  std::unique_ptr<RowPreparation> preparation() override;
  void prepare(const RowResult& row, RowPreparation& p) const override;
  void row(const RowResult& row, RowPreparation* p) override;

  // Every sink is told the end, also when one before it fails to finish;
  // then the first failure is thrown on.
  void finish(const std::string* failure) override;

 private:
  struct Parts;
  std::vector<ResultSink*> sinks_;
};

}  // namespace korvand
