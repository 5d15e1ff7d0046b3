// Text from a file shown in a message: at most 80 characters of it, then an
// ellipsis and its length, control characters escaped (\x1b), so that a
// hostile value neither floods nor drives the terminal. Private to src/map/.
#pragma once

#include <string>
#include <string_view>

namespace korvand::map {

// The text between double quotes, shortened and escaped.
std::string quote(std::string_view text);
// The text shortened and escaped, without quotes (for file names).
std::string shown(std::string_view text);

}  // namespace korvand::map
