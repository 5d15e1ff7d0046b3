// The results file: one JSON document streamed as the job runs. The opening
// keys (program, job, study, configuration) are written before the first
// row, every row is its own line as soon as the driver hands it over
// (files_json_rows.cpp), and the summary and "complete": true close the
// document; nothing of a row is kept after it. All of it goes through the
// writer's one emitter, straight into its text.
#include <algorithm>
#include <string>
#include <tuple>

#include "version.hpp"
#include "writers/files_writers.hpp"

namespace korvand::files {

namespace {

// The title card without its trailing blanks.
template <std::size_t N>
void int_list(JsonEmitter& j, std::string_view k, const std::array<i32, N>& v) {
  j.key(k);
  j.begin_array();
  for (i32 x : v) j.integer(x);
  j.end_array();
}

// rotation[j - 1] is column j of the matrix.
void columns(JsonEmitter& j, std::string_view k, Mat<const float> m) {
  j.key(k);
  j.begin_array();
  for (i32 c = 1; c <= m.cols(); ++c) {
    j.begin_array();
    for (i32 r = 1; r <= m.rows(); ++r) j.number(m(r, c));
    j.end_array();
  }
  j.end_array();
}

}  // namespace

JsonWriter::JsonWriter(std::string path, std::string direction, std::optional<RunOptions::StudyInfo> study)
    : path_(std::move(path)), direction_(std::move(direction)), study_(std::move(study)) {}

void JsonWriter::connect(Io& io, const std::vector<std::string>& row_names,
                         const std::vector<std::string>& stimulus_names) {
  io_ = &io;
  row_names_ = &row_names;
  stimulus_names_ = &stimulus_names;
  io.connect_output(RESULTS_UNIT, path_);
  e_.begin_object();
  e_.key("program");
  e_.begin_object();
  e_.key("name");
  e_.word("korvand");
  e_.key("version");
  e_.word(VERSION);
  e_.end_object();
  state_ = State::opened;
}

void JsonWriter::configuration(const JobHeader& job, const ConfigurationResult& config) {
  whole([&] { configuration_text(job, config); });
}

void JsonWriter::configuration_text(const JobHeader& job, const ConfigurationResult& config) {
  NCOL_ = job.stimuli;
  NDIM_ = job.dimensions;
  JsonEmitter& j = e_;
  j.newline();
  j.key("job");
  j.begin_object();
  j.key("title");
  j.string(job.title);
  j.key("direction");
  j.string(direction_);
  // The cards' parameters, named and in order as the header has them.
  for (const JobHeader::Parameter& p : job.parameters) {
    switch (p.kind) {
      case JobHeader::Parameter::Kind::integer:
        j.key(p.name);
        j.integer(p.integers.front());
        break;
      case JobHeader::Parameter::Kind::integers:
        j.key(p.name);
        j.begin_array();
        for (i32 x : p.integers) j.integer(x);
        j.end_array();
        break;
      case JobHeader::Parameter::Kind::real: j.number(p.name, p.real); break;
    }
  }
  j.end_object();

  // What a study made the run from; null for a run of the engine alone.
  j.newline();
  j.key("study");
  if (!study_) {
    j.null();
  } else {
    j.begin_object();
    const std::pair<const char*, const std::string*> texts[] = {{"stimuli", &study_->stimuli},
                                                                {"data", &study_->data},
                                                                {"direction", &study_->direction},
                                                                {"purpose", &study_->purpose}};
    for (const auto& [k, v] : texts) {
      j.key(k);
      j.string(*v);
    }
    j.key("transpose");
    j.boolean(study_->transpose);
    j.key("configuration");
    if (study_->configuration_json.empty()) {
      j.null();
    } else {
      j.raw(study_->configuration_json);  // the study's own object, as it is
    }
    // The rows' segments, in a study that has them: how they were made, and
    // each one's name, size and mean row.
    if (study_->segments) {
      const auto& g = *study_->segments;
      j.key("segments");
      j.begin_object();
      j.key("method");
      j.string(g.method);
      j.key("file");
      if (g.file.empty()) {
        j.null();
      } else {
        j.string(g.file);
      }
      j.key("list");
      j.begin_array();
      for (std::size_t k = 0; k < g.names.size(); ++k) {
        j.begin_object();
        j.key("segment");
        j.integer(static_cast<i32>(k) + 1);
        j.key("name");
        j.string(g.names[k]);
        j.key("size");
        j.integer(g.sizes[k]);
        j.key("row");
        j.integer(g.mean_row[k]);
        j.end_object();
      }
      j.end_array();
      j.end_object();
    }
    j.end_object();
  }

  j.newline();
  j.key("configuration");
  j.begin_object();
  j.key("NCOL");
  j.integer(job.stimuli);
  j.key("NDIM");
  j.integer(job.dimensions);
  j.key("names");
  if (stimulus_names_->empty()) {
    j.null();
  } else {
    j.begin_array();
    for (const auto& n : *stimulus_names_) j.string(n);
    j.end_array();
  }
  j.key("dimension_names");
  if (config.dimension_names.empty()) {
    j.null();
  } else {
    j.begin_array();
    for (const auto& n : config.dimension_names) j.string(n);
    j.end_array();
  }
  j.key("points");
  j.begin_array();
  for (i32 i = 1; i <= config.XCONF.rows(); ++i) {
    j.begin_array();
    for (i32 k = 1; k <= config.XCONF.cols(); ++k) j.number(config.XCONF(i, k));
    j.end_array();
  }
  j.end_array();
  // The means subtracted: a point of the configuration's own units is its
  // analysed coordinates plus these (without a preliminary transformation).
  j.key("centre");
  j.begin_array();
  for (i32 k = 1; k <= config.centre.size(); ++k) j.number(config.centre(k));  // never -0
  j.end_array();
  j.numbers("WDIM", config.WDIM);
  j.number("RMAX", config.RMAX);
  j.key("transformation");
  j.begin_object();
  j.key("ITRANS");
  j.integer(job.transformation);
  j.key("status");
  const TransformStatus st = config.transformation.status;
  j.word(st == TransformStatus::applied ? "applied" : st == TransformStatus::breakdown ? "breakdown" : "none");
  if (st == TransformStatus::applied && config.transformation.weights.size() > 0) {
    j.numbers("weights", config.transformation.weights);
  } else {
    j.key("weights");
    j.null();
  }
  if (st == TransformStatus::applied && config.transformation.rotation.cols() > 0) {
    columns(j, "rotation", config.transformation.rotation);
  } else {
    j.key("rotation");
    j.null();
  }
  j.end_object();
  j.end_object();

  j.newline();
  j.key("rows");
  j.begin_array();
  state_ = State::rows;
}

void JsonWriter::summary(const SummaryResult& s) {
  whole([&] { summary_text(s); });
}

void JsonWriter::summary_text(const SummaryResult& s) {
  JsonEmitter& j = e_;
  j.end_array();  // the rows
  j.newline();
  j.key("summary");
  j.begin_array();
  for (i32 k = 0; k < s.count; ++k) {
    const SummaryKind& kind = s.kinds[static_cast<std::size_t>(k)];
    j.newline();
    j.begin_object();
    j.key("code");
    j.word(code_text(kind.code));
    j.key("count");
    j.integer(kind.count);
    j.number("average_fit", kind.average_fit);
    j.number("rms_fit", kind.rms_fit);
    // Of the metric kinds only: null for the non-metric ones.
    const std::tuple<std::string_view, float, std::string_view> metric[] = {
        {"total_variance", kind.total_variance, "not a finite number"},
        {"variance_accounted_for", kind.variance_accounted_for, "not a finite number"},
        {"proportion", kind.proportion, "no variance in the data"}};
    for (const auto& [k, v, why] : metric) {
      if (kind.code.nonmetric()) {
        j.key(k);
        j.null();
      } else {
        j.number(k, v, why);
      }
    }
    j.end_object();
  }
  j.end_array();
  // The rows analysed, by the model they prefer.
  j.newline();
  j.key("preferred_models");
  j.begin_object();
  for (i32 m = 1; m <= MODELS; ++m) {
    j.key(model_text(m));
    j.integer(preferred_[static_cast<std::size_t>(m)]);
  }
  j.key("none");
  j.integer(preferred_[0]);
  j.end_object();
  state_ = State::summary;
}

void JsonWriter::finish(const std::string* failure) {
  if (state_ == State::idle || state_ == State::done) return;
  // Whatever happens now, the document is not ended twice.
  const State state = state_;
  state_ = State::done;
  JsonEmitter& j = e_;
  const bool complete = failure == nullptr && state == State::summary;
  // A failed run keeps the rows written so far; the document says that it is
  // not complete, and why.
  if (state == State::rows) j.end_array();
  j.newline();
  j.key("complete");
  j.boolean(complete);
  if (!complete) {
    j.key("error");
    j.string(failure ? std::string_view(*failure) : std::string_view("the run ended before its summary"));
  }
  j.end_object();
  out.put('\n');
}

}  // namespace korvand::files
