// The stages of DRIVER and what they hand on to each other. Private to the
// driver: each stage lives in its own file.
#pragma once

#include <array>
#include <vector>

#include "array.hpp"
#include "codes.hpp"
#include "driver/driver.hpp"
#include "params.hpp"
#include "recio/recio.hpp"
#include "report/report.hpp"
#include "results/results.hpp"
#include "transform/transform.hpp"

namespace korvand::stages {

// The arrays of one model, selected by the model index IMOD (models.hpp).
struct Model {
  Mat<float> DES;   // design matrix, NCOL x NPAR
  Mat<float> GINV;  // pseudo-inverse matrix, NCOL x NPAR
  i32 NPAR = 1;
  Convergence decomposition = Convergence::ok;  // of the pseudo-inverse
  i32 rank = 0;                                 // of the design: the singular values the pseudo-inverse kept
};
using Models = std::array<Model, MODELS>;  // Models[IMOD - 1]

// The accumulators of the summary, per job. NGW is indexed by the analysis
// position, the others by the entry K of the code table (both 0-based here).
// The sums are kept in double: variances of data near the end of the range of
// a real (1e30 and not standardized) overflow a float sum, and Inf / Inf
// would print as a proportion outside 0..1.
struct Totals {
  std::array<i32, CARD_POSITIONS> NGW{};
  std::array<i32, AnalysisCode::ENTRIES> NCNT{};
  std::array<double, AnalysisCode::ENTRIES> SUMFIT{}, SUMFT2{}, SUMVAF{}, SUMVAR{};
  i32 not_estimable = 0;  // analyses whose model's design is rank-deficient
};

// The way back from the configuration as analysed to its own units: the
// means subtracted and, when a preliminary transformation was applied, its
// stretch factors and rotation (copied: the transformation's views do not
// outlive the data pass).
struct OriginalFrame {
  std::vector<float> centre;    // NDIM
  std::vector<float> factors;   // NDIM, or empty: no transformation
  std::vector<float> rotation;  // NDIM x NDIM column after column, or empty: none
  i32 NDIM = 0;
  Mat<const float> rotation_matrix() const {
    return rotation.empty() ? Mat<const float>() : Mat<const float>(rotation.data(), NDIM, NDIM, NDIM);
  }
};

// One analysis into the accumulators, with the variance of the row as analysed
// in double (a real may overflow where the sums must not).
void add_to_totals(Totals& t, const AnalysisResult& r, double VAR);
// The summary record of the accumulators.
SummaryResult summarize(const Totals& t);

// The standardization that ISTAND asks for. A value outside 0..3 is treated as 0
// (centre and normalize), the standardization a blank card gives.
constexpr i32 standardization(i32 ISTAND) { return (ISTAND >= 0 && ISTAND <= 3) ? ISTAND : 0; }

// The sums of one row's first standardization step, kept in double so that a
// row of identical values has exactly zero deviations.
struct RowSums {
  double SS = 0.0;   // sum of squares of YSTD as filled
  double VAR = 0.0;  // sum of squared deviations from the mean
};

// Fills YSTD from YRAW: the deviations from the mean for standardization 0 and
// 1, the raw values for 2 and 3 (IST is already one of 0..3).
RowSums centre_row(Vec<const float> YRAW, Vec<float> YSTD, i32 IST);
// Divides YSTD by the root of SS / n.
void normalize_row(Vec<float> YSTD, double SS);
// The mean square deviation of Y from its mean (divisor n).
double mean_square_deviation(Vec<const float> Y);

// Reads a format card (20A4) from IN into CARD and parses it; `what` names the
// input it describes in the error message of a card that does not parse.
Format read_format_card(Io& io, i32 IN, std::array<Word, 20>& CARD, const char* what);

// Stage 1: the configuration, its centring and listing, the provisional
// scratch records and the cleared stores. Returns the means subtracted (NDIM).
std::vector<float> read_configuration(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s,
                                      CodeRecords& codes);

// What the data pass hands on: the radius of the configuration as analysed and
// what the preliminary transformation did (its views are into WORKP and the vector model's SVEC,
// valid until the models are prepared).
struct DataPass {
  float RMAX = 0.0f;
  Transformation transformation;
};

// Stage 2: the external data, the preliminary transformation and its listing.
DataPass read_data(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s);

// Stage 3: designs and pseudo-inverses of the applied models.
Models prepare_models(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s);

// Stage 4: the option cards and one record of codes per row on scratch file 2.
void read_options(Io& io, const JobParams& job, CodeRecords& codes);

// Stage 5: every analysis of every row, each row handed to the sinks (the
// report and the engine's other outputs among them) in row order.
void analyse_rows(Io& io, const JobParams& job, const StoragePlan& plan, const Slices& s, const Models& models,
                  float RMAX, CodeRecords& codes, ResultSink& sinks, const OriginalFrame& frame);

// The row's records on the output units (ISTCO). config_pending is true until
// the configuration records have gone out. A position without analysis
// stores zeros, taken from ZEROS (NDIM x NDIM of them).
void store_row(Io& io, const JobParams& job, const Slices& s, const RowResult& row, Vec<const float> ZEROS,
               bool& config_pending);
// The row's results into the cross-analysis stores.
void copy_to_stores(const JobParams& job, const StoragePlan& plan, Slices& s, const RowResult& row,
                    Vec<const float> ZEROS);

// Stage 6: the summary, then, when asked, the cross-analysis report.
void write_summary(Io& io, const JobParams& job, const SummaryResult& summary);
void write_cross_analysis(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s, const Totals& totals,
                          float RMAX, CodeRecords& codes);

}  // namespace korvand::stages
