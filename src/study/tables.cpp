// The two tables of a study: the stimuli with their coordinates, and the rows
// of data with one value per stimulus, matched to the stimuli by name.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "study/study.hpp"

namespace korvand::study {

namespace {

// "liking.csv, line 4, column 3 (\"Pear\")".
std::string where(const CsvTable& t, std::int64_t line, std::size_t column = 0, std::string_view header = {}) {
  std::string m = t.file + ", line " + std::to_string(line);
  if (column > 0) {
    m += ", column " + std::to_string(column);
    if (!trim_blanks(header).empty()) m += " (" + quoted_text(header) + ")";
  }
  return m;
}

// Names are kept exactly as the file has them; they are compared without the
// blanks around them, so that "2EL " in one file is the stimulus "2EL" of the
// other, and "2EL" and "2EL " in one file are the same name twice.
std::string key_of(std::string_view name) { return std::string(trim_blanks(name)); }

[[noreturn]] void fail(const std::string& place, const std::string& what) {
  throw StudyError(EXIT_DATA, place + ": " + what);
}

bool is_number(std::string_view text) {
  float v;
  return parse_value(text, '.', v) == ValueFault::NONE || parse_value(text, ',', v) == ValueFault::NONE;
}

// The header: a name column and at least one more.
CsvRecord header_of(const CsvTable& t, const char* after_name) {
  if (t.records.empty()) fail(t.file, "the file holds no lines: a header line is needed");
  const CsvRecord h = t.records.front();
  if (h.cells.size() < 2)
    fail(where(t, h.line), std::string("the header has only one column") +
                               (t.separator_detected ? " (no separator found)" : "") +
                               ": after the column of names it names " + after_name);
  return h;
}

// Every line has as many cells as the header.
void check_cells(const CsvTable& t, const CsvRecord& r) {
  const CsvCells h = t.records.front().cells;
  if (r.cells.size() == h.size()) return;
  std::string m = "the line has " + std::to_string(r.cells.size()) + " cells, the header (line " +
                  std::to_string(t.records.front().line) + ") has " + std::to_string(h.size());
  if (r.cells.size() < h.size()) {
    m += ": column " + std::to_string(r.cells.size() + 1) + " (" + quoted_text(h[r.cells.size()].text) +
         ") and after are missing";
  } else {
    m += ": column " + std::to_string(h.size() + 1) + " has no header";
    if (t.separator == ',')
      m += " (cells are separated by ','; a number with a decimal comma must be quoted, or the file saved with ';' "
           "between cells)";
  }
  if (t.separator_detected)
    m += std::string("; the separator was taken to be ") +
         (t.separator == '\t' ? "a tab" : std::string("'") + t.separator + "'") + ", give --separator if that is wrong";
  fail(where(t, r.line), m);
}

// Names must be unique: `seen` maps each name (without blanks around it) to
// the place it was first seen and the name as written there.
using Seen = std::map<std::string, std::pair<std::string, std::string>>;
void check_unique(const CsvTable& t, const CsvCell& c, std::size_t column, const char* what, Seen& seen,
                  const std::string& here) {
  const auto [it, fresh] = seen.emplace(key_of(c.text), std::pair(here, std::string(c.text)));
  if (fresh) return;
  const auto& [place, first] = it->second;
  fail(
      where(t, c.line, column),
      std::string("the ") + what + " name " + quoted_text(c.text) + " is used twice (first on " + place +
          (first != c.text ? " as " + quoted_text(first) + ": names that differ only in blanks around them are the same"
                           : std::string()) +
          ")");
}

float value_of(const CsvTable& t, const CsvCell& c, std::size_t column, std::string_view header) {
  float v = 0.0f;
  const ValueFault f = parse_value(c.text, t.decimal, v);
  if (f == ValueFault::NONE) return v;
  const std::string place = where(t, c.line, column, header);
  switch (f) {
    case ValueFault::NONE: return v;
    case ValueFault::MISSING:
      fail(place, (trim_blanks(c.text).empty() ? std::string("the value is missing (an empty cell)")
                                               : "the value is missing (" + quoted_text(trim_blanks(c.text)) + ")") +
                      "; missing values are refused: the models need a value for every stimulus, so fill it in or "
                      "leave the row out");
    case ValueFault::NOT_A_NUMBER: {
      std::string m = quoted_text(trim_blanks(c.text)) + " is not a number";
      const char other = t.decimal == '.' ? ',' : '.';
      if (c.text.find(other) != std::string_view::npos)
        m += std::string(" (the decimal mark is '") + t.decimal + "'" + (t.decimal_detected ? " as detected" : "") +
             "; give --decimal " + other + " if the file writes '" + other + "')";
      fail(place, m);
    }
    case ValueFault::TOO_LARGE:
      fail(place, quoted_text(trim_blanks(c.text)) +
                      " does not fit in single precision (the largest value is 3.40282347E+38)");
    case ValueFault::TOO_SMALL:
      fail(place, quoted_text(trim_blanks(c.text)) +
                      " is too close to zero for single precision (the smallest value kept exactly is "
                      "1.17549435E-38; write 0 for zero)");
  }
  return v;
}

// The missing cells of the data as they are met: how many, and the places of
// the first three.
struct MissingPlaces {
  std::int64_t count = 0;
  std::vector<std::string> first;
  std::string what;  // the first one's own words ("the value is missing (an empty cell)")
};

// A cell of the data: a value, or (when missing cells are kept) NaN, with the
// place counted; every other fault is refused as for any value.
float data_value(const CsvTable& t, const CsvCell& c, std::size_t column, std::string_view header,
                 MissingPlaces& missing) {
  float v = 0.0f;
  if (parse_value(c.text, t.decimal, v) != ValueFault::MISSING) return value_of(t, c, column, header);
  if (missing.count == 0)
    missing.what = trim_blanks(c.text).empty() ? std::string("the value is missing (an empty cell)")
                                               : "the value is missing (" + quoted_text(trim_blanks(c.text)) + ")";
  if (missing.first.size() < 3) missing.first.push_back(where(t, c.line, column, header));
  ++missing.count;
  return std::numeric_limits<float>::quiet_NaN();
}

// A magnitude as messages give it, to single precision's nine digits.
std::string magnitude(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.8E", static_cast<double>(v));
  return b;
}

std::string line_of(std::int64_t line) { return "line " + std::to_string(line); }

}  // namespace

// A name is kept on a line of its own in the names files and written into the
// results (JSON, which is UTF-8): it must not be empty, hold a line break or
// another control character, or be anything but UTF-8.
void check_name(const CsvTable& t, const CsvCell& c, std::size_t column, const char* what) {
  if (trim_blanks(c.text).empty())
    fail(where(t, c.line, column), std::string("the ") + what + " name is empty: every " + what + " needs a name");
  for (const char ch : c.text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
      fail(where(t, c.line, column),
           std::string("the ") + what + " name " + quoted_text(c.text) +
               " holds a line break or another control character; names are kept one per line");
  if (const std::size_t bad = invalid_utf8(c.text); bad != std::string_view::npos) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c.text[bad]);
    fail(where(t, c.line, column), std::string("the ") + what + " name " + quoted_text(c.text) +
                                       " is not valid UTF-8: its byte " + std::to_string(bad + 1) + " is 0x" +
                                       HEX[b >> 4] + HEX[b & 15] + "; save the file as CSV in UTF-8");
  }
}

