// korvand-study: the command line, parsed with CLI11, then one call into the
// study library.
#include <CLI/CLI.hpp>
#include <cctype>
#include <iostream>
#include <map>
#include <string>

#include "cleanup/cleanup.hpp"
#include "study/study.hpp"
#include "version.hpp"
#include "writers/files.hpp"

namespace {

using korvand::study::Direction;
using korvand::study::Settings;

// None of the options is marked required for CLI11, so a command line that lacks one of the four
// named here passes the parser, and main hands run_study the value that Settings holds.
constexpr const char* USAGE =
    "usage: korvand-study --stimuli FILE --data FILE --direction high|low --out DIR [options]";

// Prints to stderr and hands back the status without ending the program, so callers write "return
// usage_error(...)"; a bare call would let the run go on.
int usage_error(const std::string& what) {
  std::cerr << USAGE << '\n' << "korvand-study: " << what << '\n';
  return korvand::EXIT_USAGE;
}

// "--opt: ..." from CLI11's messages, which name the option themselves.
std::string what_of(const CLI::ParseError& e) {
  // usage_error adds its own line end, so trailing newlines and blanks are cut first: "--dims:
  // bad\n" becomes "--dims: bad". The empty() test comes first because back() on an empty string
  // is undefined.
  std::string w = e.what();
  while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
  return w;
}

}  // namespace

