// The study's own frame and words in the pictures and the page: the original
// coordinates (the centre added back), the dimensions' names, the study's file
// names and purpose, analyses that are not estimable or held at the limit, and
// the placing of labels. Results files are written by hand here, with the
// fields the engine adds; an older file without them is read as before.
#include <numbers>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

// Four stimuli about the origin of the analysed frame, and three rows.
const std::vector<std::vector<double>> POINTS = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
const std::vector<double> CENTRE = {100, -40};

std::vector<RowSpec> three_rows() {
  std::vector<RowSpec> rows(3);
  rows[0].name = "Ann";
  rows[0].analyses.push_back({1, "UM", "unfolding", {0.5, 0.25}});
  rows[1].name = "Bob";
  rows[1].analyses.push_back({1, "UM", "unfolding", {-0.25, 0.5}});
  rows[2].name = "Cy";
  rows[2].analyses.push_back({1, "UM", "unfolding", {0.1, -0.6}});
  return rows;
}

// The document with the fields of a study: centre, dimension names, each
// analysis's estimability and original coordinates.
Json study_doc(std::vector<RowSpec> rows, const std::string& purpose = "preference") {
  Json doc = results_doc(POINTS, {"North", "East", "South", "West"}, std::move(rows));
  doc["configuration"]["dimension_names"] = {"Sweetness", "Crunch"};
  doc["configuration"]["centre"] = CENTRE;
  doc["study"] = {{"stimuli", "fruit stimuli.csv"},
                  {"data", "panel liking.csv"},
                  {"direction", "high"},
                  {"purpose", purpose},
                  {"transpose", false},
                  {"configuration", nullptr}};
  for (auto& row : doc["rows"])
    for (auto& a : row["analyses"]) {
      a["estimable"] = true;
      a["rank"] = 4;
      a["coefficients"] = 4;
      a["at_limit"] = false;
      Json o = Json::array();
      for (std::size_t k = 0; k < 2; ++k) o.push_back(a["coordinates"][k].get<double>() + CENTRE[k]);
      a["coordinates_original"] = o;
    }
  return doc;
}

Results read_doc(const Json& doc, bool original = true) {
  Results r = parse_results(doc.dump(), "r.json");
  set_frame(r, original);
  return r;
}

const Picture& picture(const std::vector<Picture>& pictures, const std::string& file) {
  for (const auto& p : pictures)
    if (p.file == file) return p;
  ADD_FAILURE() << "no picture " << file;
  static Picture none;
  return none;
}

pugi::xml_document svg_doc(const std::string& svg) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(svg.c_str()));
  return doc;
}

std::string axis_title(const pugi::xml_document& doc, const char* axis) {
  auto n = doc.select_node((std::string("//g[@class='") + axis + "']/text[not(ancestor::g[@class='tick'])]").c_str());
  return n ? n.node().text().get() : "";
}

// Stimuli at the stimuli file's coordinates (points + centre) and the rows at
// their original coordinates by default; the frame as analysed on request.
TEST(Frame, OriginalByDefaultAnalysedOnRequest) {
  for (bool original : {true, false}) {
    SCOPED_TRACE(original ? "original" : "analysed");
    const Json doc_json = study_doc(three_rows());
    Results r = read_doc(doc_json, original);
    auto doc = svg_doc(picture(draw_maps(r, {}), "joint-p1-d1-d2.svg").svg);
    AxisMap X = read_axis(doc, "xaxis"), Y = read_axis(doc, "yaxis");
    const double shift[2] = {original ? CENTRE[0] : 0, original ? CENTRE[1] : 0};
    auto stimuli = marker_centres(doc, "stimulus");
    ASSERT_EQ(stimuli.size(), POINTS.size());
    for (std::size_t i = 0; i < POINTS.size(); ++i) {
      EXPECT_NEAR(stimuli[i].first, X.at(POINTS[i][0] + shift[0]), 0.02) << i;
      EXPECT_NEAR(stimuli[i].second, Y.at(POINTS[i][1] + shift[1]), 0.02) << i;
    }
    auto ideals = marker_centres(doc, "ideal");
    ASSERT_EQ(ideals.size(), 3u);
    const auto& rows = doc_json["rows"];
    for (std::size_t k = 0; k < 3; ++k) {
      const auto& y = rows[k]["analyses"][0]["coordinates"];
      EXPECT_NEAR(ideals[k].first, X.at(y[0].get<double>() + shift[0]), 0.02) << k;
      EXPECT_NEAR(ideals[k].second, Y.at(y[1].get<double>() + shift[1]), 0.02) << k;
    }
    // The axes carry the dimensions' names.
    EXPECT_EQ(axis_title(doc, "xaxis"), "Sweetness");
    EXPECT_EQ(axis_title(doc, "yaxis"), "Crunch");
  }
}