Configuration read_configuration(const CsvTable& t, i32 dims) {
  Configuration c;
  c.file = t.file;
  const CsvRecord h = header_of(t, "the dimensions");
  // A first line of numbers only is a stimulus, not a header.
  bool numbers = true;
  for (std::size_t k = 1; k < h.cells.size(); ++k) numbers = numbers && is_number(h.cells[k].text);
  if (numbers)
    fail(where(t, h.line),
         "the first line holds only numbers after the name: the file needs a header line naming "
         "the dimensions (for example: name,dim1,dim2)");
  const i32 in_file = static_cast<i32>(h.cells.size() - 1);
  if (dims > in_file)
    fail(t.file, "--dims " + std::to_string(dims) + " asks for more dimensions than the file has (" +
                     std::to_string(in_file) + ")");
  c.NDIM = dims > 0 ? dims : in_file;
  for (i32 j = 1; j <= c.NDIM; ++j) {
    const CsvCell d = h.cells[static_cast<std::size_t>(j)];
    check_name(t, d, static_cast<std::size_t>(j) + 1, "dimension");
    c.dimension_names.emplace_back(d.text);
  }

  // The fits square the coordinates: the engine's radius and the unfolding
  // models' designs hold a point's squared distance from the centre, a sum of
  // NDIM squares of centred coordinates, and a centred coordinate can be twice
  // the largest magnitude read (a value less the mean of values of the other
  // sign). With every magnitude at most B, that sum is at most NDIM (2B)^2,
  // which single precision holds when B <= sqrt(FLT_MAX / NDIM) / 2.
  const float bound = static_cast<float>(std::sqrt(static_cast<double>(FLT_MAX) / c.NDIM) / 2.0);
  Seen seen;
  for (std::size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord rec = t.records[r];
    check_cells(t, rec);
    check_name(t, rec.cells[0], 1, "stimulus");
    check_unique(t, rec.cells[0], 1, "stimulus", seen, line_of(rec.line));
    c.names.emplace_back(rec.cells[0].text);
    for (i32 j = 1; j <= c.NDIM; ++j) {
      const auto k = static_cast<std::size_t>(j);
      const float v = value_of(t, rec.cells[k], k + 1, h.cells[k].text);
      if (std::fabs(v) > bound)
        fail(where(t, rec.cells[k].line, k + 1, h.cells[k].text),
             quoted_text(trim_blanks(rec.cells[k].text)) + " is too large for the fits: in " + std::to_string(c.NDIM) +
                 (c.NDIM == 1 ? " dimension" : " dimensions") + " a coordinate may be at most " + magnitude(bound) +
                 " in magnitude, so that a point's squared distance from the centre fits in single precision; "
                 "give the coordinates in a smaller unit");
      c.X.push_back(v);
    }
  }
  if (c.names.empty()) fail(t.file, "the file has a header but no stimuli");
  return c;
}

