// Joint maps and the SVG writer, checked in a real XML parser (pugixml) and a
// real renderer (rsvg-convert): markers where the row points are, an arrow head
// where a vector ends, equal scales, the border marks, the label threshold,
// escaping of names, and every picture of a job in one, two and three dimensions.
#include <numbers>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

constexpr double ZOOM = 2;

// 24 stimuli on the unit circle, and one row of each kind at position 1.
Json circle_doc() {
  std::vector<std::vector<double>> pts;
  for (int k = 0; k < 24; ++k) {
    double a = 2 * std::numbers::pi * k / 24;
    pts.push_back({std::cos(a), std::sin(a)});
  }
  std::vector<RowSpec> rows(5);
  rows[0].name = "Ideal";
  rows[0].analyses.push_back({1, "UM", "unfolding", {0.6, -0.4}});
  rows[1].name = "Anti";
  rows[1].analyses.push_back({1, "UM", "unfolding", {-0.5, 0.45}, {-1, -1}});
  rows[2].name = "Saddle";
  rows[2].analyses.push_back({1, "WM", "weighted unfolding", {-0.3, -0.6}, {1.2, -0.7}});
  rows[3].name = "Vec";
  rows[3].analyses.push_back({1, "VM", "vector", {0.8, 0.6}, {}, {}, 1.25, 0.0});
  rows[4].name = "Far";
  rows[4].analyses.push_back({1, "UM", "unfolding", {50, 0.2}});
  return results_doc(pts, {}, rows);
}

// The joint map of position 1 of a document, written to a file.
std::string joint_svg(const TempDir& dir, const Json& doc, const std::string& name = "joint.svg") {
  Results r = parse_results(doc.dump(), "r.json");
  for (const auto& p : draw_maps(r, {}))
    if (p.file == "joint-p1-d1-d2.svg") {
      dir.write(name, p.svg);
      return dir.file(name);
    }
  ADD_FAILURE() << "no joint map of position 1";
  return {};
}

Image::Pixel pixel(const Image& im, double ux, double uy) {
  return im.at(static_cast<int>(std::lround(ux * ZOOM - 0.5)), static_cast<int>(std::lround(uy * ZOOM - 0.5)));
}

bool is_background(Image::Pixel p) { return p.r >= 235 && p.g >= 235 && p.b >= 235; }

// The colour of the legend's entry of a kind, in the same rendering.
Image::Pixel legend_colour(const pugi::xml_document& doc, const Image& im, const char* cls) {
  std::string q = std::string("//g[@class='legend']//*[@class='") + cls + "']";
  auto n = doc.select_node(q.c_str()).node();
  EXPECT_TRUE(n) << "no legend entry " << cls;
  if (std::string(n.name()) == "circle") return pixel(im, n.attribute("cx").as_double(), n.attribute("cy").as_double());
  if (std::string(n.name()) == "rect")
    return pixel(im, n.attribute("x").as_double() + n.attribute("width").as_double() / 2,
                 n.attribute("y").as_double() + n.attribute("height").as_double() / 2);
  // A polygon: its centroid.
  std::istringstream in(n.attribute("points").value());
  double sx = 0, sy = 0, x, y;
  char comma;
  int k = 0;
  while (in >> x >> comma >> y) {
    sx += x;
    sy += y;
    ++k;
  }
  return pixel(im, sx / k, sy / k);
}

