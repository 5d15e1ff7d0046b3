// The resampling of each row's metric analyses when the run asks for it
// (--bootstrap, --permutations), and the options that ask for it.
#include <charconv>
#include <cmath>

#include "transform/transform.hpp"
#include "writers/files_writers.hpp"

namespace korvand {

namespace files {

void RowResampler::configuration(const JobHeader& job, const ConfigurationResult& config) {
  X_.assign(static_cast<std::size_t>(job.stimuli) * static_cast<std::size_t>(job.dimensions), 0.0);
  for (i32 k = 1; k <= job.dimensions && k <= config.XCONF.cols(); ++k)
    for (i32 i = 1; i <= job.stimuli && i <= config.XCONF.rows(); ++i)
      X_[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(job.stimuli) + static_cast<std::size_t>(i - 1)] =
          config.XCONF(i, k);
  W_.assign(static_cast<std::size_t>(job.dimensions), 1.0);
  for (i32 k = 1; k <= job.dimensions && k <= config.WDIM.size(); ++k)
    W_[static_cast<std::size_t>(k - 1)] = config.WDIM(k);
  // The engine's own limit for the configuration as fitted.
  limit_ = coordinate_limit(config.RMAX);
  designs_.configure(job.stimuli, job.dimensions, X_.data(), W_.data(), limit_);
  y_.assign(static_cast<std::size_t>(job.stimuli), 0.0);
}

// The regions and p-values of a row's metric analyses. Each analysis draws
// from its own stream, which the seed, the row's number and the analysis
// position decide: the same numbers whatever else the run computes.
void RowResampler::row(const RowResult& row, RowResampling& rs) {
  const RunOptions::Resampling& o = o_;
  // A row with missing cells is resampled on the stimuli it has, as the
  // engine fits it: its own designs, its own residuals.
  const resample::Designs* on = &designs_;
  const i32 NCOL = static_cast<i32>(W_.empty() ? 0 : X_.size() / W_.size());
  y_.clear();
  if (!row.missing.empty()) {
    std::vector<double> Xr;
    std::size_t m = 0;
    std::vector<i32> present;
    for (i32 i = 1; i <= NCOL; ++i) {
      if (m < row.missing.size() && row.missing[m] == i) {
        ++m;
        continue;
      }
      present.push_back(i - 1);
    }
    const std::size_t n = present.size(), d = W_.size();
    Xr.resize(n * d);
    for (std::size_t k = 0; k < d; ++k)
      for (std::size_t i = 0; i < n; ++i)
        Xr[k * n + i] = X_[k * static_cast<std::size_t>(NCOL) + static_cast<std::size_t>(present[i])];
    row_designs_.configure(static_cast<int>(n), static_cast<int>(d), Xr.data(), W_.data(), limit_);
    on = &row_designs_;
    for (i32 i : present) y_.push_back(i < row.data.size() ? row.data(i + 1) : 0.0);
  } else {
    for (i32 i = 0; i < NCOL; ++i) y_.push_back(i < row.data.size() ? row.data(i + 1) : 0.0);
  }
  const i32 N = std::min<i32>(row.MAXANA, CARD_POSITIONS);
  for (i32 J = 1; J <= N; ++J) {
    const AnalysisResult& a = row.analyses[static_cast<std::size_t>(J) - 1];
    resample::Region& region = rs.regions[static_cast<std::size_t>(J) - 1];
    Number& p = rs.p[static_cast<std::size_t>(J) - 1];
    region = resample::Region{};
    p = Number{};
    rs.p_reason[static_cast<std::size_t>(J) - 1] = {};
    if (a.code.empty()) continue;
    const i32 IMOD = a.code.model();
    // The resamples refit the metric model; a non-metric analysis's point
    // rests on its monotone regression, which they do not repeat.
    if (a.code.nonmetric()) {
      region.reason = "the bootstrap refits the metric model: a non-metric analysis has no region";
      rs.p_reason[static_cast<std::size_t>(J) - 1] =
          "the permutations test the metric fit: a non-metric analysis has no p-value";
      continue;
    }
    if (o.bootstrap > 0) {
      if (!a.estimable) {
        region.reason = not_estimable_reason(a);
      } else {
        resample::Stream s(o.seed, row.row, J, resample::BOOTSTRAP_STREAM);
        region = resample::bootstrap(*on, IMOD, y_.data(), o.bootstrap, o.level, s);
      }
    }
    if (o.permutations > 0) {
      resample::Stream s(o.seed, row.row, J, resample::PERMUTATION_STREAM);
      p.hold(resample::permutation_p(*on, IMOD, y_.data(), o.permutations, s));
    }
  }
}

}  // namespace files

std::string parse_resampling(const std::string& seed, const std::string& level, RunOptions::Resampling& r) {
  if (!seed.empty()) {
    const char* end = seed.data() + seed.size();
    const auto got = std::from_chars(seed.data(), end, r.seed);
    if (got.ec != std::errc() || got.ptr != end)
      return "--seed " + seed + ": give a whole number from 0 to 18446744073709551615";
  }
  if (!level.empty()) {
    const char* end = level.data() + level.size();
    const auto got = std::from_chars(level.data(), end, r.level);
    if (got.ec != std::errc() || got.ptr != end) return "--level " + level + ": give a level between 0 and 1 (0.95)";
  }
  return {};
}

std::string resampling_problem(const RunOptions::Resampling& r, bool bootstrap, bool permutations) {
  auto text = [](double v) {
    files::Number n;
    n.set(std::isfinite(v) ? v : 0.0);
    return std::string(n.view());
  };
  if (!(r.level > 0 && r.level < 1)) return "--level " + text(r.level) + ": give a level between 0 and 1 (0.95)";
  if (bootstrap && (r.bootstrap < 1 || r.bootstrap > MAX_RESAMPLES))
    return "--bootstrap " + std::to_string(r.bootstrap) + ": give 1 to " + std::to_string(MAX_RESAMPLES) + " resamples";
  if (permutations && (r.permutations < 1 || r.permutations > MAX_RESAMPLES))
    return "--permutations " + std::to_string(r.permutations) + ": give 1 to " + std::to_string(MAX_RESAMPLES) +
           " permutations";
  // The region's tails must hold a resample each: the count of the rule for
  // an unbounded region, (1 - L) / 2 of them, and the quantile L.
  if (r.bootstrap > 0) {
    const double tail = (1 - r.level) / 2 * r.bootstrap;
    if (tail < 1) {
      const i32 least = static_cast<i32>(std::ceil(2 / (1 - r.level) - 1e-9));
      return "--bootstrap " + std::to_string(r.bootstrap) + ": at level " + text(r.level) +
             " the bootstrap needs at least " + std::to_string(least) + " resamples";
    }
  }
  return {};
}

}  // namespace korvand
