// Whole jobs run with --results and --table on two questions: does a model
// whose design cannot determine its parameters say so (report, results,
// table, standard error, F tests), and are the points given in the
// configuration's own units (its centre added back, a preliminary
// transformation undone), with the names of its dimensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "support/scripted.hpp"
#include "writers/files.hpp"

namespace korvand::e2e_test {
namespace {

using Json = nlohmann::ordered_json;
using korvand::testing::read_file;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

const std::string RANK_DIR = std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/rank/";

struct JobRun {
  int status = -1;
  std::string err, report;
  Json json;
  std::vector<std::vector<std::string>> table;  // the cells of each line (no quoted fields in these jobs)
  std::vector<std::string> lines;               // of the report
  // The cell of line i under the header's column `name`.
  const std::string& cell(std::size_t i, const std::string& name) const {
    const auto at = std::find(table[0].begin(), table[0].end(), name);
    EXPECT_NE(at, table[0].end()) << name;
    return table[i][static_cast<std::size_t>(at - table[0].begin())];
  }
};

// The pieces of a text between the ends of its lines.
std::vector<std::string> split(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a < text.size()) {
    std::size_t b = text.find(end, a);
    if (b == std::string::npos) b = text.size();
    out.push_back(text.substr(a, b - a));
    a = b + end.size();
  }
  return out;
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string c;
  while (std::getline(s, c, ',')) out.push_back(c);
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

JobRun run(const TempDir& dir, const std::string& deck, RunOptions o = {}) {
  dir.write("job.dat", deck);
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.table = dir.file("table.csv");
  ScriptedConsole console;
  JobRun r;
  r.status = run_with_results(console, o).code;
  r.err = console.err;
  if (dir.exists("job.lst")) r.report = dir.read("job.lst");
  r.lines = split(r.report, "\r\n");
  if (dir.exists("results.json")) r.json = Json::parse(dir.read("results.json"));
  if (dir.exists("table.csv"))
    for (const std::string& l : split(dir.read("table.csv"), "\r\n")) r.table.push_back(cells(l));
  return r;
}

// A card of integers in I5 fields.
std::string i5(const std::vector<int>& v) {
  std::string s;
  char buf[16];
  for (int x : v) {
    std::snprintf(buf, sizeof buf, "%5d", x);
    s += buf;
  }
  return s;
}

// A card of reals in F10.4 fields.
std::string f10(const std::vector<double>& v) {
  std::string s;
  char buf[32];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%10.4f", x);
    s += buf;
  }
  return s;
}

std::string deck_of(const std::vector<std::string>& cards) {
  std::string d;
  for (const auto& c : cards) d += c + "\r\n";
  return d;
}

// A job of NDIM 2 with the configuration and the rows in F10.4; analyses VM
// UM WM, complete listing and statistics.
std::string job(const std::vector<std::vector<double>>& pts, const std::vector<std::vector<double>>& rows, int ITRANS) {
  const int NCOL = static_cast<int>(pts.size()), NROW = static_cast<int>(rows.size());
  std::vector<std::string> c = {"POINTS IN THEIR OWN UNITS",          i5({NROW, NCOL, 0}),
                                i5({2, 3, ITRANS, 0, 1, 1, 1, 0, 0}), i5({0, 1, 0, 0, 0, 0, 1, 0, 0}),
                                i5({0, 0, 0, 1, 2, 0, 0, 0, 0}),      "(2F10.4)"};
  for (const auto& p : pts) c.push_back(f10(p));
  c.push_back("(8F10.4)");
  for (const auto& r : rows)
    for (std::size_t a = 0; a < r.size(); a += 8)
      c.push_back(f10(std::vector<double>(r.begin() + static_cast<long>(a),
                                          r.begin() + static_cast<long>(std::min(r.size(), a + 8)))));
  c.push_back("VM  UM  WM  ");
  return deck_of(c);
}

// ------------------------------------------------------------ a 2 x 2 design

// Every coordinate 0 or 1, so each squared coordinate equals the coordinate:
// the unfolding model's sum of squares and the weighted model's squares are
// linear in the coordinates, and neither model's point is determined.
TEST(NotEstimable, TwoByTwoDesignSaysSoEverywhere) {
  TempDir dir;
  const JobRun r = run(dir, read_file(RANK_DIR + "design2x2.job"));
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  const int NROW = 4;

  // Standard error: one line for the job, 4 rows x (UM, WM).
  EXPECT_EQ(r.err,
            "warning: 8 analyses are not estimable (the model's design has lower rank than its number of "
            "coefficients), so their points are not determined; see the report\n");

  // The report: the warning line right under the heading's underline of UM
  // and WM, never of VM; the statistics compare no two models, all three
  // having rank 3.
  int warned = 0;
  for (std::size_t i = 0; i + 3 < r.lines.size(); ++i) {
    if (r.lines[i].rfind("     ROW=", 0) != 0) continue;
    const bool vm = r.lines[i].find("VECTOR MODEL") != std::string::npos;
    const bool um =
        r.lines[i].find(" UNFOLDING MODEL") != std::string::npos && r.lines[i].find("WEIGHTED") == std::string::npos;
    const std::string want = std::string("     WARNING - THE MODEL IS NOT ESTIMABLE: ITS DESIGN HAS RANK  3 FOR  ") +
                             (um ? "4" : "5") + " COEFFICIENTS, SO ITS POINT IS NOT DETERMINED";
    if (vm) {
      EXPECT_EQ(r.lines[i + 3].find("WARNING"), std::string::npos) << r.lines[i + 3];
    } else {
      EXPECT_EQ(r.lines[i + 3], want) << r.lines[i];
      ++warned;
    }
  }
  EXPECT_EQ(warned, 2 * NROW);
  EXPECT_EQ(r.report.find("VERSUS"), std::string::npos);
  int with_r3 = 0;
  for (const std::string& l : r.lines)
    if (l.find("P.VAF.") != std::string::npos && l.find(" WITH   2 AND   5 DEGREES OF FREEDOM") != std::string::npos)
      ++with_r3;
  EXPECT_EQ(with_r3, 3 * NROW);

  // The results file.
  ASSERT_EQ(r.json["rows"].size(), static_cast<std::size_t>(NROW));
  const char* const nulled[] = {"slope",   "intercept", "coordinates", "coordinates_original",
                                "weights", "rotation",  "point"};
  for (const Json& row : r.json["rows"]) {
    for (const Json& a : row["analyses"]) {
      SCOPED_TRACE(a["code"].get<std::string>() + " of row " + std::to_string(row["row"].get<int>()));
      const std::string code = a["code"];
      const int p = code == "VM" ? 3 : code == "UM" ? 4 : 5;
      EXPECT_EQ(a["rank"], 3);
      EXPECT_EQ(a["coefficients"], p);
      EXPECT_EQ(a["estimable"], code == "VM");
      for (const char* f : nulled) {
        if (code == "VM") {
          EXPECT_FALSE(a[f].is_null() && std::string(f) != "rotation") << f;
          EXPECT_FALSE(a.contains(std::string(f) + "_reason")) << f;
        } else {
          EXPECT_TRUE(a[f].is_null()) << f;
          EXPECT_EQ(a[std::string(f) + "_reason"],
                    "the model is not estimable: its design has rank 3 for " + std::to_string(p) + " coefficients")
              << f;
        }
      }
      // The fit is the projection, well defined either way.
      EXPECT_TRUE(a["metric_fit"].is_number());
    }
  }

  // The F tests against R's lm and anova on the same data (anova.R made
  // anova.csv; lm gives NA for the aliased coefficients): the same degrees
  // of freedom, the same F, and no F where anova has no degrees of freedom.
  const auto fixture = split(read_file(RANK_DIR + "anova.csv"), "\n");
  int compared = 0;
  for (std::size_t i = 1; i < fixture.size(); ++i) {
    if (fixture[i].empty()) continue;
    std::vector<std::string> f = cells(fixture[i]);
    for (auto& s : f) s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    const int L = std::stoi(f[0]);
    const std::string& model = f[1];
    const std::string& versus = f[2];
    const int aliased = std::stoi(f[3]), df1 = std::stoi(f[5]), df2 = std::stoi(f[6]);
    SCOPED_TRACE(model + " versus " + versus + ", row " + f[0]);
    // What R leaves undetermined is what the engine calls not estimable.
    for (const Json& a : r.json["rows"][static_cast<std::size_t>(L) - 1]["analyses"])
      if (a["model"] == model) {
        EXPECT_EQ(a["estimable"].get<bool>(), aliased == 0);
      }
    const Json* m = nullptr;
    for (const Json& s : r.json["rows"][static_cast<std::size_t>(L) - 1]["statistics"]["models"])
      if (s["model"] == model) m = &s;
    ASSERT_NE(m, nullptr);
    // A smaller model of the same rank is no test: "f_smaller" is null with its reason.
    if (versus != "constant" && df1 == 0) {
      EXPECT_TRUE((*m)["f_smaller"].is_null());
      EXPECT_FALSE((*m)["f_smaller_reason"].get<std::string>().empty());
      ++compared;
      continue;
    }
    const Json& t = versus == "constant" ? (*m)["f_constant"] : (*m)["f_smaller"];
    ASSERT_TRUE(t.is_object());
    if (versus != "constant") {
      EXPECT_EQ(t["versus"], versus);
    }
    EXPECT_EQ(t["df1"], df1);
    EXPECT_EQ(t["df2"], df2);
    if (f[7].empty()) {
      EXPECT_TRUE(t["F"].is_null());
      EXPECT_TRUE(t.contains("F_reason"));
    } else {
      const double F = std::stod(f[7]);
      EXPECT_NEAR(t["F"].get<double>(), F, 1e-5 * F);
    }
    ++compared;
  }
  EXPECT_EQ(compared, 5 * NROW);

  // The table: the flag, and empty cells for what is not determined.
  ASSERT_EQ(r.table.size(), static_cast<std::size_t>(1 + 3 * NROW));
  for (std::size_t i = 1; i < r.table.size(); ++i) {
    const bool vm = r.cell(i, "code") == "VM";
    EXPECT_EQ(r.cell(i, "estimable"), vm ? "true" : "false");
    for (const char* c : {"point", "slope", "intercept", "x1", "x2", "x1_original", "x2_original", "w1", "w2"})
      EXPECT_EQ(r.cell(i, c).empty(), !vm) << c << " on line " << i + 1;
    EXPECT_FALSE(r.cell(i, "metric_fit").empty());
  }
}

// With one line per analysis (IPRRES 2) the warning follows the fit line.
TEST(NotEstimable, OneLineListingWarnsAfterTheFitLine) {
  std::string deck = read_file(RANK_DIR + "design2x2.job");
  const std::string card4 = "    0    1    0";
  const auto at = deck.find(card4);
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, card4.size(), "    0    2    0");
  TempDir dir;
  const JobRun r = run(dir, deck);
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  int warned = 0;
  for (std::size_t i = 0; i + 1 < r.lines.size(); ++i) {
    if (r.lines[i].rfind("0   ROW", 0) != 0 || r.lines[i].find("METRIC FIT") == std::string::npos) continue;
    const int option = std::stoi(r.lines[i].substr(19, 2));  // VM, UM, WM at options 1, 2, 3
    if (option == 1) {
      EXPECT_EQ(r.lines[i + 1].find("WARNING"), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.lines[i + 1], std::string(17, ' ') +
                                  "WARNING - THE MODEL IS NOT ESTIMABLE: ITS DESIGN HAS RANK  3 FOR  " +
                                  (option == 2 ? "4" : "5") + " COEFFICIENTS, SO ITS POINT IS NOT DETERMINED");
    ++warned;
  }
  EXPECT_EQ(warned, 8);
}

// Every point the same: each design has rank 1, so no model has anything
// to test (R's anova: 0 and NCOL - 1 degrees of freedom, F NA).
TEST(NotEstimable, EveryPointTheSameHasNoTest) {
  std::string deck = read_file(RANK_DIR + "design2x2.job");
  for (const char* p : {"  0.0  0.0", "  1.0  0.0", "  0.0  1.0", "  1.0  1.0"})
    for (auto at = deck.find(std::string(p) + "   "); at != std::string::npos; at = deck.find(std::string(p) + "   "))
      deck.replace(at, 10, "  2.0  2.0");
  TempDir dir;
  const JobRun r = run(dir, deck);
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  EXPECT_NE(r.err.find("warning: 12 analyses are not estimable"), std::string::npos) << r.err;
  for (const Json& row : r.json["rows"])
    for (const Json& m : row["statistics"]["models"]) {
      EXPECT_TRUE(m["f_constant"]["F"].is_null());
      EXPECT_EQ(m["f_constant"]["df1"], 0);
      EXPECT_EQ(m["f_constant"]["df2"], 7);
    }
  int lines = 0;
  for (const std::string& l : r.lines)
    if (l.find("P.VAF. =  .000, F =******** WITH   0 AND   7 DEGREES OF FREEDOM") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 12);
}

// ------------------------------------------------------------ own units

// Ten irregular points about (100, -250), far from the origin.
std::vector<std::vector<double>> raw_points() {
  const double d[10][2] = {{0.87, 0.0},  {0.96, 0.55},   {0.32, 0.97},  {-0.35, 1.14}, {-0.69, 0.48},
                           {-1.22, 0.0}, {-0.96, -0.47}, {-0.32, -1.1}, {0.28, -1.21}, {1.01, -0.48}};
  std::vector<std::vector<double>> p;
  for (const auto& x : d) p.push_back({100.0 + 3.0 * x[0], -250.0 + 3.0 * x[1]});
  return p;
}

// The ideal points of the rows, inside the cloud.
const double IDEAL[4][2] = {{100.5, -249.0}, {98.0, -251.5}, {101.5, -252.0}, {99.0, -248.5}};

// Rows of squared distances to the ideal points in the metric A (symmetric
// 2 x 2): y = (x - p)' A (x - p), exactly the unfolding model in the
// frame where A becomes the identity.
std::vector<std::vector<double>> rows_in_metric(const std::vector<std::vector<double>>& pts, const double A[2][2]) {
  std::vector<std::vector<double>> rows;
  for (const auto& p : IDEAL) {
    std::vector<double> y;
    for (const auto& x : pts) {
      const double d0 = x[0] - p[0], d1 = x[1] - p[1];
      y.push_back(A[0][0] * d0 * d0 + 2 * A[0][1] * d0 * d1 + A[1][1] * d1 * d1);
    }
    rows.push_back(y);
  }
  return rows;
}

// The point y of the analysed frame mapped back by the transformation that
// the results file records: R (y / f) + centre.
std::vector<double> back(const Json& config, const Json& y) {
  const Json& tr = config["transformation"];
  std::vector<double> z(2), x(2);
  for (int j = 0; j < 2; ++j)
    z[j] = y[j].get<double>() / (tr["weights"].is_null() ? 1.0 : tr["weights"][j].get<double>());
  for (int k = 0; k < 2; ++k) {
    x[k] = config["centre"][k].get<double>();
    for (int j = 0; j < 2; ++j)
      x[k] += (tr["rotation"].is_null() ? (j == k ? 1.0 : 0.0) : tr["rotation"][j][k].get<double>()) * z[j];
  }
  return x;
}

TEST(OwnUnits, CentreAndPointsInTheConfigurationsUnits) {
  const auto pts = raw_points();
  const double identity[2][2] = {{1, 0}, {0, 1}};
  TempDir dir;
  const JobRun r = run(dir, job(pts, rows_in_metric(pts, identity), 0));
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  EXPECT_EQ(r.err, "");
  const Json& c = r.json["configuration"];
  // The centre: the means of the columns as punched.
  for (int k = 0; k < 2; ++k) {
    double mean = 0;
    for (const auto& p : pts) mean += p[static_cast<std::size_t>(k)];
    mean /= static_cast<double>(pts.size());
    EXPECT_NEAR(c["centre"][k].get<double>(), mean, 1e-6 * std::fabs(mean));
  }
  EXPECT_TRUE(c["dimension_names"].is_null());
  std::size_t i = 0;
  for (const Json& row : r.json["rows"]) {
    for (const Json& a : row["analyses"]) {
      ++i;
      SCOPED_TRACE(a["code"].get<std::string>() + " of row " + std::to_string(row["row"].get<int>()));
      ASSERT_EQ(a["estimable"], true);
      EXPECT_EQ(a["at_limit"], false);
      // coordinates + centre (the vector's end point plus the centre too).
      for (int k = 0; k < 2; ++k) {
        const float want = a["coordinates"][k].get<float>() + c["centre"][k].get<float>();
        EXPECT_EQ(a["coordinates_original"][k].get<float>(), want);
        EXPECT_EQ(std::stof(r.cell(i, "x" + std::to_string(k + 1) + "_original")), want);
      }
      // Exact squared distances: the unfolding models find the ideal point.
      if (a["code"] != "VM") {
        for (int k = 0; k < 2; ++k)
          EXPECT_NEAR(a["coordinates_original"][k].get<double>(), IDEAL[row["row"].get<int>() - 1][k], 2e-3);
      }
    }
  }
  EXPECT_EQ(i, 12u);
}

// With a preliminary transformation the frame analysed is stretched (and
// rotated): the points are mapped back through its inverse. Rows in a metric
// that the transformation makes round: the unfolding model's point mapped
// back is the rows' ideal point.
TEST(OwnUnits, PointsMappedBackThroughThePreliminaryTransformation) {
  const auto pts = raw_points();
  const double stretched[2][2] = {{4, 0}, {0, 1}};
  // Principal axes at 30 degrees, weights 4 and 1.
  const double cs = std::cos(M_PI / 6), sn = std::sin(M_PI / 6);
  const double rotated[2][2] = {{4 * cs * cs + sn * sn, 3 * cs * sn}, {3 * cs * sn, 4 * sn * sn + cs * cs}};
  for (int ITRANS : {1, 2}) {
    SCOPED_TRACE("ITRANS " + std::to_string(ITRANS));
    TempDir dir;
    const JobRun r = run(dir, job(pts, rows_in_metric(pts, ITRANS == 1 ? stretched : rotated), ITRANS));
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    const Json& c = r.json["configuration"];
    ASSERT_EQ(c["transformation"]["status"], "applied");
    EXPECT_EQ(c["transformation"]["rotation"].is_null(), ITRANS == 1);
    // The inverse as the test computes it takes the points analysed back to
    // the configuration as punched...
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const auto x = back(c, c["points"][i]);
      for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(x[static_cast<std::size_t>(k)], pts[i][static_cast<std::size_t>(k)], 1e-3);
    }
    // ...and every analysis's point the same way.
    for (const Json& row : r.json["rows"]) {
      for (const Json& a : row["analyses"]) {
        SCOPED_TRACE(a["code"].get<std::string>() + " of row " + std::to_string(row["row"].get<int>()));
        if (!a["estimable"].get<bool>()) continue;
        const auto x = back(c, a["coordinates"]);
        for (int k = 0; k < 2; ++k)
          EXPECT_NEAR(a["coordinates_original"][k].get<double>(), x[static_cast<std::size_t>(k)], 1e-3);
        if (a["code"] == "UM") {
          for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(a["coordinates_original"][k].get<double>(), IDEAL[row["row"].get<int>() - 1][k], 2e-2);
        }
      }
    }
  }
}

