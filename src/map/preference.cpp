// The preference map: the share of rows that prefer each point of the space to
// their own average, as a colour map with contour lines and the stimuli on top;
// and draw_maps, which makes every picture of a results file.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <thread>

#include "map/attributes.hpp"
#include "map/draw.hpp"
#include "map/plot.hpp"
#include "map/quote.hpp"

namespace korvand::map {
namespace {

using namespace plot;

// Top left corner of the plot area in user units. The heading is written from LEFT and the caption
// from LEFT - 40, so a new margin moves them too.
constexpr double LEFT = 72, TOP = 58;
// Shares as fractions. The caption in preference_2d spells the same levels out as "20, 40, 60 and
// 80 %", so change both together.
constexpr double LEVELS[] = {0.2, 0.4, 0.6, 0.8};

std::string num(double v, int decimals = 2) {
  std::string s;
  append_number(s, v, decimals);
  return s;
}

// A share is a fraction from 0 to 1, written here as a whole percentage: 0.4 gives "40 %".
std::string percent(double share) { return num(100 * share, 0) + " %"; }

// Any direction other than "high" gets the second wording.
std::string direction_text(const Results& r) {
  return r.direction == "high" ? "better = smaller in the job's terms, that is higher in the study's data, which the "
                                 "study negated so that high values are preferred"
                               : "better = smaller, as small values are preferred";
}

// Each sentence starts with a space so that it can be appended straight to a caption; with no rows
// left out the result is empty.
std::string surface_notes(const Results& r, const Surface& s) {
  std::string t;
  if (!s.left_out_at_limit.empty())
    t += " Left out: " + row_list(r, s.left_out_at_limit) +
         ", whose point was held at the engine's coordinate limit, so that their predicted values are not exact.";
  if (!s.left_out_missing.empty()) t += " Left out, parameters not computed: " + row_list(r, s.left_out_missing) + ".";
  if (!s.left_out_not_estimable.empty())
    t += " Left out, the model not estimable (its point is not determined): " +
         std::to_string(s.left_out_not_estimable.size()) +
         (s.left_out_not_estimable.size() == 1 ? " analysis, " : " analyses, ") +
         row_list(r, s.left_out_not_estimable) + ".";
  if (!s.left_out_no_original.empty())
    t += " Left out, no coordinates in the configuration's own units: " + row_list(r, s.left_out_no_original) + ".";
  return t;
}

// Where the other dimensions of a map are held: the frame's origin.
std::string held_text(const Results& r, int d1, int d2) {
  // Only the opening words depend on the units here; the loop below adds the positions, and only
  // when the map is in the original units.
  std::string s = r.original ? " The other dimensions are held at the configuration's centre:"
                             : " The other dimensions are held at the origin (0):";
  // `listed` counts the dimensions written, not those visited, so the comma is right whichever are
  // skipped. With four dimensions and d1 = 0, d2 = 2, k = 1 is written after a space and k = 3
  // after a comma. For a profile d2 is -1, which matches no k, so only d1 is skipped.
  for (int k = 0, listed = 0; k < r.NDIM; ++k)
    if (k != d1 && k != d2) {
      s += (listed++ ? ", " : " ") + r.dimension_label(k);
      if (r.original) s += " at " + num(r.origin[static_cast<std::size_t>(k)], 3);
    }
  return s + ".";
}

// Builds the scale from 100 thin slices, lowest share at the bottom. The ticks and their text lie
// to the right of x + 14, and the title stands 8 units above `top`, so the caller has to leave
// room on both sides.
void colour_bar(SvgWriter& svg, double x, double top, double height) {
  svg.begin_group("class=\"colorbar\"");
  const int steps = 100;
  for (int k = 0; k < steps; ++k) {
    // The colour is taken at the slice's middle: 0.005 for the first slice, 0.995 for the last.
    double t = (k + 0.5) / steps;
    // Slices are stacked upwards, so the extra 0.3 units of height reach down over the slice drawn
    // just before and hide the seam.
    svg.rect(x, top + height * (1 - double(k + 1) / steps), 14, height / steps + 0.3,
             "fill=\"" + viridis(t) + "\" shape-rendering=\"crispEdges\"");
  }
  // Drawn after the slices, since they would otherwise cover the outline.
  svg.rect(x, top, 14, height, "fill=\"none\" stroke=\"#888888\"");
  for (int k = 0; k <= 5; ++k) {
    double y = top + height * (1 - k / 5.0);
    svg.begin_group("class=\"tick\"");
    svg.line(x + 14, y, x + 19, y, "stroke=\"#444444\"");
    // The baseline is set 3.5 units below the tick so that the digits look centred on it.
    svg.text(x + 22, y + 3.5, std::to_string(20 * k) + " %",
             std::string("font-size=\"") + num(SMALL_FONT) + "\" fill=\"" + INK + "\"");
    svg.end_group();
  }
  svg.text(x, top - 8, "share of rows", std::string("font-size=\"") + num(SMALL_FONT) + "\" fill=\"" + INK + "\"");
  svg.end_group();
}

// Paints each run of equal counts in a row of cells as one rectangle, which keeps the SVG much
// smaller than one rectangle per cell. With more than one row the positions come from the frame
// and the strip arguments are ignored; a single row is drawn at strip_top with height strip_h.
void cells(SvgWriter& svg, const Frame& f, const Surface& s, int rows_of_cells, double strip_top, double strip_h) {
  // Colours are worked out once per possible count, 0 to rows_used inclusive, hence the extra
  // entry. The cells' counts index this table directly and so must stay within that range.
  std::vector<std::string> colour(static_cast<std::size_t>(s.rows_used) + 1);
  for (int c = 0; c <= s.rows_used; ++c)
    colour[static_cast<std::size_t>(c)] = viridis(s.rows_used ? double(c) / s.rows_used : 0);
  const double dx = (s.x1 - s.x0) / s.n, dy = (s.y1 - s.y0) / s.n;
  svg.begin_group("class=\"surface\" shape-rendering=\"crispEdges\"");
  std::string a;
  for (int b = 0; b < rows_of_cells; ++b) {
    // The counts are stored row by row, n to a row, with row 0 at the low end of the y range.
    const std::int32_t* row = &s.better[static_cast<std::size_t>(b) * static_cast<std::size_t>(s.n)];
    // User y grows downwards, so a rectangle's top edge is the upper data edge of its row: y0 + dy
    // for row 0, not y0.
    double y = rows_of_cells > 1 ? f.Y(s.y0 + (b + 1) * dy) : strip_top;
    double h = rows_of_cells > 1 ? dy * f.scale : strip_h;
    for (int a0 = 0; a0 < s.n;) {
      // a1 ends one past the run. A row 3 3 3 5 gives the runs [0, 3) and [3, 4), two rectangles
      // for four cells.
      int a1 = a0 + 1;
      while (a1 < s.n && row[a1] == row[a0]) ++a1;
      a = "fill=\"" + colour[static_cast<std::size_t>(row[a0])] + "\"";
      // A little wider and taller than the cells, under the next ones drawn,
      // so that no seam of background shows between them.
      svg.rect(f.X(s.x0 + a0 * dx), y, (a1 - a0) * dx * f.scale + (a1 < s.n ? 0.6 : 0),
               h + (b > 0 && rows_of_cells > 1 ? 0.6 : 0), a);
      a0 = a1;
    }
  }
  svg.end_group();
}

// The stimuli's labels, placed before the picture is drawn.
Labels stimulus_labels(const Results& r, const Frame& f, int d1, int d2, double y_fixed, Box bounds) {
  // With d2 negative the stimuli lie on one line at y_fixed. Callers may add further labels to the
  // returned object, and these then have to fit around the stimuli's.
  Labels labels(bounds);
  auto X = [&](int i) { return f.X(r.point(i, d1)); };
  auto Y = [&](int i) { return d2 >= 0 ? f.Y(r.point(i, d2)) : y_fixed; };
  std::vector<int> ids;
  // All markers are registered before the first label is placed, so that the first stimulus's
  // label also keeps clear of the last one's marker. The ids tell the placer which marker belongs
  // to which label.
  for (int i = 0; i < r.NCOL; ++i) ids.push_back(labels.obstacle(X(i), Y(i), 5));
  // On a single axis the preferred direction is 90, upwards, because the neighbours lie to the
  // left and right; in two dimensions -1 asks for the usual order.
  for (int i = 0; i < r.NCOL; ++i)
    labels.add(X(i), Y(i), 5, r.stimulus_label(i), FONT, "label stimulus-label", d2 >= 0 ? -1 : 90,
               ids[static_cast<std::size_t>(i)]);
  return labels;
}

// The frame, dimensions and y_fixed must be those given to stimulus_labels, or the markers part
// from their labels. The call also draws whatever else was added to `labels`, such as attribute
// and segment names, so it comes after the layers these must lie over.
void stimuli_on_top(SvgWriter& svg, const Results& r, const Frame& f, int d1, int d2, double y_fixed,
                    const Labels& labels) {
  svg.begin_group("class=\"stimuli\"");
  for (int i = 0; i < r.NCOL; ++i)
    marker(svg, Mark::stimulus, f.X(r.point(i, d1)), d2 >= 0 ? f.Y(r.point(i, d2)) : y_fixed);
  svg.end_group();
  labels.draw(svg);
}

// Labels are placed and the caption is completed before the writer is created, because the
// picture's height depends on the number of caption lines and the caption names the labels that
// found no room. Only then are the layers drawn, from the surface up to the stimuli.
Picture preference_2d(const Results& r, int P, int d1, int d2, const MapOptions& o) {
  Surface s = preference_surface(r, P, d1, d2, o.grid);
  Frame f = make_frame(s.x0, s.x1, s.y0, s.y1, PLOT_SIDE, LEFT, TOP);
  // Two dimensions, both checked by preference_surface above.
  const auto k1 = static_cast<std::size_t>(d1), k2 = static_cast<std::size_t>(d2);
  // The origin fixes where the centroid lines run and where the segments' arrows start.
  f.ox = r.origin[k1];
  f.oy = r.origin[k2];
  const double dx = (s.x1 - s.x0) / s.n, dy = (s.y1 - s.y0) / s.n;
  // These take cell indices, not data values, and a whole index means a cell's centre, hence the
  // half. With x0 = 0 and dx = 0.1, index 0 is at 0.05 and 2.5 at 0.3; contour points may fall
  // between centres in this way.
  auto gx = [&](double a) { return f.X(s.x0 + (a + 0.5) * dx); };
  auto gy = [&](double b) { return f.Y(s.y0 + (b + 0.5) * dy); };

  std::string what = "Colour: the share of the " + std::to_string(s.rows_used) + " rows analysed at position " +
                     std::to_string(P) +
                     " whose predicted value at a point is better than their own mean over the stimuli (" +
                     direction_text(r) + "). Grid of " + std::to_string(s.n) + " x " + std::to_string(s.n) +
                     " cells over the configuration's range; contour lines at 20, 40, 60 and 80 %; + marks the "
                     "highest share, " +
                     percent(s.share(s.best_a, s.best_b)) + " at (" + num(s.cell_x(s.best_a), 3) + ", " +
                     num(s.cell_y(s.best_b), 3) + "). Equal scales on both axes.";
  if (r.NDIM > 2) what += held_text(r, d1, d2);
  if (!r.frame_note.empty()) what += " " + r.frame_note;
  Labels labels = stimulus_labels(r, f, d1, d2, 0, {f.left, f.top, f.right(), f.bottom()});
  const AttributeArrows attributes = attribute_arrows(r, f, d1, d2);
  // Added after the stimuli's labels, which therefore have first choice of the space.
  for (const auto& a : attributes.arrows) labels.add(a.x, a.y, 3, a.name, SMALL_FONT, "label attribute-label", a.angle);
  what += attribute_note(attributes);
  // The segments' mean rows over the shares, in their colours, with their names.
  struct MeanPoint {
    double x, y;
    const Analysis* a;
    int segment;
  };
  std::vector<MeanPoint> means;
  std::size_t outside = 0;
  for (const auto& row : r.rows) {
    const Analysis* a = row.is_segment && !row.omitted ? row.at(P) : nullptr;
    // A segment number below 1 would give segment_colour a negative index, so such rows are
    // skipped along with those that cannot be drawn.
    if (!a || !a->drawable || row.segment < 1) continue;
    // For a direction model the coordinates are an offset from the origin, so the origin is added
    // to find the arrow's head: origin 0.5 and coordinate 0.2 put it at 0.7. Other models give the
    // position itself.
    const bool from_origin = ModelFacts::of(a->model).direction;
    const double x = a->coordinates[k1] + (from_origin ? r.origin[k1] : 0);
    const double y = a->coordinates[k2] + (from_origin ? r.origin[k2] : 0);
    // A mean row exactly on the edge of the grid still counts as inside. Those beyond it are only
    // counted, for the caption.
    if (x < s.x0 || x > s.x1 || y < s.y0 || y > s.y1) {
      ++outside;
      continue;
    }
    means.push_back({x, y, a, row.segment});
    labels.add(f.X(x), f.Y(y), 8, row.label(), SMALL_FONT, "label segment-label");
  }
  // The sentence is also needed when every mean row fell outside, as the count is then their only
  // trace.
  if (!means.empty() || outside > 0) {
    what += " The segments' mean rows are drawn large in their segments' colours";
    if (outside > 0) what += " (" + std::to_string(outside) + " beyond the grid not drawn)";
    what += "; they are not counted in the shares.";
  }
  // The note is read after the last add, or labels dropped later would go unnamed. The contour
  // labels below only reserve space and so cannot change it.
  what += surface_notes(r, s) + labels.note();
  std::string title = "Preference map, analysis position " + std::to_string(P) + ": " + position_description(r, P);
  std::string subtitle =
      r.dimension_label(d1) + " (horizontal) and " + r.dimension_label(d2) + " (vertical). " + r.heading();
  // The 100 units to the right of the plot hold the colour bar, which starts 26 units from the
  // plot's edge, and its percentages.
  double width = picture_width(f.right() + 100, LEFT, title, subtitle);
  // Allows about 6 units per character, so a picture 720 units wide gets lines of up to 120
  // characters.
  auto lines = wrap(what, static_cast<std::size_t>(width / 6.0));
  // The 52 units hold the axis with its title, and each caption line takes 13.5: two lines give 79
  // units below the plot. The caption call at the end uses the same 52.
  double height = f.bottom() + 52 + 13.5 * static_cast<double>(lines.size());

  SvgWriter svg(width, height);
  svg.rect(0, 0, width, height, "fill=\"#ffffff\"");
  heading(svg, LEFT, title, subtitle);
  axes(svg, f, r.dimension_label(d1), r.dimension_label(d2));
  if (s.rows_used > 0) cells(svg, f, s, s.n, 0, 0);

  // Contours: a dark casing under a white line reads on both ends of the scale.
  std::vector<double> values(s.better.size());
  // contour_lines is given levels as fractions, so the counts are turned into shares first.
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = s.rows_used ? double(s.better[k]) / s.rows_used : 0;
  svg.begin_group("class=\"contours\" fill=\"none\" stroke-linejoin=\"round\"");
  std::string d;
  for (double level : LEVELS) {
    auto chains = s.rows_used > 0 ? contour_lines(values, s.n, s.n, level) : std::vector<Contour>{};
    d.clear();
    const Contour* longest = nullptr;
    // Longest means the most points, not the greatest drawn length. The pointer refers into
    // `chains` and is good only within this pass of the loop.
    for (const auto& c : chains) {
      if (!longest || c.points.size() > longest->points.size()) longest = &c;
      for (std::size_t k = 0; k < c.points.size(); ++k) {
        // One path holds every line of the level: M starts a line and L continues it, so two lines
        // read "M1 2 L3 4 M5 6".
        d += k ? " L" : (d.empty() ? "M" : " M");
        append_number(d, gx(c.points[k].first));
        d += ' ';
        append_number(d, gy(c.points[k].second));
      }
      if (c.closed) d += " Z";
    }
    // A level that the surface does not cross is skipped. Past this point `longest` is set and has
    // at least one point, which the label code relies on.
    if (d.empty()) continue;
    svg.begin_group("class=\"contour\" data-level=\"" + num(level) + "\"");
    svg.path(d, "stroke=\"#000000\" stroke-opacity=\"0.45\" stroke-width=\"2.4\"");
    svg.path(d, "stroke=\"#ffffff\" stroke-width=\"1\"");
    // The label beside the longest line, at the point nearest its middle
    // where it is clear of the stimuli's labels and markers and of the other
    // contour labels; at the middle when there is no such point.
    const std::string text = percent(level);
    // The size 9 here has to match the font-size written with the label, or the reserved box no
    // longer fits the text.
    const double tw = text_width(text, 9), th = 9 * 1.2;
    const auto& pts = longest->points;
    const std::size_t mid = pts.size() / 2;
    double lx = 0, ly = 0;
    bool placed = false;
    // Searches outwards from the middle to both ends. With five points the middle is 2 and the
    // order is 2, 3, 1, 4, 0; steps that run off one end are passed over while the other side goes
    // on.
    for (std::size_t step = 0; step <= pts.size() && !placed; ++step) {
      for (int side : {1, -1}) {
        // Signed arithmetic, since stepping back from the middle can go below zero.
        const auto at = static_cast<std::ptrdiff_t>(mid) + side * static_cast<std::ptrdiff_t>(step);
        if (at < 0 || at >= static_cast<std::ptrdiff_t>(pts.size())) continue;
        const double x = gx(pts[static_cast<std::size_t>(at)].first) + 3;
        const double y = gy(pts[static_cast<std::size_t>(at)].second) - 3;
        // The box reaches 0.8 of the text height above the baseline and 0.2 below. A successful
        // call also keeps the space, so the labels of later levels avoid this one.
        if (labels.reserve({x, y - 0.8 * th, x + tw, y + 0.2 * th})) {
          lx = x;
          ly = y;
          placed = true;
          break;
        }
        // At step 0 both sides name the same point, so the second try is pointless.
        if (step == 0) break;
      }
    }
    if (!placed) {
      // The margins leave room for the text inside the plot: 28 units on the right for its width
      // and 11 at the top for its height. Here the label may cover others.
      lx = std::clamp(gx(pts[mid].first) + 3, f.left + 2, f.right() - 28);
      ly = std::clamp(gy(pts[mid].second) - 3, f.top + 11, f.bottom() - 3);
    }
    // With the stroke painted first, the white forms a halo behind the letters instead of eating
    // into them.
    svg.text(lx, ly, text,
             std::string("class=\"contour-label\" font-size=\"9\" fill=\"") + INK +
                 "\" stroke=\"#ffffff\" stroke-width=\"2.5\" paint-order=\"stroke\"");
    svg.end_group();
  }
  svg.end_group();

  if (s.rows_used > 0) {
    double cx = gx(s.best_a), cy = gy(s.best_b);
    svg.begin_group("class=\"maximum\"");
    // The white strokes are wider and longer than the black ones that follow, so the cross stays
    // visible on dark and light colours alike.
    svg.line(cx - 7, cy, cx + 7, cy, "stroke=\"#ffffff\" stroke-width=\"3.5\"");
    svg.line(cx, cy - 7, cx, cy + 7, "stroke=\"#ffffff\" stroke-width=\"3.5\"");
    svg.line(cx - 6, cy, cx + 6, cy, "class=\"cross\" stroke=\"#000000\" stroke-width=\"1.5\"");
    svg.line(cx, cy - 6, cx, cy + 6, "stroke=\"#000000\" stroke-width=\"1.5\"");
    svg.end_group();
  }
  draw_attribute_arrows(svg, f, attributes, true);
  if (!means.empty()) {
    svg.begin_group("class=\"segments\"");
    for (const auto& m : means) {
      const char* colour = segment_colour(m.segment);
      if (ModelFacts::of(m.a->model).direction)
        arrow(svg, f.OX(), f.OY(), f.X(m.x), f.Y(m.y), colour, "", 3.2);
      else
        segment_marker(svg,
                       m.a->point == PointKind::anti_ideal ? Mark::anti_ideal
                       : m.a->point == PointKind::saddle   ? Mark::saddle
                                                           : Mark::ideal,
                       f.X(m.x), f.Y(m.y), colour, true);
    }
    svg.end_group();
  }
  // Comes after the surface, contours, arrows and mean rows so that none of them hides a stimulus
  // or a label.
  stimuli_on_top(svg, r, f, d1, d2, 0, labels);
  // Starts 14 units down to make room for the bar's title. The bar ends level with the plot when
  // that is low, and is at most 300 units high.
  colour_bar(svg, f.right() + 26, f.top + 14, std::min(f.height() - 14, 300.0));
  caption(svg, LEFT - 40, f.bottom() + 52, lines);

  Picture p;
  p.kind = "preference";
  // Dimensions count from 0 in the code and from 1 in names: position 1 with d1 = 0 and d2 = 1
  // gives "preference-p1-d1-d2.svg".
  p.file = "preference-p" + std::to_string(P) + "-d" + std::to_string(d1 + 1) + "-d" + std::to_string(d2 + 1) + ".svg";
  p.heading = "Preference map, position " + std::to_string(P) + ", dimensions " + std::to_string(d1 + 1) + " and " +
              std::to_string(d2 + 1);
  p.svg = svg.finish();
  return p;
}

// Along one dimension: the share as a curve over a colour strip.
Picture preference_1d(const Results& r, int P, const MapOptions& o) {
  // The -1 asks for a surface along one dimension, whose cells form a single row with b = 0.
  Surface s = preference_surface(r, P, 0, -1, o.grid);
  Frame f = make_frame(s.x0, s.x1, 0, 0, PLOT_SIDE, LEFT, TOP);
  f.ox = r.origin[0];
  // The curve's box runs from 58 to 258 in user units and the strip from 266 to 288.
  const double plot_h = 200, strip_h = 22;
  const double top = TOP, bottom = TOP + plot_h, strip_top = bottom + 8;
  // The frame serves only the horizontal axis: with an empty y range its height is 0, so vertical
  // positions below come from top, bottom and strip_top instead.
  f.y0 = f.y1 = 0;
  std::string what = "The share of the " + std::to_string(s.rows_used) + " rows analysed at position " +
                     std::to_string(P) +
                     " whose predicted value at a point of the axis is better than their own mean over the stimuli (" +
                     direction_text(r) + "), as a curve and as the colour of the strip below it; " +
                     std::to_string(s.n) + " points over the configuration's range; + marks the highest share, " +
                     percent(s.share(s.best_a, 0)) + " at " + num(s.cell_x(s.best_a), 3) + ".";
  if (r.NDIM > 1) what += held_text(r, 0, -1);
  if (!r.frame_note.empty()) what += " " + r.frame_note;
  // The stimuli sit on the middle of the strip, but their labels may use the whole area up to the
  // top of the curve's box.
  Labels labels = stimulus_labels(r, f, 0, -1, strip_top + strip_h / 2, {f.left, top, f.right(), strip_top + strip_h});
  what += surface_notes(r, s) + labels.note();
  std::string title = "Preference profile, analysis position " + std::to_string(P) + ": " + position_description(r, P);
  std::string subtitle = r.dimension_label(0) + ". " + r.heading();
  double width = picture_width(f.right() + 100, LEFT, title, subtitle);
  auto lines = wrap(what, static_cast<std::size_t>(width / 6.0));
  // The 44 + 10 units below the strip hold the axis and its title; the caption call repeats the
  // sum, so keep the two equal.
  double height = strip_top + strip_h + 44 + 10 + 13.5 * static_cast<double>(lines.size());
  SvgWriter svg(width, height);
  svg.rect(0, 0, width, height, "fill=\"#ffffff\"");
  heading(svg, LEFT, title, subtitle);
  svg.rect(f.left, top, f.width(), plot_h, "fill=\"#ffffff\" stroke=\"#888888\"");
  svg.begin_group("class=\"yaxis\"");
  for (int k = 0; k <= 5; ++k) {
    double y = bottom - plot_h * k / 5.0;
    svg.begin_group("class=\"tick\"");
    svg.line(f.left - 5, y, f.left, y, "stroke=\"#444444\"");
    svg.text(f.left - 8, y + 3.5, std::to_string(20 * k) + " %",
             std::string("font-size=\"") + num(SMALL_FONT) + "\" fill=\"" + INK + "\" text-anchor=\"end\"");
    svg.end_group();
  }
  svg.end_group();
  if (s.rows_used > 0) {
    cells(svg, f, s, 1, strip_top, strip_h);
    std::vector<std::pair<double, double>> pts;
    // A share of 1 spans the full 200 units, so 0.25 lies 50 above the bottom, at y = 208.
    for (int a = 0; a < s.n; ++a) pts.emplace_back(f.X(s.cell_x(a)), bottom - plot_h * s.share(a, 0));
    svg.polyline(pts, "class=\"share\" fill=\"none\" stroke=\"#31688e\" stroke-width=\"1.6\"");
    double cx = f.X(s.cell_x(s.best_a)), cy = bottom - plot_h * s.share(s.best_a, 0);
    svg.begin_group("class=\"maximum\"");
    svg.line(cx - 6, cy, cx + 6, cy, "class=\"cross\" stroke=\"#000000\" stroke-width=\"1.5\"");
    svg.line(cx, cy - 6, cx, cy + 6, "stroke=\"#000000\" stroke-width=\"1.5\"");
    svg.end_group();
  }
  x_axis(svg, f, strip_top + strip_h, r.dimension_label(0));
  stimuli_on_top(svg, r, f, 0, -1, strip_top + strip_h / 2, labels);
  caption(svg, LEFT - 40, strip_top + strip_h + 44 + 10, lines);
  Picture p;
  p.kind = "preference";
  p.file = "preference-p" + std::to_string(P) + "-d1.svg";
  p.heading = "Preference profile, position " + std::to_string(P) + ", dimension 1";
  p.svg = svg.finish();
  return p;
}

}  // namespace

// A negative d2 selects the profile, which runs along the first dimension whatever d1 is.
Picture preference_map(const Results& r, int position, int d1, int d2, const MapOptions& o) {
  return d2 < 0 ? preference_1d(r, position, o) : preference_2d(r, position, d1, d2, o);
}

// Collects the pictures as jobs first, joint maps, then preference maps, then weight plots, and
// runs them afterwards. The result keeps that order however the work is shared out.
std::vector<Picture> draw_maps(const Results& r, const MapOptions& o) {
  if (o.dims < 1) throw MapError(MapErrorKind::request, "the number of dimensions to draw must be at least 1");
  if (o.grid < 2 || o.grid > 2000) throw MapError(MapErrorKind::request, "the grid must have 2 to 2000 cells a side");
  const int dims = std::min(r.NDIM, o.dims);
  // The pairs of leading dimensions in the classic order (1,2), (1,3), (2,3), (1,4) ...;
  // one dimension alone when only one is drawn.
  std::vector<std::pair<int, int>> pairs;
  if (dims == 1)
    pairs.emplace_back(0, -1);
  else
    for (int d2 = 1; d2 < dims; ++d2)
      for (int d1 = 0; d1 < d2; ++d1) pairs.emplace_back(d1, d2);

  // The pictures to draw, in order; drawn below.
  std::vector<std::function<Picture()>> jobs;
  const auto positions = r.positions();
  // The loop values are copied into each job because they change before it runs; r and o are held
  // by reference, which is enough as the jobs finish before this function returns.
  for (int P : positions)
    for (const auto& pair : pairs)
      jobs.emplace_back([&r, &o, P, d1 = pair.first, d2 = pair.second] { return joint_map(r, P, d1, d2, o); });

  // A study of properties has no preference: no preference map.
  int P = r.property() ? 0 : o.position;
  // A position asked for by the caller must have at least one drawable analysis, otherwise the
  // request fails with a list of the positions that exist. Without one, a default is chosen from
  // the results.
  if (P > 0) {
    bool drawable = false;
    for (const auto& row : r.rows)
      if (const Analysis* a = row.omitted ? nullptr : row.at(P)) drawable |= a->drawable;
    if (!drawable) {
      std::string have;
      for (int q : positions) have += (have.empty() ? "" : ", ") + std::to_string(q);
      throw MapError(MapErrorKind::request, shown(r.path) + ": no analysis at position " + std::to_string(P) +
                                                " to draw a preference map from (positions with analyses: " +
                                                (have.empty() ? "none" : have) + ")");
    }
  } else if (!r.property()) {
    P = default_preference_position(r);
  }
  // P is still 0 for a study of properties, and a default that is not positive likewise leaves the
  // preference maps out.
  if (P > 0)
    for (const auto& pair : pairs)
      jobs.emplace_back([&r, &o, P, d1 = pair.first, d2 = pair.second] { return preference_map(r, P, d1, d2, o); });

  for (int q : positions)
    if (has_weight_rows(r, q))
      for (const auto& pair : pairs)
        jobs.emplace_back([&r, &o, q, d1 = pair.first, d2 = pair.second] { return weight_plot(r, q, d1, d2, o); });

  // Each picture is drawn from the results alone: with many rows, two are
  // drawn at a time (two, so that the memory of the drawing stays small).
  std::vector<Picture> out(jobs.size());
  // Each job has its own slot here and in `out`, so the two threads write to different elements
  // and need no lock.
  std::vector<std::exception_ptr> faults(jobs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to exactly one thread, and a thread stops once its index is past
    // the last job.
    for (std::size_t k; (k = next.fetch_add(1)) < jobs.size();) {
      // An exception that left the helper's function would end the program, and one thrown by
      // work() on this thread would skip the join below. Each is therefore kept and the remaining
      // jobs go on.
      try {
        out[k] = jobs[k]();
      } catch (...) {
        faults[k] = std::current_exception();
      }
    }
  };
  if (static_cast<int>(r.rows.size()) > o.density_limit && jobs.size() > 1) {
    // The thread gets a copy of `work`, but its captures are references, so both threads share the
    // same counter and slots.
    std::thread helper(work);
    work();
    // The join must come before the faults are read and before the locals used by the helper go
    // out of scope.
    helper.join();
  } else {
    work();
  }
  // When several jobs failed, the first in job order is reported, not the first in time, and no
  // pictures are returned.
  for (const auto& f : faults)
    if (f) std::rethrow_exception(f);
  return out;
}

}  // namespace korvand::map
