// korvand: the command line, parsed with CLI11, then one call into the engine.
// With no options the program is the classic one: the console dialogue, the
// positional file names, the report and the stored files as they always were.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cleanup/cleanup.hpp"
#include "job/job.hpp"
#include "version.hpp"
#include "writers/files.hpp"

namespace {

int usage_error(const std::string& what) {
  std::cerr << korvand::USAGE << '\n' << "korvand: " << what << '\n';
  return korvand::EXIT_USAGE;
}

// CLI11's message without its line end; it names the option itself.
std::string what_of(const CLI::ParseError& e) {
  std::string w = e.what();
  while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
  return w;
}

// "N=PATH" of -u: the unit number, then the file. The checks of the number
// (1..99, not 5 or 6, once) are the engine's.
bool parse_binding(const std::string& text, korvand::UnitBinding& b, std::string& problem) {
  const auto eq = text.find('=');
  const std::string n = eq == std::string::npos ? text : text.substr(0, eq);
  if (eq == std::string::npos || n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) {
    problem = "-u " + text + ": give a unit and a file as N=PATH (-u 7=config.dat)";
    return false;
  }
  b.unit = std::stoi(n);
  b.path = text.substr(eq + 1);
  return true;
}

// CLI11's help, less the blank line it leaves after the last group shown
// when a hidden group follows it and the one before the footer, and with the hidden positional names named
// in the usage line.
class Help : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string s = CLI::Formatter::make_usage(app, std::move(name));
    if (const auto at = s.find(" [...]"); at != std::string::npos) s.replace(at, 6, " [FILE...]");
    return s;
  }
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::string s = CLI::Formatter::make_help(app, std::move(name), mode);
    for (std::size_t at; (at = s.find("\n\n\n")) != std::string::npos;) s.erase(at, 1);
    // The footer follows the options without a blank line, so that the help
    // keeps to a screen of 24 lines.
    if (const auto at = s.find("\n\nFILE...:"); at != std::string::npos) s.erase(at, 1);
    return s;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // SIGINT, SIGTERM and SIGHUP remove the run's temporaries and end it with 128 + the signal.
  korvand::cleanup::on_signals();
  // A console that goes away (the program's output piped into a reader that
  // stops early) is a failed console write, which the run outlives: the
  // signal would kill it with its files half written.
  std::signal(SIGPIPE, SIG_IGN);

  korvand::RunOptions o;
  std::vector<std::string> units;
  CLI::App app{"External unfolding and property fitting: reads a job deck, writes the report.", "korvand"};
  app.formatter(std::make_shared<Help>());
  app.footer(
      "FILE...: names for the units used without one, in order (after --).\n"
      "Exit status: 0 done; 1 job refused (a card error, or too large: see --words);\n"
      "2 a file or the deck could not be read or written; 3 internal error; 64 wrong\n"
      "command line (nothing written). Guide: README.md, in share/doc/korvand.");
  app.set_version_flag("--version", std::string("korvand ") + korvand::VERSION);
  app.get_formatter()->column_width(26);
  app.add_option("-i,--input", o.input, "the job deck (unit 5); no prompt for it")->option_text("DECK");
  app.add_option("-o,--report", o.report, "the report (unit 6); no prompt for it")->option_text("REPORT");
  app.add_option("-u,--unit", units, "unit N (1-99, not 5 or 6) reads or writes PATH")
      ->option_text("N=PATH")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--words", o.words, "work array size in words (default 63000)")->option_text("N");
  app.add_option("--results", o.results, "write every result as JSON to FILE")->option_text("FILE");
  app.add_option("--table", o.table, "write a CSV table, one line per row and analysis")->option_text("FILE");
  app.add_option("--row-names", o.row_names_file, "names of the rows, one a line (NROW of them)")->option_text("FILE");
  app.add_option("--stimulus-names", o.stimulus_names_file, "names of the column points (NCOL of them)")
      ->option_text("FILE");
  app.add_option("--dimension-names", o.dimension_names_file, "names of the dimensions, one a line (NDIM of them)")
      ->option_text("FILE");
  app.add_option("--direction", o.direction, "how the data were prepared; recorded, never applied")
      ->check(CLI::IsMember({"low", "high"}))
      ->option_text("low|high");
  std::string missing;
  app.add_option("--missing-value", missing, "a value X in the data is missing: rows fit the rest")->option_text("X");
  std::string threads;
  app.add_option("--threads", threads, "threads that fit the rows (default: one a core)")->option_text("N");
  auto* bootstrap =
      app.add_option("--bootstrap", o.resampling.bootstrap, "confidence regions; --level L (0.95), --seed S (1)")
          ->option_text("B");
  auto* permutations =
      app.add_option("--permutations", o.resampling.permutations, "permutation p-values of the metric fits; --seed S")
          ->option_text("B");
  // Told in the lines of the two above, so that the help keeps to a screen.
  std::string seed_text, level_text;
  auto* seed = app.add_option("--seed", seed_text, "the seed of the resamples and permutations (default 1)")
                   ->option_text("S")
                   ->group("");
  auto* level = app.add_option("--level", level_text, "the level of the confidence regions (default 0.95)")
                    ->option_text("L")
                    ->group("");
  // Told in the footer, so that the help keeps to a screen.
  app.add_option("FILE", o.args, "names for units used without one, in order (after --)")->option_text(" ")->group("");

  // `--` ends the options: what follows it is the classic positional names,
  // whatever they look like. Split off here, since CLI11 takes a `--` after a
  // repeatable option (-u) as the end of that option's values only.
  std::vector<std::string> words(argv + 1, argv + argc);
  std::vector<std::string> after;
  if (const auto dd = std::find(words.begin(), words.end(), "--"); dd != words.end()) {
    after.assign(dd + 1, words.end());
    words.erase(dd, words.end());
  }
  // CLI11 takes the arguments last first.
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << "korvand " << korvand::VERSION << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(what_of(e));
  }
  o.args.insert(o.args.end(), after.begin(), after.end());
  // The regions and p-values are written into the results file and the table.
  if (seed->count() > 0 && bootstrap->count() == 0 && permutations->count() == 0)
    return usage_error("--seed: give it with --bootstrap or --permutations");
  if (level->count() > 0 && bootstrap->count() == 0) return usage_error("--level: give it with --bootstrap");
  if ((bootstrap->count() > 0 || permutations->count() > 0) && o.results.empty() && o.table.empty())
    return usage_error(
        "--bootstrap and --permutations write into the results file and the table: give --results or --table");
  if (const std::string problem = korvand::parse_resampling(seed_text, level_text, o.resampling); !problem.empty())
    return usage_error(problem);
  if (const std::string problem =
          korvand::resampling_problem(o.resampling, bootstrap->count() > 0, permutations->count() > 0);
      !problem.empty())
    return usage_error(problem);
  if (!threads.empty() && !korvand::parse_threads(threads, o.threads))
    return usage_error("--threads " + threads + ": give a whole number from 1 to " +
                       std::to_string(korvand::MAX_THREADS));
  if (!missing.empty()) {
    float x = 0.0f;
    if (!korvand::parse_missing_value(missing, x))
      return usage_error("--missing-value " + missing + ": give a finite number, the value that marks a missing cell");
    o.missing_value = x;
  }
  for (const std::string& u : units) {
    korvand::UnitBinding b;
    std::string problem;
    if (!parse_binding(u, b, problem)) return usage_error(problem);
    o.units.push_back(b);
  }

  korvand::StdConsole console;
  return korvand::run_with_results(console, o).code;
}