TEST(JointMap, MarkersArrowAndEqualScalesInTheRendering) {
  TempDir dir;
  std::string path = joint_svg(dir, circle_doc());
  auto doc = parse_svg(path);
  AxisMap X = read_axis(doc, "xaxis"), Y = read_axis(doc, "yaxis");
  ASSERT_GE(X.ticks, 3);
  ASSERT_GE(Y.ticks, 3);
  EXPECT_GT(X.b, 0);
  EXPECT_LT(Y.b, 0);
  EXPECT_NEAR(X.b, -Y.b, 1e-6 * X.b) << "the axes have different scales";

  Image im = render(path, ZOOM);
  ASSERT_GT(im.width, 0);
  auto bg = im.at(2, 2);
  EXPECT_TRUE(is_background(bg));

  // The ideal point: the legend's colour of an ideal point at its place.
  auto ideal = legend_colour(doc, im, "ideal");
  EXPECT_FALSE(is_background(ideal));
  EXPECT_LE(distance(pixel(im, X.at(0.6), Y.at(-0.4)), ideal), 12);
  // The anti-ideal point is hollow: background inside, the colour on its ring.
  EXPECT_TRUE(is_background(pixel(im, X.at(-0.5), Y.at(0.45))));
  EXPECT_LE(distance(pixel(im, X.at(-0.5) + 4.5, Y.at(0.45)), ideal), 40);
  // The saddle point has a marker of its own.
  auto saddle = legend_colour(doc, im, "saddle");
  EXPECT_GT(distance(saddle, ideal), 60);
  EXPECT_LE(distance(pixel(im, X.at(-0.3), Y.at(-0.6)), saddle), 12);

  // The vector: an arrow from the origin whose head ends at (0.8, 0.6).
  auto vec = legend_colour(doc, im, "head");
  EXPECT_FALSE(is_background(vec));
  double ox = X.at(0), oy = Y.at(0), tx = X.at(0.8), ty = Y.at(0.6);
  double len = std::hypot(tx - ox, ty - oy), ux = (tx - ox) / len, uy = (ty - oy) / len, nx = -uy, ny = ux;
  EXPECT_LE(distance(pixel(im, tx - 2.5 * ux, ty - 2.5 * uy), vec), 40) << "no head at the vector's end";
  EXPECT_LE(distance(pixel(im, tx - 7 * ux + 2 * nx, ty - 7 * uy + 2 * ny), vec), 40) << "the head is not wider";
  EXPECT_LE(distance(pixel(im, tx - 7 * ux - 2 * nx, ty - 7 * uy - 2 * ny), vec), 40) << "the head is not wider";
  EXPECT_TRUE(is_background(pixel(im, tx - 40 * ux + 2 * nx, ty - 40 * uy + 2 * ny))) << "the shaft is as wide";
  EXPECT_LE(distance(pixel(im, tx - 40 * ux, ty - 40 * uy), vec), 60) << "no shaft";
  EXPECT_TRUE(is_background(pixel(im, tx + 3 * ux, ty + 3 * uy))) << "the arrow goes beyond its end";
  // Its row's name at the head.
  auto name = doc.select_node("//text[@class='label row-label'][text()='Vec']").node();
  ASSERT_TRUE(name);
  EXPECT_LT(std::hypot(name.attribute("x").as_double() - tx, name.attribute("y").as_double() - ty), 30);

  // The unit circle of stimuli renders round: its stimulus-coloured pixels
  // (the legend's swatch left aside) span as much across as up and down, and
  // as much as the ticks say.
  auto stim = legend_colour(doc, im, "stimulus");
  double legend_x = doc.select_node("//g[@class='legend']/rect").node().attribute("x").as_double();
  int x0 = im.width, x1 = -1, y0 = im.height, y1 = -1;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width && x < (legend_x - 5) * ZOOM; ++x)
      if (distance(im.at(x, y), stim) <= 20) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  ASSERT_GE(x1, x0);
  double w = x1 - x0 + 1, h = y1 - y0 + 1;
  EXPECT_NEAR(w, h, 2.0) << "the circle renders as an ellipse";
  EXPECT_NEAR(w, (2 * X.b + 8) * ZOOM, 3.0);
}

TEST(JointMap, PointsFarAwayAreMarkedAtTheBorder) {
  TempDir dir;
  std::string path = joint_svg(dir, circle_doc());
  auto doc = parse_svg(path);
  AxisMap X = read_axis(doc, "xaxis");
  // The frame reaches a little beyond the stimuli, not to the far point.
  double right = doc.select_node("//rect[@stroke='#888888']").node().attribute("x").as_double() +
                 doc.select_node("//rect[@stroke='#888888']").node().attribute("width").as_double();
  EXPECT_LT(right, X.at(2.0));
  auto marks = doc.select_nodes("//g[@class='rows']/polygon[@class='beyond']");
  ASSERT_EQ(marks.size(), 1u);
  std::istringstream in(marks.first().node().attribute("points").value());
  double x, y;
  char comma;
  in >> x >> comma >> y;  // the tip
  EXPECT_NEAR(x, right, 8);
  // Nothing of the far row is drawn at the origin, and the caption says where it went.
  EXPECT_EQ(doc.select_nodes("//g[@class='rows']/circle[@class='ideal']").size(), 1u);
  std::string caption = caption_of(doc);
  EXPECT_NE(caption.find("marked at the border"), std::string::npos) << caption;
  EXPECT_NE(caption.find("row 5 (Far)"), std::string::npos) << caption;
  EXPECT_TRUE(doc.select_node("//text[@class='label row-label'][text()='Far']"));
}

