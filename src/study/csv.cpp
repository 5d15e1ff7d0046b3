// CSV files as spreadsheets export them, read with libcsv in strict mode: the
// byte-order mark, the three kinds of line end, the separator and the decimal
// mark of the export, and one numeric cell as the nearest single-precision value.
#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "study/study.hpp"

namespace korvand::study {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// What spreadsheets, R and the usual exports write for a missing value.
bool is_missing(std::string_view text) {
  static constexpr std::string_view MISSING[] = {"", "na", "n/a", "-", "nan", "null", "#n/a", "."};
  if (text.size() > 4) return false;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return std::find(std::begin(MISSING), std::end(MISSING), lower) != std::end(MISSING);
}

[[noreturn]] void fail(const std::string& file, std::int64_t line, const std::string& what) {
  std::string m = file;
  if (line > 0) m += ", line " + std::to_string(line);
  throw StudyError(EXIT_DATA, m + ": " + what);
}

// The physical lines of the text, each with its line end: LF, CR LF, or a CR alone.
std::vector<std::string_view> physical_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = at;
    while (end < s.size() && s[end] != '\n' && s[end] != '\r') ++end;
    if (end < s.size()) {
      if (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ++end;
      ++end;
    }
    lines.push_back(s.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The separator of a file: the one of ';', tab and ',' that occurs most often
// outside quotes in its header line; a tie goes to ';', then tab (a header
// name may hold a comma, an export that separates by ';' or tab does so
// because its numbers hold commas).
char detect_separator(std::string_view header_line) {
  std::int64_t semicolons = 0, tabs = 0, commas = 0;
  bool quoted = false;
  for (const char c : header_line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ';') ++semicolons;
    if (c == '\t') ++tabs;
    if (c == ',') ++commas;
  }
  if (semicolons == 0 && tabs == 0 && commas == 0) return 0;
  if (semicolons >= tabs && semicolons >= commas) return ';';
  if (tabs >= commas) return '\t';
  return ',';
}

// The decimal mark of a file whose cells are not separated by commas: a comma
// when some value cell holds one and none holds a point, else a point. Cells
// holding both kinds in one file cannot be told apart: the user must say.
char detect_decimal(const CsvTable& t) {
  const CsvCell* point = nullptr;
  const CsvCell* comma = nullptr;
  for (std::size_t r = 1; r < t.records.size(); ++r) {
    const auto& cells = t.records[r].cells;
    for (std::size_t c = 1; c < cells.size(); ++c) {
      const std::string& x = cells[c].text;
      if (is_missing(x)) continue;
      if (!point && x.find('.') != std::string::npos) point = &cells[c];
      if (!comma && x.find(',') != std::string::npos) comma = &cells[c];
    }
  }
  if (comma && !point) return ',';
  if (comma && point) {
    auto where = [](const CsvCell& c) { return "line " + std::to_string(c.line) + ": \"" + c.text + "\""; };
    fail(t.file, 0,
         "numbers are written both with a decimal point (" + where(*point) + ") and with a decimal comma (" +
             where(*comma) + "); say which is meant with --decimal . or --decimal ,");
  }
  return '.';
}

// The state of one parse, handed to libcsv's callbacks.
struct Reader {
  CsvTable& t;
  std::int64_t line = 0;  // the physical line being fed
  CsvRecord record;

  // The line where a cell begins: the line it ends on, less the line ends it holds.
  std::int64_t first_line(std::string_view text) const {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++n;
    return line - n;
  }
};

void on_cell(void* s, std::size_t n, void* data) {
  auto& r = *static_cast<Reader*>(data);
  const std::string_view text(s ? static_cast<const char*>(s) : "", s ? n : 0);
  CsvCell cell{std::string(trim(text)), r.first_line(text)};
  if (r.record.cells.empty()) r.record.line = cell.line;
  r.record.cells.push_back(std::move(cell));
}

// A record of empty cells only (",,,", which spreadsheets write for a row
// that was formatted but never filled) is a blank line.
void on_record(int, void* data) {
  auto& r = *static_cast<Reader*>(data);
  bool blank_record = true;
  for (const auto& c : r.record.cells) blank_record = blank_record && c.text.empty();
  if (!blank_record) r.t.records.push_back(std::move(r.record));
  r.record = CsvRecord{};
}

int only_blank(unsigned char c) { return c == ' ' ? 1 : 0; }

// Owns a libcsv parser.
struct Parser {
  csv_parser p{};
  bool ready = false;
  explicit Parser(char separator) {
    if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) throw std::bad_alloc();
    ready = true;
    csv_set_delim(&p, static_cast<unsigned char>(separator));
    // Around unquoted cells libcsv skips blanks and tabs; a tab that separates
    // cells must not be taken for one of them.
    if (separator == '\t') csv_set_space_func(&p, only_blank);
  }
  ~Parser() {
    if (ready) csv_free(&p);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

}  // namespace

CsvTable parse_csv(std::string_view bytes, const std::string& file, Dialect given) {
  CsvTable t;
  t.file = file;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF"))
    fail(file, 0, "the file is in UTF-16; save it as CSV in UTF-8");
  if (bytes.find('\0') != std::string_view::npos) fail(file, 0, "the file holds NUL bytes: it is not a CSV text file");

  const auto lines = physical_lines(bytes);
  std::size_t first = 0;
  while (first < lines.size() && trim(lines[first]).find_first_not_of("\r\n") == std::string_view::npos) ++first;
  if (first == lines.size()) fail(file, 0, "the file is empty: a header line is needed");

  if (given.separator != 0) {
    t.separator = given.separator;
  } else {
    t.separator = detect_separator(lines[first]);
    t.separator_detected = true;
    if (t.separator == 0)
      fail(file, static_cast<std::int64_t>(first + 1),
           "the first line has no separator (',', ';' or tab): a header line names a column of names and the "
           "columns after it");
  }

  Reader r{t, 0, {}};
  Parser parser(t.separator);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    r.line = static_cast<std::int64_t>(k + 1);
    const std::string_view l = lines[k];
    const std::size_t used = csv_parse(&parser.p, l.data(), l.size(), on_cell, on_record, &r);
    if (used != l.size()) {
      if (csv_error(&parser.p) == CSV_EPARSE)
        fail(file, r.line,
             "the quoting is broken at character " + std::to_string(used + 1) +
                 ": a quote inside a cell that does not begin with one, or text after a closing quote (a quote "
                 "inside a quoted cell is written twice)");
      throw std::bad_alloc();
    }
  }
  if (csv_fini(&parser.p, on_cell, on_record, &r) != 0) {
    const std::int64_t after = t.records.empty() ? 0 : t.records.back().line;
    fail(file, static_cast<std::int64_t>(lines.size()),
         "the file ends inside a quoted cell: a closing quote is missing" +
             (after > 0 ? " after the record of line " + std::to_string(after) : std::string()));
  }

  if (given.decimal != 0) {
    t.decimal = given.decimal;
  } else if (t.separator == ',') {
    t.decimal = '.';
  } else {
    t.decimal = detect_decimal(t);
    t.decimal_detected = true;
  }
  return t;
}

CsvTable read_csv(const std::string& path, Dialect given) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StudyError(EXIT_NOINPUT, path + ": cannot be read: " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw StudyError(EXIT_NOINPUT, path + ": cannot be read");
  return parse_csv(s.str(), path, given);
}

ValueFault parse_value(std::string_view text, char decimal, float& v) {
  v = 0.0f;
  text = trim(text);
  if (is_missing(text)) return ValueFault::MISSING;

  // A sign, digits with at most one decimal mark, an optional exponent.
  std::string num;
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') {
    if (text[i] == '-') num += '-';
    ++i;
  }
  bool digit = false, nonzero = false, mark = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
      nonzero = nonzero || c != '0';
      num += c;
    } else if (c == decimal && !mark) {
      mark = true;
      num += '.';
    } else {
      break;
    }
  }
  if (!digit) return ValueFault::NOT_A_NUMBER;
  bool exp_negative = false;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return ValueFault::NOT_A_NUMBER;
    num += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      num += text[i];
      ++i;
    }
    const std::size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) num += text[i];
    if (i == start || i != text.size()) return ValueFault::NOT_A_NUMBER;
  }
  if (!nonzero) return ValueFault::NONE;  // every zero is +0

  float x = 0.0f;
  const auto r = std::from_chars(num.data(), num.data() + num.size(), x);
  if (r.ec == std::errc::result_out_of_range) {
    double d = 0.0;
    const auto rd = std::from_chars(num.data(), num.data() + num.size(), d);
    if (rd.ec == std::errc::result_out_of_range) return exp_negative ? ValueFault::TOO_SMALL : ValueFault::TOO_LARGE;
    return std::fabs(d) < 1.0 ? ValueFault::TOO_SMALL : ValueFault::TOO_LARGE;
  }
  if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return ValueFault::NOT_A_NUMBER;
  if (!std::isfinite(x)) return ValueFault::TOO_LARGE;
  // Below the normal range a float keeps fewer digits than the text may need,
  // and a value that underflows to zero would lose its sign of life entirely.
  if (x == 0.0f || std::fabs(x) < FLT_MIN) return ValueFault::TOO_SMALL;
  v = x;
  return ValueFault::NONE;
}

}  // namespace korvand::study
