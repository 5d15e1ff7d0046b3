// The frame of a run: the console dialogue, the input and report files, the
// title card and the banner, the parameter cards, the storage plan, the driver
// and the orderly stop.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "driver/driver.hpp"
#include "job/job.hpp"
#include "job/outputs.hpp"
#include "results/results.hpp"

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

// A fault of the command line that shows only once the job is read (a names
// file whose count is not the job's): the run ends and leaves no file behind.
struct UsageFault {
  std::string what;
};

// What a run is given besides its units.
struct Frame {
  const RunOptions& options;
  const std::vector<std::string>& row_names;
  const std::vector<std::string>& stimulus_names;
  const std::vector<std::string>& dimension_names;
  RunOutputs* outputs;
  ResultSink* sink;  // the outputs' sink, or one given to the classic interface
};

// The end of the run as its sink is told it, whatever the stage: the one
// place where the files beside the report are ended.
void tell_end(const Frame& f, const std::string* failure) {
  if (f.sink) f.sink->finish(failure);
}

// The sink that the driver feeds: the given one, told the names of the
// dimensions with the configuration (the driver knows nothing of names).
class NamingSink final : public ResultSink {
 public:
  NamingSink(ResultSink* inner, const std::vector<std::string>& dimension_names)
      : inner_(inner), names_(dimension_names) {}
  ResultSink* get() { return inner_ == nullptr ? nullptr : this; }
  void configuration(const JobHeader& job, const ConfigurationResult& config) override {
    ConfigurationResult named = config;
    named.dimension_names = std::span<const std::string>(names_);
    inner_->configuration(job, named);
  }
  void row(const RowResult& row) override { inner_->row(row); }
  void summary(const SummaryResult& summary) override { inner_->summary(summary); }
  std::unique_ptr<RowPreparation> preparation() override { return inner_->preparation(); }
  void prepare(const RowResult& row, RowPreparation& p) const override { inner_->prepare(row, p); }
  void row(const RowResult& row, RowPreparation* p) override { inner_->row(row, p); }

 private:
  ResultSink* inner_;
  const std::vector<std::string>& names_;
};

// The names given must be as many as the rows, the column points and the dimensions.
void check_names(const Frame& f, const JobParams& job) {
  struct Kind {
    const std::vector<std::string>& names;
    const std::string& file;
    const char* option;
    const char* what;
    i32 count;
    const char* field;
    const char* card;
  };
  const Kind kinds[] = {
      {f.row_names, f.options.row_names_file, "--row-names", "rows", job.NROW, "NROW", "2"},
      {f.stimulus_names, f.options.stimulus_names_file, "--stimulus-names", "column points", job.NCOL, "NCOL", "2"},
      {f.dimension_names, f.options.dimension_names_file, "--dimension-names", "dimensions", job.NDIM, "NDIM", "3"},
  };
  for (const Kind& k : kinds) {
    if (k.names.empty() && k.file.empty()) continue;
    const auto n = static_cast<std::int64_t>(k.names.size());
    if (n == k.count) continue;
    const std::string given = k.file.empty() ? std::to_string(n) + " names are given for the " + k.what
                                             : std::string(k.option) + " " + k.file + " holds " + std::to_string(n) +
                                                   (n == 1 ? " name" : " names");
    throw UsageFault{given + ", the job has " + std::to_string(k.count) + " " + k.what + " (" + k.field + " on card " +
                     k.card + ")"};
  }
}

