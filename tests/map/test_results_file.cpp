// Reading the results file: every kind of bad input ends with a message that
// names the file and the field, from the library and from the program (with
// its exit status and no picture left behind); the predicted-value formula and
// the model the F tests prefer.
#include <functional>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

// Five labelled points in two dimensions and three rows that parse cleanly. The bad cases below
// each spoil one place in it by index, so the number of points, the two coordinates per row and
// the three rows are part of what their messages expect. The third row has no name.
Json small_doc() {
  std::vector<std::vector<double>> pts = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0.5, 0.5}};
  std::vector<RowSpec> rows(3);
  rows[0].name = "Ann";
  rows[0].analyses.push_back({1, "UM", "unfolding", {0.2, 0.1}});
  rows[1].name = "Bob";
  rows[1].analyses.push_back({1, "UM", "unfolding", {-0.3, 0.4}});
  rows[2].analyses.push_back({1, "UM", "unfolding", {0.5, -0.5}, {}, {}, 2.0, 1.0});
  return results_doc(pts, {"A", "B", "C", "D", "E"}, rows);
}

// The text is a function, so a document is built only when its case runs, and both tests that walk
// the table get a fresh one. The expected words are searched for anywhere in the message, so a
// fragment such as "truncated" is enough.
struct BadCase {
  const char* what;
  std::function<std::string()> text;  // the file's content
  const char* expected;               // in the message, after the file's name
};

