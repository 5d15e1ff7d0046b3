// The confidence regions on the joint maps: an ellipse where the results
// file puts it, turned its way; a vector's wedge between its directions;
// nothing without them; and a region the reader cannot take, named.
#include <numbers>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

constexpr double ZOOM = 2;

// 12 stimuli on the unit circle; one unfolding row and one vector row.
Json doc_with(const Json& ellipse_region, const Json& vector_region) {
  std::vector<std::vector<double>> pts;
  for (int k = 0; k < 12; ++k) {
    const double a = 2 * std::numbers::pi * k / 12;
    pts.push_back({std::cos(a), std::sin(a)});
  }
  std::vector<RowSpec> rows(2);
  rows[0].name = "Ideal";
  rows[0].analyses.push_back({1, "UM", "unfolding", {0.3, 0.2}});
  rows[1].name = "Vec";
  rows[1].analyses.push_back({1, "VM", "vector", {0.6, 0.6}, {}, {}, 1.0, 0.0});
  Json doc = results_doc(pts, {}, rows);
  if (!ellipse_region.is_null()) doc["rows"][0]["analyses"][0]["confidence"] = ellipse_region;
  if (!vector_region.is_null()) doc["rows"][1]["analyses"][0]["confidence"] = vector_region;
  return doc;
}

const Json ELLIPSE = Json::parse(R"({"level":0.95,"B":999,"seed":1,"mean":[0.3,0.2],
  "covariance":[[0.02,0.01],[0.01,0.01]],
  "ellipses":[{"dims":[1,2],"centre":[0.3,0.2],"axes":[0.4,0.1],"angle":0.5235987756}]})");
const Json WEDGE = Json::parse(R"({"level":0.95,"B":999,"seed":1,
  "angles":[{"dims":[1,2],"from":0.5,"to":1.1}]})");

struct Drawn {
  std::string svg_path;
  pugi::xml_document doc;
  Image image;
};

void draw(const TempDir& dir, const Json& doc, Drawn& d) {
  Results r = parse_results(doc.dump(), "r.json");
  for (const auto& p : draw_maps(r, {}))
    if (p.file == "joint-p1-d1-d2.svg") {
      dir.write("joint.svg", p.svg);
      d.svg_path = dir.file("joint.svg");
    }
  ASSERT_FALSE(d.svg_path.empty());
  d.doc = parse_svg(d.svg_path);
  d.image = render(d.svg_path, ZOOM);
  ASSERT_GT(d.image.width, 0);
}

// The colour at data point (x, y).
Image::Pixel at(const Drawn& d, double x, double y) {
  const AxisMap X = read_axis(d.doc, "xaxis"), Y = read_axis(d.doc, "yaxis");
  return d.image.at(static_cast<int>(std::lround(X.at(x) * ZOOM - 0.5)),
                    static_cast<int>(std::lround(Y.at(y) * ZOOM - 0.5)));
}

TEST(Regions, EllipseWhereTheFilePutsItTurnedItsWay) {
  TempDir dir;
  Drawn d;
  draw(dir, doc_with(ELLIPSE, nullptr), d);
  ASSERT_TRUE(d.doc.select_node("//g[@class='regions']/path"));
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  // Along the first axis, 0.3 from the centre: inside (a = 0.4); along the
  // second, as far: outside (b = 0.1); and the mirror of the first axis
  // (turned the wrong way) is outside too.
  const auto inside = at(d, 0.3 + 0.3 * c, 0.2 + 0.3 * s);
  const auto across = at(d, 0.3 - 0.3 * s, 0.2 + 0.3 * c);
  const auto mirror = at(d, 0.3 + 0.3 * c, 0.2 - 0.3 * s);
  EXPECT_LT(inside.r, across.r - 8);
  EXPECT_LT(inside.r, mirror.r - 8);
  EXPECT_NE(caption_of(d.doc).find("95 % confidence region"), std::string::npos) << caption_of(d.doc);
}

TEST(Regions, VectorWedgeBetweenItsDirections) {
  TempDir dir;
  Drawn d;
  draw(dir, doc_with(nullptr, WEDGE), d);
  ASSERT_TRUE(d.doc.select_node("//g[@class='regions']/path"));
  // The vector's length is 0.6 sqrt(2); halfway out, at 0.8 rad (inside the
  // wedge from 0.5 to 1.1) and at -0.8 rad (outside).
  const double r = 0.3 * std::sqrt(2.0);
  const auto inside = at(d, r * std::cos(0.8), r * std::sin(0.8));
  const auto outside = at(d, r * std::cos(-0.8), r * std::sin(-0.8));
  EXPECT_GT(distance(inside, outside), 8);
}