TEST(JointMap, RowsLoseTheirLabelsAboveTheThreshold) {
  struct Case {
    int rows;
    std::size_t labels;
  };
  for (Case c : {Case{60, 60}, Case{61, 0}}) {
    std::vector<std::vector<double>> pts = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    std::vector<RowSpec> rows(static_cast<std::size_t>(c.rows));
    for (int k = 0; k < c.rows; ++k) {
      double a = k * 2.4, rad = 0.2 + 0.7 * (k % 7) / 7.0;
      rows[k].name = "R" + std::to_string(k + 1);
      rows[k].analyses.push_back({1, "UM", "unfolding", {rad * std::cos(a), rad * std::sin(a)}});
    }
    TempDir dir;
    auto doc = parse_svg(joint_svg(dir, results_doc(pts, {"N", "E", "S", "W"}, rows)));
    EXPECT_EQ(doc.select_nodes("//text[@class='label row-label']").size(), c.labels) << c.rows << " rows";
    EXPECT_EQ(doc.select_nodes("//text[@class='label stimulus-label']").size(), 4u);
    EXPECT_EQ(doc.select_nodes("//g[@class='rows']/circle").size(), static_cast<std::size_t>(c.rows));
    std::string caption = caption_of(doc);
    EXPECT_EQ(caption.find("without labels") != std::string::npos, c.labels == 0) << caption;
  }
}

// Sixty rows at one point with long names: those labels that find no free
// place are left out, and the caption names them.
TEST(JointMap, LabelsWithoutRoomAreLeftOutAndCounted) {
  std::vector<std::vector<double>> pts = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  std::vector<RowSpec> rows(60);
  for (int k = 0; k < 60; ++k) {
    rows[k].name = "Participant number " + std::to_string(k + 1) + " of the panel";
    rows[k].analyses.push_back({1, "UM", "unfolding", {0.1, 0.1}});
  }
  TempDir dir;
  auto doc = parse_svg(joint_svg(dir, results_doc(pts, {"N", "E", "S", "W"}, rows)));
  std::size_t drawn = doc.select_nodes("//text[@class='label row-label']").size();
  std::string caption = caption_of(doc);
  auto at = caption.find("Left out for want of room, the labels of the rows ");
  ASSERT_NE(at, std::string::npos) << caption;
  // Every row's label is either drawn or named in the caption, never both.
  std::size_t named = 0;
  for (int k = 0; k < 60; ++k) {
    const std::string name = "Participant number " + std::to_string(k + 1) + " of the panel";
    const bool in_caption = caption.find("\"" + name + "\"") != std::string::npos;
    const bool on_map =
        !doc.select_nodes(("//text[@class='label row-label' and text()='" + name + "']").c_str()).empty();
    EXPECT_NE(in_caption, on_map) << name;
    named += in_caption;
  }
  EXPECT_EQ(drawn + named, 60u) << caption;
  EXPECT_GT(drawn, 10u);
  EXPECT_EQ(doc.select_nodes("//text[@class='label stimulus-label']").size(), 4u);
}