// Run through the library by one test and through the program by the next, so an expected text
// must appear both in the exception's message and on the error stream. Columns count from 1: in
// the first case the text up to the blank takes 12 characters, which puts the "n" at 13 and the
// "o" at 14.
const BadCase bad_cases[] = {
    // "n" begins a null, the "o" after it is the fault.
    {"not JSON", [] { return std::string("{\"program\": nonsense}"); },
     "not a JSON document: syntax error at line 1, column 14: 'o' in what should be null"},
    {"truncated in the middle",
     [] {
       // Half the text ends long before the closing brace of the outer object, so the reader runs
       // out of input whatever token the cut falls in.
       std::string s = small_doc().dump(1);
       return s.substr(0, s.size() / 2);
     },
     "truncated"},
    {"empty", [] { return std::string("\n"); }, "empty file"},
    {"a number beyond a double",
     [] {
       std::string s = small_doc().dump();
       // The key with its quotes and colon is 7 characters long, and dump() without an indent puts
       // no blank after the colon, so the offset lands on the first character of the value. Only
       // that character is replaced; what is left of the old number follows the new comma as
       // rubbish, but the overflow comes first in the text and is what gets reported.
       return s.replace(s.find("\"RMAX\":") + 7, 1, "1e999,");
     },
     "not a usable JSON document: number overflow parsing '1e999'"},
    {"not an object", [] { return std::string("[1, 2]"); }, "not a results file"},
    {"no complete flag",
     [] {
       Json d = small_doc();
       d.erase("complete");
       return d.dump();
     },
     "field complete: missing"},
    {"complete false",
     [] {
       Json d = small_doc();
       d["complete"] = false;
       return d.dump();
     },
     "field complete: not true"},
    {"another version",
     [] {
       Json d = small_doc();
       d["program"]["version"] = "2.0";
       return d.dump();
     },
     "field program.version: version \"2.0\" is not supported"},
    {"another program",
     [] {
       Json d = small_doc();
       d["program"]["name"] = "other";
       return d.dump();
     },
     "field program.name: \"other\": not a korvand results file"},
    {"no program",
     [] {
       Json d = small_doc();
       d.erase("program");
       return d.dump();
     },
     "field program: missing"},
    {"a slope missing",
     [] {
       Json d = small_doc();
       // A slope that is absent is an error, whereas a slope given as null is accepted and only
       // keeps its row out of the pictures (see ValuesNotComputedLeaveTheRowOutOfThePictures).
       d["rows"][1]["analyses"][0].erase("slope");
       return d.dump();
     },
     "field rows[1].analyses[0].slope: missing"},
    {"the points missing",
     [] {
       Json d = small_doc();
       d["configuration"].erase("points");
       return d.dump();
     },
     "field configuration.points: missing"},
    {"a point not an array",
     [] {
       Json d = small_doc();
       // Indices in a field's name count from 0, as in the code here, unlike the row numbers in
       // captions, which count from 1.
       d["configuration"]["points"][2] = "x";
       return d.dump();
     },
     "field configuration.points[2]: is not an array"},
    {"coordinates of the wrong length",
     [] {
       Json d = small_doc();
       d["rows"][0]["analyses"][0]["coordinates"] = {1, 2, 3};
       return d.dump();
     },
     "field rows[0].analyses[0].coordinates: has 3 entries, 2 expected"},
    {"an unknown model",
     [] {
       Json d = small_doc();
       d["rows"][2]["analyses"][0]["model"] = "cubic";
       return d.dump();
     },
     "field rows[2].analyses[0].model: \"cubic\" is not a model"},
    // A model's name in the statistics is read as strictly, the smaller
    // model an F test names included (once taken for the vector model).
    {"an unknown model in the statistics",
     [] {
       Json d = small_doc();
       // The name differs from the accepted "unfolding" only in its capital, so model names must
       // match in case as well.
       d["rows"][1]["statistics"] = {{"nonmetric_note", false},
                                     {"models", Json::array({{{"model", "Unfolding"},
                                                              {"position", 1},
                                                              {"pvaf", 0.8},
                                                              {"perfect_fit", false},
                                                              {"f_constant", nullptr},
                                                              {"f_smaller", nullptr}}})}};
       return d.dump();
     },
     "field rows[1].statistics.models[0].model: \"Unfolding\" is not a model"},
    {"an unknown smaller model",
     [] {
       Json d = small_doc();
       // Everything but the name in "versus" is well formed, and so is the model that holds the
       // test; the reader therefore has to get as far as the nested field to find the fault.
       const Json test = {{"versus", "vectors"}, {"F", 2.0}, {"df1", 1}, {"df2", 5}, {"p", 0.01}};
       d["rows"][1]["statistics"] = {{"nonmetric_note", false},
                                     {"models", Json::array({{{"model", "unfolding"},
                                                              {"position", 1},
                                                              {"pvaf", 0.8},
                                                              {"perfect_fit", false},
                                                              {"f_constant", nullptr},
                                                              {"f_smaller", test}}})}};
       return d.dump();
     },
     "field rows[1].statistics.models[0].f_smaller.versus: \"vectors\" is not a model"},
    {"a number as text",
     [] {
       Json d = small_doc();
       // The text would convert to a number without loss, yet it is refused: the JSON type counts,
       // not the content.
       d["configuration"]["RMAX"] = "1.5";
       return d.dump();
     },
     "field configuration.RMAX: is not a number"},
    {"fewer rows than NROW",
     [] {
       Json d = small_doc();
       // Only the array shrinks; job.NROW still says 3, and the message gives both counts.
       d["rows"].erase(2);
       return d.dump();
     },
     "field rows: has 2 rows, job.NROW says 3"},
    {"a general model without rotation",
     [] {
       Json d = small_doc();
       d["rows"][0]["analyses"][0]["model"] = "general unfolding";
       // Removed by key, which does nothing if the key is absent, so the case holds whether or not
       // the helper wrote a rotation for this row.
       d["rows"][0]["analyses"][0].erase("rotation");
       return d.dump();
     },
     "field rows[0].analyses[0].rotation: missing"},
};

