// The four-character word of the cards: a plain value that every room may hold,
// apart from the record layer that reads and writes it.
#pragma once

#include <array>

namespace korvand {

// A four-character word: the title and format cards are read as 20 of them,
// analysis codes and plot symbols are one each.
struct Word {
  std::array<char, 4> c{' ', ' ', ' ', ' '};
  constexpr Word() = default;
  // Word("GM  "): exactly four characters.
  constexpr Word(const char (&s)[5]) : c{s[0], s[1], s[2], s[3]} {}
  constexpr bool operator==(const Word&) const = default;
};

}  // namespace korvand
