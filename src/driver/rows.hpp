// The analysis pass in two halves: computing a row, which touches nothing
// shared but the models and the configuration (read only), and handing the
// computed row to the report, the stored records, the stores and the sink, in
// row order. Private to the driver.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "driver/missing.hpp"
#include "driver/stages.hpp"
#include "fit/fit.hpp"

namespace korvand::stages {

// One row, computed: its input as read and everything its results' views
// show, owned, so that the row stays whole after the worker that computed it
// has gone on. A record is made once and reused; its vectors keep their size.
struct RowRecord {
  RowRecord(const JobParams& job, const StoragePlan& plan);
  RowRecord(const RowRecord&) = delete;
  RowRecord& operator=(const RowRecord&) = delete;

  std::vector<float> YRAW;  // NCOL, as read
  std::vector<i32> KODES;   // MAXANA, as read
  RowResult row;            // its views point into the vectors below
  // The row's results arrays: block J of ROWCO, ROWWT (NDIM each) and of
  // ROWROT (NDIM x NDIM) for position J.
  std::vector<float> ROWCO, ROWWT, ROWROT;
  std::vector<float> original;  // NDIM a position: the point in the configuration's units
  // NCOL a position: the row as analysed, the criterion and the predicted
  // values, spread back over every stimulus.
  std::vector<float> standardized, criterion, fitted;
  std::array<std::vector<IterationStep>, CARD_POSITIONS> history;
  std::vector<i32> present, missing;
  i32 stimuli = 0;  // the number the row was fitted on
  // What the sinks make of the row apart from the other rows, made on the
  // thread that computed it (null: nothing).
  std::unique_ptr<RowPreparation> prepared;
  // A failure while the row was computed: raised when the row's turn comes,
  // after every row before it has been handed on.
  std::exception_ptr failure;
};

// What one thread needs to compute rows: its own work vectors and cache of
// patterns of missing cells; the models and the configuration are shared.
class RowWorker {
 public:
  RowWorker(const JobParams& job, const StoragePlan& plan, const Slices& s, const Models& models, float RMAX,
            const OriginalFrame& frame);
  // Fits every analysis of the row in `rec` (its YRAW and KODES filled).
  void compute(RowRecord& rec);

 private:
  const JobParams& job_;
  const StoragePlan& plan_;
  const Models& models_;
  const OriginalFrame& frame_;
  Vec<const float> WDIM_;
  float RMAX_;
  std::vector<float> COEF_, WORKP_, WORKA_, WORKB_, WORKC_, YSTD_, YCRIT_, YPRED_, gYRAW_;
  std::vector<i32> WORK1_, WORK2_;
  RowCells cells_;
  std::optional<PatternCache> patterns_;
};

// The engine's own sinks, in the order the driver hands a row to them (the
// order of their records in the report): the listing of the row's analyses,
// its stored records, its F tests, then the cross-analysis stores and the
// summary's sums, which write nothing until the summary.
class ReportListing final : public ResultSink {
 public:
  // The listing's work space is the work array's (WORKA, WORKB, WORKC); the
  // summary and the cross-analysis report are listed from the totals.
  ReportListing(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s, const Totals& totals, float RMAX,
                CodeRecords& codes)
      : io_(io), job_(job), plan_(plan), s_(s), totals_(totals), RMAX_(RMAX), codes_(codes) {}
  void configuration(const JobHeader&, const ConfigurationResult&) override {}
  void row(const RowResult& row) override;
  void summary(const SummaryResult& summary) override;

 private:
  Io& io_;
  const JobParams& job_;
  const StoragePlan& plan_;
  Slices& s_;
  const Totals& totals_;
  float RMAX_;
  CodeRecords& codes_;
};

// The records of every row on the output units that card 4 asks for (ISTCO),
// the configuration ahead of the first.
class StoredRecords final : public ResultSink {
 public:
  StoredRecords(Io& io, const JobParams& job, const Slices& s);
  void configuration(const JobHeader&, const ConfigurationResult&) override {}
  void row(const RowResult& row) override;
  void summary(const SummaryResult&) override {}

 private:
  Io& io_;
  const JobParams& job_;
  const Slices& s_;
  std::vector<float> zeros_;  // NDIM x NDIM: the values of a position without analysis
  bool config_pending_ = true;
};

// The F tests across the options of each row, when card 4 asks for them.
class StatisticsListing final : public ResultSink {
 public:
  StatisticsListing(Io& io, const JobParams& job) : io_(io), job_(job) {}
  void configuration(const JobHeader&, const ConfigurationResult&) override {}
  void row(const RowResult& row) override;
  void summary(const SummaryResult&) override {}

 private:
  Io& io_;
  const JobParams& job_;
};

// Every row's points, weights and rotations into the work array's
// cross-analysis stores, as far as the plan sized them.
class CrossStores final : public ResultSink {
 public:
  CrossStores(const JobParams& job, const StoragePlan& plan, Slices& s);
  void configuration(const JobHeader&, const ConfigurationResult&) override {}
  void row(const RowResult& row) override;
  void summary(const SummaryResult&) override {}

 private:
  const JobParams& job_;
  const StoragePlan& plan_;
  Slices& s_;
  std::vector<float> zeros_;
};

// The summary's sums, added in row order.
class SummaryTotals final : public ResultSink {
 public:
  void configuration(const JobHeader&, const ConfigurationResult&) override {}
  void row(const RowResult& row) override;
  void summary(const SummaryResult&) override {}
  Totals totals;
};

// The listing of one computed row on the report: every analysis (heading,
// fits, history, parameters, criterion and predicted values, plot), in
// position order; the F tests follow the row's stored records (see
// list_statistics). WORKA, WORKB and WORKC are the listing's work space.
void list_row(Io& io, const JobParams& job, const RowResult& row, Vec<float> WORKA, Vec<float> WORKB, Vec<i32> WORKC);
void list_statistics(Io& io, const JobParams& job, const RowResult& row);

// The threads that the analysis pass computes rows with: the run's choice,
// never more than there are batches of rows (rows.cpp).
i32 analysis_threads(const JobParams& job);

}  // namespace korvand::stages
