// The preference surface against a count made here from the models' formulas,
// its rendering read back through the picture's own colour bar, the marked
// maximum, and the contour lines of fields whose level lines are known.
#include <algorithm>
#include <numbers>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

constexpr double ZOOM = 2;

struct Fixture {
  std::vector<std::vector<double>> points;
  std::vector<RowSpec> rows;
};

// Ten stimuli spread over the plane and forty rows of all four models with
// known ideal points (on a spiral through the configuration) and vectors, in
// `ndim` dimensions (the further coordinates small).
Fixture fixture(int ndim) {
  Fixture f;
  const std::size_t D = static_cast<std::size_t>(ndim);
  const double xy[10][2] = {{-1.2, -0.9}, {-0.4, -1.1}, {0.5, -1.0}, {1.3, -0.6}, {-1.0, 0.1},
                            {0.1, -0.2},  {1.1, 0.3},   {-0.7, 1.0}, {0.3, 0.9},  {1.2, 1.2}};
  for (int i = 0; i < 10; ++i) {
    std::vector<double> p(D, 0.0);
    p[0] = xy[i][0];
    if (D > 1) p[1] = xy[i][1];
    for (std::size_t k = 2; k < D; ++k) p[k] = 0.5 * std::sin(1.7 * i + static_cast<double>(k));
    f.points.push_back(p);
  }
  auto spiral = [&](int l) {
    std::vector<double> v(D, 0.0);
    double rad = 1.2 * std::sqrt((l + 0.5) / 40), a = 2.39996 * l;
    v[0] = rad * std::cos(a);
    if (D > 1) v[1] = rad * std::sin(a);
    for (std::size_t k = 2; k < D; ++k) v[k] = 0.4 * std::sin(1.3 * l + static_cast<double>(k));
    return v;
  };
  auto vec = [&](double s, double scale) {
    std::vector<double> v(D);
    for (std::size_t k = 0; k < D; ++k) v[k] = scale * std::sin(s + 1.9 * static_cast<double>(k));
    return v;
  };
  for (int l = 0; l < 40; ++l) {
    RowSpec row;
    row.name = "P" + std::to_string(l + 1);
    AnalysisSpec a;
    a.position = 1;
    a.y = spiral(l);
    a.slope = 0.5 + 0.04 * l;
    a.intercept = -1 + 0.05 * l;
    if (l < 25) {
      a.code = "UM";
      a.model = "unfolding";
    } else if (l < 30) {
      a.code = "WM";
      a.model = "weighted unfolding";
      a.w.assign(D, 0.7);
      a.w[0] = 1.3;
      double rms = 0;
      for (double w : a.w) rms += w * w;
      rms = std::sqrt(rms / ndim);
      for (double& w : a.w) w /= rms;
    } else if (l < 35) {
      a.code = "GM";
      a.model = "general unfolding";
      // Axes turned by an angle in the plane of the first two dimensions.
      double t = 0.4 * l;
      a.rotation.assign(D, std::vector<double>(D, 0.0));
      for (std::size_t k = 0; k < D; ++k) a.rotation[k][k] = 1;
      if (D >= 2) {
        a.rotation[0][0] = std::cos(t);
        a.rotation[0][1] = std::sin(t);
        a.rotation[1][0] = -std::sin(t);
        a.rotation[1][1] = std::cos(t);
      }
      a.w.assign(D, 1.0);
      a.w[0] = 1.25;
      if (D >= 2) a.w[D - 1] = l % 2 ? 0.6 : -0.6;  // some saddles
    } else {
      a.code = "VM";
      a.model = "vector";
      a.y = vec(1.1 * l, 1.0);
    }
    row.analyses.push_back(a);
    f.rows.push_back(row);
  }
  return f;
}