// Without names the axes are "Dimension 1" and "Dimension 2"; a file without
// a centre draws the points as they are.
TEST(Frame, OlderFileDrawsAsBefore) {
  Results r = read_doc(results_doc(POINTS, {}, three_rows()));
  auto doc = svg_doc(picture(draw_maps(r, {}), "joint-p1-d1-d2.svg").svg);
  EXPECT_EQ(axis_title(doc, "xaxis"), "Dimension 1");
  EXPECT_EQ(axis_title(doc, "yaxis"), "Dimension 2");
  AxisMap X = read_axis(doc, "xaxis");
  EXPECT_NEAR(marker_centres(doc, "stimulus")[0].first, X.at(1.0), 0.02);
  EXPECT_EQ(marker_centres(doc, "ideal").size(), 3u);
}

// A vector starts at the centre in the original frame, and its predicted
// values, hence the preference surface, are those of the analysed frame
// moved by the centre.
TEST(Frame, VectorsAndTheSurfaceMoveWithTheCentre) {
  std::vector<RowSpec> rows(2);
  rows[0].analyses.push_back({1, "VM", "vector", {0.6, 0.8}, {}, {}, 1.5, 0.2});
  rows[1].analyses.push_back({1, "VM", "vector", {-0.8, 0.6}, {}, {}, 0.7, -0.1});
  const Json doc_json = study_doc(rows);
  Results o = read_doc(doc_json, true), a = read_doc(doc_json, false);
  const Surface so = preference_surface(o, 1, 0, 1, 40), sa = preference_surface(a, 1, 0, 1, 40);
  EXPECT_NEAR(so.x0, sa.x0 + CENTRE[0], 1e-9);
  EXPECT_NEAR(so.y1, sa.y1 + CENTRE[1], 1e-9);
  EXPECT_EQ(so.better, sa.better);
  // The arrow from the centre to the end point plus the centre.
  auto doc = svg_doc(picture(draw_maps(o, {}), "joint-p1-d1-d2.svg").svg);
  AxisMap X = read_axis(doc, "xaxis"), Y = read_axis(doc, "yaxis");
  auto shaft = doc.select_node("//g[@class='rows']//line").node();
  ASSERT_TRUE(shaft);
  EXPECT_NEAR(shaft.attribute("x1").as_double(), X.at(CENTRE[0]), 0.02);
  EXPECT_NEAR(shaft.attribute("y1").as_double(), Y.at(CENTRE[1]), 0.02);
}

