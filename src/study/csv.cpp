// CSV files as spreadsheets export them, read with libcsv in strict mode: the
// byte-order mark, the three kinds of line end, the separator and the decimal
// mark of the export, and one numeric cell as the nearest single-precision value.
#include <csv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "study/study.hpp"

namespace korvand::study {

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t invalid_utf8(std::string_view s) { return first_non_utf8(s); }

std::string quoted_text(std::string_view text) {
  static constexpr std::size_t SHOWN = 80;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string q = "\"";
  std::size_t shown = 0, i = 0;
  while (i < text.size() && shown < SHOWN) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (b >= 0x80) {
      // A whole UTF-8 character is shown as it is, a stray byte escaped.
      const std::size_t bad = invalid_utf8(text.substr(i, std::min<std::size_t>(4, text.size() - i)));
      n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      if (bad == 0 || (bad != std::string_view::npos && bad < n)) n = 0;
    }
    if (n == 0 || b < 0x20 || b == 0x7f) {
      q += "\\x";
      q += HEX[b >> 4];
      q += HEX[b & 15];
      ++i;
    } else if (b == '\\') {
      q += "\\\\";
      ++i;
    } else {
      q.append(text.substr(i, n));
      i += n;
    }
    ++shown;
  }
  q += '"';
  if (i < text.size()) {
    q.insert(q.size() - 1, "...");
    q += " (" + std::to_string(text.size()) + " bytes)";
  }
  return q;
}

namespace {

std::string_view trim(std::string_view s) { return trim_blanks(s); }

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
  std::optional<CsvCell> point, comma;
  for (std::size_t r = 1; r < t.records.size() && !(point && comma); ++r) {
    const CsvCells cells = t.records[r].cells;
    for (std::size_t c = 1; c < cells.size(); ++c) {
      const CsvCell x = cells[c];
      if (is_missing(trim(x.text))) continue;
      if (!point && x.text.find('.') != std::string_view::npos) point = x;
      if (!comma && x.text.find(',') != std::string_view::npos) comma = x;
    }
  }
  if (comma && !point) return ',';
  if (comma && point) {
    auto where = [](const CsvCell& c) { return "line " + std::to_string(c.line) + ": " + quoted_text(trim(c.text)); };
    fail(t.file, 0,
         "numbers are written both with a decimal point (" + where(*point) + ") and with a decimal comma (" +
             where(*comma) + "); say which is meant with --decimal . or --decimal ,");
  }
  return '.';
}

// The line where a cell ending on `line` begins: less the line ends it holds.
std::int64_t first_line(std::string_view text, std::int64_t line) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++n;
  return line - n;
}

// Owns a libcsv parser. No blank is skipped around cells: a name keeps the
// blanks the file gives it, and a number's are trimmed where it is read.
int no_blanks(unsigned char) { return 0; }

