// The files written from a job's results beside the report: the results file
// (JSON, streamed row by row) and the table (CSV, one line per row and
// analysis). They live outside the engine's library, since they use a JSON
// library and Boost.Math, which the engine does not link.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.hpp"
#include "job/outputs.hpp"
#include "results/results.hpp"

namespace korvand {

// The p-value of an F test: the probability that a variable of the F
// distribution with df1 and df2 degrees of freedom exceeds F (the upper tail,
// computed as the complement, so that a tiny p keeps its digits), to P_DIGITS
// significant digits; 1 for a
// negative F. None when the arguments give no probability: a degree of
// freedom not above 0, or F not a finite number.
std::optional<double> f_test_p(double F, double df1, double df2);
// The significant digits to which f_test_p is computed, and written.
inline constexpr int P_DIGITS = 10;

// A float as the shortest decimal text that reads back as the same float
// ("0.93", "1e-05", "-9999"); finite values only.
void append_float(std::string& out, float v);
// A CSV field as RFC 4180 has it: between double quotes, with each quote
// doubled, when it holds a comma, a quote, a line end or blanks at either end;
// else as it is.
void append_csv_field(std::string& out, std::string_view text);

// The results file and the table that the options ask for (--results,
// --table), written while the job runs: the results file row by row as the
// driver hands each row over, so that memory stays flat whatever the number
// of rows. Both are outputs of the run's unit table, so they replace no file
// the run reads and take their place only when the run ends. A run that
// fails leaves a results file marked "complete": false with the error, and no
// table (a file of that name is left as it was).
//
// The text is made on threads of its own, one a file (see files.cpp), unless `threads`
// says one: the files are the same byte for byte either way.
class ResultFiles final : public RunOutputs {
 public:
  enum class Threads { one, writer };
  explicit ResultFiles(const RunOptions& options, Threads threads = Threads::writer);
  ~ResultFiles() override;
  ResultFiles(const ResultFiles&) = delete;
  ResultFiles& operator=(const ResultFiles&) = delete;

  // The sink of both files, which the run also tells its end; null when
  // neither is asked for.
  ResultSink* sink() override;
  void connect(Io& io, const std::vector<std::string>& row_names,
               const std::vector<std::string>& stimulus_names) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What is wrong with the resampling that the options ask for (--bootstrap B,
// --permutations B, --level L; `bootstrap` and `permutations` say which of
// the two were given), as a message that names the option; empty when
// nothing is.
std::string resampling_problem(const RunOptions::Resampling& r, bool bootstrap, bool permutations);
// The texts of --seed S (a whole number 0 .. 2^64 - 1) and --level L (a
// number), empty when not given, into r; what is wrong, naming the option, or
// empty.
std::string parse_resampling(const std::string& seed, const std::string& level, RunOptions::Resampling& r);
// The most resamples or permutations one analysis takes.
inline constexpr i32 MAX_RESAMPLES = 1000000;

// A run of the program with the files beside the report that the options ask
// for: run(console, options, &files) with ResultFiles made from the options.
RunStatus run_with_results(Console& console, const RunOptions& options);

}  // namespace korvand
