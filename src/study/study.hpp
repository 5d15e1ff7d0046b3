// From a spreadsheet to a study: the stimuli and data CSV files read with a CSV
// library, the names kept apart, a classic deck written through the record
// layer so that every value survives exactly, the engine run in-process on it,
// and the study folder put in place only when it is complete.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codes.hpp"
#include "exits.hpp"
#include "job/job.hpp"
#include "params.hpp"

namespace korvand::study {

// korvand-study ends with the statuses of exits.hpp: EXIT_USAGE, EXIT_DATA,
// EXIT_NOINPUT, EXIT_NOMEM, EXIT_CANTCREATE; a failed engine run passes the
// engine's own status on (1 refused, 2 input or file error, 3 internal error).

// Every fault of a study: a complete message (without the program's name) and
// the exit status it ends with.
class StudyError : public std::runtime_error {
 public:
  StudyError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// ---------------------------------------------------------------- CSV files

// How a CSV file separates its cells and writes its decimal mark; 0 = detect.
struct Dialect {
  char separator = 0;  // ',' ';' or '\t'
  char decimal = 0;    // '.' or ','
};

// The limits of a CSV file, counted while it is read, so that a file far too
// large (or a device that never ends) is refused as soon as one is passed and
// never held in memory. A job holds at most 99999 rows and as many column
// points; a cell longer than a page of text, or a record longer than a line
// of 100000 long numbers, is no spreadsheet's export.
inline constexpr std::int64_t MAX_RECORDS = 99999;       // lines after the header
inline constexpr std::int64_t MAX_COLUMNS = 99999;       // columns after the column of names
inline constexpr std::int64_t MAX_CELL_BYTES = 65536;    // one cell
inline constexpr std::int64_t MAX_LINE_BYTES = 8388608;  // one record (8 MiB), its quoted line ends included
// The cells of all records together: the engine's largest work array holds a
// word for each value of the data at the least, so a file with more values
// than 2^24 (99999 rows of 167 stimuli) cannot become a job that runs.
inline constexpr std::int64_t MAX_CELLS = 16777216;

// One cell as read: its bytes exactly as the file has them (blanks included;
// a quoted cell without its quotes) and the line where it begins.
struct CsvCell {
  std::string_view text;
  std::int64_t line = 0;
};

class CsvRecords;

// The cells of one record, a view into the table.
class CsvCells {
 public:
  CsvCells(const CsvRecords* t, std::size_t first, std::size_t n, std::int64_t line)
      : t_(t), first_(first), n_(n), line_(line) {}
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  CsvCell operator[](std::size_t k) const;
  CsvCell front() const { return (*this)[0]; }
  CsvCell back() const { return (*this)[n_ - 1]; }
  struct iterator {
    const CsvCells* c;
    std::size_t k;
    CsvCell operator*() const { return (*c)[k]; }
    iterator& operator++() {
      ++k;
      return *this;
    }
    bool operator!=(const iterator& o) const { return k != o.k; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, n_}; }

 private:
  const CsvRecords* t_;
  std::size_t first_, n_;
  std::int64_t line_;
};

struct CsvRecord {
  std::int64_t line = 0;  // the line where the record begins
  CsvCells cells;
};

// The records of a file, held compactly: the bytes of all cells in one
// string, and 16 bytes a cell and 24 a record to find them again.
class CsvRecords {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  CsvRecord operator[](std::size_t r) const {
    const Rec& x = records_[r];
    return {x.line, CsvCells(this, x.first, x.count, x.line)};
  }
  CsvRecord front() const { return (*this)[0]; }
  CsvRecord back() const { return (*this)[records_.size() - 1]; }
  struct iterator {
    const CsvRecords* t;
    std::size_t r;
    CsvRecord operator*() const { return (*t)[r]; }
    iterator& operator++() {
      ++r;
      return *this;
    }
    bool operator!=(const iterator& o) const { return r != o.r; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, records_.size()}; }

  // Building, for the reader: cells are added to the record being read, which
  // is then kept or dropped.
  void add_cell(std::string_view text, std::int64_t line);
  std::size_t open_cells() const { return cells_.size() - open_first_; }
  std::int64_t open_line() const { return open_line_; }
  std::string_view open_text(std::size_t k) const;
  void keep_record();
  void drop_record();
  void reserve_bytes(std::size_t n) { text_.reserve(n); }