namespace {

// What the rules on missing cells make of the data as read: refused, kept
// with a note, or their rows left out with a note.
void settle_missing(const CsvTable& t, ExternalData& d, const MissingPlaces& m, MissingCells mode) {
  if (m.count == 0) return;
  if (mode == MissingCells::REFUSE) {
    std::string places;
    for (std::size_t k = 1; k < m.first.size(); ++k) places += (k == 1 ? "" : "; ") + m.first[k];
    const std::string n = std::to_string(m.count);
    fail(m.first[0], m.what + "; " +
                         (m.count == 1 ? std::string("it is the only missing cell")
                                       : "the data have " + n + " missing cells, the next at " + places +
                                             (m.count > 3 ? " and " + std::to_string(m.count - 3) + " more" : "")) +
                         "; missing values are refused: give --missing available to fit each row on the stimuli "
                         "it has, or --missing drop-rows to leave the incomplete rows out, or fill them in");
  }
  const auto NCOL = static_cast<std::size_t>(d.NCOL);
  if (mode == MissingCells::AVAILABLE) {
    d.missing = m.count;
    std::size_t rows = 0;
    for (std::size_t L = 0; L < d.row_names.size(); ++L)
      if (std::any_of(d.Y.begin() + static_cast<long>(L * NCOL), d.Y.begin() + static_cast<long>((L + 1) * NCOL),
                      [](float v) { return std::isnan(v); }))
        ++rows;
    d.notes.push_back(std::to_string(m.count) + (m.count == 1 ? " cell" : " cells") + " of " + t.file +
                      (m.count == 1 ? " is" : " are") + " missing, in " + std::to_string(rows) +
                      (rows == 1 ? " row" : " rows") + "; each row is fitted on the stimuli it has");
    return;
  }
  // Drop the rows with a missing cell.
  std::vector<std::string> names, dropped;
  std::vector<float> Y;
  for (std::size_t L = 0; L < d.row_names.size(); ++L) {
    const auto a = d.Y.begin() + static_cast<long>(L * NCOL), b = a + static_cast<long>(NCOL);
    if (std::any_of(a, b, [](float v) { return std::isnan(v); })) {
      dropped.push_back(d.row_names[L]);
    } else {
      names.push_back(d.row_names[L]);
      Y.insert(Y.end(), a, b);
    }
  }
  if (names.empty())
    fail(t.file, "every row has a missing cell (" + std::to_string(m.count) + " in all, the first at " + m.first[0] +
                     "), so --missing drop-rows leaves nothing to analyse; give --missing available to fit each row "
                     "on the stimuli it has");
  std::string note = std::to_string(dropped.size()) + (dropped.size() == 1 ? " row" : " rows") + " of " + t.file +
                     (dropped.size() == 1 ? " has" : " have") + " missing cells and " +
                     (dropped.size() == 1 ? "is" : "are") + " left out (--missing drop-rows):";
  for (std::size_t k = 0; k < dropped.size() && k < 5; ++k) note += (k ? ", " : " ") + quoted_text(dropped[k]);
  if (dropped.size() > 5) note += " and " + std::to_string(dropped.size() - 5) + " more";
  d.notes.push_back(note);
  d.row_names = std::move(names);
  d.Y = std::move(Y);
}

}  // namespace

