// ResultFiles: the results file and the table that the options ask for, fed
// by the driver through one sink.
#include <optional>

#include "results/files_writers.hpp"

namespace korvand {

struct ResultFiles::Impl final : ResultSink {
  std::optional<files::JsonWriter> json;
  std::optional<files::TableWriter> table;

  files::RowFloats floats;
  files::MetricRefit refit;
  files::RowTests tests;
  i32 NDIM = 0;

  void configuration(const JobParams& job, const ConfigurationResult& config) override {
    NDIM = job.NDIM;
    refit.configuration(job, config);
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
    }
    if (json) json->row(row, floats, tests);
    if (table) table->row(row, floats, tests);
  }
  void summary(const SummaryResult& summary) override {
    if (json) json->summary(summary);
  }
};

ResultFiles::ResultFiles(const RunOptions& options) : impl_(std::make_unique<Impl>()) {
  if (!options.results.empty()) impl_->json.emplace(options.results, options.direction, options.study);
  if (!options.table.empty()) impl_->table.emplace(options.table);
  if (impl_->table && options.study) impl_->table->segments = options.study->segments;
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

int run_with_results(Console& console, const RunOptions& options) {
  ResultFiles files(options);
  return run(console, options, &files);
}

}  // namespace korvand