 private:
  friend class CsvCells;
  struct Cell {
    std::uint64_t begin;
    std::uint32_t size;
    std::uint32_t line_delta;  // lines after the record's first
  };
  struct Rec {
    std::int64_t line;
    std::uint64_t first;
    std::uint64_t count;
  };
  // The cells in blocks of 65536, so that growing never copies them all nor
  // holds twice their room (a block alone grows as a vector does).
  class CellStore {
   public:
    static constexpr std::size_t BLOCK = 65536;
    std::size_t size() const { return size_; }
    const Cell& operator[](std::size_t k) const { return blocks_[k / BLOCK][k % BLOCK]; }
    void push_back(const Cell& c) {
      if (size_ == blocks_.size() * BLOCK) blocks_.emplace_back();
      blocks_[size_ / BLOCK].push_back(c);
      ++size_;
    }
    void resize(std::size_t n) {  // only ever smaller
      while (size_ > n) {
        blocks_[(size_ - 1) / BLOCK].pop_back();
        --size_;
      }
    }

   private:
    std::vector<std::vector<Cell>> blocks_;
    std::size_t size_ = 0;
  };
  std::string text_;
  CellStore cells_;
  std::vector<Rec> records_;
  std::size_t open_first_ = 0;
  std::int64_t open_line_ = 0;
};

inline CsvCell CsvCells::operator[](std::size_t k) const {
  const auto& c = t_->cells_[first_ + k];
  return {std::string_view(t_->text_).substr(c.begin, c.size), line_ + c.line_delta};
}

struct CsvTable {
  std::string file;  // as the user named it, for messages
  char separator = ',';
  char decimal = '.';
  bool separator_detected = false;
  bool decimal_detected = false;
  CsvRecords records;  // the header first; blank lines are not records
};

// Reads a CSV file as a stream, within the limits above: RFC 4180 quoting
// (strict: no blanks outside the quotes of a quoted cell), a UTF-8 byte-order
// mark at the start (anywhere else refused), LF, CR LF or CR line ends; the
// separator and the decimal mark as given or detected. A folder is refused;
// devices and pipes are read under the same limits. Throws StudyError.
CsvTable read_csv(const std::string& path, Dialect given);
// The same on bytes already in memory; `file` names them in messages.
CsvTable parse_csv(std::string_view bytes, const std::string& file, Dialect given);

// One numeric cell. The value is the single-precision number nearest to the
// text; a zero is always +0.
enum class ValueFault { NONE, MISSING, NOT_A_NUMBER, TOO_LARGE, TOO_SMALL };
ValueFault parse_value(std::string_view text, char decimal, float& v);

// A cell or a name as messages show it: in double quotes, control characters
// and bytes that are not UTF-8 escaped (\x1b), a backslash doubled; beyond 80
// characters cut, with "..." and the length in bytes.
std::string quoted_text(std::string_view text);
// The offset of the first byte that does not belong to valid UTF-8 (overlong
// forms, surrogates and code points above U+10FFFF included), or npos.
std::size_t invalid_utf8(std::string_view text);

// Refuses (StudyError naming the file, line and column) a name that cannot be
// kept: empty, holding a line break or another control character, or not
// UTF-8. `what` names the kind ("stimulus", "row", "attribute", "dimension").
void check_name(const CsvTable& t, const CsvCell& c, std::size_t column, const char* what);
// The text without blanks (spaces, tabs) around it.
std::string_view trim_blanks(std::string_view s);

// -------------------------------------------------------- configuration, data

// The stimuli: names in the order of the file, which is the order of the
// column points in the deck.
struct Configuration {
  std::string file;
  std::vector<std::string> names;            // NCOL
  std::vector<std::string> dimension_names;  // NDIM
  i32 NDIM = 0;
  std::vector<float> X;  // NCOL x NDIM, point after point
  i32 NCOL() const { return static_cast<i32>(names.size()); }
};
// dims: how many of the leading coordinate columns to take, 0 = all.
Configuration read_configuration(const CsvTable& t, i32 dims);

// What a study does with the missing cells of the data (an empty cell, NA, ...):
// refuse the data (naming them), fit each row on the stimuli it has, or leave
// the incomplete rows out.
enum class MissingCells { REFUSE, AVAILABLE, DROP_ROWS };

// The rows (subjects or properties), each with one value per stimulus, in the
// order of the configuration. Values are as read: the direction is applied
// when the deck is written. A missing cell (MissingCells::AVAILABLE) is a
// quiet NaN.
struct ExternalData {
  std::string file;
  std::vector<std::string> row_names;  // NROW
  i32 NCOL = 0;
  std::vector<float> Y;  // NROW x NCOL, row after row
  i32 NROW() const { return static_cast<i32>(row_names.size()); }
  std::int64_t missing = 0;        // the missing cells kept (MissingCells::AVAILABLE)
  std::vector<std::string> notes;  // what was done with missing cells, for the user
};
// transpose: the lines of the file are the stimuli and its columns the rows.
// Missing cells are refused (StudyError naming how many, the first three
// places and the other choices), kept, or their rows dropped, as `missing` says.
ExternalData read_external_data(const CsvTable& t, bool transpose, const Configuration& config,
                                MissingCells missing = MissingCells::REFUSE);

// The code that marks a missing cell in the deck: a value that no value the
// deck holds for the data equals (after the direction), exact in the deck's
// format, so that `korvand --missing-value` with it finds the missing cells
// and only those.
float missing_code(const ExternalData& data, bool negate);
// The code as the command line gives it: nine significant digits, which
// read back as the same single-precision value.
std::string missing_code_text(float code);

// -------------------------------------------------------------------- the job

enum class Direction { UNSET, HIGH, LOW };
// What the rows are: preferences (subjects' ratings or rankings) or properties
// of the stimuli (attributes), which have no ideal point to look for.
enum class Purpose { PREFERENCE, PROPERTY };

// Everything the command line decides.
struct Settings {
  std::string stimuli, data, out, log;
  Dialect dialect;
  bool transpose = false;
  i32 dims = 0;
  Direction direction = Direction::UNSET;
  Purpose purpose = Purpose::PREFERENCE;
  std::vector<AnalysisCode> analyses;  // the option card's codes; empty = the default set
  i32 ISTAND = 0;                      // center-normalize
  i32 ITRANS = 0;                      // none
  i32 NITER = 50;
  float CRIT = 0.00001f;
  i32 IPRIN = 1;   // the configuration is listed (and, as always, the first ten rows)
  i32 IPRRES = 1;  // full listing
  i32 IPRSTA = 1;  // statistics across options
  i32 IPRHIS = 0;  // no iteration history
  i32 NSCAT = 0;   // no scatter plots
  i32 IPRANA = 0;  // no cross-analysis listing
  i32 IPLDIM = 0;  // no cross-analysis plots
  bool force = false;
  MissingCells missing = MissingCells::REFUSE;
  i32 map_position = 0;  // the analysis position of the preference map; 0 = the first
  // The configuration computed by the study in place of --stimuli (at most one).
  std::string profile, dissimilarities;  // --profile FILE, --dissimilarities FILE
  bool internal = false;                 // --internal: from the data themselves
  bool profile_standardized = true;      // --profile-scale standardized (default) | none
  bool drop_constant = false;            // --drop-constant: leave constant attributes out
  bool attributes = true;                // --no-attributes clears it
  // --bootstrap B, --permutations B, --seed S, --level L: into the results and the table.
  RunOptions::Resampling resampling;
  // --threads N: the threads the engine computes the rows with; 0: one a core.
  i32 threads = 0;
  // Segments of the rows (at most one of the two).
  i32 segments = 0;                   // --segments K: Ward's clustering into K groups
  std::string groups;                 // --groups FILE: the user's own groups
  bool groups_missing_other = false;  // --groups-missing other: rows without a group make a group "other"
};

// The analyses asked for when --analyses is not given: every model, metric,
// from the smallest to the largest.
std::vector<AnalysisCode> default_analyses();

// "VM,up, WS" -> the codes VM, UP, WS: one to CARD_POSITIONS codes of a model
// letter (V U W G) and a regression letter (M P S). Throws StudyError (usage).
std::vector<AnalysisCode> parse_analyses(std::string_view list);

// A code as the study's messages and the option card write it: "VM".
std::string code_text(AnalysisCode code);

// The analyses of the study: the given ones, each checked against the number of
// stimuli (StudyError naming the model and the counts), or the default set less
// the models the stimuli cannot carry (notes about those go to `notes`). The
// transformation is checked the same way.
std::vector<AnalysisCode> study_analyses(const Settings& s, const Configuration& config,
                                         std::vector<std::string>& notes);

// The title card: the source files and the direction, at most 80 characters.
std::string title_card(const Settings& s);

// The job parameters of the deck, as the engine will hold them after its
// defaults (which change none of them).
JobParams job_parameters(const Settings& s, const std::vector<AnalysisCode>& analyses, const Configuration& config,
                         const ExternalData& data);

// The words of work array the job needs (the engine's storage plan).
i32 words_needed(const JobParams& job);

// The format card of a READ of n values: up to five E16.9 fields a record.
// Nine significant digits tell every single-precision value from its
// neighbours, so each value reads back as exactly the float that was written.
std::string value_format(i32 n);

// Writes the classic deck: title, cards 2 to 5, the configuration's format card
// and points, the data's format card and rows (negated for Direction::HIGH),
// and the option card. Throws StudyError.
void write_deck(const std::string& path, const Settings& s, const JobParams& job,
                const std::vector<AnalysisCode>& analyses, const Configuration& config, const ExternalData& data);

// The options of the in-process engine run in the folder being built: the deck
// (job.dat) and the report (report.lst) named, so that no prompt is shown; the
// results file (results.json) and the table (table.csv); the work array the
// storage plan asks for when that is more than the classic 63000 words (else
// the classic size, as `korvand` alone would take); the names of the rows and
// the stimuli; and the direction the values were prepared in, which the
// results record.
RunOptions engine_options(const std::string& folder, i32 words, const ExternalData& data, const Configuration& config,
                          const Settings& s);

// The whole study; returns the exit status. The study folder holds job.dat,
// report.lst, results.json, table.csv, names/, maps/ and index.html, all made
// in a folder beside it that is renamed into place only when complete. Messages go to err, each line
// beginning with "korvand-study: "; a line saying what was made goes to out.
int run_study(const Settings& s, std::ostream& out, std::ostream& err);

// ------------------------------------------- configurations built by the study

// A configuration computed in double precision from a profile, from
// dissimilarities or from the data, with what the maps and the page show of it.
struct BuiltConfiguration {
  Configuration config;        // the points rounded to single precision, as the deck holds them
  std::string source;          // "profile", "dissimilarities", "internal"
  std::string file;            // the file it was computed from, as the user named it
  std::string scale;           // "standardized" or "none"; empty for dissimilarities
  std::vector<double> points;  // NCOL x NDIM in double, point after point
  // Every component's (or dimension's) variance or eigenvalue, descending, and
  // its share: of the total variance, or of the positive eigenvalues.
  std::vector<double> eigenvalues, shares;
  double negative_share = 0;  // dissimilarities: |negative eigenvalues| / sum of |eigenvalues|
  struct Attribute {
    std::string name;
    std::vector<double> correlations;  // NDIM: with each component's scores
  };
  std::vector<Attribute> attributes;  // profile only
  std::vector<std::string> notes;     // e.g. attributes or rows left out
};

// A principal component analysis of the columns of X (n x p, row after row):
// centred, and divided by their standard deviations (n - 1) when standardized;
// the first k components' scores (n x k) with each component's largest
// loading in magnitude made positive; every component's variance; and each
// column's correlation with the k scores (p x k). `names` names the columns in
// messages. Throws StudyError naming `file` when a component carries no variance.
struct Components {
  std::vector<double> scores, variances, correlations;
};
Components principal_components(const std::vector<double>& X, i32 n, i32 p, i32 k, bool standardized,
                                const std::string& file);

// Classical scaling of a symmetric n x n matrix of dissimilarities into k
// dimensions: the eigenvectors of -1/2 J D^2 J times the square roots of their
// eigenvalues, each dimension's coordinate largest in magnitude positive.
// `eigenvalues` gets all n, descending. Throws StudyError naming `file` when one
// of the first k eigenvalues is not positive.
std::vector<double> classical_scaling(const std::vector<double>& D, i32 n, i32 k, std::vector<double>& eigenvalues,
                                      const std::string& file);

// The profile of `s.profile` (a line per stimulus, or several, averaged by
// name), its principal components. dims 0 = 2.
BuiltConfiguration profile_configuration(const CsvTable& t, const Settings& s);
// A square table of dissimilarities (or its lower triangle), classical scaling.
BuiltConfiguration dissimilarity_configuration(const CsvTable& t, const Settings& s);
// The data's own configuration: the names of the stimuli as the data file
// gives them, for reading the data; then the components of the stimuli with the
// rows (negated when high values are preferred) as standardized variables.
Configuration data_stimuli(const CsvTable& t, bool transpose);
BuiltConfiguration internal_configuration(const ExternalData& data, const std::vector<std::string>& stimuli,
                                          const Settings& s);

// "PC1 (43.2 %)" and the like, from the shares.
std::string dimension_name(const std::string& stem, i32 k, double share);

// The configuration as a stimuli file: "name" and the dimension names, then a
// stimulus a line with the single-precision values that read back exactly.
std::string stimuli_csv(const Configuration& c);

// The object written as the results file's "study"."configuration".
std::string configuration_json(const BuiltConfiguration& b, bool attributes);

// The study's configuration and data: read from --stimuli, or built from
// --profile, --dissimilarities or the data (--internal). Throws StudyError
// (usage) when more than one source is given.
struct StudyInputs {
  Configuration config;
  ExternalData data;
  std::optional<BuiltConfiguration> built;
};
StudyInputs read_study_inputs(const Settings& s);
// The settings the deck is written with: a built configuration is the deck's
// as stimuli.csv.
Settings deck_settings(const Settings& s, const StudyInputs& in);
// The built configuration's part of the engine's options: the study's
// configuration object and the dimension names.
void attach_configuration(RunOptions& o, const Settings& s, const StudyInputs& in);

// ------------------------------------------------------------------ segments

// The rows as the models read them, in double: negated for --direction high,
// then centred and normalized as --standardize asks (the engine's
// standardization: deviations from the row's mean for center-normalize and
// center, divided by the root of the mean square for center-normalize and
// normalize). NROW x NCOL, row after row; `analysed[L]` is false for a row
// without variance, which the engine leaves out (its values are then zero).
std::vector<double> analysed_rows(const ExternalData& data, Direction direction, i32 ISTAND,
                                  std::vector<bool>& analysed);

// Ward's hierarchical clustering of the n rows of X (n x p, row after row),
// Euclidean, the height of a merge being sqrt(2 na nb / (na + nb)) times the
// distance of the two centroids, cut into K groups. Returns each row's group,
// 1..K, numbered by size, largest first; groups of the same size in the order
// of their first rows. 2 <= K <= n.
std::vector<i32> ward_clusters(const std::vector<double>& X, i32 n, i32 p, i32 K);

// The segments of a study's rows (the StudyInfo form, before the mean rows
// are appended), and what the study says about them.
struct Segmentation {
  RunOptions::StudyInfo::Segments segments;  // of_row: NROW of the data (0 = none); mean_row empty
  std::vector<std::string> notes;
};
// --segments K on the rows as analysed; the rows without variance belong to
// no segment. Throws StudyError for K below 2 or above the rows analysed.
Segmentation cluster_segments(const ExternalData& data, const Settings& s);
// --groups FILE: a header, then a row name and a group name a line. Throws
// StudyError naming the file and line for a row named twice, a row not in the
// data, and rows left without a group (unless --groups-missing other).
Segmentation given_segments(const CsvTable& t, const ExternalData& data, const Settings& s);
// Each segment's mean row (the mean of its members as analysed), appended to
// the data after its rows in the direction of the data file, named
// "segment k (n = size)"; sets mean_row and extends of_row.
void append_segment_rows(ExternalData& data, RunOptions::StudyInfo::Segments& segments, const Settings& s);

}  // namespace korvand::study
