// Results files from arbitrary bytes: a file is either refused with a MapError
// or drawn, pictures and page, without a crash, a hang or any other exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "map/map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    korvand::map::Results r = korvand::map::parse_results(text, "fuzz.json");
    korvand::map::MapOptions o;
    o.grid = 16;  // a coarse surface keeps each run short
    auto pictures = korvand::map::draw_maps(r, o);
    (void)korvand::map::study_page(r, pictures);
  } catch (const korvand::map::MapError&) {
  }
  return 0;
}
