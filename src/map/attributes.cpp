// The configuration a study computed (principal components of a profile,
// classical scaling, or the data's own components): read from the results
// file, the attributes drawn as a correlation biplot on the joint maps, and the
// page's account of the components.
#include "map/attributes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace korvand::map {

namespace {

[[noreturn]] void bad(const std::string& path, const std::string& field, const std::string& what) {
  throw MapError(MapErrorKind::input, path + ": field " + field + ": " + what);
}

double number(const nlohmann::ordered_json& v, const std::string& path, const std::string& field) {
  if (!v.is_number()) bad(path, field, "not a number");
  const double x = v.get<double>();
  if (!std::isfinite(x)) bad(path, field, "not a finite number");
  return x;
}

std::string text(const nlohmann::ordered_json& o, const char* key, const std::string& path, const std::string& field,
                 bool null_allowed = false) {
  const auto it = o.find(key);
  if (it == o.end()) bad(path, field + "." + key, "missing");
  if (null_allowed && it->is_null()) return {};
  if (!it->is_string()) bad(path, field + "." + key, "not a string");
  return it->get<std::string>();
}

std::vector<double> numbers(const nlohmann::ordered_json& o, const char* key, const std::string& path, const std::string& field) {
  const auto it = o.find(key);
  const std::string f = field + "." + key;
  if (it == o.end()) bad(path, f, "missing");
  if (!it->is_array()) bad(path, f, "not a list");
  std::vector<double> v;
  for (std::size_t k = 0; k < it->size(); ++k) v.push_back(number((*it)[k], path, f + "[" + std::to_string(k) + "]"));
  return v;
}

std::string esc(std::string_view s) { return xml_escape(s); }

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  std::string s = b;
  // Never "-0.000".
  if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
  return s;
}

std::string percent(double share) { return fixed(100 * share, 1) + " %"; }

}  // namespace

std::string Results::dimension_label(int k) const {
  if (k >= 0 && static_cast<std::size_t>(k) < dimension_names.size()) return dimension_names[static_cast<std::size_t>(k)];
  return "Dimension " + std::to_string(k + 1);
}

void read_study_configuration(const nlohmann::ordered_json& doc, const std::string& path, Results& r) {
  if (const auto c = doc.find("configuration"); c != doc.end() && c->is_object()) {
    if (const auto n = c->find("dimension_names"); n != c->end() && !n->is_null()) {
      if (!n->is_array() || n->size() != static_cast<std::size_t>(r.NDIM))
        bad(path, "configuration.dimension_names", "not a list of " + std::to_string(r.NDIM) + " names");
      for (std::size_t k = 0; k < n->size(); ++k) {
        if (!(*n)[k].is_string()) bad(path, "configuration.dimension_names[" + std::to_string(k) + "]", "not a string");
        r.dimension_names.push_back((*n)[k].get<std::string>());
      }
    }
  }
  const auto study = doc.find("study");
  if (study == doc.end() || !study->is_object()) return;
  const auto conf = study->find("configuration");
  if (conf == study->end() || conf->is_null()) return;
  const std::string field = "study.configuration";
  if (!conf->is_object()) bad(path, field, "not an object");
  StudyConfiguration s;
  s.source = text(*conf, "source", path, field);
  if (s.source != "profile" && s.source != "dissimilarities" && s.source != "internal")
    bad(path, field + ".source", "\"" + s.source + "\": profile, dissimilarities or internal expected");
  s.file = text(*conf, "file", path, field);
  s.scale = text(*conf, "scale", path, field, true);
  s.eigenvalues = numbers(*conf, "eigenvalues", path, field);
  s.shares = numbers(*conf, "shares", path, field);
  if (s.shares.size() < static_cast<std::size_t>(r.NDIM))
    bad(path, field + ".shares", "fewer than the " + std::to_string(r.NDIM) + " dimensions");
  if (const auto ns = conf->find("negative_share"); ns != conf->end() && !ns->is_null())
    s.negative_share = number(*ns, path, field + ".negative_share");
  if (const auto d = conf->find("draw_attributes"); d != conf->end() && d->is_boolean()) s.draw_attributes = d->get<bool>();
  const auto list = conf->find("attributes");
  if (list != conf->end() && !list->is_null()) {
    if (!list->is_array()) bad(path, field + ".attributes", "not a list");
    for (std::size_t k = 0; k < list->size(); ++k) {
      const std::string f = field + ".attributes[" + std::to_string(k) + "]";
      const auto& a = (*list)[k];
      if (!a.is_object()) bad(path, f, "not an object");
      StudyConfiguration::Attribute at;
      at.name = text(a, "name", path, f);
      at.correlations = numbers(a, "correlations", path, f);
      if (at.correlations.size() != static_cast<std::size_t>(r.NDIM))
        bad(path, f + ".correlations", "not " + std::to_string(r.NDIM) + " numbers");
      for (std::size_t c = 0; c < at.correlations.size(); ++c)
        if (std::abs(at.correlations[c]) > 1 + 1e-9)
          bad(path, f + ".correlations[" + std::to_string(c) + "]", "a correlation beyond -1..1");
      s.attributes.push_back(std::move(at));
    }
  }
  r.study_configuration = std::move(s);
}

