// Fuzzes the configurations a study computes from its own files: the input's
// first byte chooses a profile, a table of dissimilarities or a data table for
// the internal map, the rest is the CSV text. Every fault must end as a
// StudyError, never a crash; what is built must be finite and fit the deck.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "study/study.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvand::study;
  if (size < 2) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Settings s;
  s.dims = 1 + (data[0] >> 4) % 3;
  s.profile_standardized = (data[0] & 8) == 0;
  s.drop_constant = (data[0] & 4) != 0;
  s.direction = (data[0] & 16) ? Direction::HIGH : Direction::LOW;
  try {
    const CsvTable t = parse_csv(text, "fuzz.csv", {});
    // Tables wider than this only make the eigensolvers slow.
    if (!t.records.empty() && t.records.front().cells.size() > 64) return 0;
    if (t.records.size() > 256) return 0;
    BuiltConfiguration b;
    switch (data[0] % 3) {
      case 0: b = profile_configuration(t, s); break;
      case 1: b = dissimilarity_configuration(t, s); break;
      default: {
        const Configuration names = data_stimuli(t, false);
        const ExternalData d = read_external_data(t, false, names);
        b = internal_configuration(d, names.names, s);
      }
    }
    if (b.config.X.size() != static_cast<std::size_t>(b.config.NCOL()) * static_cast<std::size_t>(b.config.NDIM))
      std::abort();
    for (float v : b.config.X)
      if (!std::isfinite(v)) std::abort();
    (void)configuration_json(b, true);
    (void)stimuli_csv(b.config);
  } catch (const StudyError&) {
  }
  return 0;
}
