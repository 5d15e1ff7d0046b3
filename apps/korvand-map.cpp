// korvand-map: draws the maps of a results file and the page that shows them.
//
// Exit status: 0 done; 64 a usage error (options, a position the file does
// not have, or an output that is the results file); 65 a results file that
// cannot be used; 70 an internal error; 71 out of memory; 73 the pictures
// could not be written (or the folder is another's, see --force).
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cleanup/cleanup.hpp"
#include "exits.hpp"
#include "map/failure.hpp"
#include "map/map.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
  // SIGINT, SIGTERM and SIGHUP remove the run's temporaries and end it with 128 + the signal.
  korvand::cleanup::on_signals();
  CLI::App app{
      "Draws the pictures of a korvand results file (korvand --results PATH): a joint map of the stimuli and\n"
      "the rows' ideal points or vectors for every analysis position and pair of leading dimensions, the\n"
      "preference map (the share of rows that prefer each point of the space to their own average), the\n"
      "weight plots of the weighted and general models, and index.html, one page that shows them all with\n"
      "the job's parameters, the summary and a table of the rows.\n\n"
      "Writes DIR/maps/*.svg and DIR/index.html; nothing is left behind when anything fails.",
      "korvand-map"};
  std::string results, out, frame = "original";
  bool force = false;
  korvand::map::MapOptions options;
  app.set_version_flag("--version", std::string("korvand-map ") + korvand::VERSION);
  app.add_option("RESULTS.json", results, "the results file")->required();
  app.add_option("-o,--out", out, "the folder to write maps/ and index.html into (created when missing)")->required();
  app.add_option("-d,--dims", options.dims, "maps for each pair of the leading N dimensions (default 3)")
      ->check(CLI::Range(1, 1000));
  app.add_option("-p,--position", options.position,
                 "the analysis position of the preference map (default: the first with an analysis)")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--frame", frame,
                 "original (default): the configuration's own coordinates, the stimuli where the stimuli file puts "
                 "them; analysed: the frame the engine analysed (centred)")
      ->check(CLI::IsMember({"original", "analysed"}));
  app.add_flag("--force", force,
               "write into an existing folder that is not empty though korvand-map did not write it (its files of "
               "the same names are replaced; no other file is deleted)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << "korvand-map " << korvand::VERSION << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "korvand-map: " << e.what() << "\nRun korvand-map --help for the options.\n";
    return korvand::EXIT_USAGE;
  }
  options.original_frame = frame == "original";
  options.only_own_folder = !force;
  try {
    korvand::map::write_study_maps(results, out, options);
  } catch (...) {
    const korvand::map::Failure f = korvand::map::failure_of(std::current_exception(), results);
    std::cerr << "korvand-map: " << f.message << "\n";
    return f.status;
  }
  return 0;
}
