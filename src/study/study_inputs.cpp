// The study's inputs: the configuration from the one source the user gave
// (a stimuli file, a profile, dissimilarities or the data themselves) read
// with the data, and how a configuration the study computed reaches the run
// (its stimuli file, the deck's settings, its account in the results file).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "study/study.hpp"

namespace korvand::study {

std::string stimuli_csv(const Configuration& c) {
  auto cell = [](const std::string& text) {
    if (text.find_first_of(",;\t\"") == std::string::npos) return text;
    std::string q = "\"";
    for (char ch : text) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
  };
  std::string out = "name";
  for (const auto& d : c.dimension_names) out += "," + cell(d);
  out += "\n";
  for (i32 i = 0; i < c.NCOL(); ++i) {
    out += cell(c.names[static_cast<std::size_t>(i)]);
    for (i32 k = 0; k < c.NDIM; ++k) {
      char b[40];
      // Nine significant digits read back as the same float.
      std::snprintf(
          b, sizeof b, "%.9g",
          static_cast<double>(
              c.X[static_cast<std::size_t>(i) * static_cast<std::size_t>(c.NDIM) + static_cast<std::size_t>(k)]));
      out += ",";
      out += b;
    }
    out += "\n";
  }
  return out;
}

std::string configuration_json(const BuiltConfiguration& b, bool attributes) {
  nlohmann::ordered_json j;
  j["source"] = b.source;
  j["file"] = b.file;
  j["scale"] = b.scale.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(b.scale);
  j["dimensions"] = b.config.NDIM;
  j["eigenvalues"] = b.eigenvalues;
  j["shares"] = b.shares;
  j["negative_share"] =
      b.source == "dissimilarities" ? nlohmann::ordered_json(b.negative_share) : nlohmann::ordered_json();
  j["draw_attributes"] = attributes && !b.attributes.empty();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& a : b.attributes) list.push_back({{"name", a.name}, {"correlations", a.correlations}});
  j["attributes"] = list;
  // Names and file names that are not UTF-8 get U+FFFD for their bad bytes,
  // as everywhere in the results file.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StudyInputs read_study_inputs(const Settings& s) {
  const int sources = (s.stimuli.empty() ? 0 : 1) + (s.profile.empty() ? 0 : 1) + (s.dissimilarities.empty() ? 0 : 1) +
                      (s.internal ? 1 : 0);
  if (sources > 1)
    throw StudyError(EXIT_USAGE,
                     "give one source of the configuration: --stimuli, --profile, --dissimilarities or "
                     "--internal");
  StudyInputs in;
  if (!s.profile.empty()) {
    in.built = profile_configuration(read_csv(s.profile, s.dialect), s);
  } else if (!s.dissimilarities.empty()) {
    in.built = dissimilarity_configuration(read_csv(s.dissimilarities, s.dialect), s);
  } else if (s.internal) {
    // The data's own components need every cell of every row.
    if (s.missing != MissingCells::REFUSE)
      throw StudyError(EXIT_USAGE,
                       "--internal needs every cell of the data: --missing is for a configuration "
                       "given or computed apart from the data");
    const CsvTable t = read_csv(s.data, s.dialect);
    const Configuration names = data_stimuli(t, s.transpose);
    in.data = read_external_data(t, s.transpose, names);
    in.built = internal_configuration(in.data, names.names, s);
    in.config = in.built->config;
    return in;
  } else {
    in.config = read_configuration(read_csv(s.stimuli, s.dialect), s.dims);
    in.data = read_external_data(read_csv(s.data, s.dialect), s.transpose, in.config, s.missing);
    return in;
  }
  in.config = in.built->config;
  in.data = read_external_data(read_csv(s.data, s.dialect), s.transpose, in.config, s.missing);
  return in;
}

Settings deck_settings(const Settings& s, const StudyInputs& in) {
  Settings d = s;
  // The deck reads the configuration that stimuli.csv holds, and says so, so
  // that a study of stimuli.csv writes the same deck and report.
  if (in.built) d.stimuli = "stimuli.csv";
  return d;
}

void attach_configuration(RunOptions& o, const Settings& s, const StudyInputs& in) {
  if (!in.built) return;
  if (!o.study) {
    RunOptions::StudyInfo info;
    info.stimuli = "stimuli.csv";
    info.data = s.data;
    info.direction = s.direction == Direction::HIGH ? "high" : "low";
    info.transpose = s.transpose;
    o.study = info;
  }
  o.study->configuration_json = configuration_json(*in.built, s.attributes);
  o.dimension_names = in.config.dimension_names;
}

}  // namespace korvand::study
