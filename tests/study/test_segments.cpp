// Segments of a study's rows: Ward's clustering against R and against a case
// worked by hand, the segments in the results file and the table, a segment's
// fits against those of a row holding its mean, the user's own groups, and
// the refusals.
//
// The memberships are R's, committed in reference/segments_reference.json and
// made by reference/segments_reference.R (hclust(dist(x), "ward.D2") and
// cutree, renumbered by size) from reference/segments_liking.csv, which the
// same script wrote; run it from the repository's top folder to make them
// again.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "map/map.hpp"
#include "study/study.hpp"
#include "study/study_fixture.hpp"

namespace korvand::study {
namespace {

using korvand::study_test::run_study_program;
using korvand::testing::read_file;
using korvand::testing::TempDir;

const std::string SOURCE = KORVAND_SOURCE_DIR;
const std::string PRODUCTS = SOURCE + "/examples/study/products.csv";
const std::string LIKING = SOURCE + "/tests/study/reference/segments_liking.csv";

const nlohmann::json& reference() {
  static const nlohmann::json r =
      nlohmann::json::parse(read_file(SOURCE + "/tests/study/reference/segments_reference.json"));
  return r;
}

ExternalData liking() {
  const Configuration c = read_configuration(read_csv(PRODUCTS, {}), 0);
  return read_external_data(read_csv(LIKING, {}), false, c);
}

std::vector<i32> ints(const nlohmann::json& a) { return a.get<std::vector<i32>>(); }

TEST(WardClustering, MembershipsEqualR) {
  const ExternalData d = liking();
  struct Case {
    Direction direction;
    i32 ISTAND;
    const char* key;
    std::vector<i32> ks;
  };
  for (const Case& c :
       {Case{Direction::HIGH, 0, "high_center_normalize", {2, 3, 4, 5}},
        // From five segments on, the standardizations part these rows differently.
        Case{Direction::LOW, 3, "low_none", {2, 3, 4, 5, 6}}, Case{Direction::LOW, 1, "low_center", {2, 3, 4, 5, 6}},
        Case{Direction::LOW, 2, "low_normalize", {2, 3, 4, 5, 6}}}) {
    std::vector<bool> analysed;
    const std::vector<double> X = analysed_rows(d, c.direction, c.ISTAND, analysed);
    for (const i32 K : c.ks) {
      SCOPED_TRACE(std::string(c.key) + " K=" + std::to_string(K));
      EXPECT_EQ(ward_clusters(X, d.NROW(), d.NCOL, K), ints(reference()[c.key]["k" + std::to_string(K)]));
    }
  }
}

TEST(WardClustering, HandWorkedCaseAndTheNumberingOfEqualSizes) {
  // Points 30, 10, 0, 11, 1 on a line: (0,1) and (10,11) merge at 1; then
  // {0,1} with {10,11} at sqrt(2*2*2/4)*10 = 14.1, below {10,11} with {30} at
  // sqrt(2*2*1/3)*19.5 = 22.5. Cut into 3, the two groups of two are numbered
  // by their first rows: {10,11} (row 2) before {0,1} (row 3); {30} last.
  const std::vector<double> X{30, 10, 0, 11, 1};
  EXPECT_EQ(ward_clusters(X, 5, 1, 3), (std::vector<i32>{3, 1, 2, 1, 2}));
  EXPECT_EQ(ward_clusters(X, 5, 1, 2), (std::vector<i32>{2, 1, 1, 1, 1}));
  EXPECT_EQ(ward_clusters(X, 5, 1, 5), (std::vector<i32>{1, 2, 3, 4, 5}));
}

// The rows of segments_liking.csv as the models read them with --direction
// high and center-normalize, computed here on their own.
std::vector<std::vector<double>> standardized_high(const ExternalData& d) {
  std::vector<std::vector<double>> rows;
  for (i32 L = 0; L < d.NROW(); ++L) {
    std::vector<double> y(static_cast<std::size_t>(d.NCOL));
    double mean = 0, ms = 0;
    for (i32 i = 0; i < d.NCOL; ++i)
      mean += (y[static_cast<std::size_t>(i)] = -d.Y[static_cast<std::size_t>(L * d.NCOL + i)]);
    mean /= d.NCOL;
    for (double& v : y) ms += (v - mean) * (v - mean) / d.NCOL;
    for (double& v : y) v = (v - mean) / std::sqrt(ms);
    rows.push_back(y);
  }
  return rows;
}

const nlohmann::json* row_named(const nlohmann::json& results, const std::string& name) {
  for (const auto& r : results["rows"])
    if (r["name"] == name) return &r;
  return nullptr;
}

TEST(Segments, InTheResultsTheTableAndFittedAsTheirMeanRows) {
  TempDir dir;
  const auto run = run_study_program(dir, {"--stimuli", PRODUCTS, "--data", LIKING, "--direction", "high", "--segments",
                                           "3", "--analyses", "VM,UM,WM", "--out", "st"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto results = nlohmann::json::parse(read_file(dir.file("st/results.json")));
  const std::vector<i32> want = ints(reference()["high_center_normalize"]["k3"]);
  ASSERT_EQ(results["rows"].size(), want.size() + 3);
  std::vector<i32> sizes(3, 0);
  for (std::size_t L = 0; L < want.size(); ++L) {
    EXPECT_EQ(results["rows"][L]["segment"], want[L]) << L;
    EXPECT_EQ(results["rows"][L]["is_segment"], false) << L;
    ++sizes[static_cast<std::size_t>(want[L]) - 1];
  }
  const auto& list = results["study"]["segments"]["list"];
  EXPECT_EQ(results["study"]["segments"]["method"], "ward.D2");
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string name = "segment " + std::to_string(k + 1) + " (n = " + std::to_string(sizes[k]) + ")";
    const auto& mean = results["rows"][want.size() + k];
    EXPECT_EQ(mean["name"], name);
    EXPECT_EQ(mean["segment"], k + 1);
    EXPECT_EQ(mean["is_segment"], true);
    EXPECT_EQ(list[k]["size"], sizes[k]);
    EXPECT_EQ(list[k]["row"], want.size() + k + 1);
  }
  // The preferred models count the data's rows, not the segments' mean rows.
  int preferring = 0;
  for (const auto& [model, n] : results["preferred_models"].items()) preferring += n.get<int>();
  EXPECT_EQ(preferring, static_cast<int>(want.size()));
  const std::string table = read_file(dir.file("st/table.csv"));
  EXPECT_EQ(table.rfind("row,name,segment,segment_name,is_segment,position,", 0), 0u);
  EXPECT_NE(table.find("\r\n33,segment 3 (n = " + std::to_string(sizes[2]) + "),3,segment 3,true,1,VM,"),
            std::string::npos);

  // The pictures: the segments read back, each member in its segment's
  // colour, the mean rows drawn large, and the preference shares of the
  // data's rows alone.
  const map::Results maps = map::read_results(dir.file("st/results.json"));
  ASSERT_EQ(maps.segments.size(), 3u);
  EXPECT_EQ(maps.segments[2].row, 33);
  EXPECT_EQ(map::preference_surface(maps, 2, 0, 1, 10).rows_used, static_cast<int>(want.size()));
  const std::string joint = read_file(dir.file("st/maps/joint-p2-d1-d2.svg"));
  auto count = [&](const std::string& what) {
    int n = 0;
    for (auto at = joint.find(what); at != std::string::npos; at = joint.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("class=\"segment-mean "), 3);
  EXPECT_EQ(count("class=\"segment-member "), static_cast<int>(want.size()));
  // Segment 2's members and mean in its colour (orange), the other segments' not.
  EXPECT_EQ(count("fill=\"#e69f00\"") + count("stroke=\"#e69f00\""), sizes[1] + 1 + 1);  // + the legend's swatch
  const std::string page = read_file(dir.file("st/index.html"));
  EXPECT_NE(page.find("<h2 id=\"segments\">Segments</h2>"), std::string::npos);

  // Segment 1's mean, computed here, as a row of its own in a study without
  // segments: its fits are the segment's.
  const ExternalData d = liking();
  const auto z = standardized_high(d);
  std::vector<double> mean(static_cast<std::size_t>(d.NCOL), 0.0);
  for (std::size_t L = 0; L < want.size(); ++L)
    if (want[L] == 1)
      for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += z[L][i] / sizes[0];
  std::string csv = read_file(LIKING);
  char cell[40];
  csv += "M";
  for (const double v : mean) {
    std::snprintf(cell, sizeof cell, ",%.9g", -v);  // the file's direction: the study negates it
    csv += cell;
  }
  csv += "\n";
  dir.write("with_mean.csv", csv);
  const auto alone = run_study_program(dir, {"--stimuli", PRODUCTS, "--data", "with_mean.csv", "--direction", "high",
                                             "--analyses", "VM,UM,WM", "--out", "alone"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const auto other = nlohmann::json::parse(read_file(dir.file("alone/results.json")));
  EXPECT_FALSE(other["study"].contains("segments"));
  EXPECT_FALSE(other["rows"][0].contains("segment"));
  const auto* a = row_named(results, "segment 1 (n = " + std::to_string(sizes[0]) + ")");
  const auto* b = row_named(other, "M");
  ASSERT_TRUE(a && b);
  ASSERT_EQ((*a)["analyses"].size(), 3u);
  for (std::size_t J = 0; J < 3; ++J) {
    const auto &x = (*a)["analyses"][J], &y = (*b)["analyses"][J];
    EXPECT_NEAR(x["metric_fit"].get<double>(), y["metric_fit"].get<double>(), 1e-5) << J;
    for (std::size_t q = 0; q < 2; ++q)
      EXPECT_NEAR(x["coordinates"][q].get<double>(), y["coordinates"][q].get<double>(), 1e-4) << J << "," << q;
  }
  EXPECT_EQ((*a)["preferred_model"], (*b)["preferred_model"]);
}

// A small study of three rows of examples/study's products.
const std::string PANEL =
    "panelist,Alder Farm,Birchvale,Cedar Hill,Dunmore,Elmstead,Fernlow,Glenbrook,Hollins\n"
    "A,9,8,7,5,4,3,5,7\n"
    "B,2,3,5,8,9,7,5,3\n"
    "C,8,9,8,6,4,4,5,6\n"
    "D,5,5,5,5,5,5,5,5\n";

TEST(Segments, GivenGroupsNumberedBySize) {
  TempDir dir;
  dir.write("panel.csv", PANEL);
  // D has no variance: in no segment, so that its group "east" has no mean
  // row. "north" has A and C (" north" is the same name), "south" only B.
  dir.write("groups.csv", "panelist,region\nB,south\nA,north\nC, north\nD,east\n");
  const auto run = run_study_program(dir, {"--stimuli", PRODUCTS, "--data", "panel.csv", "--direction", "high",
                                           "--groups", "groups.csv", "--analyses", "VM,UM", "--out", "st"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("no mean row: \"east\""), std::string::npos) << run.err;
  const auto results = nlohmann::json::parse(read_file(dir.file("st/results.json")));
  const auto& seg = results["study"]["segments"];
  EXPECT_EQ(seg["method"], "groups");
  EXPECT_EQ(seg["file"], "groups.csv");
  ASSERT_EQ(seg["list"].size(), 2u);
  EXPECT_EQ(seg["list"][0]["name"], "north");
  EXPECT_EQ(seg["list"][0]["size"], 2);
  EXPECT_EQ(seg["list"][1]["name"], "south");
  const auto& rows = results["rows"];
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["segment"], 1);
  EXPECT_EQ(rows[1]["segment"], 2);
  EXPECT_EQ(rows[2]["segment"], 1);
  EXPECT_TRUE(rows[3]["segment"].is_null());
  EXPECT_EQ(rows[4]["name"], "segment 1 (n = 2)");
  EXPECT_EQ(rows[5]["name"], "segment 2 (n = 1)");
  // A group of one is its member: the same fits as row B.
  EXPECT_NEAR(rows[5]["analyses"][1]["metric_fit"].get<double>(), rows[1]["analyses"][1]["metric_fit"].get<double>(),
              1e-6);

  // Rows left out of the file make a group "other" when asked.
  dir.write("some.csv", "panelist,region\nA,north\n");
  const auto other = run_study_program(dir, {"--stimuli", PRODUCTS, "--data", "panel.csv", "--direction", "high",
                                             "--groups", "some.csv", "--groups-missing", "other", "--out", "o"});
  ASSERT_EQ(other.status, 0) << other.err;
  const auto r2 = nlohmann::json::parse(read_file(dir.file("o/results.json")));
  EXPECT_EQ(r2["study"]["segments"]["list"][0]["name"], "other");
  EXPECT_EQ(r2["study"]["segments"]["list"][0]["size"], 2);  // B and C; D has no variance
  EXPECT_EQ(r2["rows"][0]["segment"], 2);
}

TEST(Segments, RowsWithMissingCellsBelongToNoSegment) {
  TempDir dir;
  dir.write("panel.csv", PANEL + "E,9,,7,5,4,3,5,7\n");
  const auto run =
      run_study_program(dir, {"--stimuli", PRODUCTS, "--data", "panel.csv", "--direction", "high", "--missing",
                              "available", "--segments", "2", "--analyses", "VM", "--out", "st"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("1 row with missing cells belong to no segment"), std::string::npos) << run.err;
  const auto results = nlohmann::json::parse(read_file(dir.file("st/results.json")));
  const auto& rows = results["rows"];
  ASSERT_EQ(rows.size(), 7u);
  // A and C like the same products, B the others: {A, C} and {B}.
  EXPECT_EQ(rows[0]["segment"], 1);
  EXPECT_EQ(rows[1]["segment"], 2);
  EXPECT_EQ(rows[2]["segment"], 1);
  EXPECT_TRUE(rows[3]["segment"].is_null());
  EXPECT_TRUE(rows[4]["segment"].is_null());
  EXPECT_EQ(rows[5]["name"], "segment 1 (n = 2)");
}

TEST(Segments, Refused) {
  TempDir dir;
  dir.write("panel.csv", PANEL);
  struct Case {
    std::vector<std::string> options;
    std::string groups;  // the groups file's text, when the case has one
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--segments", "1"}, "", 64, "--segments 1: the number of segments must be at least 2"},
      {{"--segments", "4"},
       "",
       65,
       "--segments 4: the number of segments must lie in 2..3, the rows clustered of panel.csv"},
      {{"--segments", "2", "--groups", "g.csv"}, "panelist,group\n", 64, "--segments excludes --groups"},
      {{"--groups-missing", "other"}, "", 64, "--groups-missing requires --groups"},
      {{"--groups", "g.csv"},
       "panelist,group\nA,x\nB,y\nA,z\n",
       65,
       "g.csv, line 4, column 1: the row \"A\" is named twice (first on line 2)"},
      {{"--groups", "g.csv"},
       "panelist,group\nA,x\nQ,y\n",
       65,
       "g.csv, line 3, column 1: the row \"Q\" is not in panel.csv"},
      {{"--groups", "g.csv"},
       "panelist,group\nA,x\nB,y\n",
       65,
       "g.csv: 2 of the 4 rows of panel.csv have no group: \"C\", \"D\"; give every row a group, or --groups-missing "
       "other"},
      {{"--groups", "g.csv"},
       "A,x\nB,y\nC,y\nD,x\n",
       65,
       "g.csv, line 1: the first line names the row \"A\" of panel.csv"},
      {{"--groups", "g.csv"}, "panelist,group\nA,x,1\n", 65, "g.csv, line 2: the line has 3 cells"},
      {{"--groups", "g.csv"}, "panelist,group\nA,\n", 65, "g.csv, line 2, column 2: the group name is empty"},
      {{"--groups", "g.csv", "--groups-missing", "other"},
       "panelist,group\nA,x\nB,other\n",
       65,
       "g.csv, line 3, column 2: the file has a group \"other\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (!c.groups.empty()) dir.write("g.csv", c.groups);
    std::vector<std::string> args{"--stimuli", PRODUCTS, "--data", "panel.csv", "--direction", "high", "--out", "st"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = run_study_program(dir, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(dir.exists("st"));
  }
}

}  // namespace
}  // namespace korvand::study
