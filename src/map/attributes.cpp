// The configuration a study computed (principal components of a profile,
// classical scaling, or the data's own components), as the results file gives
// it: the attributes drawn as a correlation biplot on the joint and preference
// maps, and the page's account of the components.
#include "map/attributes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace korvand::map {

namespace {

std::string esc(std::string_view s) { return xml_escape(s); }

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  // A value such as -0.0004 at three decimals prints as "-0.000"; nothing but '-', '0' and '.' is
  // found in it, so the sign goes. "-0.001" keeps its sign because of the 1.
  std::string s = b;
  // Never "-0.000".
  if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
  return s;
}

// Takes a fraction, not a percentage: 0.4237 becomes "42.4 %".
std::string percent(double share) { return fixed(100 * share, 1) + " %"; }

}  // namespace

// The radius stays in data units while the heads are in user units, so the drawing code scales
// only the radius. The frame's ox and oy must be set before the call. Both d1 and d2 index the
// correlations unchecked, so neither may be negative, and a map along one axis has no use for
// this.
AttributeArrows attribute_arrows(const Results& r, const plot::Frame& f, int d1, int d2) {
  AttributeArrows a;
  const auto& s = r.study_configuration;
  // The correlations are with the components as computed: a configuration
  // the job rotated or weighted no longer has them as its axes.
  if (!s || !s->draw_attributes || s->attributes.empty() || r.transformation != "none") return a;
  // An arrow is a direction: it starts at the frame's origin (the centre in
  // the configuration's own frame, zero as analysed), and the circle of
  // correlation 1 fills 90 % of the room from there to the nearest side.
  const double room = std::min({f.x1 - f.ox, f.ox - f.x0, f.y1 - f.oy, f.oy - f.y0});
  // Written as a negation so that NaN is refused as well as an origin on or outside an edge.
  if (!(room > 0)) return a;
  // With x from -2 to 3, y from -1.5 to 2 and the origin at zero, the room is 1.5 and the radius
  // 1.35; a correlation of 0.8 then reaches 1.08 data units.
  a.radius = 0.9 * room;
  for (const auto& at : s->attributes) {
    const double cx = at.correlations[static_cast<std::size_t>(d1)], cy = at.correlations[static_cast<std::size_t>(d2)];
    AttributeArrow arrow;
    arrow.name = at.name;
    arrow.x = f.X(f.ox + a.radius * cx);
    arrow.y = f.Y(f.oy + a.radius * cy);
    // Taken from the correlations, not from the drawn positions, so that 90 means up although y
    // grows downwards in SVG. atan2 gives negative angles below the horizontal: correlations 0 and
    // -1 give -90, stored as 270.
    arrow.angle = std::atan2(cy, cx) * 180 / std::numbers::pi;
    if (arrow.angle < 0) arrow.angle += 360;
    a.arrows.push_back(std::move(arrow));
  }
  return a;
}

void draw_attribute_arrows(SvgWriter& svg, const plot::Frame& f, const AttributeArrows& a, bool cased) {
  if (a.arrows.empty()) return;
  const double x0 = f.OX(), y0 = f.OY();
  svg.begin_group("class=\"attributes\"");
  svg.circle(x0, y0, a.radius * f.scale,
             std::string("class=\"unit-circle\" fill=\"none\" stroke=\"") + ATTRIBUTE +
                 "\" stroke-width=\"0.6\" stroke-dasharray=\"3 3\"");
  for (const auto& at : a.arrows) {
    const double dx = at.x - x0, dy = at.y - y0, len = std::hypot(dx, dy);
    svg.begin_group("class=\"attribute\"");
    // Both correlations are practically zero: there is no direction to divide out, so a dot marks
    // the attribute.
    if (len < 1e-9) {
      svg.circle(at.x, at.y, 1.5, std::string("fill=\"") + ATTRIBUTE + "\"");
    } else {
      // The head takes at most half the arrow, so a short arrow keeps a shaft: length 10 gives a
      // head of 5 and a half-width of 2, length 40 gives 7 and 2.8.
      const double ux = dx / len, uy = dy / len, head = std::min(7.0, len * 0.5), half = head * 0.4;
      // The shaft stops at the base of the head, which keeps the line's blunt end from covering
      // the tip. The white casing goes first and lies under the grey line.
      const double bx = at.x - ux * head, by = at.y - uy * head;
      if (cased) svg.line(x0, y0, bx, by, "stroke=\"#ffffff\" stroke-width=\"2.6\" stroke-opacity=\"0.8\"");
      svg.line(x0, y0, bx, by, std::string("stroke=\"") + ATTRIBUTE + "\" stroke-width=\"1\"");
      svg.polygon(
          {{at.x, at.y}, {bx - uy * half, by + ux * half}, {bx + uy * half, by - ux * half}},
          std::string("fill=\"") + ATTRIBUTE + "\"" + (cased ? " stroke=\"#ffffff\" stroke-width=\"0.8\"" : ""));
    }
    svg.end_group();
  }
  svg.end_group();
}