// The count made here: at x, the rows whose predicted value is below their
// own mean over the stimuli; `tied` counts the rows too close to call.
void count_at(const Fixture& f, const std::vector<double>& x, int& better, int& tied) {
  better = tied = 0;
  for (const auto& row : f.rows) {
    const auto& a = row.analyses[0];
    double mean = 0;
    for (const auto& p : f.points) mean += predict(a, p);
    mean /= static_cast<double>(f.points.size());
    double v = predict(a, x) - mean;
    if (std::fabs(v) < 1e-9 * (1 + std::fabs(mean)))
      ++tied;
    else if (v < 0)
      ++better;
  }
}

struct Grid {
  double x0, x1, y0, y1;
  int n;
  double cx(int a) const { return x0 + (a + 0.5) * (x1 - x0) / n; }
  double cy(int b) const { return y0 + (b + 0.5) * (y1 - y0) / n; }
  int cell_a(double x) const { return static_cast<int>(std::floor((x - x0) / (x1 - x0) * n)); }
  int cell_b(double y) const { return static_cast<int>(std::floor((y - y0) / (y1 - y0) * n)); }
};

// The grid as the documentation of preference_surface lays it out.
Grid grid_of(const Fixture& f, int d1, int d2, int n) {
  double lo1 = 1e300, hi1 = -1e300, lo2 = 1e300, hi2 = -1e300;
  for (const auto& p : f.points) {
    lo1 = std::min(lo1, p[d1]);
    hi1 = std::max(hi1, p[d1]);
    lo2 = std::min(lo2, p[d2]);
    hi2 = std::max(hi2, p[d2]);
  }
  double pad = 0.05 * std::max(hi1 - lo1, hi2 - lo2);
  return {lo1 - pad, hi1 + pad, lo2 - pad, hi2 + pad, n};
}

struct Counted {
  std::vector<int> better, tied;
  int best_a = -1, best_b = -1, best = -1;
};

Counted count_grid(const Fixture& f, const Grid& g, int d1, int d2) {
  const std::size_t D = f.points[0].size();
  Counted c;
  c.better.resize(static_cast<std::size_t>(g.n) * g.n);
  c.tied.resize(c.better.size());
  for (int b = 0; b < g.n; ++b)
    for (int a = 0; a < g.n; ++a) {
      std::vector<double> x(D, 0.0);
      x[d1] = g.cx(a);
      x[d2] = g.cy(b);
      count_at(f, x, c.better[b * g.n + a], c.tied[b * g.n + a]);
    }
  // The marked maximum: of the cells with the highest count, the one nearest
  // to their centroid.
  c.best = *std::max_element(c.better.begin(), c.better.end());
  double mx = 0, my = 0;
  int k = 0;
  for (int b = 0; b < g.n; ++b)
    for (int a = 0; a < g.n; ++a)
      if (c.better[b * g.n + a] == c.best) {
        mx += g.cx(a);
        my += g.cy(b);
        ++k;
      }
  mx /= k;
  my /= k;
  double nearest = 1e300;
  for (int b = 0; b < g.n; ++b)
    for (int a = 0; a < g.n; ++a)
      if (c.better[b * g.n + a] == c.best) {
        double d = (g.cx(a) - mx) * (g.cx(a) - mx) + (g.cy(b) - my) * (g.cy(b) - my);
        if (d < nearest) {
          nearest = d;
          c.best_a = a;
          c.best_b = b;
        }
      }
  return c;
}

