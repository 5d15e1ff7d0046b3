// The drawing parts that the joint maps and the weight plots share: numbers
// as text, the arcs of a reference circle, the density of many row points,
// lanes for the markers of a strip, and the rows' confidence regions.
#include "map/joint_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace korvand::map::parts {

using namespace plot;

std::string num(double v, int decimals) {
  std::string s;
  append_number(s, v, decimals);
  return s;
}

// The arcs of the circle about (cx, cy) of radius rad that lie inside the
// rectangle [x0, x1] x [y0, y1], as path data (empty when none): the circle is
// cut where it crosses the rectangle's sides, and each piece whose middle lies
// inside is drawn.
std::string arcs_inside(double cx, double cy, double rad, double x0, double y0, double x1, double y1) {
  constexpr double TWO_PI = 2 * std::numbers::pi;
  std::vector<double> cuts{0.0, TWO_PI};
  auto cut = [&](double t) { cuts.push_back(std::fmod(t + 2 * TWO_PI, TWO_PI)); };
  for (double x : {x0, x1})
    if (const double c = (x - cx) / rad; std::fabs(c) < 1) {
      cut(std::acos(c));
      cut(-std::acos(c));
    }
  for (double y : {y0, y1})
    if (const double c = (y - cy) / rad; std::fabs(c) < 1) {
      cut(std::asin(c));
      cut(std::numbers::pi - std::asin(c));
    }
  std::sort(cuts.begin(), cuts.end());
  auto at = [&](double t, char command, std::string& d) {
    d += command;
    d += num(cx + rad * std::cos(t)) + "," + num(cy + rad * std::sin(t));
  };
  std::string d;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const double a = cuts[k], b = cuts[k + 1];
    if (b - a < 1e-9) continue;
    const double m = (a + b) / 2, mx = cx + rad * std::cos(m), my = cy + rad * std::sin(m);
    if (mx < x0 || mx > x1 || my < y0 || my > y1) continue;
    // An arc in the direction of increasing angle (sweep 1); a whole circle as two halves.
    std::string arc = "A";
    arc += num(rad);
    arc += ',';
    arc += num(rad);
    arc += " 0 ";
    at(a, 'M', d);
    if (b - a > std::numbers::pi + 1e-9) {
      d += arc + "0 1";
      at(m, ' ', d);
      d += arc + "0 1";
    } else {
      d += arc + "0 1";
    }
    at(b, ' ', d);
  }
  return d;
}

// ---- Many rows: a density in place of one marker each ----