// A point too far away is held at the limit, and says so.
TEST(OwnUnits, PointHeldAtTheLimitIsFlagged) {
  std::vector<std::vector<double>> pts;
  for (const auto& p : raw_points()) pts.push_back({(p[0] - 100.0) / 3.0, (p[1] + 250.0) / 3.0});
  // Nearly linear: y = x1 + 3e-5 (x1^2 + x2^2), an ideal point near x1 = -1/6e-5.
  std::vector<double> y;
  for (const auto& x : pts) y.push_back(10.0 * (x[0] + 3e-5 * (x[0] * x[0] + x[1] * x[1])));
  TempDir dir;
  const JobRun r = run(dir, job(pts, {y}, 0));
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  const Json& a = r.json["rows"][0]["analyses"];
  EXPECT_EQ(a[0]["at_limit"], false);  // VM
  EXPECT_EQ(a[1]["at_limit"], true);   // UM
  EXPECT_EQ(a[1]["coordinates"][0], -9999.0);
}

// ------------------------------------------------------------ names and the study

TEST(OwnUnits, DimensionNamesFromAFileOrGiven) {
  const auto pts = raw_points();
  const double identity[2][2] = {{1, 0}, {0, 1}};
  const std::string deck = job(pts, rows_in_metric(pts, identity), 0);
  {
    TempDir dir;
    dir.write("dims.txt", "Sweetness\r\nCrisp texture\r\n");
    RunOptions o;
    o.dimension_names_file = dir.file("dims.txt");
    const JobRun r = run(dir, deck, o);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_EQ(r.json["configuration"]["dimension_names"], Json::parse(R"(["Sweetness", "Crisp texture"])"));
  }
  {
    TempDir dir;
    RunOptions o;
    o.dimension_names = {"a", "b"};
    const JobRun r = run(dir, deck, o);
    EXPECT_EQ(r.json["configuration"]["dimension_names"], Json::parse(R"(["a", "b"])"));
  }
  // A count that is not NDIM is a fault of the command line: nothing is written.
  {
    TempDir dir;
    dir.write("dims.txt", "only one\n");
    RunOptions o;
    o.dimension_names_file = dir.file("dims.txt");
    const JobRun r = run(dir, deck, o);
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_NE(r.err.find("korvand: --dimension-names " + dir.file("dims.txt") +
                         " holds 1 name, the job has 2 dimensions (NDIM on card 3)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists("results.json"));
    EXPECT_FALSE(dir.exists("job.lst"));
  }
  {
    TempDir dir;
    RunOptions o;
    o.dimension_names_file = dir.file("missing.txt");
    const JobRun r = run(dir, deck, o);
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_NE(r.err.find("--dimension-names " + dir.file("missing.txt") + ": cannot be read"), std::string::npos)
        << r.err;
  }
}

TEST(OwnUnits, StudyRecordWrittenAsGiven) {
  const auto pts = raw_points();
  const double identity[2][2] = {{1, 0}, {0, 1}};
  const std::string deck = job(pts, rows_in_metric(pts, identity), 0);
  for (const std::string& config : {std::string(R"({"source":"given","shares":[0.7,0.2]})"), std::string()}) {
    TempDir dir;
    RunOptions o;
    o.study = RunOptions::StudyInfo{"apples \"red\".csv", "panel data.csv", "high", "property", true, config};
    const JobRun r = run(dir, deck, o);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    std::vector<std::string> keys;
    for (const auto& item : r.json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys[2], "study");
    EXPECT_EQ(keys[3], "configuration");
    const Json want = {{"stimuli", "apples \"red\".csv"},
                       {"data", "panel data.csv"},
                       {"direction", "high"},
                       {"purpose", "property"},
                       {"transpose", true},
                       {"configuration", config.empty() ? Json(nullptr) : Json::parse(config)}};
    EXPECT_EQ(r.json["study"], want);
  }
}

}  // namespace
}  // namespace korvand::e2e_test