TEST(PreferenceSurface, CountsAgreeWithTheFormulas) {
  struct Case {
    int ndim, d1, d2;
  };
  for (Case c : {Case{2, 0, 1}, Case{3, 0, 2}}) {
    Fixture f = fixture(c.ndim);
    Results r = parse_results(results_doc(f.points, {}, f.rows).dump(), "r.json");
    Surface s = preference_surface(r, 1, c.d1, c.d2, 100);
    Grid g = grid_of(f, c.d1, c.d2, 100);
    EXPECT_NEAR(s.x0, g.x0, 1e-12);
    EXPECT_NEAR(s.x1, g.x1, 1e-12);
    EXPECT_NEAR(s.y0, g.y0, 1e-12);
    EXPECT_NEAR(s.y1, g.y1, 1e-12);
    ASSERT_EQ(s.rows_used, 40);
    Counted k = count_grid(f, g, c.d1, c.d2);
    int differ = 0;
    for (std::size_t i = 0; i < k.better.size(); ++i)
      if (s.better[i] < k.better[i] || s.better[i] > k.better[i] + k.tied[i]) ++differ;
    EXPECT_EQ(differ, 0) << c.ndim << " dimensions";
    // The share at the cell of each ideal point.
    for (const auto& row : f.rows) {
      const auto& a = row.analyses[0];
      if (a.model == "vector") continue;
      int ca = g.cell_a(a.y[c.d1]), cb = g.cell_b(a.y[c.d2]);
      if (ca < 0 || cb < 0 || ca >= 100 || cb >= 100) continue;
      EXPECT_NEAR(s.share(ca, cb), k.better[cb * 100 + ca] / 40.0, k.tied[cb * 100 + ca] / 40.0 + 1e-12) << row.name;
    }
    EXPECT_EQ(s.best_a, k.best_a);
    EXPECT_EQ(s.best_b, k.best_b);
    EXPECT_EQ(s.better[s.best_b * 100 + s.best_a], k.best);
  }
}

