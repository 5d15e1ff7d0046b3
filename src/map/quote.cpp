/*
 * Copies text character by character, escaping control bytes and backslashes, and stops after 80
 * characters; quote() wraps that result in double quotes.
 */
#include "map/quote.hpp"

#include <cstdio>

namespace korvand::map {

std::string shown(std::string_view text) {
  constexpr std::size_t SHOW = 80;
  std::string s;
  std::size_t chars = 0, i = 0;
  for (; i < text.size() && chars < SHOW; ++chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char buf[8];
      if (c == '\\')
        std::snprintf(buf, sizeof buf, "\\\\");
      else
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
      ++i;
      continue;
    }
    // A whole UTF-8 sequence counts as one character.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is copied as far as it goes.
    if (i + n > text.size()) n = text.size() - i;
    s.append(text.substr(i, n));
    i += n;
  }
  // Counts bytes: 100 ASCII letters give 80 and "... (100 bytes)".
  if (i < text.size()) s += "... (" + std::to_string(text.size()) + " bytes)";
  return s;
}

std::string quote(std::string_view text) {
  std::string q = "\"";
  q += shown(text);
  q += '"';
  return q;
}

}  // namespace korvand::map