// With two dimensions the normalized weights lie on the circle of radius
// sqrt(2), which the weight plot draws for reference: over the plot area (not
// hidden by its background), and not beyond the frame.
TEST(WeightPlot, TheReferenceCircleShowsInsideTheFrameAndEndsAtIt) {
  std::vector<std::vector<double>> pts = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  const double W[3][2] = {{1, 1}, {-1, -1}, {1.3, std::sqrt(2 - 1.69)}};
  std::vector<RowSpec> rows(3);
  for (int k = 0; k < 3; ++k) rows[k].analyses.push_back({1, "WM", "weighted unfolding", {0, 0}, {W[k][0], W[k][1]}});
  Results r = parse_results(results_doc(pts, {}, rows).dump(), "r.json");
  TempDir dir;
  for (const auto& p : draw_maps(r, {}))
    if (p.file == "weights-p1-d1-d2.svg") dir.write("w.svg", p.svg);
  ASSERT_TRUE(dir.exists("w.svg"));
  auto doc = parse_svg(dir.file("w.svg"));
  AxisMap X = read_axis(doc, "xaxis"), Y = read_axis(doc, "yaxis");
  auto frame = doc.select_node("//rect[@stroke='#888888']").node();
  ASSERT_TRUE(frame);
  const double left = frame.attribute("x").as_double(), top = frame.attribute("y").as_double();
  const double right = left + frame.attribute("width").as_double(),
               bottom = top + frame.attribute("height").as_double();
  // Rendered without its texts, so that outside the frame only the circle could show.
  while (auto t = doc.select_node("//text").node()) t.parent().remove_child(t);
  ASSERT_TRUE(doc.save_file(dir.file("bare.svg").c_str()));
  Image im = render(dir.file("bare.svg"), ZOOM);
  ASSERT_GT(im.width, 0);

  // Inside the frame, away from the markers, the dashed circle shows on a good
  // part of its arc; beyond the frame (and its ticks) on none of it.
  int inside = 0, drawn = 0, outside = 0, beyond = 0;
  for (int deg = 0; deg < 720; ++deg) {
    const double a = deg * std::numbers::pi / 360, ux = X.at(std::sqrt(2.0) * std::cos(a)),
                 uy = Y.at(std::sqrt(2.0) * std::sin(a));
    if (ux > left + 3 && ux < right - 3 && uy > top + 3 && uy < bottom - 3) {
      bool near_marker = false;
      for (const auto& w : W) near_marker |= std::hypot(ux - X.at(w[0]), uy - Y.at(w[1])) < 12;
      if (near_marker) continue;
      ++inside;
      if (!is_background(pixel(im, ux, uy))) ++drawn;
    } else if ((ux < left - 10 || ux > right + 10 || uy < top - 10 || uy > bottom + 10) && ux > 0 && uy > 0 &&
               ux * ZOOM < im.width && uy * ZOOM < im.height) {
      ++outside;
      if (!is_background(pixel(im, ux, uy))) ++beyond;
    }
  }
  ASSERT_GT(inside, 100);
  EXPECT_GT(drawn, inside / 4) << drawn << " of " << inside << " points of the arc inside the frame drawn";
  ASSERT_GT(outside, 20);
  EXPECT_EQ(beyond, 0) << beyond << " of " << outside << " points of the circle beyond the frame drawn";
}

