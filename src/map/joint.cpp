// Joint maps: the stimuli and the row points of one analysis position, in two
// dimensions or along one axis.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "map/attributes.hpp"
#include "map/draw.hpp"
#include "map/joint_parts.hpp"
#include "map/plot.hpp"

namespace korvand::map {
namespace {

using namespace plot;
using namespace parts;

// A vector would fall to the default too, so callers draw vectors as arrows before they ask for a
// mark.
Mark mark_of(PointKind p) {
  switch (p) {
    case PointKind::anti_ideal: return Mark::anti_ideal;
    case PointKind::saddle: return Mark::saddle;
    default: return Mark::ideal;
  }
}

// The rows of a position: the drawable ones as items, the others as notes.
struct PositionRows {
  std::vector<Item> items;
  std::vector<int> missing;        // parameters not computed
  std::vector<int> not_estimable;  // the model's parameters are not determined
  std::vector<int> no_original;    // no original coordinates for the original frame
  int omitted = 0;                 // left out for zero variance
};

// Sorts each row into one outcome at most, and the first test that applies decides which note
// names it. The items point into r.rows and its analyses, so the results must outlive them and
// stay unchanged.
PositionRows position_rows(const Results& r, int position, int d1, int d2) {
  PositionRows pr;
  pr.items.reserve(r.rows.size());  // at most one a row: no copy while it grows
  for (const auto& row : r.rows) {
    if (row.omitted) {
      ++pr.omitted;
      continue;
    }
    const Analysis* a = row.at(position);
    // A row with no analysis at this position is passed over without a note.
    if (!a) continue;
    if (!a->estimable) {
      pr.not_estimable.push_back(row.row);
      continue;
    }
    // Has to come before the test of drawable: set_frame clears drawable when it sets no_original,
    // and the row would otherwise be reported as having parameters not computed.
    if (a->no_original) {
      pr.no_original.push_back(row.row);
      continue;
    }
    if (!a->drawable) {
      pr.missing.push_back(row.row);
      continue;
    }
    Item it;
    // A vector is drawn from the frame's origin to its end point.
    const bool from_origin = ModelFacts::of(a->model).direction;
    const auto k1 = static_cast<std::size_t>(d1);
    // set_frame moves points by the centre but leaves vectors as directions, so the origin is
    // added here for vectors alone. With the origin at 2, a vector's coordinate of 0.5 ends at
    // 2.5.
    it.x = a->coordinates[k1] + (from_origin ? r.origin[k1] : 0);
    if (d2 >= 0) {
      const auto k2 = static_cast<std::size_t>(d2);
      it.y = a->coordinates[k2] + (from_origin ? r.origin[k2] : 0);
    } else {
      it.y = 0;
    }
    it.kind = a->point;
    it.source = &row;
    it.row = row.row;
    it.analysis = a;
    pr.items.push_back(std::move(it));
  }
  return pr;
}

// The configuration's radius: RMAX as the file gives it, else from the points.
double radius(const Results& r) {
  if (r.RMAX > 0) return r.RMAX;
  double m = 0;
  for (int i = 0; i < r.NCOL; ++i) {
    double s = 0;
    for (int k = 0; k < r.NDIM; ++k) s += r.point(i, k) * r.point(i, k);
    m = std::max(m, std::sqrt(s));
  }
  // The fallback of 1 covers a configuration with all its points at zero, so that the limit of 2 *
  // R never becomes zero and the range has a width to fall back on.
  return m > 0 ? m : 1;
}

// Where the ray from (ox, oy) towards (tx, ty) leaves the box inset by `inset`.
std::pair<double, double> border_point(const Frame& f, double ox, double oy, double tx, double ty, double inset) {
  double dx = tx - ox, dy = ty - oy;
  // t is the fraction of the way to the target at which a side is met, and the nearest side wins.
  // From x = 400 towards 1000 with the inset right side at 693, t is 293 / 600, about 0.49, unless
  // a horizontal side is met sooner.
  double t = INFINITY;
  double lo_x = f.left + inset, hi_x = f.right() - inset, lo_y = f.top + inset, hi_y = f.bottom() - inset;
  if (dx > 0) t = std::min(t, (hi_x - ox) / dx);
  if (dx < 0) t = std::min(t, (lo_x - ox) / dx);
  if (dy > 0) t = std::min(t, (hi_y - oy) / dy);
  if (dy < 0) t = std::min(t, (lo_y - oy) / dy);
  // The target is the origin itself, so no side was tested and the result is the origin.
  if (!std::isfinite(t)) t = 0;
  return {ox + dx * t, oy + dy * t};
}

std::string kinds_text(const Results& r, bool ideal, bool anti, bool saddle, bool vector) {
  std::vector<std::string> parts;
  if (ideal) parts.push_back("ideal points (filled circles)");
  if (anti) parts.push_back("anti-ideal points (hollow circles)");
  if (saddle) parts.push_back("saddle points (diamonds)");
  if (vector)
    parts.push_back(r.property() ? "property vectors (arrows from the centre, the property's name at the head)"
                                 : "vectors (arrows from the centre, the row's name at the head)");
  std::string s;
  // Commas between the parts and "and" before the last: three parts read "A, B and C", two read "A
  // and B". With no parts the text is empty, and the callers then leave out the whole phrase.
  for (std::size_t k = 0; k < parts.size(); ++k) s += (k ? (k + 1 == parts.size() ? " and " : ", ") : "") + parts[k];
  return s;
}

// Callers pass labelled as true for a density as well, since its caption already explains why no
// row has a label. They also empty beyond in that case, so the far rows are not listed one by one.
std::string notes(const Results& r, const PositionRows& pr, bool labelled, int label_limit,
                  const std::vector<int>& beyond, double R) {
  std::string s;
  if (!labelled)
    s += " Rows are drawn without labels: " + std::to_string(pr.items.size()) + " row points, more than " +
         std::to_string(label_limit) + ".";
  if (!beyond.empty())
    s += " Beyond twice the configuration's radius (2 x RMAX = " + num(2 * R, 3) +
         ") and marked at the border as triangles: " + row_list(r, beyond) + ".";
  if (!pr.missing.empty()) s += " Left out, parameters not computed: " + row_list(r, pr.missing) + ".";
  if (!pr.not_estimable.empty())
    s += " Not estimable (the model's design has a lower rank than its coefficients, so its point is not "
         "determined), drawn nowhere: " +
         std::to_string(pr.not_estimable.size()) + (pr.not_estimable.size() == 1 ? " analysis, " : " analyses, ") +
         row_list(r, pr.not_estimable) + ".";
  if (!pr.no_original.empty())
    s += " Left out, no coordinates in the configuration's own units: " + row_list(r, pr.no_original) + ".";
  if (pr.omitted > 0)
    s += " " + std::to_string(pr.omitted) + (pr.omitted == 1 ? " row" : " rows") +
         " left out of every analysis for zero variance.";
  return s;
}

std::vector<LegendEntry> legend_entries(const Results& r, bool ideal, bool anti, bool saddle, bool vector,
                                        bool beyond) {
  std::vector<LegendEntry> e;
  e.push_back({LegendEntry::mark, Mark::stimulus, "stimulus", STIMULUS});
  if (ideal) e.push_back({LegendEntry::mark, Mark::ideal, "ideal point", IDEAL});
  if (anti) e.push_back({LegendEntry::mark, Mark::anti_ideal, "anti-ideal point", IDEAL});
  if (saddle) e.push_back({LegendEntry::mark, Mark::saddle, "saddle point", SADDLE});
  if (vector) e.push_back({LegendEntry::vector, Mark::ideal, r.property() ? "property vector" : "vector", VECTOR});
  if (beyond) e.push_back({LegendEntry::border, Mark::ideal, "beyond the range", "#ffffff"});
  return e;
}

std::vector<LegendEntry> density_legend() {
  return {{LegendEntry::mark, Mark::stimulus, "stimulus", STIMULUS},
          {LegendEntry::swatch, Mark::ideal, "few row points", density_colour(0.05)},
          {LegendEntry::swatch, Mark::ideal, "many row points", density_colour(1)},
          {LegendEntry::swatch, Mark::ideal, "densest cell (outlined)", "#ffffff"}};
}

// The segments in the legend: a swatch of each one's colour with its name and size.
void add_segment_entries(const Results& r, std::vector<LegendEntry>& entries) {
  // Segments are numbered from 1 because a row's segment of 0 means none; the same number picks
  // the colour here and on the map. Given groups show it as well, as in "2: name (n = 14)".
  for (std::size_t k = 0; k < r.segments.size(); ++k) {
    const auto& s = r.segments[k];
    const int number = static_cast<int>(k) + 1;
    std::string text = r.segments_method == "groups" ? std::to_string(number) + ": " + s.name : s.name;
    text += " (n = " + std::to_string(s.size) + ")";
    entries.push_back({LegendEntry::swatch, Mark::ideal, text, segment_colour(number)});
  }
}

std::string segments_note(const Results& r) {
  if (r.segments.empty()) return {};
  std::string s = " Rows are coloured by segment (" +
                  std::string(r.segments_method == "groups" ? "the groups given" : "Ward's clustering") +
                  ", a colour-blind safe palette";
  if (r.segments.size() > 7) s += " whose 7 colours repeat from segment 8 on";
  return s + "); each segment's mean row is drawn large (outlined, or as a thick arrow), with its name.";
}

// Works in two stages. The range, frame, labels and caption are settled first, because the
// picture's height depends on how many lines the caption wraps to; only then is the SVG opened and
// painted from back to front.
Picture joint_2d(const Results& r, int P, int d1, int d2, const MapOptions& o) {
  const double R = radius(r);
  PositionRows pr = position_rows(r, P, d1, d2);
  bool ideal = false, anti = false, saddle = false, vector = false;
  std::vector<int> beyond;
  const double ox = r.origin[static_cast<std::size_t>(d1)], oy = r.origin[static_cast<std::size_t>(d2)];
  // The range starts at the origin, not at the first stimulus, so the point from which arrows and
  // rays leave is inside the frame.
  double lo[2] = {ox, oy}, hi[2] = {ox, oy};
  auto include = [&](double x, double y) {
    lo[0] = std::min(lo[0], x);
    hi[0] = std::max(hi[0], x);
    lo[1] = std::min(lo[1], y);
    hi[1] = std::max(hi[1], y);
  };
  for (int i = 0; i < r.NCOL; ++i) include(r.point(i, d1), r.point(i, d2));
  for (auto& it : pr.items) {
    // Measured from the origin of the frame in use. With R = 1.2 a point 2.5 away is beyond and
    // one exactly 2.4 away is not. Far points stay out of the range, or a single one would squeeze
    // the stimuli together.
    it.beyond = std::hypot(it.x - ox, it.y - oy) > 2 * R;
    if (it.beyond) {
      beyond.push_back(it.row);
    } else {
      include(it.x, it.y);
    }
    // The kinds are noted for far rows too, so the caption and legend may name a kind that appears
    // only on the border.
    ideal |= it.kind == PointKind::ideal;
    anti |= it.kind == PointKind::anti_ideal;
    saddle |= it.kind == PointKind::saddle;
    vector |= it.kind == PointKind::vector;
  }
  // One span serves both axes, so the margins are equal: ranges of 4 and 2 both grow by 0.28 at
  // each end. If everything lies on one point, 2 * R stands in for the span.
  double span = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  if (!(span > 0)) span = 2 * R;
  for (int c = 0; c < 2; ++c) {
    lo[c] -= 0.07 * span;
    hi[c] += 0.07 * span;
  }
  Frame f = make_frame(lo[0], hi[0], lo[1], hi[1], PLOT_SIDE, LEFT, TOP);
  // Must be set before attribute_arrows and before any use of OX or OY, which depend on the
  // origin.
  f.ox = ox;
  f.oy = oy;
  // Both limits are inclusive. With a label limit of 40 and a density limit of 300, 40 rows get
  // labels, 41 to 300 are drawn faded without them, and 301 become a density. If the density limit
  // is the lower one, the density wins.
  const bool dense = static_cast<int>(pr.items.size()) > o.density_limit;
  const bool labelled = !dense && static_cast<int>(pr.items.size()) <= o.label_limit;
  const AttributeArrows attributes = attribute_arrows(r, f, d1, d2);

  // Where each row point is drawn: at its place, or on the border.
  std::vector<std::pair<double, double>> at;
  for (const auto& it : pr.items)
    at.push_back(it.beyond ? border_point(f, f.OX(), f.OY(), f.X(it.x), f.Y(it.y), 7)
                           : std::pair{f.X(it.x), f.Y(it.y)});
  // The labels first: the stimuli's, then the rows', each kept clear of every marker.
  Labels labels({f.left, f.top, f.right(), f.bottom()});
  // Every marker is entered as an obstacle before the first label is added, so an early label also
  // knows of later markers. Each label is given its own marker's id; -1 stays for rows without a
  // name on the map.
  std::vector<int> stim_ids(static_cast<std::size_t>(r.NCOL)), row_ids(pr.items.size(), -1);
  for (int i = 0; i < r.NCOL; ++i)
    stim_ids[static_cast<std::size_t>(i)] =
        labels.obstacle(f.X(r.point(i, d1)), f.Y(r.point(i, d2)), marker_radius(Mark::stimulus) + 1);
  // A segment's mean row is labelled however many rows there are.
  auto named = [&](const Item& it) { return labelled || it.source->is_segment; };
  for (std::size_t k = 0; k < pr.items.size(); ++k)
    if (named(pr.items[k])) row_ids[k] = labels.obstacle(at[k].first, at[k].second, 5.5);
  for (int i = 0; i < r.NCOL; ++i)
    labels.add(f.X(r.point(i, d1)), f.Y(r.point(i, d2)), 5, r.stimulus_label(i), FONT, "label stimulus-label", -1,
               stim_ids[static_cast<std::size_t>(i)]);
  for (std::size_t k = 0; k < pr.items.size(); ++k)
    if (named(pr.items[k])) {
      const auto& it = pr.items[k];
      auto [x, y] = at[k];
      // A vector's name goes beyond its head; a mark on the border gets its name inside.
      double angle = -1;
      if ((it.beyond || it.kind == PointKind::vector) && std::hypot(x - f.OX(), y - f.OY()) > 1) {
        // The y difference is negated because SVG's y grows downwards: a head straight above the
        // origin gives 90. A mark on the border is turned by 180, so the same place gives 270 and
        // the name goes inwards. Within one unit of the origin the direction means nothing and -1
        // is kept.
        angle = std::atan2(-(y - f.OY()), x - f.OX()) * 180 / std::numbers::pi + (it.beyond ? 180 : 0);
        if (angle < 0) angle += 360;
      }
      labels.add(x, y, 5, it.label(), SMALL_FONT, "label row-label", angle, row_ids[k]);
    }
  for (const auto& a : attributes.arrows) labels.add(a.x, a.y, 3, a.name, SMALL_FONT, "label attribute-label", a.angle);

  std::string what = r.original ? "Stimuli (squares) at the configuration's own coordinates"
                                : "Stimuli (squares) in the configuration as analysed";
  std::string kinds = kinds_text(r, ideal, anti, saddle, vector);
  if (!kinds.empty()) what += ", and the rows' " + kinds;
  what += ". Equal scales on both axes.";
  if (r.NDIM > 2)
    what +=
        " The points are projected on dimensions " + std::to_string(d1 + 1) + " and " + std::to_string(d2 + 1) + ".";
  what += attribute_note(attributes);
  what += segments_note(r);
  if (!r.frame_note.empty()) what += " " + r.frame_note;
  // The density's caption needs its counts, known once drawn: drawn into a
  // picture of its own first, then taken over.
  DensityDrawn density;
  std::string density_svg;
  if (dense) {
    std::vector<std::pair<double, double>> pts;
    pts.reserve(pr.items.size());
    // Far rows are kept out of the cells, and the caption receives their number separately.
    for (const auto& it : pr.items)
      if (!it.beyond) pts.emplace_back(it.x, it.y);
    SvgWriter part(1, 1);
    density = draw_density(part, f, pts, DENSITY_CELLS, DENSITY_CELLS);
    density_svg = part.finish();
    what += density_caption(pts.size(), DENSITY_CELLS, DENSITY_CELLS, density, false, beyond.size()) +
            (vector ? " A vector counts at its end point." : "");
    // Emptied after its size has gone into the caption and before notes reads it.
    beyond.clear();
  }
  what += notes(r, pr, labelled || dense, o.label_limit, beyond, R) + labels.note();
  // What the shaded regions are, when the file has them for these rows.
  double regions = 0;
  // Looks for a region in exactly this pair of dimensions. While none is found the level stays 0
  // and the sentence is left out; a level of 0.95 is written as 95 %.
  if (labelled && !dense)
    for (const auto& it : pr.items)
      if (!it.beyond && it.analysis != nullptr)
        for (const RegionEllipse e : it.analysis->ellipses())
          if (e.d1 == d1 && e.d2 == d2) regions = it.analysis->confidence_level;
  if (labelled && !dense)
    for (const auto& it : pr.items)
      if (!it.beyond && it.analysis != nullptr)
        for (const RegionAngles g : it.analysis->angles())
          if (g.d1 == d1 && g.d2 == d2) regions = it.analysis->confidence_level;
  if (regions > 0) {
    what += " Shaded: each row's ";
    append_number(what, 100 * regions, 1);
    what +=
        " % confidence region, about its point (for a vector, the wedge of its directions), from a bootstrap "
        "of the row's residuals.";
  }
  std::string title = "Joint map, analysis position " + std::to_string(P) + ": " + position_description(r, P);
  std::string subtitle =
      r.dimension_label(d1) + " (horizontal) and " + r.dimension_label(d2) + " (vertical). " + r.heading();
  double width = picture_width(f.right() + 28 + LEGEND_WIDTH, LEFT, title, subtitle);
  // Allows about 6 units a character, so a width of 900 wraps at 150 characters. Four lines then
  // add 54 units to the height.
  auto lines = wrap(what, static_cast<std::size_t>(width / 6.0));
  double height = f.bottom() + 52 + 13.5 * static_cast<double>(lines.size());

  SvgWriter svg(width, height);
  svg.rect(0, 0, width, height, "fill=\"#ffffff\"");
  heading(svg, LEFT, title, subtitle);
  axes(svg, f, r.dimension_label(d1), r.dimension_label(d2));
  // Beneath the row points; over a density, on top of it (below).
  if (!dense) draw_attribute_arrows(svg, f, attributes);

  std::string fade = labelled ? "" : "opacity=\"0.55\"";
  // The confidence regions of the labelled rows, beneath everything of theirs.
  if (labelled && !dense) {
    // The position and dimensions make the id differ from map to map: position 2 with d1 = 0 and
    // d2 = 2 gives "regions-p2-d1-d3".
    std::string id = "regions-p";
    id += std::to_string(P);
    id += "-d";
    id += std::to_string(d1 + 1);
    id += "-d";
    id += std::to_string(d2 + 1);
    draw_regions(svg, f, pr.items, d1, d2, id);
  }
  svg.begin_group("class=\"rows\"");
  if (dense) {
    svg.raw(inner_of(density_svg));
    // The segments' mean rows stay drawn over the density.
    std::erase_if(pr.items, [](const Item& it) { return !it.source->is_segment; });
    draw_attribute_arrows(svg, f, attributes, true);
  }
  // Rows in a segment in its colour; the segments' mean rows drawn last, large.
  for (const bool means : {false, true}) {
    for (const auto& it : pr.items) {
      if (it.beyond || it.kind != PointKind::vector || it.source->is_segment != means) continue;
      const int k = it.source->segment;
      arrow(svg, f.OX(), f.OY(), f.X(it.x), f.Y(it.y), k > 0 ? segment_colour(k) : VECTOR, means ? "" : fade,
            means ? 3.2 : 1.4);
    }
    for (const auto& it : pr.items) {
      if (it.beyond || it.kind == PointKind::vector || it.source->is_segment != means) continue;
      if (const int k = it.source->segment; k > 0 && !r.segments.empty())
        segment_marker(svg, mark_of(it.kind), f.X(it.x), f.Y(it.y), segment_colour(k), means, means ? "" : fade);
      else
        marker(svg, mark_of(it.kind), f.X(it.x), f.Y(it.y), fade);
    }
  }
  for (std::size_t k = 0; k < pr.items.size(); ++k) {
    const auto& it = pr.items[k];
    if (!it.beyond) continue;
    // The direction is that of the true place seen from the origin, so the triangle points to
    // where the row would be.
    border_mark(svg, at[k].first, at[k].second, f.X(it.x) - f.OX(), f.Y(it.y) - f.OY(),
                it.kind == PointKind::vector   ? VECTOR
                : it.kind == PointKind::saddle ? SADDLE
                                               : IDEAL);
  }
  svg.end_group();
  svg.begin_group("class=\"stimuli\"");
  // Painted after the rows, so that no row hides a stimulus, and before the labels, which stay on
  // top of everything in the plot.
  for (int i = 0; i < r.NCOL; ++i) marker(svg, Mark::stimulus, f.X(r.point(i, d1)), f.Y(r.point(i, d2)));
  svg.end_group();
  labels.draw(svg);

  auto entries = dense ? density_legend() : legend_entries(r, ideal, anti, saddle, vector, !beyond.empty());
  if (!attributes.arrows.empty()) entries.push_back({LegendEntry::vector, Mark::ideal, "attribute", ATTRIBUTE});
  add_segment_entries(r, entries);
  legend(svg, f.right() + 28, f.top + 8, entries);
  caption(svg, LEFT - 40, f.bottom() + 52, lines);

  Picture p;
  p.kind = "joint";
  p.file = "joint-p" + std::to_string(P) + "-d" + std::to_string(d1 + 1) + "-d" + std::to_string(d2 + 1) + ".svg";
  p.heading = "Joint map, position " + std::to_string(P) + ", dimensions " + std::to_string(d1 + 1) + " and " +
              std::to_string(d2 + 1);
  p.svg = svg.finish();
  return p;
}

// Follows the same two stages as joint_2d, but the height also depends on the number of lanes, so
// the lanes are assigned before anything below the axis can be placed.
Picture joint_1d(const Results& r, int P, const MapOptions& o) {
  const double R = radius(r);
  PositionRows pr = position_rows(r, P, 0, -1);
  bool ideal = false, anti = false, saddle = false, vector = false;
  std::vector<int> beyond;
  const double ox = r.origin[0];
  double lo = ox, hi = ox;
  for (int i = 0; i < r.NCOL; ++i) {
    lo = std::min(lo, r.point(i, 0));
    hi = std::max(hi, r.point(i, 0));
  }
  for (auto& it : pr.items) {
    it.beyond = std::fabs(it.x - ox) > 2 * R;
    if (it.beyond) {
      beyond.push_back(it.row);
    } else {
      lo = std::min(lo, it.x);
      hi = std::max(hi, it.x);
    }
    ideal |= it.kind == PointKind::ideal;
    anti |= it.kind == PointKind::anti_ideal;
    saddle |= it.kind == PointKind::saddle;
    vector |= it.kind == PointKind::vector;
  }
  pad_range(lo, hi, 0.07);
  const bool dense = static_cast<int>(pr.items.size()) > o.density_limit;
  const bool labelled = !dense && static_cast<int>(pr.items.size()) <= o.label_limit;
  Frame f = make_frame(lo, hi, 0, 0, PLOT_SIDE, LEFT, TOP);
  f.y0 = f.y1 = 0;
  f.ox = ox;

  // Stimuli on the axis line with their labels above; rows in lanes below.
  std::vector<std::pair<double, double>> spans;
  // Many rows: a strip of cells below the axis (one lane), no lanes of markers.
  std::vector<std::pair<double, double>> dense_points;
  if (dense) {
    for (const auto& it : pr.items)
      if (!it.beyond) dense_points.emplace_back(it.x, 0.0);
    // Done after the points are copied and the kinds noted. With no items left, the loops over
    // lanes and markers below have nothing to do, while dense and labelled keep the values found
    // from the full count.
    pr.items.clear();
  }
  for (const auto& it : pr.items) {
    // The width a row takes up in its lane: a vector from the origin to its head, a mark 6 units
    // to each side, then the label and a gap of 2 at both ends. A mark at 200 with a label 30 wide
    // takes 192 to 242. The drawing loop below repeats these places, so the two must change
    // together.
    double x = it.beyond ? (it.x > ox ? f.right() - 7 : f.left + 7) : f.X(it.x);
    double x0 = it.kind == PointKind::vector ? std::min(x, f.OX()) : x - 6;
    double x1 = it.kind == PointKind::vector ? std::max(x, f.OX()) : x + 6;
    if (labelled) x1 += 4 + text_width(it.label(), SMALL_FONT);
    spans.emplace_back(x0 - 2, x1 + 2);
  }
  int nlanes = 0;
  std::vector<int> lane = lanes(spans, 40, nlanes);
  const double stim_band = 70, axis_y = TOP + stim_band;
  // A density gets the height of two lanes, the same 2 * LANE handed to draw_density. Without any
  // rows one empty lane is kept.
  const double plot_bottom = axis_y + 16 + LANE * std::max(dense ? 2 : 1, nlanes);
  DensityDrawn density;
  std::string density_svg;
  if (dense) {
    SvgWriter part(1, 1);
    density = draw_density(part, f, dense_points, 2 * DENSITY_CELLS, 1, axis_y + 10, 2 * LANE);
    density_svg = part.finish();
  }

  Labels stimulus_labels({f.left, TOP, f.right(), axis_y});
  std::vector<int> ids;
  for (int i = 0; i < r.NCOL; ++i) ids.push_back(stimulus_labels.obstacle(f.X(r.point(i, 0)), axis_y, 5));
  // The preferred angle is 90, straight up, and the label area ends at the axis, which leaves the
  // space below to the rows.
  for (int i = 0; i < r.NCOL; ++i)
    stimulus_labels.add(f.X(r.point(i, 0)), axis_y, 5, r.stimulus_label(i), FONT, "label stimulus-label", 90,
                        ids[static_cast<std::size_t>(i)]);

  std::string what = r.original ? "Stimuli (squares, on the axis) at the configuration's own coordinates"
                                : "Stimuli (squares, on the axis) in the one-dimensional configuration as analysed";
  std::string kinds = kinds_text(r, ideal, anti, saddle, vector);
  if (!kinds.empty() && !dense)
    what += ", and the rows' " + kinds + ", placed in lanes below the axis so that they stay apart";
  what += ".";
  what += segments_note(r);
  if (!r.frame_note.empty()) what += " " + r.frame_note;
  if (dense) {
    what += density_caption(dense_points.size(), 2 * DENSITY_CELLS, 1, density, true, beyond.size()) +
            (vector ? " A vector counts at its end point." : "");
    beyond.clear();
  }
  what += notes(r, pr, labelled || dense, o.label_limit, beyond, R) + stimulus_labels.note();
  std::string title = "Joint map, analysis position " + std::to_string(P) + ": " + position_description(r, P);
  std::string subtitle = r.dimension_label(0) + ". " + r.heading();
  double width = picture_width(f.right() + 28 + LEGEND_WIDTH, LEFT, title, subtitle);
  auto lines = wrap(what, static_cast<std::size_t>(width / 6.0));
  double height = plot_bottom + 44 + 22 + 13.5 * static_cast<double>(lines.size());

  SvgWriter svg(width, height);
  svg.rect(0, 0, width, height, "fill=\"#ffffff\"");
  heading(svg, LEFT, title, subtitle);
  svg.rect(f.left, TOP, f.width(), plot_bottom - TOP, "fill=\"#ffffff\" stroke=\"#888888\" stroke-width=\"1\"");
  // Drawn only when the origin is strictly inside the range, since on an edge it would lie on the
  // box's own outline.
  if (f.x0 < f.ox && f.x1 > f.ox)
    svg.line(f.OX(), TOP, f.OX(), plot_bottom, "stroke=\"#bbbbbb\" stroke-width=\"0.8\" stroke-dasharray=\"4 3\"");
  svg.line(f.left, axis_y, f.right(), axis_y, "stroke=\"#888888\"");
  x_axis(svg, f, plot_bottom, r.dimension_label(0));

  svg.begin_group("class=\"rows\"");
  if (dense) svg.raw(inner_of(density_svg));
  std::string fade = labelled ? "" : "opacity=\"0.55\"";
  for (std::size_t k = 0; k < pr.items.size(); ++k) {
    const auto& it = pr.items[k];
    // lane[k] belongs to item k, and lane 0 lies 16 units below the axis.
    double y = axis_y + 16 + LANE * lane[k];
    double x = it.beyond ? (it.x > ox ? f.right() - 7 : f.left + 7) : f.X(it.x);
    const char* colour = it.kind == PointKind::vector ? VECTOR : it.kind == PointKind::saddle ? SADDLE : IDEAL;
    if (it.beyond)
      border_mark(svg, x, y, it.x > ox ? 1 : -1, 0, colour);
    else if (const int seg = r.segments.empty() ? 0 : it.source->segment; seg > 0) {
      // In its segment's colour; a segment's mean row large.
      const bool mean = it.source->is_segment;
      if (it.kind == PointKind::vector)
        arrow(svg, f.OX(), y, x, y, segment_colour(seg), mean ? "" : fade, mean ? 3.2 : 1.4);
      else
        segment_marker(svg, mark_of(it.kind), x, y, segment_colour(seg), mean, mean ? "" : fade);
    } else if (it.kind == PointKind::vector)
      arrow(svg, f.OX(), y, x, y, VECTOR, fade);
    else
      marker(svg, mark_of(it.kind), x, y, fade);
    if (labelled) {
      // A vector pointing left has its head left of the origin, so its name starts after the
      // origin, at the arrow's right end, where the space in the lane was reserved.
      double lx = it.kind == PointKind::vector ? std::max(x, f.OX()) + 4 : x + 8;
      svg.text(lx, y + 3.5, it.label(),
               std::string("class=\"label row-label\" font-size=\"") + num(SMALL_FONT) + "\" fill=\"" + INK + "\"");
    }
  }
  svg.end_group();
  svg.begin_group("class=\"stimuli\"");
  for (int i = 0; i < r.NCOL; ++i) marker(svg, Mark::stimulus, f.X(r.point(i, 0)), axis_y);
  svg.end_group();
  stimulus_labels.draw(svg);
  auto entries = dense ? density_legend() : legend_entries(r, ideal, anti, saddle, vector, !beyond.empty());
  add_segment_entries(r, entries);
  legend(svg, f.right() + 28, TOP + 8, entries);
  caption(svg, LEFT - 40, plot_bottom + 44 + 10, lines);

  Picture p;
  p.kind = "joint";
  p.file = "joint-p" + std::to_string(P) + "-d1.svg";
  p.heading = "Joint map, position " + std::to_string(P) + ", dimension 1";
  p.svg = svg.finish();
  return p;
}

}  // namespace

// A negative d2 picks the map along one axis, which draws the first dimension whatever d1 says.
Picture joint_map(const Results& r, int position, int d1, int d2, const MapOptions& o) {
  return d2 < 0 ? joint_1d(r, position, o) : joint_2d(r, position, d1, d2, o);
}

}  // namespace korvand::map