TEST(PreferenceSurface, RenderedColoursReadBackAsTheShares) {
  Fixture f = fixture(2);
  Results r = parse_results(results_doc(f.points, {}, f.rows).dump(), "r.json");
  Grid g = grid_of(f, 0, 1, 100);
  Counted k = count_grid(f, g, 0, 1);
  std::string svg;
  for (const auto& p : draw_maps(r, {}))
    if (p.file == "preference-p1-d1-d2.svg") svg = p.svg;
  ASSERT_FALSE(svg.empty());
  TempDir dir;
  dir.write("pref.svg", svg);
  auto doc = parse_svg(dir.file("pref.svg"));
  AxisMap X = read_axis(doc, "xaxis"), Y = read_axis(doc, "yaxis");
  EXPECT_NEAR(X.b, -Y.b, 1e-6 * X.b);
  Image im = render(dir.file("pref.svg"), ZOOM);
  ASSERT_GT(im.width, 0);

  // The colour bar: its ticks give the share at each height.
  std::vector<std::pair<double, double>> bar;  // (share, y)
  for (const auto& t : doc.select_nodes("//g[@class='colorbar']/g[@class='tick']"))
    bar.emplace_back(std::stod(t.node().child("text").text().get()) / 100,
                     t.node().child("line").attribute("y1").as_double());
  ASSERT_GE(bar.size(), 2u);
  double bar_x = doc.select_node("//g[@class='colorbar']/rect").node().attribute("x").as_double() + 7;
  auto y_of = [&](double share) {
    return bar.front().second + (share - bar.front().first) * (bar.back().second - bar.front().second) /
                                    (bar.back().first - bar.front().first);
  };
  // The share whose colour on the bar is nearest to a pixel's.
  auto read_share = [&](Image::Pixel p) {
    double best = -1;
    int nearest = 1 << 30;
    for (int k2 = 0; k2 <= 1000; ++k2) {
      double sh = k2 / 1000.0;
      int d = distance(im.at(static_cast<int>(bar_x * ZOOM), static_cast<int>(y_of(sh) * ZOOM)), p);
      if (d < nearest) {
        nearest = d;
        best = sh;
      }
    }
    return best;
  };
  // Cells far from every contour line and its label, so that nothing but the
  // surface is drawn over them: within `reach` cells all shares lie on the same
  // side of each level.
  const double levels[] = {0.2, 0.4, 0.6, 0.8};
  auto clear = [&](int a, int b, int reach) {
    for (double L : levels) {
      bool above = k.better[b * 100 + a] >= L * 40;
      for (int j = b - reach; j <= b + reach; ++j)
        for (int i = a - reach; i <= a + reach; ++i)
          if (i < 0 || j < 0 || i >= 100 || j >= 100 || k.tied[j * 100 + i] ||
              (k.better[j * 100 + i] >= L * 40) != above)
            return false;
    }
    for (const auto& t : doc.select_nodes("//text[@class='contour-label']")) {
      double x = (t.node().attribute("x").as_double() - X.a) / X.b,
             y = (t.node().attribute("y").as_double() - Y.a) / Y.b;
      if (std::hypot(g.cell_a(x) - a, g.cell_b(y) - b) < 8) return false;
    }
    return true;
  };
  int checked = 0;
  for (const auto& row : f.rows) {
    const auto& a = row.analyses[0];
    if (a.model == "vector") continue;
    int ca = g.cell_a(a.y[0]), cb = g.cell_b(a.y[1]);
    // Cells inside a flat stretch of the surface, clear of the stimuli and of
    // the mark of the maximum, so that nothing is drawn over them.
    if (!clear(ca, cb, 3) || std::hypot(ca - k.best_a, cb - k.best_b) < 4) continue;
    bool near_stimulus = false;
    for (const auto& p : f.points) near_stimulus |= std::hypot(g.cell_a(p[0]) - ca, g.cell_b(p[1]) - cb) < 5;
    if (near_stimulus) continue;
    std::vector<double> reads;
    for (double u : {0.2, 0.5, 0.8})
      for (double v : {0.2, 0.5, 0.8}) {
        double x = g.x0 + (ca + u) * (g.x1 - g.x0) / 100, y = g.y0 + (cb + v) * (g.y1 - g.y0) / 100;
        reads.push_back(read_share(im.at(static_cast<int>(X.at(x) * ZOOM), static_cast<int>(Y.at(y) * ZOOM))));
      }
    std::nth_element(reads.begin(), reads.begin() + 4, reads.end());
    EXPECT_NEAR(reads[4], k.better[cb * 100 + ca] / 40.0, 0.03) << row.name;
    ++checked;
  }
  EXPECT_GE(checked, 5) << "too few ideal points in the clear to check";

  // The mark of the maximum sits on the cell found here.
  auto cross = doc.select_node("//g[@class='maximum']/line[@class='cross']").node();
  ASSERT_TRUE(cross);
  double ux = (cross.attribute("x1").as_double() + cross.attribute("x2").as_double()) / 2;
  double uy = cross.attribute("y1").as_double();
  EXPECT_EQ(g.cell_a((ux - X.a) / X.b), k.best_a);
  EXPECT_EQ(g.cell_b((uy - Y.a) / Y.b), k.best_b);
  // And the caption gives its share.
  std::string caption = caption_of(doc);
  std::string pct = std::to_string(static_cast<int>(std::lround(100.0 * k.best / 40))) + " %";
  EXPECT_NE(caption.find("highest share, " + pct), std::string::npos) << caption;
  // Contour lines at each level the surface reaches (a dark casing and the line).
  const int lowest = *std::min_element(k.better.begin(), k.better.end());
  for (const char* level : {"0.2", "0.4", "0.6", "0.8"}) {
    std::string q = std::string("//g[@class='contour'][@data-level='") + level + "']/path";
    bool crosses = lowest < std::stod(level) * 40 && k.best >= std::stod(level) * 40;
    EXPECT_EQ(doc.select_nodes(q.c_str()).size(), crosses ? 2u : 0u) << level;
  }
}