// The run once the units are known, as far as the job goes: the end of a
// refused or completed job is end_job's.
RunStatus run_job(Io& io, JobParams& job, const Frame& f) {
  job.IN = 5;
  job.IOUT = 6;

  static const Format START = parse_format(R"(" KORVAND3 at ORN, ASSUMING A CO-PROCESSOR")");
  static const Format ASKIN = parse_format(
      R"(/, /, " Specify path, filename, and extension of ASCII", /, " INPUT data file, with no embedded blanks in name and no more", /, " than a TOTAL of 72 characters, followed by a carriage return.")");
  static const Format ASKOUT = parse_format(
      R"(/, /, " Specify path, filename, and extension of ASCII", /, " OUTPUT (PRINTABLE) file, with no embedded blanks in name and", /, " no more than a TOTAL of 72 characters, followed by a carriage", /, " return.")");
  static const Format TITLE = parse_format(R"(20A4)");

  // A name given on the command line is used as it is, and its prompt is not shown.
  io.write(CONSOLE, START);
  if (f.options.input.empty()) {
    const auto in_name = ask_name(io, ASKIN);
    io.connect_input(job.IN, trimmed(in_name));
  } else {
    io.connect_input(job.IN, f.options.input);
  }
  if (f.options.report.empty()) {
    const auto out_name = ask_name(io, ASKOUT);
    io.connect_output(job.IOUT, trimmed(out_name));
  } else {
    io.connect_output(job.IOUT, f.options.report);
  }
  if (f.outputs) f.outputs->connect(io, f.row_names, f.stimulus_names);

  io.read(job.IN, TITLE, job.TITLE);
  const ParameterCards cards = read_parameter_cards(io, job.IN);
  write_banner(io, job);
  std::string fatal;
  if (!set_job_parameters(io, cards, job, fatal)) {
    refuse(io, fatal);
    return {EXIT_REFUSED, "job refused: " + fatal};
  }
  check_names(f, job);
  if (f.options.missing_value) {
    job.HASMIS = true;
    job.XMISS = *f.options.missing_value;
  }
  job.NTHREAD = f.options.threads > 0 ? f.options.threads : machine_threads();
  io.connect_scratch(Scratch::ONE);
  io.connect_scratch(Scratch::TWO);
  adjust_to_column_points(io, job);

  const StoragePlan plan = plan_storage(job);
  if (plan.NTOTAL > f.options.words) {
    // The report's text is the classic one, whatever the size of the work array.
    static const Format TOOBIG = parse_format(
        R"("0TOO MUCH CORE REQUESTED FOR THIS JOB, ", I8, " WORDS", /, /, " EXECUTION OF THE PROGRAM HAS BEEN TERMINATED", /, " ARRAY <IARRAY> WILL HAVE TO BE INCREASED BEYOND 63K")");
    io.write(job.IOUT, TOOBIG, plan.NTOTAL);
    const std::string reason = "JOB TOO LARGE, " + std::to_string(plan.NTOTAL) + " words needed, " +
                               std::to_string(f.options.words) + " available (--words " + std::to_string(plan.NTOTAL) +
                               " gives the work array that size)";
    refuse(io, reason);
    return {EXIT_REFUSED, "job refused: " + reason};
  }

  // The work array, allocated once, all zeros at the start: 63000 words, or
  // the size asked for. Beyond the classic size only the words the job needs
  // are taken, so that a generous --words costs nothing.
  const i32 words = f.options.words > IARRAY_WORDS ? plan.NTOTAL : f.options.words;
  auto IARRAY = std::make_unique<std::byte[]>(static_cast<std::size_t>(words) * 4);
  NamingSink named(f.sink, f.dimension_names);
  CARVE(io, job, plan, std::span<std::byte>(IARRAY.get(), static_cast<std::size_t>(words) * 4), named.get());
  return {EXIT_DONE, {}};
}

// The end of a job that was refused or ran to its end: the sink is told
// first, then the orderly stop. Either may fail, which then is the run's
// failure (fail_run). A job that ran has its own outputs (the stored records,
// the punched files) closed and put in place before the sink is told it is
// complete, all but the report, which a failure still ends with its message:
// an output that cannot be written then fails the run while the results file
// can still say so, instead of being put in place marked complete beside it.
void end_job(Io& io, const Frame& f, const JobParams& job, const RunStatus& status) {
  const bool done = status.code == EXIT_DONE;
  if (done) {
    const i32 keep[] = {job.IOUT, RESULTS_UNIT, TABLE_UNIT};
    io.close_all_but(keep);
  }
  tell_end(f, done ? nullptr : &status.message);
  // A unit bound on the command line that the job never used most likely
  // has the wrong number: said on the error stream, the job stands.
  if (done)
    for (const i32 unit : io.unused_bindings())
      io.error_line("note: unit " + std::to_string(unit) +
                    " was given a file on the command line, but the job does not use it");
  io.stop();
}

