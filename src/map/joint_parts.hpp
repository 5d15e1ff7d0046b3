// The drawing parts that the joint maps and the weight plots share. Private to
// src/map/.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "map/map.hpp"
#include "map/plot.hpp"

namespace korvand::map::parts {

std::string num(double v, int decimals = 2);

// The arcs of the circle about (cx, cy) of radius rad that lie inside the
// rectangle [x0, x1] x [y0, y1], as path data (empty when none).
std::string arcs_inside(double cx, double cy, double rad, double x0, double y0, double x1, double y1);

// A row point of a map.
struct Item {
  double x = 0, y = 0;
  PointKind kind = PointKind::ideal;
  const Row* source = nullptr;  // its label made when drawn
  std::string label() const { return source->label(); }
  int row = 0;
  bool beyond = false;
  const Analysis* analysis = nullptr;  // its confidence region, if any
};

// ---- Many rows: a density in place of one marker each ----

// The cells of the 2-D histogram of the row points over the frame.
inline constexpr int DENSITY_CELLS = 60;

// The shade of a cell holding the share t of the densest cell's count.
std::string density_colour(double t);

struct DensityDrawn {
  int densest = 0;        // the count of the densest cell
  double cx = 0, cy = 0;  // its centre in data units
};

// pts in data units; ny = 1 for a strip along one axis (drawn from top to bottom).
DensityDrawn draw_density(SvgWriter& svg, const plot::Frame& f, const std::vector<std::pair<double, double>>& pts,
                          int nx, int ny, double strip_top = 0, double strip_h = 0);

std::string density_caption(std::size_t points, int cells_x, int cells_y, const DensityDrawn& d, bool one_dim,
                            std::size_t beyond);

inline constexpr double LEFT = 72, TOP = 58, LEGEND_WIDTH = 170;

// The elements of a picture drawn apart, without its <svg> element.
std::string inner_of(const std::string& svg);

// Lanes for the markers of a strip: each item gets the first lane whose last
// occupant ends left of it; at most `max_lanes`, after which lanes are shared.
std::vector<int> lanes(const std::vector<std::pair<double, double>>& spans, int max_lanes, int& used);

inline constexpr double LANE = 13;

// The confidence regions of the labelled rows on dimensions d1 and d2,
// beneath their points and clipped to the plot area. Returns the level of the
// regions drawn (0: none).
double draw_regions(SvgWriter& svg, const plot::Frame& f, const std::vector<Item>& items, int d1, int d2,
                    const std::string& clip_id);

}  // namespace korvand::map::parts