// Position 1 without a drawable analysis: the preference map goes to position 2;
// asked for a position without analyses, the request is refused.
TEST(PreferenceSurface, DefaultAndChosenPosition) {
  Fixture f = fixture(2);
  for (auto& row : f.rows) {
    row.analyses.push_back(row.analyses[0]);
    row.analyses[1].position = 2;
  }
  Json doc = results_doc(f.points, {}, f.rows);
  for (auto& row : doc["rows"]) row["analyses"][0]["intercept"] = nullptr;
  Results r = parse_results(doc.dump(), "r.json");
  EXPECT_EQ(default_preference_position(r), 2);
  std::vector<std::string> files;
  for (const auto& p : draw_maps(r, {}))
    if (p.kind == "preference") files.push_back(p.file);
  EXPECT_EQ(files, std::vector<std::string>{"preference-p2-d1-d2.svg"});
  MapOptions o;
  o.position = 1;
  try {
    draw_maps(r, o);
    ADD_FAILURE() << "position 1 accepted";
  } catch (const MapError& e) {
    EXPECT_EQ(e.kind(), MapErrorKind::request);
    EXPECT_NE(std::string(e.what()).find("no analysis at position 1"), std::string::npos) << e.what();
  }
}

// The caption says which way is better: the numbers are always in the job's
// terms, where smaller is preferred, also when the study negated its data.
TEST(PreferenceSurface, CaptionSaysWhatIsBetter) {
  struct Case {
    const char* direction;
    const char* said;
  };
  for (Case c : {Case{"low", "better = smaller, as small values are preferred"},
                 Case{"high", "the study negated so that high values are preferred"}}) {
    Fixture f = fixture(2);
    Json doc = results_doc(f.points, {}, f.rows);
    doc["job"]["direction"] = c.direction;
    Results r = parse_results(doc.dump(), "r.json");
    TempDir dir;
    for (const auto& p : draw_maps(r, {}))
      if (p.kind == "preference") {
        dir.write(p.file, p.svg);
        EXPECT_NE(caption_of(parse_svg(dir.file(p.file))).find(c.said), std::string::npos) << c.direction;
      }
    // The same surface either way.
    EXPECT_EQ(
        preference_surface(r, 1, 0, 1, 50).better,
        preference_surface(parse_results(results_doc(f.points, {}, f.rows).dump(), "r.json"), 1, 0, 1, 50).better);
  }
}

// A profile along one dimension of a space of more (a map of one dimension
// only): n cells along d1, the other dimensions held at the origin, each
// cell's count that of the formulas there; its picture's caption gives the
// highest share.
TEST(PreferenceSurface, ProfileAlongOneDimensionOfSeveral) {
  const int n = 60;
  for (int ndim : {2, 3})
    for (int d1 : {0, 1}) {
      SCOPED_TRACE(std::to_string(ndim) + " dimensions, along " + std::to_string(d1 + 1));
      const Fixture f = fixture(ndim);
      const Results r = parse_results(results_doc(f.points, {}, f.rows).dump(), "r.json");
      const Surface s = preference_surface(r, 1, d1, -1, n);
      const Grid g = grid_of(f, d1, d1, n);
      EXPECT_NEAR(s.x0, g.x0, 1e-12);
      EXPECT_NEAR(s.x1, g.x1, 1e-12);
      ASSERT_EQ(s.rows_used, 40);
      ASSERT_EQ(s.better.size(), static_cast<std::size_t>(n));
      int differ = 0, most = 0;
      for (int a = 0; a < n; ++a) {
        std::vector<double> x(static_cast<std::size_t>(ndim), 0.0);
        x[static_cast<std::size_t>(d1)] = g.cx(a);
        int better = 0, tied = 0;
        count_at(f, x, better, tied);
        const int got = s.better[static_cast<std::size_t>(a)];
        if (got < better || got > better + tied) ++differ;
        most = std::max(most, got);
      }
      EXPECT_EQ(differ, 0);
      EXPECT_EQ(s.best_b, 0);
      EXPECT_EQ(s.better[static_cast<std::size_t>(s.best_a)], most);
      if (d1 != 0) continue;
      MapOptions o;
      o.dims = 1;
      o.grid = n;
      TempDir dir;
      int profiles = 0;
      for (const auto& p : draw_maps(r, o))
        if (p.kind == "preference") {
          ++profiles;
          dir.write(p.file, p.svg);
          const std::string caption = caption_of(parse_svg(dir.file(p.file)));
          // A whole percent: within half of one of the share counted here.
          const std::size_t at = caption.find("highest share, ");
          ASSERT_NE(at, std::string::npos) << caption;
          EXPECT_LE(std::fabs(std::stod(caption.substr(at + 15)) - 100.0 * most / 40), 0.5) << caption;
        }
      EXPECT_EQ(profiles, 1);
    }
}

