// What the study tests share: CSV files in a temporary directory, korvand-study
// run as a program (exit status, standard output and error), and the numbers of
// one analysis read back from a report.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/job_runner.hpp"
#include "support/scripted.hpp"

namespace korvand::study_test {

using korvand::testing::read_file;
using korvand::testing::records;
using korvand::testing::TempDir;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// A shell word: the argument in single quotes.
inline std::string shell_word(const std::string& a) {
  std::string q = "'";
  for (const char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a program in the directory with the arguments and the given standard
// input (none: from /dev/null), and collects its exit status and both output
// streams.
inline ProgramRun run_program(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                              const std::string& input = {}) {
  std::string cmd = "cd " + shell_word(dir.path().string()) + " && " + shell_word(program);
  for (const auto& a : args) cmd += " " + shell_word(a);
  std::string in = "/dev/null";
  if (!input.empty()) {
    dir.write("stdin.txt", input);
    in = dir.file("stdin.txt");
  }
  cmd += " <" + shell_word(in) + " >" + shell_word(dir.file("stdout.txt")) + " 2>" + shell_word(dir.file("stderr.txt"));
  const int raw = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(dir.file("stdout.txt"));
  r.err = read_file(dir.file("stderr.txt"));
  return r;
}

inline ProgramRun run_study_program(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(dir, KORVAND_STUDY_BINARY, args);
}

// The entries of a folder whose names begin with `prefix` (left-overs of a study).
inline std::vector<std::string> entries(const std::filesystem::path& dir, const std::string& prefix = "") {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) names.push_back(n);
  }
  return names;
}

// The numbers of a record after its first `skip` characters.
inline std::vector<double> numbers(const std::string& rec, std::size_t skip) {
  std::vector<double> v;
  std::istringstream in(rec.size() > skip ? rec.substr(skip) : "");
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// One analysis of a report with IPRRES 1, as printed.
struct Printed {
  bool found = false;
  std::string qualifier;  // "IDEAL POINT", "ANTI-IDEAL POINT" or "" (unfolding model only)
  std::vector<double> coordinates;
  std::vector<double> weights;  // weighted and general models
};

// Reads analysis J of row L: the heading "ROW=    L ANALYSIS= J", the block
// COORDINATES (with its overprinted qualifier) and NORMALIZED WEIGHTS, each a
// MATPRT band whose value record is labelled with the row number.
inline Printed printed_analysis(const std::string& report, int L, int J) {
  const auto rec = records(report);
  char head[64];
  std::snprintf(head, sizeof head, "     ROW=%5d ANALYSIS=%2d", L, J);
  Printed p;
  std::size_t k = 0;
  while (k < rec.size() && rec[k].rfind(head, 0) != 0) ++k;
  if (k == rec.size()) return p;
  p.found = true;
  // The value record of a band: I10 label (the row number), then F9.3 values.
  auto band = [&](std::size_t from) {
    for (std::size_t i = from; i < rec.size(); ++i) {
      if (rec[i].size() > 10 && rec[i][0] == ' ' && std::atoi(rec[i].substr(1, 10).c_str()) == L &&
          rec[i].substr(1, 10).find_first_not_of(' ') != std::string::npos)
        return numbers(rec[i], 11);
    }
    return std::vector<double>{};
  };
  for (std::size_t i = k + 1; i < rec.size() && rec[i].rfind("     ROW=", 0) != 0; ++i) {
    if (rec[i] == "                COORDINATES") {
      if (i + 1 < rec.size() && rec[i + 1].rfind("+", 0) == 0) {
        const auto first = rec[i + 1].find_first_not_of(" +");
        if (first != std::string::npos) p.qualifier = rec[i + 1].substr(first);
      }
      p.coordinates = band(i + 1);
    }
    if (rec[i] == "                NORMALIZED WEIGHTS") p.weights = band(i + 1);
  }
  return p;
}

}  // namespace korvand::study_test