std::string attribute_note(const AttributeArrows& a) {
  if (a.arrows.empty()) return {};
  return " Grey arrows: the profile's attributes, each pointing to its correlations with the two components (a "
         "correlation biplot; the dashed circle is correlation 1).";
}

std::string configuration_section(const Results& r) {
  if (!r.study_configuration) return {};
  const StudyConfiguration& s = *r.study_configuration;
  std::string h = "<h2 id=\"configuration\">Configuration</h2>\n<p class=\"note configuration-source\">";
  if (s.source == "profile") {
    h += "An external preference map: the configuration is the first " + std::to_string(r.NDIM) +
         " principal components of the profile " + esc(s.file) +
         (s.scale == "standardized" ? " (attributes standardized: the correlation matrix)"
                                    : " (attributes centred only: the covariance matrix)") +
         ", the stimuli's lines averaged by name.";
  } else if (s.source == "dissimilarities") {
    h += "An external preference map: the configuration is the classical scaling of the dissimilarities " +
         esc(s.file) + " in " + std::to_string(r.NDIM) + " dimensions.";
  } else {
    h += "An internal preference map: the configuration is the first " + std::to_string(r.NDIM) +
         " principal components of the data " + esc(s.file) +
         " themselves, with the stimuli as observations and the rows, as analysed, as standardized variables.";
  }
  h += "</p>\n<table class=\"shares\">\n<tr><th>Dimension</th><th>" +
       std::string(s.source == "dissimilarities" ? "Eigenvalue" : "Variance") + "</th><th>Share</th></tr>\n";
  // Stops at the shorter of the two lists, and goes on past NDIM so that the page also shows what
  // the unused components would have explained.
  for (std::size_t k = 0; k < s.shares.size() && k < s.eigenvalues.size(); ++k) {
    // Skipping a row leaves k alone, so the rows that follow keep their own numbers.
    if (s.source == "dissimilarities" && !(s.shares[k] > 0)) continue;
    const bool used = k < static_cast<std::size_t>(r.NDIM);
    h += std::string("<tr") + (used ? " class=\"used\"" : "") + "><td>" +
         (used ? esc(r.dimension_label(static_cast<int>(k))) : std::to_string(k + 1)) + "</td><td class=\"n\">" +
         fixed(s.eigenvalues[k], 4) + "</td><td class=\"n\">" + percent(s.shares[k]) + "</td></tr>\n";
  }
  h += "</table>\n";
  if (s.source == "dissimilarities")
    h += "<p class=\"note\">Shares of the positive eigenvalues. Negative eigenvalues (the dissimilarities are not "
         "quite distances of a space): " +
         percent(s.negative_share.value_or(0)) + " of the eigenvalues' total magnitude.</p>\n";
  if (!s.attributes.empty()) {
    h += "<h3>Attributes</h3>\n<p class=\"note\">Each attribute's correlation with the components";
    // The same test of the transformation as in attribute_arrows; if one changes, the page and the
    // maps would disagree.
    h += s.draw_attributes ? (r.transformation == "none" ? ", drawn as the grey arrows of the maps."
                                                         : "; not drawn, as the job transformed the configuration.")
                           : ".";
    h += "</p>\n<table class=\"attributes\">\n<tr><th>Attribute</th>";
    for (int k = 0; k < r.NDIM; ++k) h += "<th>" + esc(r.dimension_label(k)) + "</th>";
    h += "</tr>\n";
    for (const auto& a : s.attributes) {
      h += "<tr><td>" + esc(a.name) + "</td>";
      for (double c : a.correlations) h += "<td class=\"n\">" + fixed(c, 3) + "</td>";
      h += "</tr>\n";
    }
    h += "</table>\n";
  }
  return h;
}

}  // namespace korvand::map
