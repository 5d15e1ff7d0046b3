// The frame of a run: the console dialogue, the input and report files, the
// title card and the banner, the parameter cards, the storage plan, the driver
// and the orderly stop.
#include <array>
#include <cstddef>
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
std::string_view trimmed(const std::array<char, 72>& name) {
  std::string_view s(name.data(), name.size());
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// Asks for one file name on the console: 72 characters, padded with blanks.
std::array<char, 72> ask_name(Io& io, const Format& prompt) {
  static const Format ANSWER = parse_format(R"(A)");
  std::array<char, 72> name;
  name.fill(' ');
  io.write(CONSOLE, prompt);
  io.read(CONSOLE, ANSWER, Text{name.data(), 72});
  return name;
}

// The run once the units are known; returns the exit status.
int run_job(Io& io, ResultSink* sink) {
  JobParams job;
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
  if (!set_job_parameters(io, cards, job)) {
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
    io.stop();
    return EXIT_REFUSED;
  }

  // The work array: 63000 words, allocated once, all zeros at the start.
  auto IARRAY = std::make_unique<std::byte[]>(static_cast<std::size_t>(IARRAY_WORDS) * 4);
  CARVE(io, job, plan, std::span<std::byte>(IARRAY.get(), static_cast<std::size_t>(IARRAY_WORDS) * 4), sink);
  io.stop();
  return EXIT_DONE;
}

// After an error: flush and close what can be, remove the scratch files, and
// report the first error only.
void close_quietly(Io& io) {
  try {
    io.close_all();
  } catch (const std::exception&) {
  }
}

}  // namespace

int run(Console& console, const std::vector<std::string>& args, ResultSink* sink) {
  Io io(console, args);
  try {
    return run_job(io, sink);
  } catch (const RecioError& e) {
    // The report keeps what was written before the error; the scratch files go.
    close_quietly(io);
    console.write(std::string(e.what()) + "\r\n");
    return EXIT_IO;
  } catch (const std::exception& e) {
    close_quietly(io);
    console.write(std::string("Run ended by an internal error: ") + e.what() + "\r\n");
    return EXIT_INTERNAL;
  }
}

}  // namespace korvand
