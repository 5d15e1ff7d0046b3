// Runs whole jobs inside a test: a scripted console, a private temporary
// directory for the deck and the report, and the exit status.
#pragma once

#include <string>
#include <vector>

#include "job/job.hpp"
#include "support/capture.hpp"
#include "support/scripted.hpp"

namespace korvand::testing {

// Card images joined into a deck, each ended by CR LF.
inline std::string deck(const std::vector<std::string>& cards) {
  std::string d;
  for (const auto& c : cards) d += c + "\r\n";
  return d;
}

struct JobRun {
  int status = -1;
  std::string console;
  std::string err;  // the error stream's lines
  std::string report;
};

// Writes the deck as job.dat, answers the two prompts with job.dat and
// job.lst, runs the program and collects the console and the report. Further
// answers and command-line arguments may be given for units named on card 5.
inline JobRun run_deck(const TempDir& dir, const std::string& deck_text, std::vector<std::string> more_answers = {},
                       std::vector<std::string> args = {}) {
  dir.write("job.dat", deck_text);
  std::vector<std::string> answers{dir.file("job.dat"), dir.file("job.lst")};
  answers.insert(answers.end(), more_answers.begin(), more_answers.end());
  ScriptedConsole console(answers);
  JobRun r;
  r.status = run(console, args).code;
  r.console = console.out;
  r.err = console.err;
  r.report = dir.read("job.lst");
  return r;
}

}  // namespace korvand::testing