// Works in three stages: options are bound to Settings or to local strings, the parsed words are
// checked against each other, and the strings are translated into Settings fields. Every refusal
// returns before run_study is called, so a wrong command line never starts a study.
int main(int argc, char** argv) {
  // SIGINT, SIGTERM and SIGHUP remove the run's temporaries and end it with 128 + the signal.
  korvand::cleanup::on_signals();
  // CLI11 keeps references to these fields and writes them during parse, so s must live as long as
  // app is used. A field whose option is not given keeps the value Settings starts with.
  Settings s;
  CLI::App app{
      "Turns a spreadsheet's CSV files into a study: reads the stimuli with their coordinates\n"
      "and the rows of data, matches them by name, writes a classic job deck (job.dat) with\n"
      "every value exact, runs the unfolding and property fitting on it, and keeps in the study\n"
      "folder the report (report.lst), the results with the names (results.json, table.csv),\n"
      "the names (names/), and the pictures (maps/*.svg and index.html, one page with them all).",
      "korvand-study"};
  app.footer(
      "Exit status: 0 done; 1 the engine refused the job; 2 the engine's input or a file\n"
      "failed; 3 an internal error; 64 the command line is wrong; 65 a CSV file or the study\n"
      "it asks for is unusable; 66 an input file cannot be read; 71 out of memory; 73 the study\n"
      "folder cannot be made or exists (see --force); 128 + n interrupted by signal n.\n"
      "The guide: the README, section \"From a spreadsheet\"; examples in examples/study/.");
  // This text and the one printed by the CallForVersion handler below are built separately; change
  // them together.
  app.set_version_flag("--version", std::string("korvand-study ") + korvand::VERSION);
  app.get_formatter()->column_width(24);

  app.add_option("--stimuli", s.stimuli, "CSV: a header (name, dimension names), then a stimulus a line")
      ->option_text("FILE");
  // The pointer lets the other sources of the configuration name --stimuli in excludes. CLI11
  // applies an exclusion both ways, so each option lists just the ones declared before it, and
  // every pair of the four is still covered.
  auto* stimuli_opt = app.get_option("--stimuli");
  auto* profile_opt =
      app.add_option("--profile", s.profile,
                     "CSV instead of --stimuli: a profile (stimuli x attributes, replicates averaged); its principal "
                     "components")
          ->option_text("FILE")
          ->excludes(stimuli_opt);
  auto* dissimilarities_opt =
      app.add_option("--dissimilarities", s.dissimilarities,
                     "CSV instead of --stimuli: a square table of dissimilarities; its classical scaling")
          ->option_text("FILE")
          ->excludes(stimuli_opt)
          ->excludes(profile_opt);
  app.add_flag("--internal", s.internal, "instead of --stimuli: the principal components of the data (an internal map)")
      ->excludes(stimuli_opt)
      ->excludes(profile_opt)
      ->excludes(dissimilarities_opt);
  // Holds the default in words, so the translation after the parse also works when the option is
  // absent. needs() runs one way: --profile-scale without --profile is an error, while --profile
  // alone is fine.
  std::string profile_scale = "standardized";
  app.add_option("--profile-scale", profile_scale, "standardized (default: correlations) or none (covariances)")
      ->check(CLI::IsMember({"standardized", "none"}, CLI::ignore_case))
      ->option_text("HOW")
      ->needs(profile_opt);
  app.add_flag("--drop-constant", s.drop_constant, "leave a profile's constant attributes out, with a note")
      ->needs(profile_opt);
  bool no_attributes = false;
  app.add_flag("--no-attributes", no_attributes, "no arrows of the profile's attributes on the maps")
      ->needs(profile_opt);
  app.add_option("--data", s.data, "CSV: a header naming the stimuli, then a row (subject, property) a line")
      ->option_text("FILE");
  // Starts empty so that a missing option can be told from a given one after the parse. check()
  // accepts any letter case but leaves the text as typed, so "High" arrives here as "High".
  std::string direction;
  app.add_option("--direction", direction, "required: high = high values preferred (negated in the job), low = small")
      ->check(CLI::IsMember({"high", "low"}, CLI::ignore_case))
      ->option_text("high|low");
  std::string purpose = "preference";
  app.add_option("--purpose", purpose,
                 "preference (default: rows are subjects, with ideal points) or property (rows are attributes)")
      ->check(CLI::IsMember({"preference", "property"}, CLI::ignore_case))
      ->option_text("WHAT");
  app.add_option("--out", s.out, "the study folder (made; an existing non-empty one only with --force)")
      ->option_text("DIR");
  app.add_flag("--force", s.force, "replace an existing study folder");
  app.add_flag("--transpose", s.transpose, "the data's lines are the stimuli, its columns the rows");
  app.add_option("--dims", s.dims,
                 "take the first N dimensions of the stimuli (default: all; of a computed configuration: 2)")
      ->check(CLI::Range(1, 99999))
      ->option_text("N");
  // Taken as plain text here; parse_analyses judges the codes after the parse.
  std::string analyses;
  app.add_option("--analyses", analyses, "up to four codes, e.g. VM,UM,WM,GP (default VM,UM,WM,GM)")
      ->option_text("LIST");
  // The transformer swaps the word for its number before CLI11 converts it to the int field, so
  // "center" stores 1. It also accepts the mapped numbers themselves, so 1 means the same as
  // center.
  app.add_option("--standardize", s.ISTAND, "center-normalize (default), center, normalize or none")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, int>{{"center-normalize", 0}, {"center", 1}, {"normalize", 2}, {"none", 3}},
          CLI::ignore_case))
      ->option_text("HOW");
  app.add_option("--transform", s.ITRANS, "preliminary transformation: none (default), weighted or rotated")
      ->transform(CLI::CheckedTransformer(std::map<std::string, int>{{"none", 0}, {"weighted", 1}, {"rotated", 2}},
                                          CLI::ignore_case))
      ->option_text("HOW");
  app.add_option("--iterations", s.NITER, "non-metric iterations (default 50)")
      ->check(CLI::Range(1, 99999))
      ->option_text("N");
  // Both ends of the range are allowed, so 0 and 1 are refused.
  app.add_option("--criterion", s.CRIT, "convergence criterion of the iterations (default 0.00001)")
      ->check(CLI::Range(1.0e-10, 0.999999))
      ->option_text("X");
  // The numbers do not follow the order of the words: full is 1, fits is 2 and none is 0.
  app.add_option("--listing", s.IPRRES, "what the report lists per analysis: full (default), fits or none")
      ->transform(
          CLI::CheckedTransformer(std::map<std::string, int>{{"full", 1}, {"fits", 2}, {"none", 0}}, CLI::ignore_case))
      ->option_text("WHAT");
  // Only no_statistics is read after the parse. --statistics lets a user spell out the default,
  // and the exclusion refuses a command line that gives both.
  bool statistics = false, no_statistics = false;
  auto* stats = app.add_flag("--statistics", statistics, "F tests across a row's analyses (the default)");
  app.add_flag("--no-statistics", no_statistics, "leave the F tests out")->excludes(stats);
  bool history = false;
  app.add_flag("--history", history, "the history of every non-metric iteration (default off)");
  app.add_option("--plots", s.NSCAT, "scatter plots for the first N rows (default 0)")
      ->check(CLI::Range(0, 99999))
      ->option_text("N");
  bool cross = false;
  app.add_flag("--cross", cross, "list the results of all rows side by side per analysis");
  app.add_option("--cross-plots", s.IPLDIM, "plot the rows' points and vectors for dimension pairs up to N")
      ->check(CLI::Range(0, 99999))
      ->option_text("N");
  app.add_option("--input-listing", s.IPRIN, "configuration (default), data (all rows, not ten), both or none")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, int>{{"none", 0}, {"configuration", 1}, {"data", 2}, {"both", 3}}, CLI::ignore_case))
      ->option_text("WHAT");
  std::string separator = "auto", decimal = "auto";
  app.add_option("--separator", separator, "between cells: , ; tab or auto (default: detected)")
      ->check(CLI::IsMember({",", ";", "tab", "\t", "auto"}, CLI::ignore_case))
      ->option_text("C");
  app.add_option("--decimal", decimal, "decimal mark: . , or auto (default: detected)")
      ->check(CLI::IsMember({".", ",", "auto"}))
      ->option_text("C");
  // The word becomes the enum value during the parse, so this option needs no translation
  // afterwards, unlike --direction and --purpose.
  app.add_option("--missing", s.missing,
                 "missing cells: refuse (default), available (fit each row on the rest) or drop-rows")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, korvand::study::MissingCells>{{"refuse", korvand::study::MissingCells::REFUSE},
                                                              {"available", korvand::study::MissingCells::AVAILABLE},
                                                              {"drop-rows", korvand::study::MissingCells::DROP_ROWS}},
          CLI::ignore_case))
      ->option_text("refuse|available|drop-rows");
  app.add_option("--map-position", s.map_position, "the analysis whose preference map is drawn (default: the first)")
      ->check(CLI::Range(1, 4))
      ->option_text("N");
  // Read as text so that parse_threads judges it and the refusal can quote exactly what was typed.
  std::string threads;
  app.add_option("--threads", threads, "threads that fit the rows (default: one a core)")->option_text("N");
  app.add_option("--log", s.log, "the engine's console output (default: nowhere)")->option_text("FILE");
  // The option pointers are kept for count(), which tells whether an option was given at all; the
  // number stored in the field cannot show that.
  auto* bootstrap = app.add_option("--bootstrap", s.resampling.bootstrap,
                                   "confidence regions of each metric analysis's point from B resamples")
                        ->option_text("B");
  auto* permutations = app.add_option("--permutations", s.resampling.permutations,
                                      "permutation p-values of each metric fit from B permutations")
                           ->option_text("B");
  // Both stay empty when not given, and are turned into values by parse_resampling after the
  // parse.
  std::string seed_text, level_text;
  auto* seed =
      app.add_option("--seed", seed_text, "the seed of the resamples and permutations (default 1)")->option_text("S");
  auto* level =
      app.add_option("--level", level_text, "the level of the confidence regions (default 0.95)")->option_text("L");
  auto* segments_opt = app.add_option("--segments", s.segments,
                                      "K segments of the rows by Ward's clustering, each segment's mean row fitted too")
                           ->option_text("K");
  auto* groups_opt =
      app.add_option("--groups", s.groups, "CSV: a header, then a row name and its group a line: the segments given")
          ->option_text("FILE")
          ->excludes(segments_opt);
  std::string groups_missing;
  app.add_option("--groups-missing", groups_missing, "other: rows the groups file leaves out make a group \"other\"")
      ->check(CLI::IsMember({"other"}))
      ->option_text("other")
      ->needs(groups_opt);

  // The help and version exceptions derive from ParseError, so their handlers must come first;
  // after it, --help would end as a usage error with status 64.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << "korvand-study " << korvand::VERSION << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(what_of(e));
  }
  if (!app.remaining().empty()) return usage_error("unexpected argument \"" + app.remaining().front() + "\"");
  // The text is tested first, so without --threads the parser is not called and s.threads keeps
  // its starting value.
  if (!threads.empty() && !korvand::parse_threads(threads, s.threads))
    return usage_error("--threads " + threads + ": give a whole number from 1 to " +
                       std::to_string(korvand::MAX_THREADS));
  // A seed has an effect only where something is drawn at random: --seed 7 alone is refused,
  // --seed 7 --permutations 500 passes.
  if (seed->count() > 0 && bootstrap->count() == 0 && permutations->count() == 0)
    return usage_error("--seed: give it with --bootstrap or --permutations");
  // Stricter than the seed, because only the bootstrap makes confidence regions: --level 0.9
  // --permutations 500 is refused.
  if (level->count() > 0 && bootstrap->count() == 0) return usage_error("--level: give it with --bootstrap");
  // An empty string means no problem. This call must come before resampling_problem, which
  // examines the same s.resampling that this one completes.
  if (const std::string problem = korvand::parse_resampling(seed_text, level_text, s.resampling); !problem.empty())
    return usage_error(problem);
  if (const std::string problem =
          korvand::resampling_problem(s.resampling, bootstrap->count() > 0, permutations->count() > 0);
      !problem.empty())
    return usage_error(problem);

  // Caught here, a bad code list becomes a usage error; left alone, the exception would leave main
  // and terminate the program.
  try {
    if (!analyses.empty()) s.analyses = korvand::study::parse_analyses(analyses);
  } catch (const korvand::study::StudyError& e) {
    return usage_error(e.what());
  }
  // The first letter is enough, since the parser has let through only high and low in some letter
  // case: "HIGH" gives HIGH, "Low" gives LOW. When the option is absent, s.direction is left
  // untouched.
  if (!direction.empty()) s.direction = (direction[0] == 'h' || direction[0] == 'H') ? Direction::HIGH : Direction::LOW;
  // check() kept the typed letter case, so "Property" must be lowered before the comparison below,
  // or it would count as preference.
  for (char& c : purpose) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  s.purpose = purpose == "property" ? korvand::study::Purpose::PROPERTY : korvand::study::Purpose::PREFERENCE;
  s.IPRSTA = no_statistics ? 0 : 1;
  s.IPRHIS = history ? 1 : 0;
  s.IPRANA = cross ? 1 : 0;
  if (separator == "tab" || separator == "TAB" || separator == "\t")
    s.dialect.separator = '\t';
  else if (separator != "auto" && separator != "AUTO")
    s.dialect.separator = separator[0];
  // Apart from auto, the accepted words are single characters, so the first one is the whole mark.
  // With auto the dialect keeps its starting value.
  if (decimal != "auto") s.dialect.decimal = decimal[0];
  // std::tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : profile_scale) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  s.profile_standardized = profile_scale != "none";
  s.attributes = !no_attributes;
  s.groups_missing_other = groups_missing == "other";
  // The count is tested first, so the starting value of s.segments is not judged when the option
  // is absent. --segments 1 is refused, 2 passes.
  if (segments_opt->count() > 0 && s.segments < 2)
    return usage_error("--segments " + std::to_string(s.segments) + ": the number of segments must be at least 2");

  // The value run_study returns becomes the exit status as it is; main itself yields only 0 or the
  // usage status.
  return korvand::study::run_study(s, std::cout, std::cerr);
}