TEST(Regions, NothingWithoutThemAndThePageSaysWhatTheyMean) {
  TempDir dir;
  Drawn plain;
  draw(dir, doc_with(nullptr, nullptr), plain);
  EXPECT_FALSE(plain.doc.select_node("//g[@class='regions']"));
  EXPECT_EQ(caption_of(plain.doc).find("confidence"), std::string::npos);
  const Results without = parse_results(doc_with(nullptr, nullptr).dump(), "r.json");
  EXPECT_EQ(study_page(without, draw_maps(without, {})).find("confidence region"), std::string::npos);
  const Results with = parse_results(doc_with(ELLIPSE, WEDGE).dump(), "r.json");
  const std::string page = study_page(with, draw_maps(with, {}));
  const auto first = page.find("95 % confidence region");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(page.find("class=\"note regions\"", page.find("class=\"note regions\"") + 1), std::string::npos);
  // A null region (with its reason) is no region.
  Json unbounded = doc_with(nullptr, nullptr);
  unbounded["rows"][0]["analyses"][0]["confidence"] = nullptr;
  unbounded["rows"][0]["analyses"][0]["confidence_reason"] = "the point lies at the coordinate limit";
  Drawn none;
  draw(dir, unbounded, none);
  EXPECT_FALSE(none.doc.select_node("//g[@class='regions']"));
}

TEST(Regions, KeptForRowsBeyondThePagesTable) {
  // A row whose fit the page's table does not keep is still labelled on the maps, with its region.
  const std::string text = doc_with(ELLIPSE, WEDGE).dump();
  const Results r = parse_results(text, "r.json", ReadOptions{0, 0});
  const Analysis& a = r.rows[0].analyses[0];
  EXPECT_EQ(a.fit, nullptr);
  ASSERT_EQ(a.ellipses().size(), 1u);
  const RegionEllipse e = a.ellipses()[0];
  EXPECT_EQ(e.d1, 0);
  EXPECT_EQ(e.d2, 1);
  EXPECT_EQ(e.c1, 0.3);
  EXPECT_EQ(e.b, 0.1);
  EXPECT_EQ(e.angle, 0.5235987756);
  ASSERT_EQ(r.rows[1].analyses[0].angles().size(), 1u);
  EXPECT_EQ(r.rows[1].analyses[0].angles()[0].to, 1.1);
  std::string joint;
  for (const auto& p : draw_maps(r, {}))
    if (p.file == "joint-p1-d1-d2.svg") joint = p.svg;
  EXPECT_NE(joint.find("class=\"regions\""), std::string::npos);
  // The same pictures as with every row's fit kept.
  const Results all = parse_results(text, "r.json");
  for (const auto& p : draw_maps(all, {})) {
    if (p.file == "joint-p1-d1-d2.svg") {
      EXPECT_EQ(p.svg, joint);
    }
  }
}

TEST(Regions, AnEllipseMovesWithItsPointIntoTheOriginalFrame) {
  Json doc = doc_with(ELLIPSE, WEDGE);
  doc["configuration"]["centre"] = {2.0, -1.0};
  Results r = parse_results(doc.dump(), "r.json");
  set_frame(r, true);
  const RegionEllipse e = r.rows[0].analyses[0].ellipses()[0];
  EXPECT_DOUBLE_EQ(e.c1, 2.3);
  EXPECT_DOUBLE_EQ(e.c2, -0.8);
  EXPECT_EQ(e.a, 0.4);
  EXPECT_EQ(e.angle, 0.5235987756);
  // A vector's directions are the same in both frames.
  EXPECT_EQ(r.rows[1].analyses[0].angles()[0].from, 0.5);
}

TEST(Regions, AFaultyRegionIsNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"level":0.95,"ellipses":[{"dims":[2,1],"centre":[0,0],"axes":[1,1],"angle":0}]})", "dims"},
      {R"({"level":1.5,"ellipses":[]})", "level"},
      {R"({"level":0.95,"ellipses":[{"dims":[1,2],"centre":[0,0],"axes":[-1,1],"angle":0}]})", "axes"},
      {R"({"level":0.95,"angles":[{"dims":[1,2],"from":"x","to":1}]})", "from"},
  };
  for (const auto& [region, field] : cases) {
    try {
      parse_results(doc_with(Json::parse(region), nullptr).dump(), "r.json");
      ADD_FAILURE() << region << " was taken";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("confidence"), std::string::npos) << what;
      EXPECT_NE(what.find(field), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace korvand::map::testing
