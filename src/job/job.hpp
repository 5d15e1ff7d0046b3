// Job control: the process entry and the frame of a run, the parameter cards
// and the job parameters, the storage plan and CARVE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array.hpp"
#include "exits.hpp"
#include "params.hpp"
#include "recio/recio.hpp"

namespace korvand {

// The exit statuses of a run are those of exits.hpp. A console that fails on
// the way (its reader went away) changes none of them: every file is still
// complete and in its place, and standard error says that the console text
// was cut.

// The program's usage line, shown before the one line that says what is wrong
// with a command line.
inline constexpr const char* USAGE =
    "usage: korvand [-i DECK] [-o REPORT] [-u N=PATH]... [--results FILE] [--table FILE] [options] [--] [FILE...]";

// The largest work array that --words may ask for, in words (1 GiB).
inline constexpr i32 MAX_WORDS = 1 << 28;

// A unit given a file before the run: connected to it at its first use, for
// reading or writing as that use asks.
struct UnitBinding {
  i32 unit = 0;
  std::string path;
};

// What a run is told besides the job deck: the command line's options. The
// defaults are the classic program: every name asked on the console or taken
// from `args`, a work array of 63000 words, nothing written beside the report.
struct RunOptions {
  std::string input;               // the job deck (unit 5); empty: asked on the console
  std::string report;              // the report (unit 6); empty: asked on the console
  std::vector<UnitBinding> units;  // units 1..99 but 5 and 6, each at most once
  i32 words = IARRAY_WORDS;        // the size of the work array, in words
  std::string results;             // the results file (JSON); empty: none
  std::string table;               // the table (CSV); empty: none
  // Names of the rows and of the column points, one a line in a file, or
  // given here directly (a file named is read instead). Their numbers must be
  // NROW and NCOL.
  std::string row_names_file, stimulus_names_file;
  std::vector<std::string> row_names, stimulus_names;
  // How the data were prepared, "low" (small values preferred, as punched) or
  // "high" (negated by the caller so that high values are preferred): recorded
  // in the results file only. The run never changes the data.
  std::string direction = "low";
  // Names of the dimensions, one a line in a file (read by the rules of the
  // other names files), or given here directly; NDIM of them. Recorded in the
  // results file only.
  std::string dimension_names_file;
  std::vector<std::string> dimension_names;
  // What a study made the run from: the two files as the user named them,
  // how the data were read, and the configuration's own account (a complete
  // JSON object, written as it is; empty: none). Recorded in the results file.
  struct StudyInfo {
    std::string stimuli, data, direction, purpose;
    bool transpose = false;
    std::string configuration_json;
    // The rows' segments: found by clustering or given by the user. The
    // segments' mean rows follow the data rows in the deck; of_row has a
    // number for every row of the job (1-based segment, 0 none), and
    // mean_row gives each segment's mean row (1-based row of the job).
    struct Segments {
      std::string method;  // "ward.D2" or "groups"
      std::string file;    // the groups file as the user named it; empty for ward.D2
      std::vector<std::string> names;
      std::vector<i32> sizes, mean_row, of_row;
    };
    std::optional<Segments> segments = std::nullopt;  // none: the results carry no segment fields
  };
  std::optional<StudyInfo> study;  // set by korvand-study only
  // How sure the fits are, in the results file and the table: the residual
  // bootstrap's resamples per metric analysis (0: none) at `level`, the
  // permutations of each row's values (0: none), and the seed of both.
  struct Resampling {
    i32 bootstrap = 0;
    i32 permutations = 0;
    std::uint64_t seed = 1;
    double level = 0.95;
  };
  Resampling resampling;
  // The code of a missing data value: a value of the data read equal to it
  // is missing, and its row is fitted on the cells present. None: nothing is
  // missing (the classic program).
  std::optional<float> missing_value;
  // The threads that compute the rows (--threads); 0: one a core of the
  // machine. Whatever the number, everything written is the same.
  i32 threads = 0;
  // The classic positional file names, for units connected without a name.
  std::vector<std::string> args;
};

class ResultSink;

// The files written beside the report from the job's results (the results
// file and the table). They are made by the programs around the engine, whose
// writers use libraries that the engine does not link. Opening them needs the
// run's unit table, which only the run has; everything else the run tells
// them through their sink: the results as the driver hands them over, and
// the end of the run (ResultSink::finish).
class RunOutputs {
 public:
  virtual ~RunOutputs() = default;
  // The sink of the files, asked for once before the run starts; null for
  // none. The run tells it its end whatever the stage: also when it failed
  // before connect (nothing is open then) or inside it (the results file
  // open, the table not: the one open must not pass for complete), which is
  // why the sink is not what connect returns.
  virtual ResultSink* sink() = 0;
  // Right after the report is connected: the files are connected on io, so
  // that none replaces a file the run reads, and are given the names.
  virtual void connect(Io& io, const std::vector<std::string>& row_names,
                       const std::vector<std::string>& stimulus_names) = 0;
};

// How a run ended: its exit status (EXIT_DONE ... EXIT_USAGE) and, for a run
// that failed, what went wrong, as the console or the error stream said it:
// "job refused: " and the reason, the error of the record layer (and, when
// closing the files failed after it, that error on a line of its own), or
// what is wrong with the command line. Empty for a job that ran to its end.
struct RunStatus {
  int code = EXIT_INTERNAL;
  std::string message;
};

// One run of the program: the console dialogue, the job, the orderly stop.
// args are the command-line arguments after the program name: the classic
// interface, a run with no options. A sink, when given, receives the job's
// results as data while the report is written, and the run's end.
RunStatus run(Console& console, const std::vector<std::string>& args, ResultSink* sink = nullptr);

// A run with options. A prompt is shown only for a name not given; outputs
// (null for none) writes the files beside the report that the options ask
// for. A command line that is wrong (see USAGE) is EXIT_USAGE, with the usage
// line and what is wrong on the error stream, and leaves every file as it was.
RunStatus run(Console& console, const RunOptions& options, RunOutputs* outputs);

// The text of --missing-value as the real that the data's values are
// compared with: a finite number, blanks around it ignored. False for any
// other text.
bool parse_missing_value(const std::string& text, float& value);

// The most threads --threads takes: more than any machine the program runs
// on has cores, few enough that a typing slip does not start thousands.
inline constexpr i32 MAX_THREADS = 256;
// The text of --threads: a whole number from 1 to MAX_THREADS, blanks around
// it ignored. False for any other text.
bool parse_threads(const std::string& text, i32& threads);
// The machine's cores, as the system tells them (1 when it does not).
i32 machine_threads();

// The names in a file, one a line: a line end is LF or CR LF, blanks around a
// name are dropped, a UTF-8 byte-order mark at the start and empty lines at
// the end are ignored. False, with the reason in `problem`, for a file that
// cannot be read or an empty line before a name.
bool read_names(const std::string& path, std::vector<std::string>& names, std::string& problem);

// The offset of the first byte of `s` that is not part of valid UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included), or
// npos: names must be UTF-8 wherever they enter.
std::size_t first_non_utf8(std::string_view s);

// The values of cards 2 to 5 exactly as read (the echo prints them).
struct ParameterCards {
  std::array<i32, 7> card2{};
  std::array<i32, 9> card3{};
  float crit = 0.0f;  // card 3, columns 46-55
  std::array<i32, 9> card4{};
  std::array<i32, 9> card5{};
};

// Reads cards 2 to 5 from IN, one READ each.
ParameterCards read_parameter_cards(Io& io, i32 IN);

// The banner that opens the report, ending with the job title.
void write_banner(Io& io, const JobParams& job);

// Echoes the cards, applies the defaults and lists the job parameters with the
// fatal checks between the blocks. Returns false after a fatal card error (its
// message is on the report); `fatal` then names the error in one line for the
// error stream.
bool set_job_parameters(Io& io, const ParameterCards& cards, JobParams& job, std::string& fatal);

// After the scratch files are connected: the preliminary transformation (with
// its warning) and the general unfolding model adjusted to the number of column
// points and dimensions.
void adjust_to_column_points(Io& io, JobParams& job);

// The derived sizes of the storage plan, in order; turns off the models that
// have more coefficients than there are column points.
StoragePlan plan_storage(JobParams& job);

// Lays the 37 slices out one after another in IARRAY (NTOTAL words used) and
// calls DRIVER (with the sink, when there is one).
void CARVE(Io& io, const JobParams& job, const StoragePlan& plan, std::span<std::byte> IARRAY,
           ResultSink* sink = nullptr);

}  // namespace korvand
