// The frame of a run: the console dialogue, the input and report files, the
// title card and the banner, the parameter cards, the storage plan, the driver
// and the orderly stop.
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "job/job.hpp"

namespace korvand {

namespace {

// A file name is the answer without its leading and trailing blanks. Blanks
// inside it are kept: the prompt asks for names without them, and a name that
// has them is taken as typed rather than cut at the first blank.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// Asks for one file name on the console. The prompt speaks of 72 characters,
// but the answer is taken whole: a name cut at 72 could name another, existing
// file (which the report would then replace), or end inside a character.
std::string ask_name(Io& io, const Format& prompt) {
  io.write(CONSOLE, prompt);
  return io.answer();
}

// A refused job says why on the error stream too: the console shows the
// same stop line as after a job that ran.
void refuse(Io& io, const std::string& reason) { io.error_line("job refused: " + reason + " - see the report"); }

// The run once the units are known; returns the exit status.
int run_job(Io& io, JobParams& job, ResultSink* sink) {
  job.IN = 5;
  job.IOUT = 6;

  static const Format START = parse_format(R"(" KORVAND3 at ORN, ASSUMING A CO-PROCESSOR")");
  static const Format ASKIN = parse_format(
      R"(/, /, " Specify path, filename, and extension of ASCII", /, " INPUT data file, with no embedded blanks in name and no more", /, " than a TOTAL of 72 characters, followed by a carriage return.")");
  static const Format ASKOUT = parse_format(
      R"(/, /, " Specify path, filename, and extension of ASCII", /, " OUTPUT (PRINTABLE) file, with no embedded blanks in name and", /, " no more than a TOTAL of 72 characters, followed by a carriage", /, " return.")");
  static const Format TITLE = parse_format(R"(20A4)");

  io.write(CONSOLE, START);
  const auto in_name = ask_name(io, ASKIN);
  io.connect_input(job.IN, trimmed(in_name));
  const auto out_name = ask_name(io, ASKOUT);
  io.connect_output(job.IOUT, trimmed(out_name));

  io.read(job.IN, TITLE, job.TITLE);
  const ParameterCards cards = read_parameter_cards(io, job.IN);
  write_banner(io, job);
  std::string fatal;
  if (!set_job_parameters(io, cards, job, fatal)) {
    refuse(io, fatal);
    io.stop();
    return EXIT_REFUSED;
  }
  io.connect_scratch(Scratch::ONE);
  io.connect_scratch(Scratch::TWO);
  adjust_to_column_points(io, job);

  const StoragePlan plan = plan_storage(job);
  if (plan.NTOTAL > IARRAY_WORDS) {
    static const Format TOOBIG = parse_format(
        R"("0TOO MUCH CORE REQUESTED FOR THIS JOB, ", I8, " WORDS", /, /, " EXECUTION OF THE PROGRAM HAS BEEN TERMINATED", /, " ARRAY <IARRAY> WILL HAVE TO BE INCREASED BEYOND 63K")");
    io.write(job.IOUT, TOOBIG, plan.NTOTAL);
    refuse(io, "JOB TOO LARGE, " + std::to_string(plan.NTOTAL) + " words needed, " + std::to_string(IARRAY_WORDS) +
                   " available");
    io.stop();
    return EXIT_REFUSED;
  }

  // The work array: 63000 words, allocated once, all zeros at the start.
  auto IARRAY = std::make_unique<std::byte[]>(static_cast<std::size_t>(IARRAY_WORDS) * 4);
  CARVE(io, job, plan, std::span<std::byte>(IARRAY.get(), static_cast<std::size_t>(IARRAY_WORDS) * 4), sink);
  io.stop();
  return EXIT_DONE;
}

// The end of a failed run. The report keeps everything written before the
// error and ends with the message itself; then every output is closed and put
// in its place and the scratch files go, all before the console's last line,
// which is the message (and, when closing failed too, that error after it).
int fail_run(Io& io, Console& console, const JobParams& job, const std::string& message, int status) {
  io.end_with_error(job.IOUT, message);
  std::string closing;
  try {
    io.close_all();
  } catch (const std::exception& e) {
    closing = e.what();
  }
  console.write(message + "\r\n");
  if (!closing.empty()) console.write(closing + "\r\n");
  return status;
}

int guarded_run(Io& io, Console& console, ResultSink* sink) {
  JobParams job;
  try {
    return run_job(io, job, sink);
  } catch (const RecioError& e) {
    return fail_run(io, console, job, e.what(), EXIT_IO);
  } catch (const std::exception& e) {
    return fail_run(io, console, job, std::string("Run ended by an internal error: ") + e.what(), EXIT_INTERNAL);
  }
}

}  // namespace

// A console that fails (its reader went away) does not end the run: the job
// goes on, every file is written whole and put in place, and the exit status
// is the job's own, since nothing the job makes is lost. Standard error then
// says that the console text was cut.
int run(Console& console, const std::vector<std::string>& args, ResultSink* sink) {
  int status = EXIT_INTERNAL;
  {
    Io io(console, args);
    status = guarded_run(io, console, sink);
  }
  if (const int e = console.write_error())
    console.error_line(std::string("console error: writing to the console failed (") + std::strerror(e) +
                       "); the console text from there on is lost, the files of the run are complete");
  return status;
}

}  // namespace korvand