TEST(ResultsFile, BadInputNamesFileAndField) {
  TempDir dir;
  for (const auto& c : bad_cases) {
    std::string path = dir.file("results.json");
    dir.write("results.json", c.text());
    try {
      // Only a MapError is caught. Any other exception type escapes the loop and fails the test,
      // so errors of the JSON parser must reach the caller already converted.
      read_results(path);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const MapError& e) {
      EXPECT_EQ(e.kind(), MapErrorKind::input) << c.what;
      std::string m = e.what();
      // rfind with position 0 can match only at the very start, so this demands that the message
      // begins with the path, not merely that it contains it.
      EXPECT_EQ(m.rfind(path + ": ", 0), 0u) << c.what << ": " << m;
      EXPECT_NE(m.find(c.expected), std::string::npos) << c.what << ": " << m;
    }
  }
}

TEST(ResultsFile, ProgramRefusesBadInputAndLeavesNoPicture) {
  TempDir dir;
  // A folder with pictures of an earlier run: they must stay as they are.
  std::filesystem::create_directories(dir.file("old/maps"));
  dir.write("old/maps/joint-p1-d1-d2.svg", "earlier");
  dir.write("old/index.html", "earlier page");
  for (const auto& c : bad_cases) {
    dir.write("results.json", c.text());
    // Each case runs twice, into a folder that does not exist and into one that holds earlier
    // output. The first must not be created, which also leaves the next case the same starting
    // point.
    for (const char* out : {"new", "old"}) {
      // The error file lies beside the output folders, not inside them, so it does not disturb the
      // count of entries below; each run overwrites it.
      std::string cmd = std::string(KORVAND_MAP_BINARY) + " '" + dir.file("results.json") + "' --out '" +
                        dir.file(out) + "' 2> '" + dir.file("err.txt") + "'";
      EXPECT_EQ(shell(cmd), 65) << c.what;
      std::string err = dir.read("err.txt");
      EXPECT_NE(err.find(dir.file("results.json") + ": "), std::string::npos) << c.what << ": " << err;
      EXPECT_NE(err.find(c.expected), std::string::npos) << c.what << ": " << err;
    }
    EXPECT_FALSE(dir.exists("new")) << c.what;
    EXPECT_EQ(dir.read("old/maps/joint-p1-d1-d2.svg"), "earlier") << c.what;
    EXPECT_EQ(dir.read("old/index.html"), "earlier page") << c.what;
    std::size_t entries = 0;
    // Adds one per entry, since an entry's path is not empty. The iterator does not descend, so
    // the 2 expected are the folder maps and index.html; a temporary file left next to them would
    // make it 3.
    for (const auto& e : std::filesystem::directory_iterator(dir.file("old"))) entries += !e.path().empty();
    EXPECT_EQ(entries, 2u) << c.what << ": something was left in the folder";
  }
  // A file that cannot be opened ends with the same status as one with bad content.
  EXPECT_EQ(shell(std::string(KORVAND_MAP_BINARY) + " '" + dir.file("none.json") + "' --out '" + dir.file("new") +
                  "' 2> '" + dir.file("err.txt") + "'"),
            65);
  EXPECT_NE(dir.read("err.txt").find("none.json: cannot open"), std::string::npos);
}

// Parameters given as null (not computed) keep the row in the table but out
// of the pictures, with a note; the rest of the file is used.
TEST(ResultsFile, ValuesNotComputedLeaveTheRowOutOfThePictures) {
  Json d = small_doc();
  d["rows"][1]["analyses"][0]["slope"] = nullptr;
  d["rows"][1]["analyses"][0]["slope_reason"] = "no fit";
  Results r = parse_results(d.dump(), "r.json");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_TRUE(r.rows[0].analyses[0].drawable);
  EXPECT_FALSE(r.rows[1].analyses[0].drawable);
  Surface s = preference_surface(r, 1, 0, 1, 10);
  EXPECT_EQ(s.rows_used, 2);
  // Rows are numbered from 1 here, so rows[1] is reported as 2, the same number the captions give
  // for Bob.
  EXPECT_EQ(s.left_out_missing, std::vector<int>{2});
  auto pics = draw_maps(r, {});
  ASSERT_EQ(pics.size(), 2u);  // the joint map and the preference map
  TempDir dir;
  for (const auto& p : pics) {
    dir.write(p.file, p.svg);
    auto doc = parse_svg(dir.file(p.file));
    EXPECT_NE(caption_of(doc).find("Left out, parameters not computed: row 2 (Bob)."), std::string::npos)
        << caption_of(doc);
  }
}

