// The configuration a study computed (read with the results file): drawn as
// the attributes' arrows on the joint maps, and described on the study page.
// Private to src/map/.
#pragma once

#include <string>
#include <vector>

#include "map/map.hpp"
#include "map/plot.hpp"

namespace korvand::map {

// The attributes' arrows, in a grey apart from the markers' colours.
inline constexpr const char* ATTRIBUTE = "#555555";

// One attribute's arrow on a map: from the frame's origin to its correlations
// with the two plotted dimensions, the circle of correlation 1 scaled to the frame.
struct AttributeArrow {
  std::string name;
  double x = 0, y = 0;  // the head, in user units
  double angle = 0;     // its direction in degrees, 0 = right, 90 = up
};
struct AttributeArrows {
  double radius = 0;  // of the unit circle, in data units
  std::vector<AttributeArrow> arrows;
};
// None when the results have no attributes to draw.
AttributeArrows attribute_arrows(const Results& r, const plot::Frame& f, int d1, int d2);
// cased: each line on a white casing, to read over the preference surface.
void draw_attribute_arrows(SvgWriter& svg, const plot::Frame& f, const AttributeArrows& a, bool cased = false);
// The caption's sentence about them, or nothing.
std::string attribute_note(const AttributeArrows& a);

// The page's section on the configuration, or nothing when it was given.
std::string configuration_section(const Results& r);

}  // namespace korvand::map