// An analysis whose model is not estimable is drawn nowhere: no marker on the
// joint map, left out of the preference surface, and counted in both captions.
TEST(Estimability, NotEstimableIsDrawnNowhereAndCounted) {
  Json doc_json = study_doc(three_rows());
  auto& bob = doc_json["rows"][1]["analyses"][0];
  bob["estimable"] = false;
  bob["rank"] = 3;
  for (const char* f : {"coordinates", "weights", "slope", "intercept", "coordinates_original"}) {
    bob[f] = nullptr;
    bob[std::string(f) + "_reason"] = "the model is not estimable";
  }
  Results r = read_doc(doc_json);
  const auto pictures = draw_maps(r, {});
  auto joint = svg_doc(picture(pictures, "joint-p1-d1-d2.svg").svg);
  EXPECT_EQ(marker_centres(joint, "ideal").size(), 2u);
  EXPECT_NE(caption_of(joint).find("drawn nowhere: 1 analysis, row 2 (Bob)"), std::string::npos) << caption_of(joint);
  const Surface s = preference_surface(r, 1, 0, 1, 20);
  EXPECT_EQ(s.rows_used, 2);
  EXPECT_EQ(s.left_out_not_estimable, std::vector<int>{2});
  auto pref = svg_doc(picture(pictures, "preference-p1-d1-d2.svg").svg);
  EXPECT_NE(caption_of(pref).find("not estimable"), std::string::npos) << caption_of(pref);
  const std::string page = study_page(r, pictures);
  EXPECT_NE(page.find("UM 0.900 not estimable (rank 3 of 4)"), std::string::npos);
}

// The file's at_limit decides; an older file without it is judged by the
// engine's own limit, 9999 up to a radius of 100 and growing with it beyond.
TEST(Estimability, AtLimitFromTheFileOrTheEnginesLimit) {
  {
    Json doc_json = study_doc(three_rows());
    doc_json["rows"][0]["analyses"][0]["at_limit"] = true;
    const Surface s = preference_surface(read_doc(doc_json), 1, 0, 1, 20);
    EXPECT_EQ(s.left_out_at_limit, std::vector<int>{1});
  }
  // Radius 500: the limit is 9999 * 5.
  std::vector<std::vector<double>> big = {{500, 0}, {0, 500}, {-500, 0}, {0, -500}};
  for (auto [y, left_out] : {std::pair{9999.0, false}, std::pair{49995.0, true}}) {
    std::vector<RowSpec> rows(2);
    rows[0].analyses.push_back({1, "UM", "unfolding", {y, 0}});
    rows[1].analyses.push_back({1, "UM", "unfolding", {10, 20}});
    Results r = parse_results(results_doc(big, {}, rows).dump(), "r.json");
    const Surface s = preference_surface(r, 1, 0, 1, 20);
    EXPECT_EQ(s.left_out_at_limit.size(), left_out ? 1u : 0u) << y;
    EXPECT_EQ(s.rows_used, left_out ? 1 : 2) << y;
  }
}

// Titles name the study's files and direction; the page has the stimuli's
// table at their own coordinates, states the rule once and shows the file's
// preferred model.
TEST(StudyPage, FilesStimuliAndTheRule) {
  Json doc_json = study_doc(three_rows());
  // The file's preferred model is shown as given, not recomputed.
  doc_json["rows"][0]["preferred_model"] = "unfolding";
  doc_json["rows"][1]["preferred_model"] = nullptr;
  doc_json["rows"][1]["preferred_model_reason"] = "no test is significant";
  doc_json["preferred_models"] = {
      {"general unfolding", 0}, {"weighted unfolding", 0}, {"unfolding", 1}, {"vector", 0}, {"none", 2}};
  Results r = read_doc(doc_json);
  const auto pictures = draw_maps(r, {});
  const std::string heading = "Study of panel liking.csv on the stimuli of fruit stimuli.csv, direction high";
  for (const auto& p : pictures) EXPECT_NE(p.svg.find(heading), std::string::npos) << p.file;
  const std::string page = study_page(r, pictures);
  EXPECT_NE(page.find("<title>" + heading + "</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>" + heading + "</h1>"), std::string::npos);
  // North at (1, 0) + centre.
  EXPECT_NE(page.find("<td>North</td><td class=\"n\">101.000</td><td class=\"n\">-40.000</td>"), std::string::npos);
  EXPECT_NE(page.find("<th>Sweetness</th><th>Crunch</th>"), std::string::npos);
  std::size_t rules = 0;
  for (auto at = page.find("Preferred model: going down"); at != std::string::npos;
       at = page.find("Preferred model: going down", at + 1))
    ++rules;
  EXPECT_EQ(rules, 1u);
  EXPECT_NE(page.find("P.VAF.: the proportion"), std::string::npos);
  EXPECT_NE(page.find("<td>unfolding</td><td class=\"n\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>none</td><td class=\"n\">2</td>"), std::string::npos);
  // Ann's point in the table of rows: (0.5, 0.25) + centre.
  EXPECT_NE(page.find("UM 0.900 (100.5, -39.75)"), std::string::npos);
}

