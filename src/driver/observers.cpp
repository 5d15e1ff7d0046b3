// The engine's own sinks of the computed rows: the report's listing and
// summary, the stored records, the F tests, the cross-analysis stores and the
// summary's sums.
#include "driver/rows.hpp"
#include "report/report.hpp"

namespace korvand::stages {

namespace {

// One block of NDIM x NDIM zeros, so NDIM 3 gives 9; the size is widened before the
// multiplication, which is therefore not done in i32.
std::vector<float> zero_block(i32 NDIM) {
  const auto n = static_cast<std::size_t>(NDIM);
  return std::vector<float>(n * n, 0.0f);
}
// The view owns nothing, so the vector must outlive it; the callers here pass a member of the
// sink.
Vec<const float> whole(const std::vector<float>& v) { return Vec<const float>(v.data(), static_cast<i32>(v.size())); }

}  // namespace

// list_row takes its third work vector as integers, so WORKC is handed over retyped instead of
// keeping a separate integer array.
void ReportListing::row(const RowResult& row) { list_row(io_, job_, row, s_.WORKA, s_.WORKB, retype<i32>(s_.WORKC)); }

void ReportListing::summary(const SummaryResult& summary) {
  write_summary(io_, job_, summary);
  // Either request is enough to bring the cross-analysis report, which follows the summary.
  if (plan_.cross_listings || plan_.cross_plots) write_cross_analysis(io_, job_, plan_, s_, totals_, RMAX_, codes_);
}

StoredRecords::StoredRecords(Io& io, const JobParams& job, const Slices& s)
    : io_(io), job_(job), s_(s), zeros_(zero_block(job.NDIM)) {}

void StoredRecords::row(const RowResult& row) {
  // An omitted row stores nothing and leaves config_pending_ as it was for the next row.
  if (!row.omitted) store_row(io_, job_, s_, row, whole(zeros_), config_pending_);
}

void StatisticsListing::row(const RowResult& row) { list_statistics(io_, job_, row); }

CrossStores::CrossStores(const JobParams& job, const StoragePlan& plan, Slices& s)
    : job_(job), plan_(plan), s_(s), zeros_(zero_block(job.NDIM)) {}

void CrossStores::row(const RowResult& row) {
  if (!row.omitted) copy_to_stores(job_, plan_, s_, row, whole(zeros_));
}

// Positions are judged one by one by their code, without a look at row.omitted.
void SummaryTotals::row(const RowResult& row) {
  for (const AnalysisResult& r : row.analyses) {
    if (r.code.empty()) continue;
    // A model that is not estimable is counted here and still enters the sums below.
    if (!r.estimable) ++totals.not_estimable;
    add_to_totals(totals, r, r.exact_variance);
  }
}

}  // namespace korvand::stages