AttributeArrows attribute_arrows(const Results& r, const plot::Frame& f, int d1, int d2) {
  AttributeArrows a;
  const auto& s = r.study_configuration;
  // The correlations are with the components as computed: a configuration
  // the job rotated or weighted no longer has them as its axes.
  if (!s || !s->draw_attributes || s->attributes.empty() || r.transformation != "none") return a;
  // The circle of correlation 1 fills 90 % of the room from the origin to the
  // nearest side of the frame.
  const double room = std::min({f.x1, -f.x0, f.y1, -f.y0});
  if (!(room > 0)) return a;
  a.radius = 0.9 * room;
  for (const auto& at : s->attributes) {
    const double cx = at.correlations[static_cast<std::size_t>(d1)], cy = at.correlations[static_cast<std::size_t>(d2)];
    AttributeArrow arrow;
    arrow.name = at.name;
    arrow.x = f.X(a.radius * cx);
    arrow.y = f.Y(a.radius * cy);
    arrow.angle = std::atan2(cy, cx) * 180 / std::numbers::pi;
    if (arrow.angle < 0) arrow.angle += 360;
    a.arrows.push_back(std::move(arrow));
  }
  return a;
}

void draw_attribute_arrows(SvgWriter& svg, const plot::Frame& f, const AttributeArrows& a, bool cased) {
  if (a.arrows.empty()) return;
  const double x0 = f.X(0), y0 = f.Y(0);
  svg.begin_group("class=\"attributes\"");
  svg.circle(x0, y0, a.radius * f.scale,
             std::string("class=\"unit-circle\" fill=\"none\" stroke=\"") + ATTRIBUTE +
                 "\" stroke-width=\"0.6\" stroke-dasharray=\"3 3\"");
  for (const auto& at : a.arrows) {
    const double dx = at.x - x0, dy = at.y - y0, len = std::hypot(dx, dy);
    svg.begin_group("class=\"attribute\"");
    if (len < 1e-9) {
      svg.circle(at.x, at.y, 1.5, std::string("fill=\"") + ATTRIBUTE + "\"");
    } else {
      const double ux = dx / len, uy = dy / len, head = std::min(7.0, len * 0.5), half = head * 0.4;
      const double bx = at.x - ux * head, by = at.y - uy * head;
      if (cased) svg.line(x0, y0, bx, by, "stroke=\"#ffffff\" stroke-width=\"2.6\" stroke-opacity=\"0.8\"");
      svg.line(x0, y0, bx, by, std::string("stroke=\"") + ATTRIBUTE + "\" stroke-width=\"1\"");
      svg.polygon({{at.x, at.y}, {bx - uy * half, by + ux * half}, {bx + uy * half, by - ux * half}},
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
  for (std::size_t k = 0; k < s.shares.size() && k < s.eigenvalues.size(); ++k) {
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
