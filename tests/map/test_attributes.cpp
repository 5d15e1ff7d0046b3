// The configuration a study computed, as the maps and the page show it: the
// attributes' arrows of a correlation biplot (heads at the correlations times
// the unit circle's radius, read back from the SVG through its axes), the axes
// named by the dimension names, the page's shares and correlations, and the
// faults of the results file's "study"."configuration".
#include <algorithm>
#include <sstream>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

// Builds a complete results document with five stimuli in two dimensions and one row, then adds a
// computed study configuration. The two parameters are the switches that decide whether the arrows
// appear: draw goes into draw_attributes, and transformation replaces the "none" status that
// results_doc wrote.
Json study_doc(bool draw = true, const std::string& transformation = "none") {
  std::vector<std::vector<double>> pts = {{2, 0}, {0, 1.5}, {-2, 0.5}, {-0.5, -1.5}, {0.5, -0.5}};
  std::vector<RowSpec> rows(1);
  rows[0].name = "Ann";
  // No weights are given, so results_doc fills in 1 for both dimensions and the point counts as
  // "ideal".
  rows[0].analyses.push_back({1, "UM", "unfolding", {0.3, 0.2}});
  Json doc = results_doc(pts, {"A", "B", "C", "D", "E"}, rows);
  doc["configuration"]["dimension_names"] = {"PC1 (61.5 %)", "PC2 (30.0 %)"};
  doc["configuration"]["transformation"]["status"] = transformation;
  Json conf;
  conf["source"] = "profile";
  conf["file"] = "profile.csv";
  conf["scale"] = "standardized";
  // The three eigenvalues sum to 4, and the shares are their quotients: 2.46 / 4 = 0.615, 1.2 / 4
  // = 0.3 and 0.34 / 4 = 0.085. There is one more eigenvalue than there are dimensions, so the
  // page tests can also check a row that has no dimension name.
  conf["eigenvalues"] = {2.46, 1.2, 0.34};
  conf["shares"] = {0.615, 0.3, 0.085};
  conf["negative_share"] = nullptr;
  conf["draw_attributes"] = draw;
  // The three attributes cover different cases: sweet has length 1 in a slanted direction (0.64 +
  // 0.36), sour sits on the bound -1 along the first axis, and thick reaches only half way to the
  // circle, downwards.
  conf["attributes"] = Json::array({{{"name", "sweet"}, {"correlations", {0.8, 0.6}}},
                                    {{"name", "sour"}, {"correlations", {-1.0, 0.0}}},
                                    {{"name", "thick"}, {"correlations", {0.0, -0.5}}}});
  // The study object comes right after the job, as the engine writes it.
  Json out;
  // Json keeps its keys in insertion order, so a key added to the finished document would land at
  // the end. Copying key by key allows "study" to be inserted directly behind "job".
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    out[it.key()] = it.value();
    if (it.key() == "job")
      out["study"] = {{"stimuli", "stimuli.csv"}, {"data", "liking.csv"}, {"direction", "low"},
                      {"purpose", "preference"},  {"transpose", false},   {"configuration", conf}};
  }
  return out;
}

// Draws the maps and returns the SVG text of the joint map of dimensions 1 and 2. If it is not
// among them, the failure is recorded here and the empty string goes back to the caller, so a
// search that expects to find nothing in it cannot hide the missing map.
std::string joint_of(const Results& r) {
  for (const auto& p : draw_maps(r, {}))
    if (p.file == "joint-p1-d1-d2.svg") return p.svg;
  ADD_FAILURE() << "no joint map";
  return {};
}

// Reads the leading "x,y" pair of a polygon's points attribute and ignores the remaining vertices.
// The arrow tests therefore rely on the tip being the first vertex of each head.
std::pair<double, double> first_point(const char* points) {
  std::istringstream in(points);
  double x = 0, y = 0;
  char comma = 0;
  in >> x >> comma >> y;
  return {x, y};
}

