// What a routine writes through the record layer, captured: the routine runs
// with an Io whose unit 6 (and optionally one more unit) is connected to a file
// in a private temporary directory, and the files are read back whole after
// close_all. And the records of a file's text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "recio/recio.hpp"
#include "support/scripted.hpp"

namespace korvand::testing {

// Splits a file's text into its records, each without its CR LF. A final
// record whose line end is missing is kept too.
inline std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> r;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      r.push_back(text.substr(at));
      break;
    }
    r.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return r;
}

// The texts of unit 6 and of `other_unit` (empty when other_unit is 0 or 6)
// after `body(io)` has run. The console has no input and keeps what it is given.
template <class F>
std::pair<std::string, std::string> capture_units(i32 other_unit, F&& body) {
  const TempDir dir;
  ScriptedConsole console;
  const bool two = other_unit != 0 && other_unit != 6;
  {
    Io io(console, {});
    io.connect_output(6, dir.file("unit6.txt"));
    if (two) io.connect_output(other_unit, dir.file("other.txt"));
    body(io);
    io.close_all();
  }
  return {dir.read("unit6.txt"), two ? dir.read("other.txt") : std::string()};
}

// The text written on unit 6 by `body(io)`.
template <class F>
std::string capture_report(F&& body) {
  return capture_units(0, std::forward<F>(body)).first;
}

// The records written on unit 6 by `body(io)`. A last record without its CR LF
// is marked, so that a comparison of records shows it.
template <class F>
std::vector<std::string> capture_records(F&& body) {
  const std::string text = capture_report(std::forward<F>(body));
  std::vector<std::string> r = records(text);
  if (!text.empty() && !text.ends_with("\r\n")) r.back() += "<no CR LF>";
  return r;
}

}  // namespace korvand::testing