struct Parser {
  csv_parser p{};
  bool ready = false;
  explicit Parser(char separator) {
    if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) throw std::bad_alloc();
    ready = true;
    csv_set_delim(&p, static_cast<unsigned char>(separator));
    csv_set_space_func(&p, no_blanks);
    // A long cell grows libcsv's buffer a block at a time: blocks of 64 KiB
    // keep the copies few up to the limit of a line.
    csv_set_blk_size(&p, 1 << 16);
  }
  ~Parser() {
    if (ready) csv_free(&p);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// One read of a file: bytes come in pieces of any size, are cut into physical
// lines (LF, CR LF or a CR alone), checked, and fed a line at a time to
// libcsv, whose callbacks count the cells and records against the limits. A
// fault found inside a callback is kept and thrown once libcsv has returned.
class StreamReader {
 public:
  StreamReader(CsvTable& t, Dialect given) : t_(t), given_(given) {}

  void feed(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) {
      buf_.append(bytes.substr(0, bytes.find('\0') + 1));
    } else {
      buf_.append(bytes);
    }
    std::size_t at = 0;
    while (true) {
      std::size_t end = at;
      while (end < buf_.size() && buf_[end] != '\n' && buf_[end] != '\r' && buf_[end] != '\0') ++end;
      if (end == buf_.size()) break;
      if (buf_[end] == '\0') {
        line(std::string_view(buf_).substr(at, end + 1 - at));  // refused there
        break;
      }
      if (buf_[end] == '\r') {
        if (end + 1 == buf_.size()) break;  // an LF may follow in the next piece
        if (buf_[end + 1] == '\n') ++end;
      }
      line(std::string_view(buf_).substr(at, end + 1 - at));
      at = end + 1;
    }
    buf_.erase(0, at);
    if (static_cast<std::int64_t>(buf_.size()) > MAX_LINE_BYTES)
      fail(t_.file, line_ + 1,
           "the line is longer than " + std::to_string(MAX_LINE_BYTES) +
               " bytes, the limit of a line; this is no CSV file a spreadsheet exports");
  }

  void finish() {
    if (!buf_.empty()) line(buf_);
    buf_.clear();
    if (!parser_) fail(t_.file, 0, "the file is empty: a header line is needed");
    if (csv_fini(&parser_->p, on_cell, on_record, this) != 0) {
      const std::int64_t after = t_.records.empty() ? 0 : t_.records.back().line;
      fail(t_.file, line_,
           "the file ends inside a quoted cell: a closing quote is missing" +
               (after > 0 ? " after the record of line " + std::to_string(after) : std::string()));
    }
    raise();
  }

 private:
  void line(std::string_view l) {
    ++line_;
    if (line_ == 1) {
      if (l.size() >= 2 && (l.substr(0, 2) == "\xFF\xFE" || l.substr(0, 2) == "\xFE\xFF"))
        fail(t_.file, 0, "the file is in UTF-16; save it as CSV in UTF-8");
      if (l.substr(0, 3) == BOM) l.remove_prefix(3);
    }
    if (const auto nul = l.find('\0'); nul != std::string_view::npos)
      fail(t_.file, line_, "character " + std::to_string(nul + 1) + " is a NUL byte: the file is not a CSV text file");
    if (const auto bom = l.find(BOM); bom != std::string_view::npos)
      fail(t_.file, line_,
           "character " + std::to_string(bom + 1) +
               " is a byte-order mark (EF BB BF), which belongs only at the very start of a file (were files joined "
               "together?)");
    if (!parser_) {
      if (trim(l).find_first_not_of("\r\n") == std::string_view::npos) return;  // blank lines before the header
      if (given_.separator != 0) {
        t_.separator = given_.separator;
      } else {
        t_.separator = detect_separator(l);
        t_.separator_detected = true;
        if (t_.separator == 0)
          fail(t_.file, line_,
               "the first line has no separator (',', ';' or tab): a header line names a column of names and the "
               "columns after it");
      }
      parser_ = std::make_unique<Parser>(t_.separator);
    }
    if (record_bytes_ == 0) record_line_ = line_;
    record_bytes_ += static_cast<std::int64_t>(l.size());
    if (record_bytes_ > MAX_LINE_BYTES)
      fail(t_.file, record_line_,
           "the line (with the lines its quoted cells hold) is longer than " + std::to_string(MAX_LINE_BYTES) +
               " bytes, the limit of a line");
    ended_ = false;
    const std::size_t used = csv_parse(&parser_->p, l.data(), l.size(), on_cell, on_record, this);
    raise();
    if (used != l.size()) {
      if (csv_error(&parser_->p) == CSV_EPARSE)
        fail(t_.file, line_,
             "the quoting is broken at character " + std::to_string(used + 1) +
                 ": a quote inside a cell that does not begin with one, or text (a blank too) before an opening or "
                 "after a closing quote (a quote inside a quoted cell is written twice)");
      throw std::bad_alloc();
    }
    if (ended_) record_bytes_ = 0;
  }

  void raise() {
    if (!fault_.empty()) fail(t_.file, fault_line_, fault_);
  }

  void fault(std::int64_t line, std::string what) {
    if (!fault_.empty()) return;
    fault_line_ = line;
    fault_ = std::move(what);
  }

  static void on_cell(void* s, std::size_t n, void* data) {
    auto& r = *static_cast<StreamReader*>(data);
    if (!r.fault_.empty()) return;
    const std::string_view text(s ? static_cast<const char*>(s) : "", s ? n : 0);
    const std::int64_t at = first_line(text, r.line_);
    CsvRecords& recs = r.t_.records;
    const std::size_t column = recs.open_cells() + 1;
    if (static_cast<std::int64_t>(text.size()) > MAX_CELL_BYTES)
      return r.fault(at, "column " + std::to_string(column) + ": the cell is longer than " +
                             std::to_string(MAX_CELL_BYTES) + " bytes, the limit of a cell");
    if (static_cast<std::int64_t>(column) > MAX_COLUMNS + 1)
      return r.fault(
          at, "more than " + std::to_string(MAX_COLUMNS) + " columns after the column of names, the limit of a job");
    if (++r.cells_ > MAX_CELLS)
      return r.fault(at, "more than " + std::to_string(MAX_CELLS) +
                             " cells in the file, the limit of a study's table; study fewer rows or stimuli at a time");
    recs.add_cell(text, at);
  }

  // A record of blank cells only (",,,", which spreadsheets write for a row
  // that was formatted but never filled) is a blank line.
  static void on_record(int, void* data) {
    auto& r = *static_cast<StreamReader*>(data);
    r.ended_ = true;
    if (!r.fault_.empty()) return;
    CsvRecords& recs = r.t_.records;
    const std::int64_t at = recs.open_line();
    bool blank_record = true;
    for (std::size_t k = 0; k < recs.open_cells() && blank_record; ++k) blank_record = trim(recs.open_text(k)).empty();
    if (blank_record) {
      r.cells_ -= static_cast<std::int64_t>(recs.open_cells());
      recs.drop_record();
      return;
    }
    recs.keep_record();
    if (static_cast<std::int64_t>(recs.size()) > MAX_RECORDS + 1)
      r.fault(at, "more than " + std::to_string(MAX_RECORDS) +
                      " lines after the header, the limit of a job (99999 rows, 99999 stimuli)");
  }

  CsvTable& t_;
  Dialect given_;
  std::string buf_;
  std::int64_t line_ = 0;
  std::int64_t record_line_ = 0, record_bytes_ = 0;
  bool ended_ = false;
  std::int64_t cells_ = 0;
  std::unique_ptr<Parser> parser_;
  std::string fault_;
  std::int64_t fault_line_ = 0;
};

