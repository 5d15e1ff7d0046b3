// Card images for the decks that the whole-job tests make.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace korvand::e2e_test {

// One card: the text padded with blanks to 80 columns, then CR LF.
inline std::string card(std::string text) {
  text.resize(80, ' ');
  return text + "\r\n";
}

// Integers in I5 fields.
inline std::string fields(std::initializer_list<int> v) {
  std::string s;
  char buf[16];
  for (int x : v) {
    std::snprintf(buf, sizeof buf, "%5d", x);
    s += buf;
  }
  return s;
}

}  // namespace korvand::e2e_test