// The cells of a 2-D histogram of the row points over the frame, shaded by
// their count (light to dark blue, by the square root of the share of the
// densest cell), the densest cell outlined. One rectangle per cell that holds
// a point, so that the picture's size is bounded by the grid, not the rows.
std::string density_colour(double t) {
  // From #deebf7 (t = 0) to #08306b (t = 1).
  const int a[3] = {0xde, 0xeb, 0xf7}, b[3] = {0x08, 0x30, 0x6b};
  char buf[8];
  int c[3];
  for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(std::lround(a[k] + (b[k] - a[k]) * std::sqrt(t)));
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

// pts in data units; ny = 1 for a strip along one axis (drawn from top to bottom).
DensityDrawn draw_density(SvgWriter& svg, const Frame& f, const std::vector<std::pair<double, double>>& pts, int nx,
                          int ny, double strip_top, double strip_h) {
  // The cell of column a, row b.
  auto at = [nx](int a, int b) {
    return static_cast<std::size_t>(b) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(a);
  };
  std::vector<int> count(at(0, ny), 0);
  const double dx = (f.x1 - f.x0) / nx, dy = ny > 1 ? (f.y1 - f.y0) / ny : 1;
  for (auto [x, y] : pts) {
    const int a = std::clamp(static_cast<int>(std::floor((x - f.x0) / dx)), 0, nx - 1);
    const int b = ny > 1 ? std::clamp(static_cast<int>(std::floor((y - f.y0) / dy)), 0, ny - 1) : 0;
    ++count[at(a, b)];
  }
  DensityDrawn d;
  int best = -1;
  for (std::size_t k = 0; k < count.size(); ++k)
    if (count[k] > d.densest) {
      d.densest = count[k];
      best = static_cast<int>(k);
    }
  auto cell = [&](int a, int b, double& x, double& y, double& w, double& h) {
    x = f.X(f.x0 + a * dx);
    w = dx * f.scale;
    if (ny > 1) {
      y = f.Y(f.y0 + (b + 1) * dy);
      h = dy * f.scale;
    } else {
      y = strip_top;
      h = strip_h;
    }
  };
  svg.begin_group("class=\"density\" shape-rendering=\"crispEdges\"");
  for (int b = 0; b < ny; ++b)
    for (int a = 0; a < nx; ++a) {
      const int c = count[at(a, b)];
      if (c == 0) continue;
      double x, y, w, h;
      cell(a, b, x, y, w, h);
      svg.rect(x, y, w, h,
               "fill=\"" + density_colour(static_cast<double>(c) / d.densest) + "\" data-count=\"" + std::to_string(c) +
                   "\"");
    }
  svg.end_group();
  if (best >= 0) {
    const int a = best % nx, b = best / nx;
    double x, y, w, h;
    cell(a, b, x, y, w, h);
    svg.rect(x - 1, y - 1, w + 2, h + 2,
             "class=\"densest\" fill=\"none\" stroke=\"#d55e00\" stroke-width=\"2\" data-count=\"" +
                 std::to_string(d.densest) + "\"");
    d.cx = f.x0 + (a + 0.5) * dx;
    d.cy = ny > 1 ? f.y0 + (b + 0.5) * dy : 0;
  }
  return d;
}

std::string density_caption(std::size_t points, int cells_x, int cells_y, const DensityDrawn& d, bool one_dim,
                            std::size_t beyond) {
  std::string s = " The " + std::to_string(points) +
                  " row points are drawn as a density: the number of row points in "
                  "each cell of a " +
                  std::to_string(cells_x) + (one_dim ? " cell strip" : " x " + std::to_string(cells_y) + " grid") +
                  " (darker = more); the densest cell, with " + std::to_string(d.densest) + " row points, is outlined.";
  if (beyond > 0) s += " Not in the density: " + std::to_string(beyond) + " row points beyond the range.";
  return s;
}

// The elements of a picture drawn apart, without its <svg> element.
std::string inner_of(const std::string& svg) {
  const auto open = svg.find("<svg");
  const auto start = svg.find('>', open) + 1;
  const auto end = svg.rfind("</svg>");
  return svg.substr(start, end - start);
}

// Lanes for the markers of a strip: each item gets the first lane whose last
// occupant ends left of it; at most `max_lanes`, after which lanes are shared.
std::vector<int> lanes(const std::vector<std::pair<double, double>>& spans, int max_lanes, int& used) {
  std::vector<std::size_t> order(spans.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return spans[a].first < spans[b].first; });
  std::vector<double> end;
  std::vector<int> lane(spans.size(), 0);
  for (std::size_t k : order) {
    int l = -1;
    for (std::size_t j = 0; j < end.size(); ++j)
      if (end[j] < spans[k].first) {
        l = static_cast<int>(j);
        break;
      }
    if (l < 0) {
      if (static_cast<int>(end.size()) < max_lanes) {
        end.push_back(-INFINITY);
        l = static_cast<int>(end.size()) - 1;
      } else {
        l = static_cast<int>(std::min_element(end.begin(), end.end()) - end.begin());
      }
    }
    end[static_cast<std::size_t>(l)] = std::max(end[static_cast<std::size_t>(l)], spans[k].second);
    lane[k] = l;
  }
  used = static_cast<int>(end.size());
  return lane;
}