// The end of a failed run. The report keeps everything written before the
// error and ends with the message itself; then every output is closed and put
// in its place and the scratch files go, all before the console's last line,
// which is the message (and, when closing failed too, that error after it).
RunStatus fail_run(Io& io, Console& console, const Frame& f, const JobParams& job, const std::string& message,
                   int status) {
  io.end_with_error(job.IOUT, message);
  std::string closing;
  try {
    tell_end(f, &message);
  } catch (const std::exception& e) {
    closing = e.what();
  }
  try {
    io.close_all();
  } catch (const std::exception& e) {
    if (closing.empty()) closing = e.what();
  }
  console.write(message + "\r\n");
  if (!closing.empty()) console.write(closing + "\r\n");
  return {status, closing.empty() ? message : message + "\n" + closing};
}

void usage_error(Console& console, const std::string& what) {
  console.error_line(USAGE);
  console.error_line("korvand: " + what);
}

RunStatus guarded_run(Io& io, Console& console, const Frame& f) {
  JobParams job;
  try {
    const RunStatus status = run_job(io, job, f);
    end_job(io, f, job, status);
    return status;
  } catch (const UsageFault& e) {
    // The sink is told too, though nothing of the run is kept: every file
    // is given up, so what the sink fails to end there is lost to no one.
    try {
      tell_end(f, &e.what);
    } catch (const std::exception&) {
    }
    io.discard_all();
    usage_error(console, e.what);
    return {EXIT_USAGE, e.what};
  } catch (const JobRefused& e) {
    refuse(io, e.reason);
    return fail_run(io, console, f, job, "job refused: " + e.reason, EXIT_REFUSED);
  } catch (const RecioError& e) {
    return fail_run(io, console, f, job, e.what(), EXIT_IO);
  } catch (const std::exception& e) {
    return fail_run(io, console, f, job, std::string("Run ended by an internal error: ") + e.what(), EXIT_INTERNAL);
  }
}

// Two names of one file: the same path once made absolute and normal (links
// resolved), or the same existing file.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  if (fs::equivalent(a, b, ea)) return true;
  const fs::path pa = fs::weakly_canonical(a, ea), pb = fs::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

// What is wrong with the options, before anything is touched; empty when
// nothing is.
std::string usage_problem(const RunOptions& o, const RunOutputs* outputs) {
  for (std::size_t k = 0; k < o.units.size(); ++k) {
    const UnitBinding& b = o.units[k];
    const std::string u = "-u " + std::to_string(b.unit);
    if (b.unit == 5 || b.unit == 6)
      return u + ": unit " + std::to_string(b.unit) + " is the " +
             (b.unit == 5 ? "job deck (use -i)" : "report (use -o)");
    if (b.unit < 1 || b.unit > 99) return u + ": a unit is 1 to 99";
    if (trimmed(b.path).empty()) return u + ": the file name is empty";
    for (std::size_t j = 0; j < k; ++j)
      if (o.units[j].unit == b.unit) return u + ": the unit is given twice";
  }
  if (o.words < 1 || o.words > MAX_WORDS)
    return "--words " + std::to_string(o.words) + ": the work array is 1 to " + std::to_string(MAX_WORDS) + " words";
  if (o.direction != "low" && o.direction != "high") return "--direction " + o.direction + ": low or high";
  // The results file and the table replace no file that the run reads or
  // writes otherwise, nor each other.
  struct Named {
    const char* what;
    const std::string& path;
  };
  std::vector<Named> others = {{"the job deck (-i)", o.input},
                               {"the report (-o)", o.report},
                               {"the row names (--row-names)", o.row_names_file},
                               {"the stimulus names (--stimulus-names)", o.stimulus_names_file},
                               {"the dimension names (--dimension-names)", o.dimension_names_file}};
  for (const UnitBinding& b : o.units) others.push_back({"a unit (-u)", b.path});
  for (const std::string& a : o.args) others.push_back({"a command-line argument", a});
  const Named outs[] = {{"--results", o.results}, {"--table", o.table}};
  for (const Named& out : outs) {
    if (out.path.empty()) continue;
    for (const Named& other : others)
      if (!trimmed(other.path).empty() && same_file(out.path, std::string(trimmed(other.path))))
        return std::string(out.what) + " " + out.path + ": the file is also " + other.what;
  }
  if (!o.results.empty() && !o.table.empty() && same_file(o.results, o.table))
    return "--table " + o.table + ": the file is also the results file (--results)";
  if ((!o.results.empty() || !o.table.empty()) && !outputs)
    return "--results and --table are not written by this caller of the engine";
  return {};
}

}  // namespace