TEST(SvgWriter, NamesAreEscaped) {
  std::vector<std::string> names = {"A&B",
                                    "<tag>",
                                    "\"q\"",
                                    "it's",
                                    "bad\x01"
                                    "char",
                                    "x\xEF\xBF\xBFy"};
  std::vector<std::string> shown = {"A&B",
                                    "<tag>",
                                    "\"q\"",
                                    "it's",
                                    "bad\xEF\xBF\xBD"
                                    "char",
                                    "x\xEF\xBF\xBDy"};
  std::vector<std::vector<double>> pts = {{1, 0}, {0.5, 0.8}, {-0.5, 0.8}, {-1, 0}, {-0.5, -0.8}, {0.5, -0.8}};
  std::vector<RowSpec> rows(1);
  rows[0].name = "Row <&> \"1\"";
  rows[0].analyses.push_back({1, "UM", "unfolding", {0.1, 0.1}});
  TempDir dir;
  Results r = parse_results(results_doc(pts, names, rows, "Title & <more>").dump(), "r.json");
  for (const auto& p : draw_maps(r, {})) {
    dir.write(p.file, p.svg);
    auto doc = parse_svg(dir.file(p.file));
    std::vector<std::string> labels;
    for (const auto& t : doc.select_nodes("//text[@class='label stimulus-label']"))
      labels.push_back(t.node().text().get());
    EXPECT_EQ(labels, shown) << p.file;
    EXPECT_TRUE(doc.select_node("//text[@class='subtitle'][contains(text(), 'Title & <more>')]")) << p.file;
    EXPECT_GT(render(dir.file(p.file)).width, 0);
  }
  EXPECT_EQ(xml_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
}

// Every picture of a job with all four models parses and renders, in one, two
// and three dimensions; the files are the ones the naming promises.
TEST(JointMap, EveryPictureParsesAndRenders) {
  struct Case {
    int ndim;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {1,
       {"joint-p1-d1.svg", "joint-p2-d1.svg", "joint-p3-d1.svg", "joint-p4-d1.svg", "preference-p1-d1.svg",
        "weights-p1-d1.svg", "weights-p2-d1.svg"}},
      {2,
       {"joint-p1-d1-d2.svg", "joint-p2-d1-d2.svg", "joint-p3-d1-d2.svg", "joint-p4-d1-d2.svg",
        "preference-p1-d1-d2.svg", "weights-p1-d1-d2.svg", "weights-p2-d1-d2.svg"}},
      {3, {"joint-p1-d1-d2.svg",      "joint-p1-d1-d3.svg",      "joint-p1-d2-d3.svg",      "joint-p2-d1-d2.svg",
           "joint-p2-d1-d3.svg",      "joint-p2-d2-d3.svg",      "joint-p3-d1-d2.svg",      "joint-p3-d1-d3.svg",
           "joint-p3-d2-d3.svg",      "joint-p4-d1-d2.svg",      "joint-p4-d1-d3.svg",      "joint-p4-d2-d3.svg",
           "preference-p1-d1-d2.svg", "preference-p1-d1-d3.svg", "preference-p1-d2-d3.svg", "weights-p1-d1-d2.svg",
           "weights-p1-d1-d3.svg",    "weights-p1-d2-d3.svg",    "weights-p2-d1-d2.svg",    "weights-p2-d1-d3.svg",
           "weights-p2-d2-d3.svg"}},
  };
  for (const auto& c : cases) {
    const std::size_t D = static_cast<std::size_t>(c.ndim);
    std::vector<std::vector<double>> pts;
    for (int i = 0; i < 7; ++i) {
      std::vector<double> p(D);
      for (std::size_t k = 0; k < D; ++k) p[k] = std::sin(1.7 * i + 2.3 * static_cast<double>(k) + 0.4);
      pts.push_back(p);
    }
    std::vector<RowSpec> rows(9);
    for (int l = 0; l < 9; ++l) {
      auto at = [&](double s) {
        std::vector<double> v(D);
        for (std::size_t k = 0; k < D; ++k) v[k] = 0.8 * std::cos(s * (l + 1) + static_cast<double>(k));
        return v;
      };
      std::vector<std::vector<double>> rot(D, std::vector<double>(D, 0.0));
      for (std::size_t k = 0; k < D; ++k) rot[k][k] = 1;
      std::vector<double> w(D, 1.0);
      if (l % 3 == 0) w[D - 1] = -1;
      rows[l].name = "Row " + std::to_string(l + 1);
      rows[l].analyses = {{1, "GM", "general unfolding", at(0.7), w, rot},
                          {2, "WM", "weighted unfolding", at(1.1), w},
                          {3, "UM", "unfolding", at(1.3), std::vector<double>(D, l % 4 ? 1.0 : -1.0)},
                          {4, "VM", "vector", at(1.9)}};
    }
    rows.push_back({"Zero", {}, true});
    TempDir dir;
    Results r = parse_results(results_doc(pts, {}, rows).dump(), "r.json");
    auto pics = draw_maps(r, {});
    std::vector<std::string> files;
    for (const auto& p : pics) {
      files.push_back(p.file);
      dir.write(p.file, p.svg);
      auto doc = parse_svg(dir.file(p.file));
      double w = doc.child("svg").attribute("width").as_double(), h = doc.child("svg").attribute("height").as_double();
      Image im = render(dir.file(p.file));
      EXPECT_EQ(im.width, static_cast<int>(std::ceil(w))) << p.file;
      EXPECT_EQ(im.height, static_cast<int>(std::ceil(h))) << p.file;
      std::string caption = caption_of(doc);
      if (p.kind == "joint") {
        EXPECT_NE(caption.find("1 row left out of every analysis for zero variance"), std::string::npos) << caption;
      }
      if (p.kind == "preference" && c.ndim == 3) {
        EXPECT_NE(caption.find("held at the origin"), std::string::npos) << caption;
      }
    }
    std::sort(files.begin(), files.end());
    auto expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected) << c.ndim << " dimensions";
  }
}

}  // namespace
}  // namespace korvand::map::testing