// The confidence regions of the labelled rows on dimensions d1 and d2,
// beneath their points and clipped to the plot area: the ellipse about an
// ideal point, the wedge of a vector's directions out to its length. Returns
// the level of the regions drawn (0: none).
double draw_regions(SvgWriter& svg, const Frame& f, const std::vector<Item>& items, int d1, int d2,
                    const std::string& clip_id) {
  constexpr double PI = std::numbers::pi;
  double level = 0;
  std::string d, wedges;
  // Path data: letters and numbers, each number after a blank.
  auto put = [](std::string& out, std::initializer_list<double> v) {
    for (double x : v) {
      out += ' ';
      append_number(out, x);
    }
  };
  for (const auto& it : items) {
    if (it.beyond || it.analysis == nullptr) continue;
    const Analysis& a = *it.analysis;
    for (const RegionEllipse e : a.ellipses()) {
      if (e.d1 != d1 || e.d2 != d2 || !(e.a > 0)) continue;
      // Two half arcs from one end of the first axis to the other, in the
      // picture's units (its y axis points down: the angle turns the other way).
      const double ca = std::cos(e.angle), sa = std::sin(e.angle);
      const double deg = -e.angle * 180 / PI;
      const double rx = e.a * f.scale, ry = std::max(e.b * f.scale, 0.3);
      const double x1 = f.X(e.c1 + e.a * ca), y1 = f.Y(e.c2 + e.a * sa);
      const double x2 = f.X(e.c1 - e.a * ca), y2 = f.Y(e.c2 - e.a * sa);
      d += 'M';
      put(d, {x1, y1});
      d += 'A';
      put(d, {rx, ry, deg, 1, 0, x2, y2});
      d += 'A';
      put(d, {rx, ry, deg, 1, 0, x1, y1});
      d += 'Z';
      level = a.confidence_level;
    }
    for (const RegionAngles g : a.angles()) {
      if (g.d1 != d1 || g.d2 != d2) continue;
      const double len = std::hypot(it.x - f.ox, it.y - f.oy);
      if (!(len > 0)) continue;
      const double span = g.to - g.from >= 2 * PI ? 2 * PI : std::fmod(g.to - g.from + 4 * PI, 2 * PI);
      const double rad = len * f.scale;
      if (span >= 2 * PI - 1e-9) {
        // Every direction: the disc out to the vector's length.
        wedges += 'M';
        put(wedges, {f.OX() + rad, f.OY()});
        wedges += 'A';
        put(wedges, {rad, rad, 0, 1, 0, f.OX() - rad, f.OY()});
        wedges += 'A';
        put(wedges, {rad, rad, 0, 1, 0, f.OX() + rad, f.OY()});
        wedges += 'Z';
      } else {
        const double t1 = g.from, t2 = g.from + span;
        // Counter-clockwise in the data is clockwise on the page: sweep 0.
        wedges += 'M';
        put(wedges, {f.OX(), f.OY()});
        wedges += 'L';
        put(wedges, {f.X(f.ox + len * std::cos(t1)), f.Y(f.oy + len * std::sin(t1))});
        wedges += 'A';
        put(wedges,
            {rad, rad, 0, span > PI ? 1.0 : 0.0, 0, f.X(f.ox + len * std::cos(t2)), f.Y(f.oy + len * std::sin(t2))});
        wedges += 'Z';
      }
      level = a.confidence_level;
    }
  }
  if (level == 0) return 0;
  std::string defs = "<defs><clipPath id=\"";
  defs += clip_id;
  defs += "\"><rect x=\"";
  append_number(defs, f.left);
  defs += "\" y=\"";
  append_number(defs, f.top);
  defs += "\" width=\"";
  append_number(defs, f.width());
  defs += "\" height=\"";
  append_number(defs, f.height());
  defs += "\"/></clipPath></defs>";
  svg.raw(defs);
  std::string group = "class=\"regions\" clip-path=\"url(#";
  group += clip_id;
  group += ")\"";
  svg.begin_group(group);
  std::string style = "fill=\"";
  if (!d.empty()) {
    style += IDEAL;
    style += "\" fill-opacity=\"0.10\" stroke=\"";
    style += IDEAL;
    style += "\" stroke-opacity=\"0.6\" stroke-width=\"0.8\"";
    svg.path(d, style);
  }
  if (!wedges.empty()) {
    style = "fill=\"";
    style += VECTOR;
    style += "\" fill-opacity=\"0.10\" stroke=\"";
    style += VECTOR;
    style += "\" stroke-opacity=\"0.5\" stroke-width=\"0.6\"";
    svg.path(wedges, style);
  }
  svg.end_group();
  return level;
}

}  // namespace korvand::map::parts