TEST(AttributeArrows, HeadsAtTheCorrelationsOnTheUnitCircle) {
  TempDir dir;
  const Results r = parse_results(study_doc().dump(), "r.json");
  ASSERT_TRUE(r.study_configuration);
  dir.write("joint.svg", joint_of(r));
  auto svg = parse_svg(dir.file("joint.svg"));
  const AxisMap X = read_axis(svg, "xaxis"), Y = read_axis(svg, "yaxis");
  auto circle = svg.select_node("//g[@class='attributes']/circle").node();
  ASSERT_TRUE(circle);
  EXPECT_NEAR(circle.attribute("cx").as_double(), X.at(0), 0.02);
  EXPECT_NEAR(circle.attribute("cy").as_double(), Y.at(0), 0.02);
  // The radius is converted with the x axis alone but used below along both axes, so the checks
  // hold only if a data unit is equally long on both. With fewer than two ticks read_axis leaves b
  // at 0, and this division yields no usable radius.
  const double radius = circle.attribute("r").as_double() / X.b;  // in data units
  // The circle fills 90 % of the room from the origin to the frame's nearest side.
  auto frame = svg.select_node("//rect[@stroke='#888888']").node();
  ASSERT_TRUE(frame);
  const double left = frame.attribute("x").as_double(), top = frame.attribute("y").as_double();
  const double right = left + frame.attribute("width").as_double(),
               bottom = top + frame.attribute("height").as_double();
  // The nearest of the four sides decides, measured in user units and then converted. With a room
  // of 3 data units, for example, the radius must be 2.7 and the head of sweet must lie at (2.16,
  // 1.62).
  const double room = std::min({X.at(0) - left, right - X.at(0), Y.at(0) - top, bottom - Y.at(0)}) / X.b;
  EXPECT_NEAR(radius, 0.9 * room, 1e-3);
  const std::vector<std::pair<double, double>> want = {{0.8, 0.6}, {-1.0, 0.0}, {0.0, -0.5}};
  const auto heads = svg.select_nodes("//g[@class='attributes']/g[@class='attribute']/polygon");
  // Stops the test on a wrong count, since the loop below indexes want by the position of the
  // head; the heads must come in the order of the attributes.
  ASSERT_EQ(heads.size(), want.size());
  std::size_t k = 0;
  for (const auto& h : heads) {
    const auto [x, y] = first_point(h.node().attribute("points").value());
    EXPECT_NEAR(x, X.at(radius * want[k].first), 0.02) << k;
    EXPECT_NEAR(y, Y.at(radius * want[k].second), 0.02) << k;
    ++k;
  }
  std::vector<std::string> names;
  for (const auto& t : svg.select_nodes("//text[@class='label attribute-label']"))
    names.push_back(t.node().text().get());
  EXPECT_EQ(names, (std::vector<std::string>{"sweet", "sour", "thick"}));
  // The axes are named by the dimension names.
  EXPECT_STREQ(svg.select_node("//g[@class='xaxis']/text[last()]").node().text().get(), "PC1 (61.5 %)");
  EXPECT_NE(caption_of(svg).find("correlation biplot"), std::string::npos);
}

// In the configuration's own units the arrows start at the centre, the
// frame's origin, on the joint map and on the preference map alike; the
// circle fills 90 % of the room from there.
TEST(AttributeArrows, StartAtTheCentreInTheOriginalFrame) {
  Json doc = study_doc();
  // Neither coordinate is zero and the two differ, so arrows still drawn from (0, 0), or with the
  // coordinates exchanged, would miss the expected places.
  doc["configuration"]["centre"] = {10.0, -4.0};
  Results r = parse_results(doc.dump(), "r.json");
  // The frame is switched on the parsed results and must be set before draw_maps, which reads it
  // from r.
  set_frame(r, true);
  ASSERT_TRUE(r.original);
  TempDir dir;
  int seen = 0;
  for (const auto& p : draw_maps(r, {})) {
    if (p.file != "joint-p1-d1-d2.svg" && p.file != "preference-p1-d1-d2.svg") continue;
    SCOPED_TRACE(p.file);
    ++seen;
    dir.write("map.svg", p.svg);
    auto svg = parse_svg(dir.file("map.svg"));
    const AxisMap X = read_axis(svg, "xaxis"), Y = read_axis(svg, "yaxis");
    auto circle = svg.select_node("//g[@class='attributes']/circle").node();
    ASSERT_TRUE(circle);
    EXPECT_NEAR(circle.attribute("cx").as_double(), X.at(10), 0.02);
    EXPECT_NEAR(circle.attribute("cy").as_double(), Y.at(-4), 0.02);
    const double radius = circle.attribute("r").as_double() / X.b;
    auto frame = svg.select_node("//rect[@stroke='#888888']").node();
    ASSERT_TRUE(frame);
    const double left = frame.attribute("x").as_double(), top = frame.attribute("y").as_double();
    const double right = left + frame.attribute("width").as_double(),
                 bottom = top + frame.attribute("height").as_double();
    const double room = std::min({X.at(10) - left, right - X.at(10), Y.at(-4) - top, bottom - Y.at(-4)}) / X.b;
    EXPECT_NEAR(radius, 0.9 * room, 1e-3);
    const auto heads = svg.select_nodes("//g[@class='attributes']/g[@class='attribute']/polygon");
    ASSERT_EQ(heads.size(), 3u);
    // The first head belongs to sweet, so its tip is the centre plus the radius times (0.8, 0.6).
    // A radius of 2.7 would put it at (12.16, -2.38).
    const auto [x, y] = first_point(heads.first().node().attribute("points").value());
    EXPECT_NEAR(x, X.at(10 + radius * 0.8), 0.02);
    EXPECT_NEAR(y, Y.at(-4 + radius * 0.6), 0.02);
  }
  // The loop skips other file names, so without this count the test would pass even if neither map
  // had been drawn.
  EXPECT_EQ(seen, 2);
}

