// Fuzzes the study's CSV reader and its two table readers: the first byte
// chooses the separator, the decimal mark and whether the data are
// transposed; the rest is the stimuli file, then (after the first 0x1e byte)
// the data file. Every fault must end as a StudyError; a table that is read
// must hold what its readers promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "study/study.hpp"

using namespace korvand::study;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

Dialect dialect_of(std::uint8_t b) {
  static constexpr char SEPARATORS[] = {0, ',', ';', '\t'};
  static constexpr char DECIMALS[] = {0, '.', ','};
  return {SEPARATORS[b & 3], DECIMALS[((b >> 2) & 3) % 3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Dialect dialect = dialect_of(data[0]);
  const bool transpose = (data[0] & 0x10) != 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = all.find('\x1e');
  const std::string_view stimuli = all.substr(0, cut);
  const std::string_view rows = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
  try {
    const CsvTable s = parse_csv(stimuli, "stimuli.csv", dialect);
    for (const auto r : s.records) {
      check(r.cells.size() >= 1 && static_cast<std::int64_t>(r.cells.size()) <= MAX_COLUMNS + 1);
      for (const auto c : r.cells) {
        check(c.line >= 1 && c.line <= r.line + 1 + static_cast<std::int64_t>(stimuli.size()));
        check(static_cast<std::int64_t>(c.text.size()) <= MAX_CELL_BYTES);
        // A message never quotes more than 80 characters of a cell, each at most 4 bytes shown.
        check(quoted_text(c.text).size() <= 2 + 80 * 4 + 3 + 32);
      }
    }
    const Configuration config = read_configuration(s, 0);
    check(config.X.size() == config.names.size() * static_cast<std::size_t>(config.NDIM));
    for (const auto& n : config.names) check(invalid_utf8(n) == std::string::npos);
    const CsvTable d = parse_csv(rows, "data.csv", dialect);
    const ExternalData e = read_external_data(d, transpose, config);
    check(e.Y.size() == e.row_names.size() * static_cast<std::size_t>(config.NCOL()));
    for (const auto& n : e.row_names) check(invalid_utf8(n) == std::string::npos && !trim_blanks(n).empty());
  } catch (const StudyError& e) {
    check(e.status == korvand::EXIT_DATA);
  }
  return 0;
}