// A study of properties: no preference map, property vectors, and with
// direction high the page says where a vector points.
TEST(StudyPage, PropertiesHaveNoPreferenceMap) {
  std::vector<RowSpec> rows(2);
  rows[0].name = "Sugar";
  rows[0].analyses.push_back({1, "VM", "vector", {0.6, 0.8}});
  rows[1].name = "Acid";
  rows[1].analyses.push_back({1, "VM", "vector", {-0.8, 0.6}});
  Results r = read_doc(study_doc(rows, "property"));
  const auto pictures = draw_maps(r, {});
  for (const auto& p : pictures) EXPECT_NE(p.kind, "preference") << p.file;
  auto joint = svg_doc(picture(pictures, "joint-p1-d1-d2.svg").svg);
  EXPECT_TRUE(joint.select_node("//g[@class='legend']/text[text()='property vector']"));
  EXPECT_NE(caption_of(joint).find("property vectors"), std::string::npos);
  const std::string page = study_page(r, pictures);
  EXPECT_NE(page.find("A vector points towards more of the property."), std::string::npos);
  EXPECT_EQ(page.find("Preference maps"), std::string::npos);
}

// Boxes of text, estimated independently of the program (0.6 em a character).
struct TextBox {
  double x0, y0, x1, y1;
};
TextBox box_of(const pugi::xml_node& t) {
  const double fs = t.attribute("font-size").as_double();
  const double w = 0.6 * fs * static_cast<double>(std::string(t.text().get()).size());
  const double x = t.attribute("x").as_double(), y = t.attribute("y").as_double();
  return {x, y - 0.8 * fs, x + w, y + 0.2 * fs};
}

// Contour labels are placed clear of the stimuli's labels; a label moved
// away from its marker is joined to it by a leader line.
TEST(Labels, ContourLabelsClearOfStimuliAndLeaders) {
  std::vector<std::vector<double>> pts;
  std::vector<std::string> names;
  for (int k = 0; k < 16; ++k) {
    const double a = 2 * std::numbers::pi * k / 16, rad = k % 2 ? 0.5 : 1.0;
    pts.push_back({rad * std::cos(a), rad * std::sin(a)});
    names.push_back("Product " + std::to_string(k + 1));
  }
  // Four crowded stimuli whose labels cannot all stay next to their markers.
  for (int k = 0; k < 4; ++k) {
    pts.push_back({0.1 + 0.02 * k, 0.1});
    names.push_back("Crowded " + std::to_string(k + 1));
  }
  std::vector<RowSpec> rows(30);
  for (int l = 0; l < 30; ++l) {
    const double a = 0.7 * l, rad = 0.2 + 0.025 * l;
    rows[l].analyses.push_back({1, "UM", "unfolding", {rad * std::cos(a), rad * std::sin(a)}});
  }
  Results r = read_doc(results_doc(pts, names, rows));
  const auto pictures = draw_maps(r, {});
  auto pref = svg_doc(picture(pictures, "preference-p1-d1-d2.svg").svg);
  auto contour_labels = pref.select_nodes("//text[@class='contour-label']");
  auto stimulus_labels = pref.select_nodes("//text[@class='label stimulus-label']");
  ASSERT_GT(contour_labels.size(), 0u);
  ASSERT_GT(stimulus_labels.size(), 10u);
  for (const auto& c : contour_labels) {
    const TextBox a = box_of(c.node());
    for (const auto& s : stimulus_labels) {
      const TextBox b = box_of(s.node());
      EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1)
          << c.node().text().get() << " over " << s.node().text().get();
    }
  }
  // Every leader starts at a stimulus's marker and ends away from it.
  auto joint = svg_doc(picture(pictures, "joint-p1-d1-d2.svg").svg);
  auto leaders = joint.select_nodes("//line[@class='leader']");
  ASSERT_GT(leaders.size(), 0u);
  auto markers = marker_centres(joint, "stimulus");
  for (const auto& l : leaders) {
    const double x1 = l.node().attribute("x1").as_double(), y1 = l.node().attribute("y1").as_double();
    const double x2 = l.node().attribute("x2").as_double(), y2 = l.node().attribute("y2").as_double();
    bool at_marker = false;
    for (auto [mx, my] : markers) at_marker |= std::hypot(mx - x1, my - y1) < 0.01;
    EXPECT_TRUE(at_marker) << x1 << "," << y1;
    EXPECT_GT(std::hypot(x2 - x1, y2 - y1), 4.0);
  }
}

