// The pictures drawn from the engine's own results files: each example deck run
// by korvand with --results (and names given, some with XML's special
// characters), then korvand-map on the file it wrote. The maps must exist for
// every analysis position and pair of leading dimensions, parse as XML and
// render; and the model formulas the map uses, applied to the file's
// parameters at the file's points, must give the predicted values that the
// engine stores on its own unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map {
namespace {

using testing::Image;
using testing::marker_centres;
using testing::parse_svg;
using testing::read_file;
using testing::render;
using testing::shell;
using testing::TempDir;
using Json = nlohmann::ordered_json;

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a program with the arguments, standard input closed, the two output
// streams into files of the directory; the exit status.
int run(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = "cd " + quoted(dir.path().string()) + " && " + quoted(program);
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " <&- >" + quoted(dir.file("stdout.txt")) + " 2>" + quoted(dir.file("stderr.txt"));
  return shell(cmd);
}

std::string example(const std::string& name) { return std::string(KORVAND_SOURCE_DIR) + "/examples/" + name; }

// n names, one a line; every fourth carries the characters that XML escapes.
std::vector<std::string> names(const std::string& stem, int n) {
  std::vector<std::string> v;
  for (int k = 1; k <= n; ++k) v.push_back(stem + " " + std::to_string(k) + (k % 4 == 1 ? " <A&B> \"q\"" : ""));
  return v;
}

void write_names(const TempDir& dir, const std::string& file, const std::vector<std::string>& v) {
  std::string s;
  for (const auto& n : v) s += n + "\n";
  dir.write(file, s);
}

struct Example {
  const char* name;
  std::string deck;
  std::vector<std::string> units;  // -u bindings (the units/ example)
  int NROW, NCOL, NDIM;
  std::vector<int> positions;  // the analysis positions of the option cards
};

// From the decks: cards 2 and 3 and the option cards.
std::vector<Example> examples() {
  return {
      {"typical", example("typical.job"), {}, 20, 10, 2, {1, 2, 3, 4}},
      {"ties", example("ties.job"), {}, 12, 8, 2, {1, 2, 3, 4}},
      {"property", example("property.job"), {}, 15, 9, 2, {1, 2, 3}},
      {"units",
       example("units/job.dat"),
       {"-u", "7=" + example("units/config.dat"), "-u", "8=" + example("units/data.dat"), "-u",
        "9=" + example("units/options.dat"), "-u", "11=coords.out", "-u", "12=weights.out", "-u", "13=rotations.out",
        "-u", "14=predicted.out"},
       6,
       12,
       3,
       {1, 2}},
  };
}

TEST(EngineResults, EveryExampleIsDrawnFromTheFileTheEngineWrote) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    const auto rows = names("Row", e.NROW), stimuli = names("Stimulus", e.NCOL);
    write_names(dir, "rows.txt", rows);
    write_names(dir, "stimuli.txt", stimuli);
    std::vector<std::string> args{"-i",           e.deck,        "-o",       "report.lst",       "--results",
                                  "results.json", "--row-names", "rows.txt", "--stimulus-names", "stimuli.txt"};
    args.insert(args.end(), e.units.begin(), e.units.end());
    ASSERT_EQ(run(dir, KORVAND_BINARY, args), 0) << dir.read("stderr.txt");

    // The reader takes the engine's file whole, names and all.
    const Results r = read_results(dir.file("results.json"));
    EXPECT_EQ(r.NROW, e.NROW);
    EXPECT_EQ(r.NCOL, e.NCOL);
    EXPECT_EQ(r.NDIM, e.NDIM);
    EXPECT_EQ(r.direction, "low");
    EXPECT_EQ(r.names, stimuli);
    ASSERT_EQ(r.rows.size(), static_cast<std::size_t>(e.NROW));
    for (int L = 0; L < e.NROW; ++L)
      EXPECT_EQ(r.rows[static_cast<std::size_t>(L)].label(), rows[static_cast<std::size_t>(L)]);
    EXPECT_EQ(r.positions(), e.positions);

    ASSERT_EQ(run(dir, KORVAND_MAP_BINARY, {"results.json", "--out", "pictures"}), 0) << dir.read("stderr.txt");
    // A joint map for every position and every pair of the leading three dimensions.
    const int D = std::min(e.NDIM, 3);
    for (int P : e.positions)
      for (int d1 = 1; d1 <= D; ++d1)
        for (int d2 = d1 + 1; d2 <= D; ++d2) {
          const std::string f = "pictures/maps/joint-p" + std::to_string(P) + "-d" + std::to_string(d1) + "-d" +
                                std::to_string(d2) + ".svg";
          EXPECT_TRUE(dir.exists(f)) << f;
        }
    int svgs = 0, preference = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "pictures" / "maps")) {
      const std::string path = entry.path().string();
      ASSERT_EQ(entry.path().extension(), ".svg") << path;
      ++svgs;
      if (entry.path().filename().string().rfind("preference-", 0) == 0) ++preference;
      const auto doc = parse_svg(path);
      EXPECT_STREQ(doc.document_element().name(), "svg") << path;
    }
    EXPECT_GE(svgs, static_cast<int>(e.positions.size()));
    EXPECT_GE(preference, 1);
    // The first joint map renders, and the first stimulus's name is on it, escaped and read back.
    const std::string first = dir.file("pictures/maps/joint-p1-d1-d2.svg");
    const Image im = render(first);
    EXPECT_GT(im.width, 0);
    const auto doc = parse_svg(first);
    bool named = false;
    for (const auto& t : doc.select_nodes("//text"))
      if (std::string(t.node().text().get()).find(stimuli[0]) != std::string::npos) named = true;
    EXPECT_TRUE(named) << "no label \"" << stimuli[0] << "\" on " << first;
    const std::string page = dir.read("pictures/index.html");
    EXPECT_NE(page.find("<svg"), std::string::npos);
  }
}

