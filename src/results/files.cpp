// ResultFiles: the results file and the table that the options ask for, fed
// by the driver through one sink.
#include <charconv>
#include <cmath>
#include <optional>

#include "results/files_writers.hpp"
#include "transform/transform.hpp"

namespace korvand {

struct ResultFiles::Impl final : ResultSink {
  std::optional<files::JsonWriter> json;
  std::optional<files::TableWriter> table;

  files::RowFloats floats;
  files::MetricRefit refit;
  files::RowTests tests;
  i32 NDIM = 0;
  // Asked for with --bootstrap or --permutations: the designs in double and
  // each row's regions and p-values.
  std::optional<files::RowResampling> resampled;
  resample::Designs designs;
  std::vector<double> y;
  // The configuration as fitted, and the designs of a row with missing
  // cells, on the stimuli it has.
  std::vector<double> X, W;
  double limit = 0;
  resample::Designs row_designs;

  void configuration(const JobParams& job, const ConfigurationResult& config) override {
    NDIM = job.NDIM;
    refit.configuration(job, config);
    if (resampled) configure_resampling(job, config);
    if (json) json->configuration(job, config);
    if (table) table->configuration(job);
  }
  void row(const RowResult& row) override {
    // Every number of the row made text once, for both files.
    floats.build(row, NDIM);
    if (row.omitted) {
      tests = files::RowTests{};
    } else {
      refit.row(row, tests);
      if (resampled) resample_row(row);
    }
    if (json) json->row(row, floats, tests);
    if (table) table->row(row, floats, tests);
  }
  void summary(const SummaryResult& summary) override {
    if (json) json->summary(summary);
  }

  void configure_resampling(const JobParams& job, const ConfigurationResult& config) {
    X.assign(static_cast<std::size_t>(job.NCOL) * static_cast<std::size_t>(job.NDIM), 0.0);
    for (i32 k = 1; k <= job.NDIM && k <= config.XCONF.cols(); ++k)
      for (i32 i = 1; i <= job.NCOL && i <= config.XCONF.rows(); ++i)
        X[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(job.NCOL) + static_cast<std::size_t>(i - 1)] =
            config.XCONF(i, k);
    W.assign(static_cast<std::size_t>(job.NDIM), 1.0);
    for (i32 k = 1; k <= job.NDIM && k <= config.WDIM.size(); ++k) W[static_cast<std::size_t>(k - 1)] = config.WDIM(k);
    // The engine's own limit for the configuration as fitted.
    limit = coordinate_limit(config.RMAX);
    designs.configure(job.NCOL, job.NDIM, X.data(), W.data(), limit);
    y.assign(static_cast<std::size_t>(job.NCOL), 0.0);
  }

  // The regions and p-values of a row's metric analyses. Each analysis draws
  // from its own stream, which the seed, the row's number and the analysis
  // position decide: the same numbers whatever else the run computes.
  void resample_row(const RowResult& row) {
    files::RowResampling& rs = *resampled;
    const RunOptions::Resampling& o = rs.options;
    // A row with missing cells is resampled on the stimuli it has, as the
    // engine fits it: its own designs, its own residuals.
    const resample::Designs* on = &designs;
    const i32 NCOL = static_cast<i32>(W.empty() ? 0 : X.size() / W.size());
    y.clear();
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
      const std::size_t n = present.size(), d = W.size();
      Xr.resize(n * d);
      for (std::size_t k = 0; k < d; ++k)
        for (std::size_t i = 0; i < n; ++i)
          Xr[k * n + i] = X[k * static_cast<std::size_t>(NCOL) + static_cast<std::size_t>(present[i])];
      row_designs.configure(static_cast<int>(n), static_cast<int>(d), Xr.data(), W.data(), limit);
      on = &row_designs;
      for (i32 i : present) y.push_back(i < row.data.size() ? row.data(i + 1) : 0.0);
    } else {
      for (i32 i = 0; i < NCOL; ++i) y.push_back(i < row.data.size() ? row.data(i + 1) : 0.0);
    }
    const i32 N = std::min<i32>(row.MAXANA, 4);
    for (i32 J = 1; J <= N; ++J) {
      const AnalysisResult& a = row.analyses[static_cast<std::size_t>(J) - 1];
      resample::Region& region = rs.regions[static_cast<std::size_t>(J) - 1];
      files::Number& p = rs.p[static_cast<std::size_t>(J) - 1];
      region = resample::Region{};
      p = files::Number{};
      rs.p_reason[static_cast<std::size_t>(J) - 1] = {};
      if (a.code.empty()) continue;
      const i32 IMOD = a.code.model();
      // The resamples refit the metric model; a non-metric analysis's point
      // rests on its monotone regression, which they do not repeat.
      if (a.code.nonmetric()) {
        region.reason = "the bootstrap refits the metric model: a non-metric analysis has no region";
        rs.p_reason[static_cast<std::size_t>(J) - 1] = "the permutations test the metric fit: a non-metric analysis has no p-value";
        continue;
      }
      if (o.bootstrap > 0) {
        if (!a.estimable) {
          region.reason = not_estimable_reason(a);
        } else {
          resample::Stream s(o.seed, row.row, J, resample::BOOTSTRAP_STREAM);
          region = resample::bootstrap(*on, IMOD, y.data(), o.bootstrap, o.level, s);
        }
      }
      if (o.permutations > 0) {
        resample::Stream s(o.seed, row.row, J, resample::PERMUTATION_STREAM);
        p.set(resample::permutation_p(*on, IMOD, y.data(), o.permutations, s));
      }
    }
  }
};

ResultFiles::ResultFiles(const RunOptions& options) : impl_(std::make_unique<Impl>()) {
  if (!options.results.empty()) impl_->json.emplace(options.results, options.direction, options.study);
  if (!options.table.empty()) impl_->table.emplace(options.table);
  if (options.resampling.bootstrap > 0 || options.resampling.permutations > 0) {
    impl_->resampled.emplace();
    impl_->resampled->options = options.resampling;
    if (impl_->json) impl_->json->resampling(&*impl_->resampled);
    if (impl_->table) impl_->table->resampling(&*impl_->resampled);
  }
}

ResultFiles::~ResultFiles() = default;

void ResultFiles::connect(Io& io, const std::vector<std::string>& row_names,
                          const std::vector<std::string>& stimulus_names) {
  if (impl_->json) impl_->json->connect(io, row_names, stimulus_names);
  if (impl_->table) impl_->table->connect(io, row_names);
}

ResultSink* ResultFiles::sink() { return impl_->json || impl_->table ? impl_.get() : nullptr; }

void ResultFiles::finish(Io&, const std::string* failure) {
  // The table first: giving it up cannot fail, and the results file's end may.
  if (impl_->table) impl_->table->finish(failure);
  if (impl_->json) impl_->json->finish(failure);
}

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

int run_with_results(Console& console, const RunOptions& options) {
  ResultFiles files(options);
  return run(console, options, &files);
}

}  // namespace korvand