float missing_code(const ExternalData& data, bool negate) {
  // -999, -9999, ... and then the same positive: the first that no value of
  // the deck equals. Integers below 2^24 are exact in single precision and
  // in the deck's nine digits; 1e9 and on are the floats nearest, which read
  // back as themselves.
  std::vector<float> written;
  written.reserve(data.Y.size());
  for (float v : data.Y)
    if (!std::isnan(v)) written.push_back(negate && v != 0.0f ? -v : v);
  std::sort(written.begin(), written.end());
  for (int sign : {-1, 1})
    for (double c = 999.0; c < 1e38; c = c * 10.0 + 9.0) {
      const float code = static_cast<float>(sign * c);
      if (!std::binary_search(written.begin(), written.end(), code)) return code;
    }
  // Every one of those taken: the floats up from the lowest, of which the
  // data (at most MAX_CELLS values) cannot hold them all.
  for (float code = -FLT_MAX;; code = std::nextafter(code, 0.0f))
    if (!std::binary_search(written.begin(), written.end(), code)) return code;
}

std::string missing_code_text(float code) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(code));
  return b;
}

ExternalData read_external_data(const CsvTable& t, bool transpose, const Configuration& config, MissingCells mode) {
  ExternalData d;
  MissingPlaces missing;
  d.file = t.file;
  d.NCOL = config.NCOL();
  std::map<std::string, i32> index;  // stimulus name -> 0-based column point
  for (i32 i = 0; i < d.NCOL; ++i) index.emplace(key_of(config.names[static_cast<std::size_t>(i)]), i);
  std::vector<bool> found(static_cast<std::size_t>(d.NCOL), false);
  // The configuration's lines, for messages about a stimulus without data.
  // With missing cells kept, a stimulus without data is a column of them.
  std::vector<std::string> absent;
  auto missing_stimulus = [&](const char* kind) {
    for (i32 i = 0; i < d.NCOL; ++i)
      if (!found[static_cast<std::size_t>(i)]) {
        if (mode == MissingCells::AVAILABLE) {
          absent.push_back(config.names[static_cast<std::size_t>(i)]);
          continue;
        }
        fail(t.file, "the stimulus " + quoted_text(config.names[static_cast<std::size_t>(i)]) + " of " + config.file +
                         " has no " + kind + " here; every stimulus needs a value in every row" +
                         " (or give --missing available to fit each row on the stimuli it has)");
      }
  };
  // The absent stimuli's cells, missing in every row.
  auto absent_cells = [&] {
    if (absent.empty()) return;
    for (i32 i = 0; i < d.NCOL; ++i)
      if (!found[static_cast<std::size_t>(i)])
        for (std::size_t L = 0; L < d.row_names.size(); ++L) {
          d.Y[L * static_cast<std::size_t>(d.NCOL) + static_cast<std::size_t>(i)] =
              std::numeric_limits<float>::quiet_NaN();
          if (missing.count == 0) missing.what = "the stimulus has no data";
          ++missing.count;
        }
    std::string note = std::to_string(absent.size()) + (absent.size() == 1 ? " stimulus" : " stimuli") + " of " +
                       config.file + (absent.size() == 1 ? " has" : " have") + " no data in " + t.file +
                       ", a missing cell in every row:";
    for (std::size_t k = 0; k < absent.size() && k < 5; ++k) note += (k ? ", " : " ") + quoted_text(absent[k]);
    if (absent.size() > 5) note += " and " + std::to_string(absent.size() - 5) + " more";
    d.notes.push_back(note);
  };
  auto unknown_stimulus = [&](const CsvCell& c, std::size_t column) {
    fail(where(t, c.line, column), "the stimulus " + quoted_text(c.text) + " is not in " + config.file);
  };

  // One path for both layouts, over the file's own lines, so that every
  // message names the line and column of the user's file and the faults are
  // met in the file's order: the header names one axis (the stimuli, or the
  // rows when transposed) and the first cell of each line the other.
  const char* const header_kind = transpose ? "row" : "stimulus";
  const char* const line_kind = transpose ? "stimulus" : "row";
  const CsvRecord h = header_of(t, transpose ? "the rows (one column per row, e.g. per attribute)" : "the stimuli");
  bool numbers = true, known = false;
  for (std::size_t k = 1; k < h.cells.size(); ++k) {
    numbers = numbers && is_number(h.cells[k].text);
    known = known || index.count(key_of(h.cells[k].text)) > 0;
  }
  // A first line of numbers that name no stimulus is a row, not a header;
  // transposed, a first line of numbers after a stimulus's name is that stimulus.
  if (!transpose && numbers && !known)
    fail(where(t, h.line),
         "the first line holds only numbers after the name: the file needs a header line naming "
         "the stimuli (for example: panelist,Apple,Pear)");
  if (transpose && numbers && index.count(key_of(h.cells[0].text)) > 0)
    fail(where(t, h.line), "the first line is the stimulus " + quoted_text(h.cells[0].text) +
                               ": the file needs a header line naming the rows (for example: product,Sweet,Sour)");
  // The column point of a stimulus's name, known or refused.
  auto point_of = [&](const CsvCell& c, std::size_t column) {
    const auto it = index.find(key_of(c.text));
    if (it == index.end()) unknown_stimulus(c, column);
    found[static_cast<std::size_t>(it->second)] = true;
    return static_cast<std::size_t>(it->second);
  };
  // The header's names: the column point of each column, or the rows.
  std::vector<std::size_t> point(h.cells.size(), 0);
  Seen header_seen;
  for (std::size_t k = 1; k < h.cells.size(); ++k) {
    const CsvCell c = h.cells[k];
    check_name(t, c, k + 1, header_kind);
    check_unique(t, c, k + 1, header_kind, header_seen, "column " + std::to_string(k + 1));
    if (transpose)
      d.row_names.emplace_back(c.text);
    else
      point[k] = point_of(c, k + 1);
  }
  if (transpose)
    d.Y.assign(d.row_names.size() * static_cast<std::size_t>(d.NCOL), 0.0f);
  else
    missing_stimulus("column");
  const auto NCOL = static_cast<std::size_t>(d.NCOL);
  Seen seen;
  for (std::size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord rec = t.records[r];
    check_cells(t, rec);
    const CsvCell name = rec.cells[0];
    check_name(t, name, 1, line_kind);
    check_unique(t, name, 1, line_kind, seen, line_of(rec.line));
    // Where the line's k-th value goes in the rows of Y.
    std::size_t base = 0, stimulus = 0;
    if (transpose) {
      stimulus = point_of(name, 1);
    } else {
      d.row_names.emplace_back(name.text);
      base = d.Y.size();
      d.Y.resize(base + NCOL);
    }
    for (std::size_t k = 1; k < rec.cells.size(); ++k) {
      const std::size_t at = transpose ? (k - 1) * NCOL + stimulus : base + point[k];
      d.Y[at] = data_value(t, rec.cells[k], k + 1, h.cells[k].text, missing);
    }
  }
  if (transpose)
    missing_stimulus("line");
  else if (d.row_names.empty())
    fail(t.file, "the file has a header but no rows of data");
  absent_cells();
  settle_missing(t, d, missing, mode);
  return d;
}

}  // namespace korvand::study
