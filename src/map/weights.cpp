// Weight plots: the normalized weights of the rows with a weighted or a general
// unfolding model at one analysis position, in two dimensions or along one axis.
#include <algorithm>
#include <cmath>

#include "map/draw.hpp"
#include "map/joint_parts.hpp"
#include "map/plot.hpp"

namespace korvand::map {
namespace {

using namespace plot;
using namespace parts;

// The rows whose weights the weight plot shows: the models with weights of
// their own (weighted and general); a model with a rotation (the general) is
// marked apart, its weights being those of its principal axes.
struct WeightItem {
  // Weights in data units, not yet picture coordinates; y is 0 in the plot along one axis.
  double x, y;
  Model model;
  // Points into the rows of the Results given to weight_items, so an item must not outlive them.
  const Row* row;  // its label made when drawn
  std::string label() const { return row->label(); }
};

// The legend's entries of the models shown: circles, and triangles for the rotated model.
void legend_models(std::vector<LegendEntry>& e, bool weighted, bool general) {
  // The flags are gathered from the items before a dense plot clears them, so the legend still
  // names the models behind a density picture.
  if (weighted)
    e.push_back({LegendEntry::mark, Mark::weighted, std::string(ModelFacts::of(Model::weighted).text), IDEAL});
  if (general)
    e.push_back({LegendEntry::mark, Mark::general, std::string(ModelFacts::of(Model::general).text), GENERAL_WEIGHT});
}

// Keeps the order of the rows and passes over those that are omitted, have no drawable analysis at
// this position, or whose model has no weights. Dimensions count from 0 here and from 1 in titles
// and file names; a negative d2 means there is no second axis.
std::vector<WeightItem> weight_items(const Results& r, int P, int d1, int d2) {
  std::vector<WeightItem> w;
  for (const auto& row : r.rows) {
    const Analysis* a = row.omitted ? nullptr : row.at(P);
    if (!a || !a->drawable || !ModelFacts::of(a->model).weights) continue;
    w.push_back({a->weights[static_cast<std::size_t>(d1)], d2 >= 0 ? a->weights[static_cast<std::size_t>(d2)] : 0,
                 a->model, &row});
  }
  return w;
}

// The limit matters just when labelled is false. Both callers pass labelled || dense, so a density
// picture does not also get the sentence on missing labels; density_caption speaks for it instead.
std::string weights_caption(const Results& r, int P, std::size_t n, bool labelled, int limit, bool general) {
  // A root mean square of 1 means that the squares add up to NDIM: in two dimensions 1.4 and 0.2
  // fit, as 1.96 + 0.04 = 2.
  std::string s =
      "Normalized weights of the " + std::to_string(n) + (n == 1 ? " row" : " rows") +
      " with a weighted (circles) or general (triangles) unfolding model at position " + std::to_string(P) +
      "; their root mean square over the " + std::to_string(r.NDIM) +
      " dimensions is 1. A negative weight: along that direction the row prefers points far from its point.";
  if (general) s += " For the general model the weights are those of its principal axes, in the order of its rotation.";
  if (!labelled) s += " Rows are drawn without labels: more than " + std::to_string(limit) + ".";
  return s;
}

Picture weights_2d(const Results& r, int P, int d1, int d2, const MapOptions& o) {
  auto items = weight_items(r, P, d1, d2);
  // Starting from 0 keeps the origin in the picture, and gives a valid range even without items.
  double lo[2] = {0, 0}, hi[2] = {0, 0};
  bool general = false, weighted = false;
  for (const auto& it : items) {
    lo[0] = std::min(lo[0], it.x);
    hi[0] = std::max(hi[0], it.x);
    lo[1] = std::min(lo[1], it.y);
    hi[1] = std::max(hi[1], it.y);
    general |= ModelFacts::of(it.model).rotation;
    weighted |= !ModelFacts::of(it.model).rotation;
  }
  // Both axes get the same margin, taken from the larger extent. With x from 0 to 1.4 and y from
  // -0.2 to 1, span is 1.4 and the margin 0.14, so x runs from -0.14 to 1.54 and y from -0.34 to
  // 1.14. The floor of 1 keeps the range from collapsing when all weights are 0.
  double span = std::max({hi[0] - lo[0], hi[1] - lo[1], 1.0});
  for (int c = 0; c < 2; ++c) {
    lo[c] -= 0.1 * span;
    hi[c] += 0.1 * span;
  }
  Frame f = make_frame(lo[0], hi[0], lo[1], hi[1], 400, LEFT, TOP);
  // Above the density limit, density wins over labels even if the label limit is higher.
  const bool dense = static_cast<int>(items.size()) > o.density_limit;
  const bool labelled = !dense && static_cast<int>(items.size()) <= o.label_limit;
  Labels labels({f.left, f.top, f.right(), f.bottom()});
  std::vector<int> ids;
  // ids runs parallel to items, so that ids[k] links a label to its own mark. It stays empty for a
  // dense plot, where no labels are added.
  if (!dense)
    for (const auto& it : items) ids.push_back(labels.obstacle(f.X(it.x), f.Y(it.y), 5.5));
  DensityDrawn density;
  std::string density_svg;
  if (dense) {
    std::vector<std::pair<double, double>> pts;
    for (const auto& it : items) pts.emplace_back(it.x, it.y);
    // Drawn ahead into a writer of its own: the result feeds the caption, the caption's line count
    // sets the height, and the real writer needs the height when it is constructed.
    SvgWriter part(1, 1);
    density = draw_density(part, f, pts, DENSITY_CELLS, DENSITY_CELLS);
    density_svg = part.finish();
  }
  if (labelled)
    for (std::size_t k = 0; k < items.size(); ++k)
      labels.add(f.X(items[k].x), f.Y(items[k].y), 5, items[k].label(), SMALL_FONT, "label row-label", -1, ids[k]);
  std::string title = "Weights, analysis position " + std::to_string(P) + ": " + position_description(r, P);
  std::string subtitle = "Weight of dimension " + std::to_string(d1 + 1) + " (horizontal) and of dimension " +
                         std::to_string(d2 + 1) + " (vertical). " + r.heading();
  // The order matters from here: the titles settle the width, the width settles how the caption
  // wraps, and its lines settle the height. Wrapping allows 6 units a character, so a width of 720
  // gives lines of 120. The labels' note is part of the caption, so all labels must have been
  // added by now.
  double width = picture_width(f.right() + 28 + LEGEND_WIDTH, LEFT, title, subtitle);
  auto lines = wrap(weights_caption(r, P, items.size(), labelled || dense, o.label_limit, general) +
                        (dense ? density_caption(items.size(), DENSITY_CELLS, DENSITY_CELLS, density, false, 0) : "") +
                        labels.note(),
                    static_cast<std::size_t>(width / 6.0));
  double height = f.bottom() + 52 + 13.5 * static_cast<double>(lines.size());
  SvgWriter svg(width, height);
  svg.rect(0, 0, width, height, "fill=\"#ffffff\"");
  heading(svg, LEFT, title, subtitle);
  axes(svg, f, "Weight " + std::to_string(d1 + 1), "Weight " + std::to_string(d2 + 1));
  // A mean square of 1 over two dimensions gives x² + y² = 2, hence the radius of sqrt(2) times
  // the scale. In more dimensions the other weights take a share of the sum, and no such circle
  // holds.
  if (r.NDIM == 2) {
    // With two dimensions the normalized weights of a row lie on this circle.
    // Drawn over the plot area's background, and only its arcs inside the
    // frame, where the weights' range is smaller than the circle.
    const std::string d = arcs_inside(f.OX(), f.OY(), std::sqrt(2.0) * f.scale, f.left, f.top, f.right(), f.bottom());
    if (!d.empty()) svg.path(d, "class=\"reference\" fill=\"none\" stroke=\"#bbbbbb\" stroke-dasharray=\"2 3\"");
  }
  // Unlabelled marks are the crowded case, so they are made translucent and overlaps stay visible.
  std::string fade = labelled ? "" : "opacity=\"0.55\"";
  svg.begin_group("class=\"rows\"");
  if (dense) {
    // The density text is a whole document with its own XML declaration, which cannot stand inside
    // a group, so it goes through inner_of first.
    svg.raw(inner_of(density_svg));
    // Leaves the marker loop nothing to draw. The caption has already used the item count, so
    // clearing earlier would make it report 0 rows.
    items.clear();
  }
  for (const auto& it : items)
    marker(svg, ModelFacts::of(it.model).rotation ? Mark::general : Mark::weighted, f.X(it.x), f.Y(it.y), fade);
  svg.end_group();
  // Written after the rows' group, so labels lie on top of the marks.
  labels.draw(svg);
  std::vector<LegendEntry> e;
  legend_models(e, weighted, general);
  legend(svg, f.right() + 28, f.top + 8, e);
  caption(svg, LEFT - 40, f.bottom() + 52, lines);
  Picture p;
  p.kind = "weights";
  p.file = "weights-p" + std::to_string(P) + "-d" + std::to_string(d1 + 1) + "-d" + std::to_string(d2 + 1) + ".svg";
  p.heading = "Weights, position " + std::to_string(P) + ", dimensions " + std::to_string(d1 + 1) + " and " +
              std::to_string(d2 + 1);
  p.svg = svg.finish();
  return p;
}

Picture weights_1d(const Results& r, int P, const MapOptions& o) {
  auto items = weight_items(r, P, 0, -1);
  double lo = 0, hi = 0;
  bool general = false, weighted = false;
  for (const auto& it : items) {
    lo = std::min(lo, it.x);
    hi = std::max(hi, it.x);
    general |= ModelFacts::of(it.model).rotation;
    weighted |= !ModelFacts::of(it.model).rotation;
  }
  pad_range(lo, hi, 0.1);
  // There is no vertical data axis, hence the range from 0 to 0; heights below are worked out from
  // TOP and LANE.
  Frame f = make_frame(lo, hi, 0, 0, 400, LEFT, TOP);
  const bool dense = static_cast<int>(items.size()) > o.density_limit;
  const bool labelled = !dense && static_cast<int>(items.size()) <= o.label_limit;
  std::vector<std::pair<double, double>> dense_points;
  // Taken before a dense plot empties items, since the caption needs the full count.
  const std::size_t all_items = items.size();
  if (dense) {
    for (const auto& it : items) dense_points.emplace_back(it.x, 0.0);
    items.clear();
  }
  std::vector<std::pair<double, double>> spans;
  // The horizontal room of a mark and its label, in picture units: a mark at 100 with a label 50
  // wide takes 92 to 158. The 8 on the right matches the offset at which the label is written
  // below.
  for (const auto& it : items)
    spans.emplace_back(f.X(it.x) - 8, f.X(it.x) + 8 + (labelled ? text_width(it.label(), SMALL_FONT) : 0));
  int nlanes = 0;
  // Spans that would collide are spread over lanes; lane[k] belongs to items[k], and nlanes sets
  // the height of the plot.
  auto lane = lanes(spans, 40, nlanes);
  // At least one lane, so a plot without items keeps its height; a dense one gets the two lanes
  // that its density strip is given.
  double bottom = TOP + 12 + LANE * std::max(dense ? 2 : 1, nlanes);
  DensityDrawn density;
  std::string density_svg;
  if (dense) {
    SvgWriter part(1, 1);
    density = draw_density(part, f, dense_points, 2 * DENSITY_CELLS, 1, TOP + 6, 2 * LANE);
    density_svg = part.finish();
  }
  std::string title = "Weights, analysis position " + std::to_string(P) + ": " + position_description(r, P);
  std::string subtitle = "Weight of dimension 1. " + r.heading();
  double width = picture_width(f.right() + 28 + LEGEND_WIDTH, LEFT, title, subtitle);
  auto lines = wrap(weights_caption(r, P, all_items, labelled || dense, o.label_limit, general) +
                        (dense ? density_caption(all_items, 2 * DENSITY_CELLS, 1, density, true, 0) : ""),
                    static_cast<std::size_t>(width / 6.0));
  double height = bottom + 44 + 22 + 13.5 * static_cast<double>(lines.size());
  SvgWriter svg(width, height);
  svg.rect(0, 0, width, height, "fill=\"#ffffff\"");
  heading(svg, LEFT, title, subtitle);
  svg.rect(f.left, TOP, f.width(), bottom - TOP, "fill=\"#ffffff\" stroke=\"#888888\" stroke-width=\"1\"");
  // The zero line is left out when 0 is on the edge of the range, where it would run along the
  // border.
  if (f.x0 < 0 && f.x1 > 0)
    svg.line(f.OX(), TOP, f.OX(), bottom, "stroke=\"#bbbbbb\" stroke-width=\"0.8\" stroke-dasharray=\"4 3\"");
  x_axis(svg, f, bottom, "Weight 1");
  svg.begin_group("class=\"rows\"");
  if (dense) svg.raw(inner_of(density_svg));
  for (std::size_t k = 0; k < items.size(); ++k) {
    // Lane 0 lies 12 below the top, and each further lane is LANE lower.
    double x = f.X(items[k].x), y = TOP + 12 + LANE * lane[k];
    marker(svg, ModelFacts::of(items[k].model).rotation ? Mark::general : Mark::weighted, x, y);
    if (labelled)
      svg.text(x + 8, y + 3.5, items[k].label(),
               std::string("class=\"label row-label\" font-size=\"") + num(SMALL_FONT) + "\" fill=\"" + INK + "\"");
  }
  svg.end_group();
  std::vector<LegendEntry> e;
  legend_models(e, weighted, general);
  legend(svg, f.right() + 28, TOP + 8, e);
  caption(svg, LEFT - 40, bottom + 44 + 10, lines);
  Picture p;
  p.kind = "weights";
  p.file = "weights-p" + std::to_string(P) + "-d1.svg";
  p.heading = "Weights, position " + std::to_string(P) + ", dimension 1";
  p.svg = svg.finish();
  return p;
}

}  // namespace

// A negative d2 selects the plot along one axis, which shows the first dimension whatever d1 is.
Picture weight_plot(const Results& r, int position, int d1, int d2, const MapOptions& o) {
  return d2 < 0 ? weights_1d(r, position, o) : weights_2d(r, position, d1, d2, o);
}

// Applies the same test as weight_items and stops at the first match. The two must change
// together, or this could announce a plot that has no rows.
bool has_weight_rows(const Results& r, int position) {
  for (const auto& row : r.rows) {
    const Analysis* a = row.omitted ? nullptr : row.at(position);
    if (a && a->drawable && ModelFacts::of(a->model).weights) return true;
  }
  return false;
}

}  // namespace korvand::map