TEST(AttributeArrows, LeftOutWhenNotWantedOrTheConfigurationWasTransformed) {
  // Each pair turns off just one condition: first the wish to draw with an untransformed
  // configuration, then the untransformed state with drawing wanted. Either alone must suppress
  // the arrows.
  for (const auto& [draw, status] : {std::pair{false, "none"}, std::pair{true, "applied"}}) {
    SCOPED_TRACE(status);
    const Results r = parse_results(study_doc(draw, status).dump(), "r.json");
    // The closing quote matters: the text matches the group of a single arrow, but neither class
    // "attributes" nor "label attribute-label".
    EXPECT_EQ(joint_of(r).find("class=\"attribute\""), std::string::npos);
    // The page lists the correlations all the same.
    const std::string page = study_page(r, {});
    EXPECT_NE(page.find("<td>sour</td><td class=\"n\">-1.000</td><td class=\"n\">0.000</td>"), std::string::npos);
  }
}

TEST(ConfigurationPage, SaysWhichMapAndListsTheShares) {
  Json doc = study_doc();
  Results r = parse_results(doc.dump(), "r.json");
  std::string page = study_page(r, {});
  EXPECT_NE(page.find("An external preference map: the configuration is the first 2 principal components of the "
                      "profile profile.csv"),
            std::string::npos);
  EXPECT_NE(page.find("<td>PC1 (61.5 %)</td><td class=\"n\">2.4600</td><td class=\"n\">61.5 %</td>"),
            std::string::npos);
  // The third component lies beyond the two dimensions of the configuration, so its row shows the
  // number 3 where the others show a dimension name.
  EXPECT_NE(page.find("<td>3</td><td class=\"n\">0.3400</td><td class=\"n\">8.5 %</td>"), std::string::npos);

  // The same document is changed step by step, so the emptied attribute list stays in force for
  // the dissimilarities case below.
  doc["study"]["configuration"]["source"] = "internal";
  doc["study"]["configuration"]["attributes"] = Json::array();
  page = study_page(parse_results(doc.dump(), "r.json"), {});
  EXPECT_NE(page.find("An internal preference map"), std::string::npos);

  doc["study"]["configuration"]["source"] = "dissimilarities";
  doc["study"]["configuration"]["negative_share"] = 0.125;
  page = study_page(parse_results(doc.dump(), "r.json"), {});
  EXPECT_NE(page.find("classical scaling of the dissimilarities"), std::string::npos);
  EXPECT_NE(page.find("12.5 % of the eigenvalues' total magnitude"), std::string::npos);

  // Without a computed configuration the page has no such section.
  doc.erase("study");
  // The dimension names are still in the document here; they alone must not bring up the section.
  EXPECT_EQ(study_page(parse_results(doc.dump(), "r.json"), {}).find("id=\"configuration\""), std::string::npos);
}

// Each case damages one field of a valid document and compares the whole message, which consists
// of the file name given to parse_results, the path of the field with indices counted from 0, and
// the reason.
TEST(ConfigurationPage, FaultsOfTheStudyConfigurationNameTheField) {
  struct Case {
    const char* what;
    void (*spoil)(Json&);
    const char* message;
  };
  const Case cases[] = {
      {"correlation beyond 1", [](Json& d) { d["study"]["configuration"]["attributes"][1]["correlations"][0] = -1.5; },
       "r.json: field study.configuration.attributes[1].correlations[0]: a correlation beyond -1..1"},
      {"too few correlations", [](Json& d) { d["study"]["configuration"]["attributes"][2]["correlations"] = {0.5}; },
       "r.json: field study.configuration.attributes[2].correlations: not 2 numbers"},
      {"unknown source", [](Json& d) { d["study"]["configuration"]["source"] = "magic"; },
       "r.json: field study.configuration.source: \"magic\": profile, dissimilarities or internal expected"},
      {"dimension names", [](Json& d) { d["configuration"]["dimension_names"] = {"only one"}; },
       "r.json: field configuration.dimension_names: not a list of 2 names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh document for each case keeps one fault from masking the next.
    Json doc = study_doc();
    c.spoil(doc);
    try {
      parse_results(doc.dump(), "r.json");
      // Reached only if parse_results did not throw. An exception of another type is not caught
      // below and fails the test through the framework.
      ADD_FAILURE() << "accepted";
    } catch (const MapError& e) {
      EXPECT_EQ(e.kind(), MapErrorKind::input);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace korvand::map::testing