// The grid's side and the dimensions become indices of the cells and of the
// coordinates: out of range, they are refused with a message, not read beyond
// the ends (a side of 0 read the cell before the first).
TEST(PreferenceSurface, RefusesAGridOrDimensionsOutOfRange) {
  struct Case {
    int d1, d2, n;
    const char* said;
  };
  const Fixture f = fixture(2);
  const Results r = parse_results(results_doc(f.points, {}, f.rows).dump(), "r.json");
  for (Case c : {Case{0, 1, 1, "at least 2 cells a side, not 1"}, Case{0, 1, 0, "at least 2 cells a side, not 0"},
                 Case{0, 1, -5, "at least 2 cells a side, not -5"},
                 Case{-1, 1, 20, "dimensions 0 and 2 are not two of the 2 dimensions"},
                 Case{0, 2, 20, "dimensions 1 and 3 are not two of the 2 dimensions"},
                 Case{1, 1, 20, "dimensions 2 and 2 are not two of the 2 dimensions"},
                 Case{2, -1, 20, "dimension 3 is not one of the 2 dimensions"}}) {
    try {
      preference_surface(r, 1, c.d1, c.d2, c.n);
      ADD_FAILURE() << c.said << ": accepted";
    } catch (const MapError& e) {
      EXPECT_EQ(e.kind(), MapErrorKind::request);
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
  // The smallest grid is drawn.
  EXPECT_EQ(preference_surface(r, 1, 0, 1, 2).better.size(), 4u);
}

TEST(ContourLines, FollowKnownLevelLines) {
  // A paraboloid: the level line of L is the circle of radius sqrt(L) about
  // (20, 20); linear interpolation along an edge of length 1 errs by at most
  // 1/(8 r) in radius.
  const int n = 41;
  std::vector<double> bowl(n * n), ramp(n * n), saddle(n * n);
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      bowl[b * n + a] = (a - 20.0) * (a - 20.0) + (b - 20.0) * (b - 20.0);
      ramp[b * n + a] = a;
      saddle[b * n + a] = (a - 20.3) * (b - 20.3);
    }
  for (double L : {25.0, 100.0, 230.0}) {
    auto chains = contour_lines(bowl, n, n, L);
    ASSERT_EQ(chains.size(), 1u) << L;
    EXPECT_TRUE(chains[0].closed);
    EXPECT_GT(chains[0].points.size(), static_cast<std::size_t>(4 * std::sqrt(L)));
    for (auto [x, y] : chains[0].points)
      EXPECT_NEAR(std::hypot(x - 20, y - 20), std::sqrt(L), 1 / (8 * std::sqrt(L)) + 1e-9);
  }
  // A ramp: one open line straight across, at a = 10.5.
  auto line = contour_lines(ramp, n, n, 10.5);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_FALSE(line[0].closed);
  EXPECT_EQ(line[0].points.size(), static_cast<std::size_t>(n));
  for (auto [x, y] : line[0].points) EXPECT_DOUBLE_EQ(x, 10.5);
  // A saddle's level 5: the two branches of a hyperbola; the field is linear
  // along each edge, so the crossings lie on it exactly.
  auto branches = contour_lines(saddle, n, n, 5.0);
  ASSERT_EQ(branches.size(), 2u);
  for (const auto& c : branches) {
    EXPECT_FALSE(c.closed);
    for (auto [x, y] : c.points) EXPECT_NEAR((x - 20.3) * (y - 20.3), 5.0, 1e-9);
  }
}

}  // namespace
}  // namespace korvand::map::testing