void settle_decimal(CsvTable& t, Dialect given) {
  if (given.decimal != 0) {
    t.decimal = given.decimal;
  } else if (t.separator == ',') {
    t.decimal = '.';
  } else {
    t.decimal = detect_decimal(t);
    t.decimal_detected = true;
  }
}

}  // namespace

void CsvRecords::add_cell(std::string_view text, std::int64_t line) {
  if (cells_.size() == open_first_) open_line_ = line;
  cells_.push_back(
      {text_.size(), static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(line - open_line_)});
  text_.append(text);
}

std::string_view CsvRecords::open_text(std::size_t k) const {
  const Cell& c = cells_[open_first_ + k];
  return std::string_view(text_).substr(c.begin, c.size);
}

void CsvRecords::keep_record() {
  records_.push_back({open_line_, open_first_, cells_.size() - open_first_});
  open_first_ = cells_.size();
}

void CsvRecords::drop_record() {
  if (cells_.size() > open_first_) text_.resize(cells_[open_first_].begin);
  cells_.resize(open_first_);
}

CsvTable parse_csv(std::string_view bytes, const std::string& file, Dialect given) {
  CsvTable t;
  t.file = file;
  StreamReader r(t, given);
  r.feed(bytes);
  r.finish();
  settle_decimal(t, given);
  return t;
}

CsvTable read_csv(const std::string& path, Dialect given) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw StudyError(EXIT_NOINPUT, path + ": cannot be read: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw StudyError(EXIT_NOINPUT, path + ": cannot be read: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw StudyError(EXIT_NOINPUT, path + ": cannot be read: it is a folder, not a CSV file");
  // Running out of memory while the file is read is said as such, naming it.
  try {
    CsvTable t;
    t.file = path;
    // The cells' bytes are at most the file's; what is reserved and never
    // touched costs no memory.
    if (S_ISREG(st.st_mode)) t.records.reserve_bytes(static_cast<std::size_t>(std::min<off_t>(st.st_size, 1 << 28)));
    StreamReader r(t, given);
    std::vector<char> piece(1 << 16);
    while (true) {
      const ssize_t n = ::read(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw StudyError(EXIT_NOINPUT, path + ": cannot be read: " + std::strerror(errno));
      }
      if (n == 0) break;
      r.feed(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    }
    r.finish();
    settle_decimal(t, given);
    return t;
  } catch (const std::bad_alloc&) {
    throw StudyError(EXIT_NOMEM, path + ": out of memory while reading it");
  }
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
