// The study page: one HTML file that holds everything (inline CSS, the SVG
// pictures inline), fetches nothing and runs no script, so that it opens from
// the file system in any browser, also without a network.
#include <algorithm>
#include <cstdio>

#include "map/attributes.hpp"
#include "map/map.hpp"
#include "map/plot.hpp"
#include "map/quote.hpp"

namespace korvand::map {
namespace {

// Turns text from the results (titles, names, codes, paths) into character data before
// study_page() joins it to the markup. Strings that already are markup stay out of it: the output
// of fixed(), p_text() and f_text() holds entities, and the SVG pictures hold elements, so a
// second escape would show them as literal text.
std::string esc(std::string_view s) { return xml_escape(s); }

// A number with a fixed count of decimals, as tables show them; a dash when
// the file gives none.
std::string fixed(const std::optional<double>& v, int decimals = 3) {
  // The dash is an HTML entity, so the result goes into the page as it is; esc() would turn its
  // ampersand into visible text.
  if (!v) return "&#8211;";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
  return buf;
}

// p-values small enough to read as zero are shown as "< .001".
std::string p_text(const std::optional<double>& p) {
  if (!p) return "p n/a";
  // A p of 0.0004 prints as below 0.001, while exactly 0.001 falls through to the next line and
  // prints as "p 0.001". The less-than sign is written as an entity because callers append this
  // text unescaped.
  if (*p < 0.001) return "p &lt; 0.001";
  return "p " + fixed(p, 3);
}

std::string model_letter(Model m) { return std::string(1, ModelFacts::of(m).letter); }

// The letter of the model a row's F test compares with, named in the file; a
// name that is no model is an error of the file, never taken for some model.
std::string versus_letter(const Results& r, const Row& row, std::size_t k, const std::string& name) {
  // Only the name's lookup decides: a null result falls through to the error below, which makes
  // study_page() fail as a whole instead of printing a doubtful comparison.
  if (const ModelFacts* m = ModelFacts::from_text(name)) return std::string(1, m->letter);
  // The index comes from the distance between the row's address and the start of the vector, so
  // the caller must pass a reference to an element of r.rows. A copy of the row would make this
  // subtraction meaningless.
  const std::size_t i = static_cast<std::size_t>(&row - r.rows.data());
  throw MapError(MapErrorKind::input, shown(r.path) + ": field rows[" + std::to_string(i) + "].statistics.models[" +
                                          std::to_string(k) + "].f_smaller.versus: " + quote(name) + " is not a model");
}

std::string f_text(const FTest& t) {
  std::string s = "F ";
  s += t.F ? fixed(t.F, 2) : std::string("n/a");
  s += " (" + std::to_string(t.df1) + ", " + std::to_string(t.df2) + ") " + p_text(t.p);
  return s;
}

// The selectors rely on the class names that study_page() writes, such as note, rows, swatch and n
// for right-aligned numbers, so rename them in both places. The raw string ends at the first
// closing parenthesis followed by a double quote, a pair the CSS must therefore not contain.
constexpr const char* STYLE = R"(
body{font-family:"DejaVu Sans",Helvetica,Arial,sans-serif;color:#222;margin:1.5em auto;max-width:1400px;padding:0 1em;line-height:1.4}
h1{font-size:1.5em;margin-bottom:.2em}
h2{font-size:1.2em;margin-top:1.8em;border-bottom:1px solid #ccc}
h3{font-size:1.05em}
table{border-collapse:collapse;margin:.5em 0;font-size:.9em}
th,td{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top}
th{background:#f2f2f2}
td.n{text-align:right;font-variant-numeric:tabular-nums}
table.rows td{white-space:nowrap}
.note{color:#555;font-size:.9em}
figure{display:inline-block;margin:.6em .6em 1.2em 0;vertical-align:top}
figure svg{max-width:100%;height:auto;border:1px solid #ddd}
figcaption{font-size:.85em;color:#555}
nav a{margin-right:1em}
.swatch{display:inline-block;width:.9em;height:.9em;vertical-align:middle;border:1px solid #888}
)";

// The SVG of a picture as an element of the page: no XML declaration, and no
// namespace attribute (HTML knows the element), so the page names no address.
std::string inline_svg(const std::string& svg) {
  std::string s = svg;
  // The declaration is cut through the end of its line. If there is no line break, find() gives
  // npos, adding 1 wraps it to 0, and nothing is erased.
  if (s.rfind("<?xml", 0) == 0) s.erase(0, s.find('\n') + 1);
  const std::string ns = " xmlns=\"http://www.w3.org/2000/svg\"";
  if (auto at = s.find(ns); at != std::string::npos) s.erase(at, ns.size());
  return s;
}

// A point in the configuration's own units, or nullopt when the file gives none.
std::optional<std::vector<double>> original_point(const Results& r, const Analysis& a) {
  // Coordinates given by the file win over computed ones; the rest of the function is reached only
  // without them.
  if (a.coordinates_original) return a.coordinates_original.vector();
  // Adding the centre can undo a shift but no other transformation, so a transformed configuration
  // gives no point here. The same holds when the analysis is not drawable or is marked as having
  // its original coordinates given although none are present.
  if (a.original_given || !a.drawable || r.transformation == "applied") return std::nullopt;
  std::vector<double> y = a.coordinates.vector();
  // In the original frame a point other than a vector's end already is there.
  if (r.original && !ModelFacts::of(a.model).direction) return y;
  // The centre must have at least as many entries as the point. A point (0.5, -1) with centre (2,
  // 3) becomes (2.5, 2). Directional models get here in the original frame too, because the test
  // above lets them through.
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += r.centre[k];
  return y;
}

std::string coordinates_text(const std::vector<double>& y) {
  std::string s = "(";
  for (std::size_t k = 0; k < y.size(); ++k) {
    if (k) s += ", ";
    append_number(s, y[k], 3);
  }
  return s + ")";
}

// The rule by which a row's preferred model is chosen, and what P.VAF. is.
constexpr const char* RULE =
    "P.VAF.: the proportion of the row's variance accounted for by the model's metric fit (the squared "
    "multiple correlation). F tests: each model against the constant, and against the next smaller model of "
    "the row's analyses (G general, W weighted, U unfolding, V vector model; each contains the next). "
    "Preferred model: going down from the largest model, the first whose test against the next smaller model "
    "is significant at the 5 % level; the smallest model when its test against the constant is significant; a "
    "perfect fit counts as significant; none when no test is.";

}  // namespace

// Builds the page from top to bottom in one string: head and notes, parameters, summary, segments,
// configuration, maps, stimuli and rows. The pictures must be finished SVG, since they are
// embedded here and not drawn. More than big_rows rows makes the study large, and only then does
// page_rows limit the rows table. An unknown model name in an F test ends the call with a
// MapError, and no partial page is returned.
std::string study_page(const Results& r, const std::vector<Picture>& pictures, int big_rows, int page_rows) {
  std::string h;
  // One mebibyte is set aside to spare repeated regrowth while many small pieces are appended; it
  // is no limit on the page.
  h.reserve(1 << 20);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  // An empty heading has two fallbacks: the visible h1 says "(no title)", while the title element,
  // which the browser shows on its tab, says "korvand results".
  const std::string heading = r.heading().empty() ? std::string("(no title)") : r.heading();
  h += esc(r.heading().empty() ? std::string("korvand results") : r.heading());
  h += "</title>\n<style>";
  h += STYLE;
  h += "</style>\n</head>\n<body>\n<h1>";
  h += esc(heading);
  h += "</h1>\n";
  if (r.study && !r.title.empty()) h += "<p class=\"note\">Job title: " + esc(r.title) + "</p>\n";
  h += "<p class=\"note\">";
  h += std::to_string(r.NROW) + " rows, " + std::to_string(r.NCOL) + " stimuli, " + std::to_string(r.NDIM) +
       (r.NDIM == 1 ? " dimension" : " dimensions") + "; ";
  h += r.direction == "high" ? "high values of the study's data are preferred (the job analysed them negated)"
                             : "small values are preferred";
  h += "; configuration transformation: " + esc(r.transformation) + ". From " + esc(r.path) + ".</p>\n";
  h += "<p class=\"note frame\">";
  if (r.original)
    h += "Maps and tables give the configuration's own coordinates (the stimuli file's units).";
  else if (!r.frame_note.empty())
    h += esc(r.frame_note);
  else
    h += "Maps are drawn in the frame as analysed (centred); the tables give the configuration's own coordinates.";
  h += "</p>\n";
  if (r.property()) {
    h += "<p class=\"note property\">A study of properties: each row is a property fitted into the configuration; "
         "the vectors are property vectors, and there is no preference map. ";
    // The study is dereferenced without a test, so property() may be true only when r.study is
    // present.
    const std::string& direction = r.study->direction;
    h += direction == "high" ? "A vector points towards more of the property."
                             : "A vector points towards less of the property (small values come first).";
    h += "</p>\n";
  }
  // What a confidence region means, once, when the results have them.
  double level = 0;
  // The loops run to the end, so if the analyses had different levels the last positive one would
  // be named. A level of 0 means that no region was computed, and without any positive level the
  // note is left out.
  for (const auto& row : r.rows)
    for (const auto& a : row.analyses)
      if (a.confidence_level > 0) level = a.confidence_level;
  if (level > 0) {
    std::string pc;
    // The level is a fraction: 0.95 is shown as 95 percent.
    append_number(pc, 100 * level, 1);
    h += "<p class=\"note regions\">A shaded region about a row's point is its ";
    h += pc;
    h += " % confidence region: made the same way from fresh data of the same row, such regions would hold the "
         "row's true point (for a vector, its true direction) in ";
    h += pc;
    h += " % of cases.</p>\n";
  }
  // The comparison is strict, so a study with exactly big_rows rows still gets its full table. The
  // note here and the cut in the rows loop both depend on this flag and must agree.
  const bool large = static_cast<int>(r.rows.size()) > big_rows;
  if (large)
    h += "<p class=\"note large\">A large study: " + std::to_string(r.rows.size()) +
         " rows. The joint maps draw the rows as a density, and the table below shows the first " +
         std::to_string(std::min<std::size_t>(r.rows.size(), static_cast<std::size_t>(page_rows))) +
         " rows only: every row is in table.csv (the study folder's, or the file korvand --table writes).</p>\n";
  // Each link needs the id of a heading further down. The segments link has the same condition as
  // its section, so that it never points at nothing.
  h += "<nav><a href=\"#parameters\">Parameters</a><a href=\"#summary\">Summary</a>";
  if (!r.segments.empty()) h += "<a href=\"#segments\">Segments</a>";
  h += "<a href=\"#maps\">Maps</a><a href=\"#stimuli\">Stimuli</a><a href=\"#rows\">Rows</a></nav>\n";

  // Parameters, four to a line.
  h += "<h2 id=\"parameters\">Parameters</h2>\n<table class=\"parameters\">\n";
  for (std::size_t k = 0; k < r.parameters.size(); ++k) {
    if (k % 4 == 0) h += "<tr>";
    h += "<th>" + esc(r.parameters[k].first) + "</th><td>" + esc(r.parameters[k].second) + "</td>";
    // A table row closes after its fourth pair or after the last parameter. With six parameters
    // the first row holds indexes 0 to 3, and the second closes early at index 5.
    if (k % 4 == 3 || k + 1 == r.parameters.size()) h += "</tr>\n";
  }
  h += "</table>\n";

  h += "<h2 id=\"summary\">Summary</h2>\n<table class=\"summary\">\n<tr><th>Analysis</th><th>Rows</th>"
       "<th>Average fit</th><th>RMS fit</th><th>Total variance</th><th>Variance accounted for</th>"
       "<th>Proportion</th></tr>\n";
  for (const auto& s : r.summary) {
    h += "<tr><td>" + esc(s.code) + "</td><td class=\"n\">" + std::to_string(s.count) + "</td><td class=\"n\">" +
         fixed(s.average_fit) + "</td><td class=\"n\">" + fixed(s.rms_fit) + "</td><td class=\"n\">" +
         fixed(s.total_variance) + "</td><td class=\"n\">" + fixed(s.variance_accounted_for) + "</td><td class=\"n\">" +
         fixed(s.proportion) + "</td></tr>\n";
  }
  h += "</table>\n";
  if (!r.segments.empty()) {
    // The segments: their colours on the maps, names, sizes and mean rows.
    h += "<h2 id=\"segments\">Segments</h2>\n<p class=\"note\">";
    h += r.segments_method == "groups"
             ? "The groups given with the data. "
             : "Found by Ward's hierarchical clustering of the rows as analysed (Euclidean), numbered by size. ";
    h += "Each segment's mean row (the mean of its members as analysed) is fitted as a row and drawn large on the "
         "maps, in the segment's colour.</p>\n<table class=\"segments\">\n<tr><th>Segment</th><th>Name</th>"
         "<th>Rows</th><th>Mean row</th></tr>\n";
    for (std::size_t k = 0; k < r.segments.size(); ++k) {
      const auto& g = r.segments[k];
      h += "<tr><td class=\"n\"><span class=\"swatch\" style=\"background:";
      // Segment numbers start at 1, so the colour is asked for with k + 1, the same number that
      // the cell prints.
      h += plot::segment_colour(static_cast<int>(k) + 1);
      h += "\"></span> ";
      h += std::to_string(k + 1);
      h += "</td><td>";
      h += esc(g.name);
      h += "</td><td class=\"n\">";
      h += std::to_string(g.size);
      h += "</td><td class=\"n\">";
      h += std::to_string(g.row);
      h += "</td></tr>\n";
    }
    h += "</table>\n";
  }
  // The section arrives as finished markup and is appended without escaping.
  h += configuration_section(r);

  h += "<h2 id=\"maps\">Maps</h2>\n";
  static const std::pair<const char*, const char*> sections[] = {
      {"joint", "Joint maps"}, {"preference", "Preference maps"}, {"weights", "Weights"}};
  for (const auto& section : sections) {
    const std::string kind = section.first, title = section.second;
    // A heading is written only when at least one picture belongs under it. A picture whose kind
    // is none of the three listed does not appear on the page.
    bool any = std::any_of(pictures.begin(), pictures.end(), [&](const Picture& p) { return p.kind == kind; });
    if (!any) continue;
    h += "<h3>" + title + "</h3>\n";
    for (const auto& p : pictures) {
      if (p.kind != kind) continue;
      // The kind has just matched one of the fixed words above, so it can serve as a class name
      // unescaped; heading and file name are free text and are escaped.
      h += "<figure class=\"map " + p.kind + "\">\n" + inline_svg(p.svg) + "<figcaption>" + esc(p.heading) + " (maps/" +
           esc(p.file) + ")</figcaption>\n</figure>\n";
    }
  }

  // The stimuli at their own coordinates.
  h += "<h2 id=\"stimuli\">Stimuli</h2>\n<table class=\"stimuli\">\n<thead><tr><th>Stimulus</th><th>Name</th>";
  for (int k = 0; k < r.NDIM; ++k) h += "<th>" + esc(r.dimension_label(k)) + "</th>";
  h += "</tr></thead>\n<tbody>\n";
  const bool known = r.original || r.transformation != "applied";
  for (int i = 0; i < r.NCOL; ++i) {
    h += "<tr><td class=\"n\">" + std::to_string(i + 1) + "</td><td>" + esc(r.stimulus_label(i)) + "</td>";
    for (int k = 0; k < r.NDIM; ++k) {
      // Outside the original frame the stimulus is stored relative to the centre, which is added
      // back: 1.25 with a centre of 3 prints as 4.250. In the original frame adding it would shift
      // the point twice.
      const double v = r.point(i, k) + (r.original ? 0.0 : r.centre[static_cast<std::size_t>(k)]);
      h += "<td class=\"n\">" + fixed(v, 3) + "</td>";
    }
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n";
  if (!known)
    h += "<p class=\"note\">The configuration was transformed before the analysis: these are its coordinates as "
         "analysed.</p>\n";

  // The rows: every analysis's fit and point, the F tests and the model they prefer.
  const auto positions = r.positions();
  h += "<h2 id=\"rows\">Rows</h2>\n<p class=\"note\">Fit: the metric fit (multiple correlation), for a non-metric "
       "analysis the non-metric fit with the metric fit after it; then the row's point in the configuration's own "
       "coordinates (a vector's end point). F tests, P.VAF. and the preferred model as below.</p>\n";
  // How many rows prefer each model: the file's counts, or the rule applied here.
  std::vector<std::pair<std::string, int>> counts = r.preferred_models;
  if (counts.empty()) {
    // Every model starts at zero, so that one preferred by no row still gets its line in the
    // table.
    for (const ModelFacts& m : MODEL_TABLE) counts.emplace_back(std::string(m.text), 0);
    counts.emplace_back("none", 0);
    for (const auto& row : r.rows) {
      // Omitted rows, and rows with neither statistics nor a stated preference, are not counted at
      // all. They stay apart from "none", which means that a row was tested and no model was
      // preferred.
      if (row.omitted || (!row.has_statistics && !row.has_preferred)) continue;
      const std::string m = row.preferred ? *row.preferred : "none";
      for (auto& c : counts)
        if (c.first == m) ++c.second;
    }
  }
  h += "<p class=\"note rule\">" + esc(RULE) +
       "</p>\n<table class=\"preferred\">\n<tr><th>Preferred model"
       "</th><th>Rows</th></tr>\n";
  for (const auto& [m, n] : counts)
    h += "<tr><td>" + esc(m) + "</td><td class=\"n\">" + std::to_string(n) + "</td></tr>\n";
  h += "</table>\n";

  // A job with missing cells: how many stimuli each row was fitted on.
  const bool stimuli = std::any_of(r.rows.begin(), r.rows.end(), [](const Row& x) { return x.missing >= 0; });
  h += "<table class=\"rows\">\n<thead><tr><th>Row</th><th>Name</th>";
  const bool segmented = !r.segments.empty();
  if (segmented) h += "<th>Segment</th>";
  if (stimuli) h += "<th>Stimuli</th>";
  // The header cells depend on the same conditions, in the same order, as the cells of each row
  // below; change both together or the columns shift.
  for (int P : positions) h += "<th>Position " + std::to_string(P) + "</th>";
  h += "<th>F tests</th><th>Preferred (5 %)</th></tr></thead>\n<tbody>\n";
  std::size_t shown_rows = 0;
  for (const auto& row : r.rows) {
    // Small studies ignore page_rows. Omitted rows count towards the limit too, since each takes a
    // line of the table.
    if (large && shown_rows >= static_cast<std::size_t>(page_rows)) break;
    ++shown_rows;
    h += "<tr class=\"row\"><td class=\"n\">" + std::to_string(row.row) + "</td><td>" +
         (row.name ? esc(*row.name) : std::string()) + "</td>";
    if (segmented) {
      h += "<td class=\"n\">";
      if (row.segment > 0) h += std::to_string(row.segment);
      if (row.segment > 0 && row.is_segment) h += " (mean)";
      h += "</td>";
    }
    // A negative count means that the row states no missing cells and is taken as 0. With 12
    // stimuli, a missing count of 2 prints 10, and -1 prints 12.
    if (stimuli) h += "<td class=\"n\">" + std::to_string(r.NCOL - std::max(row.missing, 0)) + "</td>";
    if (row.omitted) {
      h += "<td colspan=\"" + std::to_string(positions.size() + 2) + "\">left out: zero variance</td><td></td></tr>\n";
      continue;
    }
    for (int P : positions) {
      // A row need not have an analysis at every position; a null pointer leaves the cell empty
      // but still in place.
      const Analysis* a = row.at(P);
      h += "<td>";
      if (a) {
        // A default fit stands in when the analysis has none, so the tests below need no further
        // null checks.
        const AnalysisFit fit = a->fit ? *a->fit : AnalysisFit{};
        h += esc(a->code) + " ";
        if (a->regression != "metric" && fit.nonmetric_fit)
          h += fixed(fit.nonmetric_fit) + " / " + fixed(fit.metric_fit);
        else
          h += fixed(fit.metric_fit);
        // An analysis that could not be estimated gets its rank, when known, instead of a point.
        // An estimable one whose original coordinates cannot be worked out shows its fit alone.
        if (!a->estimable) {
          h += " not estimable";
          if (fit.rank && fit.coefficients)
            h += " (rank " + std::to_string(*fit.rank) + " of " + std::to_string(*fit.coefficients) + ")";
        } else if (auto y = original_point(r, *a)) {
          h += ' ';
          h += coordinates_text(*y);
        }
      }
      h += "</td>";
    }
    h += "<td>";
    if (!row.has_statistics) {
      h += "&#8211;";
    } else {
      for (std::size_t k = 0; k < row.models.size(); ++k) {
        const auto& m = row.models[k];
        // The break is written before the perfect-fit test, because that branch leaves the loop
        // body early and would otherwise run into the line before it.
        if (k) h += "<br>";
        h += model_letter(m.model) + ": ";
        if (m.perfect_fit) {
          h += "perfect fit";
          continue;
        }
        h += "P.VAF " + fixed(m.pvaf);
        if (m.f_constant) h += ", " + f_text(*m.f_constant);
        // A full line reads, for example, "U: P.VAF 0.871, F 9.12 (3, 8) p 0.006; vs V F 4.57 (1,
        // 8) p 0.065". Either test may be absent, and its part is then left out.
        if (m.f_smaller) h += "; vs " + versus_letter(r, row, k, m.f_smaller->versus) + " " + f_text(*m.f_smaller);
      }
    }
    h += "</td><td>";
    // A dash says that nothing was tested or stated; "none" says that the question was settled
    // without a preferred model.
    if (!row.has_statistics && !row.has_preferred)
      h += "&#8211;";
    else
      h += row.preferred ? esc(*row.preferred) : std::string("none");
    h += "</td></tr>\n";
  }
  h += "</tbody>\n</table>\n";
  // The counter includes omitted rows, so the difference is exactly what the break cut off: 500
  // rows with 200 shown leaves 300.
  if (shown_rows < r.rows.size())
    h += "<p class=\"note large\">" + std::to_string(r.rows.size() - shown_rows) +
         " more rows are not shown here: see table.csv for every row.</p>\n";
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace korvand::map