bool parse_missing_value(const std::string& text, float& value) {
  const std::string t(trimmed(text));
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(t.c_str(), &end);
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool parse_threads(const std::string& text, i32& threads) {
  const std::string t(trimmed(text));
  if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  const i32 n = std::stoi(t);
  if (n < 1 || n > MAX_THREADS) return false;
  threads = n;
  return true;
}

i32 machine_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<i32>(std::min<unsigned>(n, MAX_THREADS));
}

std::size_t first_non_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0, least = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0)
      n = 1, cp = b & 0x1F, least = 0x80;
    else if ((b & 0xF0) == 0xE0)
      n = 2, cp = b & 0x0F, least = 0x800;
    else if ((b & 0xF8) == 0xF0)
      n = 3, cp = b & 0x07, least = 0x10000;
    else
      return i;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += n + 1;
  }
  return std::string_view::npos;
}

bool read_names(const std::string& path, std::vector<std::string>& names, std::string& problem) {
  names.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  std::string line;
  std::int64_t number = 0, blank_at = 0;
  while (std::getline(in, line)) {
    ++number;
    const bool had_bom = number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0;
    if (had_bom) line.erase(0, 3);
    const auto a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos) {
      if (blank_at == 0) blank_at = number;
      continue;
    }
    // A name after an empty line: that line would shift every name after it.
    if (blank_at != 0) {
      problem = "line " + std::to_string(blank_at) + " is empty, and a name follows on line " + std::to_string(number) +
                " (one name a line, none empty)";
      return false;
    }
    const auto b = line.find_last_not_of(" \t\r");
    // Names go into the results file, which is UTF-8: other bytes are refused here.
    if (const auto bad = first_non_utf8(line); bad != std::string_view::npos) {
      static constexpr char HEX[] = "0123456789ABCDEF";
      const auto c = static_cast<unsigned char>(line[bad]);
      problem = "line " + std::to_string(number) + ", column " +
                std::to_string(bad + 1 + (number == 1 && had_bom ? 3 : 0)) +
                ": the name is not valid UTF-8 (the byte 0x" + HEX[c >> 4] + HEX[c & 15] + ")";
      return false;
    }
    names.push_back(line.substr(a, b - a + 1));
  }
  if (in.bad()) {
    problem = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// A console that fails (its reader went away) does not end the run: the job
// goes on, every file is written whole and put in place, and the exit status
// is the job's own, since nothing the job makes is lost. Standard error then
// says that the console text was cut.
RunStatus run_with(Console& console, const RunOptions& options, RunOutputs* outputs, ResultSink* sink) {
  if (std::string problem = usage_problem(options, outputs); !problem.empty()) {
    usage_error(console, problem);
    return {EXIT_USAGE, std::move(problem)};
  }
  std::vector<std::string> row_names = options.row_names, stimulus_names = options.stimulus_names,
                           dimension_names = options.dimension_names;
  struct NamesFile {
    const char* option;
    const std::string& file;
    std::vector<std::string>& names;
  };
  for (const NamesFile& n : {NamesFile{"--row-names", options.row_names_file, row_names},
                             NamesFile{"--stimulus-names", options.stimulus_names_file, stimulus_names},
                             NamesFile{"--dimension-names", options.dimension_names_file, dimension_names}}) {
    std::string problem;
    if (!n.file.empty() && !read_names(n.file, n.names, problem)) {
      const std::string what = std::string(n.option) + " " + n.file + ": " + problem;
      usage_error(console, what);
      return {EXIT_USAGE, what};
    }
  }
  const Frame frame{options, row_names, stimulus_names, dimension_names, outputs, outputs ? outputs->sink() : sink};
  RunStatus status;
  {
    Io io(console, options.args);
    name_outputs(io);
    for (const UnitBinding& b : options.units) io.bind(b.unit, std::string(trimmed(b.path)));
    status = guarded_run(io, console, frame);
  }
  if (const int e = console.write_error())
    console.error_line(std::string("console error: writing to the console failed (") + std::strerror(e) +
                       "); the console text from there on is lost, the files of the run are complete");
  return status;
}

}  // namespace

RunStatus run(Console& console, const RunOptions& options, RunOutputs* outputs) {
  return run_with(console, options, outputs, nullptr);
}

RunStatus run(Console& console, const std::vector<std::string>& args, ResultSink* sink) {
  RunOptions options;
  options.args = args;
  return run_with(console, options, nullptr, sink);
}

}  // namespace korvand