// The formula of each model, against the file's parameters written out by hand.
TEST(ResultsFile, PredictedValueFollowsEachModel) {
  std::vector<std::vector<double>> pts = {{1, 0}, {0, 1}, {-1, 0}};
  const double c = std::cos(0.5), s = std::sin(0.5);
  std::vector<RowSpec> rows(4);
  // After the coordinates come the weights, the rotation with one axis per line, the slope and the
  // constant.
  rows[0].analyses.push_back({1, "GM", "general unfolding", {0.3, -0.2}, {1.2, -0.7}, {{c, s}, {-s, c}}, 1.5, 0.25});
  rows[1].analyses.push_back({1, "WM", "weighted unfolding", {0.3, -0.2}, {1.2, 0.7}, {}, 2.0, -1.0});
  rows[2].analyses.push_back({1, "UM", "unfolding", {0.3, -0.2}, {-1, -1}, {}, 0.5, 3.0});
  rows[3].analyses.push_back({1, "VM", "vector", {0.6, 0.8}, {}, {}, 1.25, 0.5});
  Results r = parse_results(results_doc(pts, {}, rows).dump(), "r.json");
  const double x[2] = {0.7, 0.4};
  // (x - y) = (0.4, 0.6); along the axes (c, s) and (-s, c).
  double d1 = c * 0.4 + s * 0.6, d2 = -s * 0.4 + c * 0.6;
  EXPECT_NEAR(predicted_value(r.rows[0].analyses[0], x, 2), 0.25 + 1.5 * (1.2 * d1 * d1 - 0.7 * d2 * d2), 1e-12);
  // Without a rotation the squared differences 0.16 and 0.36 are weighted directly: 0.192 + 0.252
  // = 0.444, times 2 and less 1 gives -0.112.
  EXPECT_NEAR(predicted_value(r.rows[1].analyses[0], x, 2), -1.0 + 2.0 * (1.2 * 0.16 + 0.7 * 0.36), 1e-12);
  EXPECT_NEAR(predicted_value(r.rows[2].analyses[0], x, 2), 3.0 + 0.5 * (-0.16 - 0.36), 1e-12);
  // The vector model projects x itself, not its distance from a point: 0.7 * 0.6 + 0.4 * 0.8 =
  // 0.74, giving 0.5 + 0.925 = 1.425. The sign is turned for the whole sum, the constant included.
  EXPECT_NEAR(predicted_value(r.rows[3].analyses[0], x, 2), -(0.5 + 1.25 * (0.42 + 0.32)), 1e-12);
  // Weights of opposite sign (1.2 and -0.7) make a saddle, two negative ones an anti-ideal point;
  // the slope is positive in both rows.
  EXPECT_EQ(r.rows[0].analyses[0].point, PointKind::saddle);
  EXPECT_EQ(r.rows[2].analyses[0].point, PointKind::anti_ideal);
}

// ---- The model the F tests prefer ----

struct Stat {
  const char* model;
  double p_constant;  // negative: no p given
  double p_smaller;   // negative: no comparison / no p
  bool perfect = false;
};