// Above 2,000 row points a joint map draws a density: cells that hold every
// row point once, the densest outlined where a cluster of 600 rows sits, no
// marker per row; the page's table shows the first 200 rows and says where
// the others are. At 2,000 rows the markers stay.
TEST(ManyRows, DensityMapsAndAShortTable) {
  for (int n : {2000, 2600}) {
    SCOPED_TRACE(n);
    std::vector<RowSpec> rows(static_cast<std::size_t>(n));
    for (int l = 0; l < n; ++l) {
      const double a = 0.37 * l, rad = 0.9 * std::fmod(0.618 * l, 1.0);
      std::vector<double> y =
          l < 600 ? std::vector<double>{0.55, -0.35} : std::vector<double>{rad * std::cos(a), rad * std::sin(a)};
      rows[static_cast<std::size_t>(l)].analyses.push_back({1, "UM", "unfolding", y});
    }
    Results r = read_doc(results_doc(POINTS, {}, rows));
    const auto pictures = draw_maps(r, {});
    const Picture& joint = picture(pictures, "joint-p1-d1-d2.svg");
    auto doc = svg_doc(joint.svg);
    const auto cells = doc.select_nodes("//g[@class='density']/rect");
    if (n <= 2000) {
      EXPECT_TRUE(cells.empty());
      EXPECT_EQ(marker_centres(doc, "ideal").size(), static_cast<std::size_t>(n));
      continue;
    }
    EXPECT_TRUE(marker_centres(doc, "ideal").empty());
    int total = 0, most = 0;
    for (const auto& c : cells) {
      const int k = c.node().attribute("data-count").as_int();
      total += k;
      most = std::max(most, k);
    }
    EXPECT_EQ(total, n);
    auto densest = doc.select_node("//rect[@class='densest']").node();
    ASSERT_TRUE(densest);
    EXPECT_EQ(densest.attribute("data-count").as_int(), most);
    EXPECT_GE(most, 600);
    AxisMap X = read_axis(doc, "xaxis"), Y = read_axis(doc, "yaxis");
    const double x = densest.attribute("x").as_double(), y = densest.attribute("y").as_double();
    EXPECT_LE(x, X.at(0.55));
    EXPECT_GE(x + densest.attribute("width").as_double(), X.at(0.55));
    EXPECT_LE(y, Y.at(-0.35));
    EXPECT_GE(y + densest.attribute("height").as_double(), Y.at(-0.35));
    EXPECT_NE(caption_of(doc).find("row points are drawn as a density"), std::string::npos);
    EXPECT_LT(joint.svg.size(), 2u << 20);

    const std::string page = study_page(r, pictures);
    std::size_t table_rows = 0;
    for (auto at = page.find("<tr class=\"row\">"); at != std::string::npos;
         at = page.find("<tr class=\"row\">", at + 1))
      ++table_rows;
    EXPECT_EQ(table_rows, 200u);
    EXPECT_NE(page.find(std::to_string(n - 200) + " more rows are not shown here: see table.csv"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvand::map::testing
