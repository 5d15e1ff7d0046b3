// Job control: the process entry and the frame of a run, the parameter cards
// and the job parameters, the storage plan and CARVE.
#pragma once

#include <string>
#include <vector>

#include "array.hpp"
#include "params.hpp"
#include "recio/recio.hpp"

namespace korvand {

// Exit statuses of a run. A console that fails on the way (its reader went
// away) changes none of them: every file is still complete and in its place,
// and standard error says that the console text was cut.
inline constexpr int EXIT_DONE = 0;     // the job ran to its end (warnings or not)
inline constexpr int EXIT_REFUSED = 1;  // a fatal card error or a job too large for the work array (the reason on standard error)
inline constexpr int EXIT_IO = 2;       // a run-time error of the record layer (input, format, file)
inline constexpr int EXIT_INTERNAL = 3; // anything else (a fault of the program itself)

class ResultSink;

// One run of the program: the console dialogue, the job, the orderly stop.
// args are the command-line arguments after the program name. A sink, when
// given, receives the job's results as data while the report is written.
int run(Console& console, const std::vector<std::string>& args, ResultSink* sink = nullptr);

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