// The deck with every predicted value stored on unit 14, with the data as
// analysed and the criterion values (card 4 ISTPR 2, card 5 IUPRED 14: columns
// 41-45 of the fourth and fifth cards).
std::string storing_predicted_values(std::string deck) {
  std::size_t at = 0;
  for (int card = 1; card <= 5; ++card) {
    if (card == 4) deck.replace(at + 40, 5, "    2");
    if (card == 5) deck.replace(at + 40, 5, "   14");
    at = deck.find('\n', at) + 1;
  }
  return deck;
}

// The stored predicted values (3I5, 3F13.6: row, position, stimulus, predicted
// value, data as analysed, criterion value) against the map's model formula
// applied to the results file's parameters at its points: every model, both
// non-metric treatments of ties, and a configuration that was rotated and
// weighted first (property).
TEST(EngineResults, TheModelFormulaGivesTheEnginesPredictedValues) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    dir.write("job.dat", storing_predicted_values(read_file(e.deck)));
    std::vector<std::string> args{"-i", "job.dat", "-o", "report.lst", "--results", "results.json"};
    if (e.units.empty()) {
      args.insert(args.end(), {"-u", "14=predicted.out"});
    } else {
      args.insert(args.end(), e.units.begin(), e.units.end());
    }
    ASSERT_EQ(run(dir, KORVAND_BINARY, args), 0) << dir.read("stderr.txt");
    const Results r = read_results(dir.file("results.json"));
    EXPECT_TRUE(r.names.empty());
    EXPECT_EQ(r.rows[0].label(), "1");

    std::istringstream in(dir.read("predicted.out"));
    std::string line;
    int records = 0, analyses = 0;
    for (const Row& row : r.rows) analyses += static_cast<int>(row.analyses.size());
    // Per row and position: the sums of the predicted and the criterion values.
    std::vector<std::vector<double>> sum_pred(static_cast<std::size_t>(e.NROW), std::vector<double>(4, 0.0));
    std::vector<std::vector<double>> sum_crit = sum_pred;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ASSERT_EQ(line.size(), 15u + 3 * 13) << line;
      const int L = std::stoi(line.substr(0, 5)), J = std::stoi(line.substr(5, 5)), i = std::stoi(line.substr(10, 5));
      const double stored = std::stod(line.substr(15, 13)), criterion = std::stod(line.substr(41, 13));
      const Analysis* a = r.rows[static_cast<std::size_t>(L - 1)].at(J);
      ASSERT_NE(a, nullptr) << "row " << L << " position " << J;
      ASSERT_TRUE(a->drawable);
      const double v = predicted_value(*a, &r.points[static_cast<std::size_t>(i - 1) * r.NDIM], r.NDIM);
      EXPECT_NEAR(v, stored, 1e-5 + 1e-5 * std::fabs(stored))
          << "row " << L << " position " << J << " (" << a->code << ") stimulus " << i;
      sum_pred[static_cast<std::size_t>(L - 1)][static_cast<std::size_t>(J - 1)] += v;
      sum_crit[static_cast<std::size_t>(L - 1)][static_cast<std::size_t>(J - 1)] += criterion;
      ++records;
    }
    // One record per stimulus of every analysis in the file.
    EXPECT_GT(analyses, e.NROW);
    EXPECT_EQ(records, analyses * e.NCOL);
    // Least squares with a constant: the predicted values average to the
    // criterion values' mean, the mean that the preference map compares with.
    for (int L = 0; L < e.NROW; ++L)
      for (int J : e.positions) {
        if (!r.rows[static_cast<std::size_t>(L)].at(J)) continue;
        EXPECT_NEAR(sum_pred[static_cast<std::size_t>(L)][static_cast<std::size_t>(J - 1)] / e.NCOL,
                    sum_crit[static_cast<std::size_t>(L)][static_cast<std::size_t>(J - 1)] / e.NCOL, 2e-5)
            << "row " << L + 1 << " position " << J;
      }
  }
}

