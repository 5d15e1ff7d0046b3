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

#include "job/job.hpp"
#include "params.hpp"

namespace korvand::study {

// Exit statuses of korvand-study. A failed engine run passes the engine's own
// status on (1 refused, 2 input or file error, 3 internal error).
inline constexpr int EXIT_USAGE = 64;       // the command line is wrong
inline constexpr int EXIT_DATA = 65;        // a CSV file or the study it asks for is unusable
inline constexpr int EXIT_NOINPUT = 66;     // an input file cannot be read
inline constexpr int EXIT_CANTCREATE = 73;  // the study folder cannot be made or is refused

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

struct CsvCell {
  std::string text;       // without the surrounding blanks
  std::int64_t line = 0;  // the line where the cell begins
};
struct CsvRecord {
  std::int64_t line = 0;  // the line where the record begins
  std::vector<CsvCell> cells;
};
struct CsvTable {
  std::string file;  // as the user named it, for messages
  char separator = ',';
  char decimal = '.';
  bool separator_detected = false;
  bool decimal_detected = false;
  std::vector<CsvRecord> records;  // the header first; blank lines are not records
};

// Reads a whole CSV file: RFC 4180 quoting (strict), a UTF-8 byte-order mark,
// LF, CR LF or CR line ends; the separator and the decimal mark as given or
// detected. Throws StudyError.
CsvTable read_csv(const std::string& path, Dialect given);
// The same on bytes already in memory; `file` names them in messages.
CsvTable parse_csv(std::string_view bytes, const std::string& file, Dialect given);

// One numeric cell. The value is the single-precision number nearest to the
// text; a zero is always +0.
enum class ValueFault { NONE, MISSING, NOT_A_NUMBER, TOO_LARGE, TOO_SMALL };
ValueFault parse_value(std::string_view text, char decimal, float& v);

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

// The rows (subjects or properties), each with one value per stimulus, in the
// order of the configuration. Values are as read: the direction is applied
// when the deck is written.
struct ExternalData {
  std::string file;
  std::vector<std::string> row_names;  // NROW
  i32 NCOL = 0;
  std::vector<float> Y;  // NROW x NCOL, row after row
  i32 NROW() const { return static_cast<i32>(row_names.size()); }
};
// transpose: the lines of the file are the stimuli and its columns the rows.
ExternalData read_external_data(const CsvTable& t, bool transpose, const Configuration& config);

// -------------------------------------------------------------------- the job

enum class Direction { UNSET, HIGH, LOW };

// Everything the command line decides.
struct Settings {
  std::string stimuli, data, out, log;
  Dialect dialect;
  bool transpose = false;
  i32 dims = 0;
  Direction direction = Direction::UNSET;
  std::vector<std::string> analyses;  // option-card codes, upper case; empty = the default set
  i32 ISTAND = 0;                     // center-normalize
  i32 ITRANS = 0;                     // none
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
  i32 map_position = 0;  // the analysis position of the preference map; 0 = the first
  // The configuration computed by the study in place of --stimuli (at most one).
  std::string profile, dissimilarities;  // --profile FILE, --dissimilarities FILE
  bool internal = false;                 // --internal: from the data themselves
  bool profile_standardized = true;      // --profile-scale standardized (default) | none
  bool drop_constant = false;            // --drop-constant: leave constant attributes out
  bool attributes = true;                // --no-attributes clears it
};

// The analyses asked for when --analyses is not given: every model, metric.
inline const std::vector<std::string> DEFAULT_ANALYSES{"VM", "UM", "WM", "GM"};

// "VM,up, WS" -> {"VM", "UP", "WS"}: one to four codes of a model letter
// (V U W G) and a regression letter (M P S). Throws StudyError (usage).
std::vector<std::string> parse_analyses(std::string_view list);

// The number of regression coefficients of the model of a code in NDIM
// dimensions, which is the least number of stimuli it can be fitted to.
i32 coefficients(std::string_view code, i32 NDIM);
// "general unfolding" ... "vector".
std::string model_name(std::string_view code);

// The analyses of the study: the given ones, each checked against the number of
// stimuli (StudyError naming the model and the counts), or the default set less
// the models the stimuli cannot carry (notes about those go to `notes`). The
// transformation is checked the same way.
std::vector<std::string> study_analyses(const Settings& s, const Configuration& config,
                                        std::vector<std::string>& notes);

// The title card: the source files and the direction, at most 80 characters.
std::string title_card(const Settings& s);

// The job parameters of the deck, as the engine will hold them after its
// defaults (which change none of them).
JobParams job_parameters(const Settings& s, const std::vector<std::string>& analyses, const Configuration& config,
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
                const std::vector<std::string>& analyses, const Configuration& config, const ExternalData& data);

// The options of the in-process engine run in the folder being built: the deck
// (job.dat) and the report (report.lst) named, so that no prompt is shown; the
// results file (results.json) and the table (table.csv); the work array the
// storage plan asks for when that is more than the classic 63000 words (else
// the classic size, as `korvand` alone would take); the names of the rows and
// the stimuli; and the direction the values were prepared in, which the
// results record.
RunOptions engine_options(const std::string& folder, i32 words, const ExternalData& data, const Configuration& config,
                          Direction direction);

// The whole study; returns the exit status. The study folder holds job.dat,
// report.lst, results.json, table.csv, names/, maps/ and index.html, all made
// in a folder beside it that is renamed into place only when complete. Messages go to err, each line
// beginning with "korvand-study: "; a line saying what was made goes to out.
int run_study(const Settings& s, std::ostream& out, std::ostream& err);

// ------------------------------------------- configurations built by the study

// A configuration computed in double precision from a profile, from
// dissimilarities or from the data, with what the maps and the page show of it.
struct BuiltConfiguration {
  Configuration config;  // the points rounded to single precision, as the deck holds them
  std::string source;    // "profile", "dissimilarities", "internal"
  std::string file;      // the file it was computed from, as the user named it
  std::string scale;     // "standardized" or "none"; empty for dissimilarities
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

}  // namespace korvand::study