// Takes the models from largest to smallest, because each is compared with the entry after it: {G,
// V} makes the general model's test run directly against the vector model. The last entry has
// nothing smaller, so its p_smaller is not used, and a perfect fit gets null for both tests
// whatever its p values.
Json statistics(const std::vector<Stat>& stats) {
  Json models = Json::array();
  auto test = [](double p, const char* versus) {
    // F and the degrees of freedom are the same in every test, so differences between the cases
    // come from p alone. A negative p is written as null inside a test that is otherwise present,
    // which is not the same as having no test.
    Json t = {{"F", 2.0}, {"df1", 1}, {"df2", 5}, {"p", p < 0 ? Json(nullptr) : Json(p)}};
    if (versus) t["versus"] = versus;
    return t;
  };
  for (std::size_t k = 0; k < stats.size(); ++k) {
    const auto& s = stats[k];
    Json m = {{"model", s.model}, {"position", 1}, {"pvaf", 0.8}, {"perfect_fit", s.perfect}};
    m["f_constant"] = s.perfect ? Json(nullptr) : test(s.p_constant, nullptr);
    m["f_smaller"] = (s.perfect || k + 1 == stats.size()) ? Json(nullptr) : test(s.p_smaller, stats[k + 1].model);
    models.push_back(m);
  }
  return {{"nonmetric_note", false}, {"models", models}};
}

// The expected answers follow one walk from the largest model down: the first whose step over the
// next smaller one has p below 0.05 is taken, and the last is judged against the constant. In the
// first case G fails with .30 and W passes with .01, so W. Perfect fits are passed over while the
// next smaller model is perfect too, so G and W both perfect gives W.
TEST(ResultsFile, PreferredModelByTheFTests) {
  struct Case {
    const char* what;
    std::vector<Stat> stats;
    const char* expected;  // nullptr: none
  };
  const char *G = "general unfolding", *W = "weighted unfolding", *U = "unfolding", *V = "vector";
  const Case cases[] = {
      {"the weighted model adds significantly to the unfolding model",
       {{G, .01, .30}, {W, .01, .01}, {U, .01, .40}, {V, .01, -1}},
       W},
      {"the largest model adds significantly", {{G, .01, .02}, {W, .01, .01}, {U, .01, .40}, {V, .01, -1}}, G},
      {"nothing added: the vector model beats the constant",
       {{G, .01, .30}, {W, .01, .50}, {U, .01, .40}, {V, .001, -1}},
       V},
      {"nothing significant at all", {{G, .2, .30}, {W, .3, .50}, {U, .4, .40}, {V, .2, -1}}, nullptr},
      {"p exactly 0.05 is not significant", {{U, .05, -1}}, nullptr},
      {"one model, significant", {{U, .049, -1}}, U},
      {"perfect fits down to the weighted model", {{G, 0, 0, true}, {W, 0, 0, true}, {U, .01, .01}}, W},
      {"a perfect largest model", {{G, 0, 0, true}, {W, .01, .01}, {U, .01, .01}}, G},
      {"a comparison without p counts as not significant", {{W, .01, -1}, {U, .01, .01}, {V, .01, -1}}, U},
      {"the general model against the vector model only", {{G, .01, .03}, {V, .01, -1}}, G},
  };
  std::vector<std::vector<double>> pts = {{1, 0}, {0, 1}, {-1, 0}};
  for (const auto& c : cases) {
    std::vector<RowSpec> rows(1);
    // The row's only analysis is an unfolding in all the cases, also where another model is
    // expected, so the answer has to come from the statistics.
    rows[0].analyses.push_back({1, "UM", "unfolding", {0, 0}});
    rows[0].statistics = statistics(c.stats);
    Results r = parse_results(results_doc(pts, {}, rows).dump(), "r.json");
    auto m = preferred_model(r.rows[0]);
    if (c.expected) {
      // The assertion ends the test when there is no model, so the next line does not dereference
      // an empty optional.
      ASSERT_TRUE(m.has_value()) << c.what;
      EXPECT_EQ(model_name(*m), c.expected) << c.what;
    } else {
      EXPECT_FALSE(m.has_value()) << c.what;
    }
  }
  std::vector<RowSpec> rows(1);
  rows[0].analyses.push_back({1, "UM", "unfolding", {0, 0}});
  Results r = parse_results(results_doc(pts, {}, rows).dump(), "r.json");
  // A row without statistics is valid input and simply has no preferred model.
  EXPECT_FALSE(preferred_model(r.rows[0]).has_value()) << "no statistics";
}

}  // namespace
}  // namespace korvand::map::testing