// A 2 x 2 design (every coordinate 0 or 1): the unfolding and weighted models
// (positions 2 and 3) are not estimable. Their maps show no row point and
// count the analyses; the preference map is the vector model's.
TEST(EngineResults, NotEstimableAnalysesAreDrawnNowhere) {
  TempDir dir;
  ASSERT_EQ(run(dir, KORVAND_BINARY,
                {"-i", std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/rank/design2x2.job", "-o", "report.lst",
                 "--results", "results.json"}),
            0)
      << dir.read("stderr.txt");
  ASSERT_EQ(run(dir, KORVAND_MAP_BINARY, {"results.json", "--out", "pictures"}), 0) << dir.read("stderr.txt");
  for (int P : {2, 3}) {
    SCOPED_TRACE(P);
    const auto doc = parse_svg(dir.file("pictures/maps/joint-p" + std::to_string(P) + "-d1-d2.svg"));
    EXPECT_TRUE(doc.select_nodes("//g[@class='rows']/*").empty());
    EXPECT_NE(testing::caption_of(doc).find("drawn nowhere: 4 analyses, rows 1, 2, 3 and 4"), std::string::npos)
        << testing::caption_of(doc);
  }
  EXPECT_EQ(marker_centres(parse_svg(dir.file("pictures/maps/joint-p1-d1-d2.svg")), "stimulus").size(), 8u);
  EXPECT_TRUE(dir.exists("pictures/maps/preference-p1-d1-d2.svg"));
  EXPECT_FALSE(dir.exists("pictures/maps/preference-p2-d1-d2.svg"));
  EXPECT_NE(dir.read("pictures/index.html").find("not estimable"), std::string::npos);
}

// A configuration in raw units (means far from 0) with named dimensions: the
// stimuli are drawn at the coordinates punched on the deck, the axes carry the
// names, and the ideal points sit at the file's original coordinates.
TEST(EngineResults, RawUnitsAreDrawnWhereTheDeckPutsThem) {
  const std::vector<std::vector<double>> pts = {{120, 40}, {135, 42}, {128, 55}, {110, 50}, {140, 60}, {125, 35}};
  std::string deck =
      "RAW UNITS\r\n    3    6    0\r\n    2    3    0    0    1    1    1    0    0\r\n"
      "    0    1    0    0    0    0    1    0    0\r\n    0    0    0    1    2    0    0    0    0\r\n"
      "(2F10.4)\r\n";
  char buf[64];
  for (const auto& p : pts) {
    std::snprintf(buf, sizeof buf, "%10.4f%10.4f\r\n", p[0], p[1]);
    deck += buf;
  }
  deck += "(6F10.4)\r\n";
  // Squared distances to an ideal point per row (with a little noise): well determined.
  const double ideal[3][2] = {{125, 45}, {132, 52}, {118, 41}};
  for (int L = 0; L < 3; ++L) {
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double d = std::pow(pts[i][0] - ideal[L][0], 2) + std::pow(pts[i][1] - ideal[L][1], 2);
      std::snprintf(buf, sizeof buf, "%10.4f", d / 10 + 0.3 * ((i * 7 + L) % 3));
      deck += buf;
    }
    deck += "\r\n";
  }
  deck += "UM  \r\n";
  TempDir dir;
  dir.write("job.dat", deck);
  dir.write("dims.txt", "Sugar (g/l)\nAcid (pH)\n");
  ASSERT_EQ(run(dir, KORVAND_BINARY,
                {"-i", "job.dat", "-o", "report.lst", "--results", "results.json", "--dimension-names", "dims.txt"}),
            0)
      << dir.read("stderr.txt");
  ASSERT_EQ(run(dir, KORVAND_MAP_BINARY, {"results.json", "--out", "pictures"}), 0) << dir.read("stderr.txt");
  const auto doc = parse_svg(dir.file("pictures/maps/joint-p1-d1-d2.svg"));
  const testing::AxisMap X = testing::read_axis(doc, "xaxis"), Y = testing::read_axis(doc, "yaxis");
  const auto stimuli = marker_centres(doc, "stimulus");
  ASSERT_EQ(stimuli.size(), pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    EXPECT_NEAR(stimuli[i].first, X.at(pts[i][0]), 0.05) << i;
    EXPECT_NEAR(stimuli[i].second, Y.at(pts[i][1]), 0.05) << i;
  }
  EXPECT_TRUE(doc.select_node("//g[@class='xaxis']/text[text()='Sugar (g/l)']"));
  EXPECT_TRUE(doc.select_node("//g[@class='yaxis']/text[text()='Acid (pH)']"));
  const Json results = Json::parse(dir.read("results.json"));
  const auto ideals = marker_centres(doc, "ideal");
  ASSERT_EQ(ideals.size(), 3u);
  for (std::size_t L = 0; L < 3; ++L) {
    const Json& o = results["rows"][L]["analyses"][0]["coordinates_original"];
    EXPECT_NEAR(ideals[L].first, X.at(o[0].get<double>()), 0.05) << L;
    EXPECT_NEAR(ideals[L].second, Y.at(o[1].get<double>()), 0.05) << L;
  }
}

}  // namespace
}  // namespace korvand::map
