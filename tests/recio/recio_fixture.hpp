// Helpers of the record-layer tests: a scripted console, a private directory,
// and item lists built from a table of values.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "recio/recio.hpp"
#include "support/scripted.hpp"

namespace korvand::rtest {

using Script = testing::ScriptedConsole;
using Dir = testing::TempDir;

// A short text item (at most 16 characters) that a table can hold by value.
struct Chars {
  std::array<char, 16> c{};
  i32 n = 0;
  Chars() = default;
  explicit Chars(std::string_view s) : n(static_cast<i32>(s.size() < 16 ? s.size() : 16)) {
    for (i32 i = 0; i < n; ++i) c[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
  }
  std::string str() const { return std::string(c.data(), static_cast<std::size_t>(n)); }
  bool operator==(const Chars&) const = default;
};

// One value of a table: its type is the type of the item (or of the target).
using Val = std::variant<i32, float, Word, Chars>;

// Item list over values kept in `vals` (which must outlive the list).
inline std::vector<Item> out_items(const std::vector<Val>& vals) {
  std::vector<Item> items;
  for (const Val& v : vals) {
    if (auto* i = std::get_if<i32>(&v))
      items.push_back(out_item(*i));
    else if (auto* f = std::get_if<float>(&v))
      items.push_back(out_item(*f));
    else if (auto* w = std::get_if<Word>(&v))
      items.push_back(out_item(*w));
    else {
      const auto& s = std::get<Chars>(v);
      items.push_back(out_item(ConstText{s.c.data(), s.n}));
    }
  }
  return items;
}

inline std::vector<Item> in_items(std::vector<Val>& vals) {
  std::vector<Item> items;
  for (Val& v : vals) {
    if (auto* i = std::get_if<i32>(&v))
      items.push_back(in_item(*i));
    else if (auto* f = std::get_if<float>(&v))
      items.push_back(in_item(*f));
    else if (auto* w = std::get_if<Word>(&v))
      items.push_back(in_item(*w));
    else {
      auto& s = std::get<Chars>(v);
      items.push_back(in_item(Text{s.c.data(), s.n}));
    }
  }
  return items;
}

inline Word word(const char* s) {
  Word w;
  for (int i = 0; i < 4 && s[i]; ++i) w.c[static_cast<std::size_t>(i)] = s[i];
  return w;
}

// The bytes of one formatted WRITE on a file unit.
inline std::string written(const Format& f, const std::vector<Val>& vals) {
  Dir d;
  Script con;
  {
    Io io(con, {d.file("out")});
    const auto items = out_items(vals);
    io.write_items(7, f, items);
    io.close_all();
  }
  return d.read("out");
}

}  // namespace korvand::rtest
