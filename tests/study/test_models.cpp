// Whole studies run through the engine: a sensory panel built from known ideal
// points (recovered where they were put, of the right kind, and of the other
// kind when the direction is turned), property vectors against least-squares
// planes computed here, and the classic program run alone on the deck.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "map/map.hpp"
#include "study/study.hpp"
#include "study/study_fixture.hpp"

namespace korvand::study {
namespace {

using korvand::study_test::entries;
using korvand::study_test::printed_analysis;
using korvand::study_test::run_program;
using korvand::testing::read_file;
using korvand::testing::TempDir;

// Eight products on a sensory map (not centred: the engine centres them). Two
// of them lie inside: on a circle alone the squared distances from the centre
// would all be alike and the unfolding model's quadratic term ill-determined.
constexpr int NPROD = 8;
constexpr double PRODUCTS[NPROD][2] = {{2.2, 0.6},  {1.0, 1.6},   {-0.4, 2.0}, {-1.5, 0.9},
                                       {-0.3, 0.2}, {-1.0, -1.3}, {0.6, -1.6}, {0.9, -0.2}};
const char* const NAMES[NPROD] = {"Alder", "Birch", "Cedar", "Dun", "Elm", "Fern", "Glen", "Holl"};

std::array<double, 2> mean_of_products() {
  std::array<double, 2> m{0, 0};
  for (const auto& p : PRODUCTS) {
    m[0] += p[0] / NPROD;
    m[1] += p[1] / NPROD;
  }
  return m;
}

std::string products_csv() {
  std::string s = "product,dim 1,dim 2\n";
  char buf[64];
  for (int i = 0; i < NPROD; ++i) {
    std::snprintf(buf, sizeof buf, "%s,%.2f,%.2f\n", NAMES[i], PRODUCTS[i][0], PRODUCTS[i][1]);
    s += buf;
  }
  return s;
}

// Solves the n x n system A x = b (row-major) by Gaussian elimination with pivoting.
std::vector<double> solve(std::vector<double> A, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(A[i * n + k]) > std::fabs(A[p * n + k])) p = i;
    for (std::size_t j = 0; j < n; ++j) std::swap(A[k * n + j], A[p * n + j]);
    std::swap(b[k], b[p]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = A[i * n + k] / A[k * n + k];
      for (std::size_t j = k; j < n; ++j) A[i * n + j] -= f * A[k * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (std::size_t k = n; k-- > 0;) {
    double s = b[k];
    for (std::size_t j = k + 1; j < n; ++j) s -= A[k * n + j] * x[j];
    x[k] = s / A[k * n + k];
  }
  return x;
}

// Least squares by the normal equations: y ~ design rows.
std::vector<double> least_squares(const std::vector<std::vector<double>>& rows, const std::vector<double>& y) {
  const std::size_t n = rows[0].size();
  std::vector<double> A(n * n, 0.0), b(n, 0.0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t i = 0; i < n; ++i) {
      b[i] += rows[r][i] * y[r];
      for (std::size_t j = 0; j < n; ++j) A[i * n + j] += rows[r][i] * rows[r][j];
    }
  return solve(A, b);
}

struct Panel {
  std::vector<std::array<double, 2>> ideal;  // true ideal points, centred like the configuration
  std::vector<std::array<int, NPROD>> rating;
};

// Twelve panelists rate the eight products on a 9-point scale: 9 at their
// ideal point, one point less per unit of squared distance, rounded.
Panel make_panel() {
  const double IDEALS[12][2] = {{1.2, 0.4},  {0.9, 0.9},  {0.2, 1.1}, {-0.4, 0.8}, {-0.6, 0.1}, {-0.2, -0.5},
                                {0.5, -0.6}, {1.1, -0.3}, {0.6, 0.3}, {0.1, 0.5},  {0.4, -0.1}, {-0.1, 0.0}};
  const auto m = mean_of_products();
  Panel p;
  for (const auto& a : IDEALS) {
    p.ideal.push_back({a[0] - m[0], a[1] - m[1]});
    std::array<int, NPROD> r{};
    for (int i = 0; i < NPROD; ++i) {
      const double d2 = std::pow(PRODUCTS[i][0] - a[0], 2) + std::pow(PRODUCTS[i][1] - a[1], 2);
      r[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(9.0 - d2));
      EXPECT_TRUE(r[static_cast<std::size_t>(i)] >= 1 && r[static_cast<std::size_t>(i)] <= 9);  // no clipping needed
    }
    p.rating.push_back(r);
  }
  return p;
}

std::string liking_csv(const Panel& p) {
  std::string s = "panelist";
  for (const char* n : NAMES) s += std::string(",") + n;
  s += "\n";
  for (std::size_t L = 0; L < p.rating.size(); ++L) {
    s += "Panelist " + std::to_string(L + 1);
    for (int v : p.rating[L]) s += "," + std::to_string(v);
    s += "\n";
  }
  return s;
}

struct Study {
  int status = -1;
  std::string err;
  std::string report;
};

Study run_in(const TempDir& dir, const std::string& out, Direction direction, std::vector<std::string> analyses,
             bool transpose = false, const std::string& data = "liking.csv", i32 map_position = 0) {
  Settings s;
  s.map_position = map_position;
  s.stimuli = dir.file("products.csv");
  s.data = dir.file(data);
  s.out = dir.file(out);
  s.direction = direction;
  for (const auto& a : analyses) s.analyses.push_back(AnalysisCode::from_field(a + "  "));
  s.transpose = transpose;
  std::ostringstream o, e;
  Study r;
  r.status = run_study(s, o, e);
  r.err = e.str();
  if (r.status == 0) r.report = dir.read(out + "/report.lst");
  return r;
}

TEST(SensoryStudy, IdealPointsWhereTheLikedProductsAreAndTheirKindFlipsWithTheDirection) {
  const Panel panel = make_panel();
  TempDir dir;
  dir.write("products.csv", products_csv());
  dir.write("liking.csv", liking_csv(panel));
  const Study high = run_in(dir, "high", Direction::HIGH, {"UM", "WM"});
  ASSERT_EQ(high.status, 0) << high.err;
  const Study low = run_in(dir, "low", Direction::LOW, {"UM", "WM"});
  ASSERT_EQ(low.status, 0) << low.err;

  const auto m = mean_of_products();
  for (std::size_t L = 0; L < panel.rating.size(); ++L) {
    SCOPED_TRACE("panelist " + std::to_string(L + 1));
    const int row = static_cast<int>(L + 1);
    // The unfolding model fitted here to the ratings as given: rating ~ a + b.x + c |x|^2
    // on the centred products; its extreme point is -b / 2c, a maximum (c < 0).
    std::vector<std::vector<double>> design;
    std::vector<double> y;
    for (int i = 0; i < NPROD; ++i) {
      const double x1 = PRODUCTS[i][0] - m[0], x2 = PRODUCTS[i][1] - m[1];
      design.push_back({1.0, x1, x2, x1 * x1 + x2 * x2});
      y.push_back(panel.rating[L][static_cast<std::size_t>(i)]);
    }
    const auto c = least_squares(design, y);
    ASSERT_LT(c[3], 0.0);
    const double e1 = -c[1] / (2 * c[3]), e2 = -c[2] / (2 * c[3]);

    const auto u_high = printed_analysis(high.report, row, 1);
    const auto u_low = printed_analysis(low.report, row, 1);
    ASSERT_EQ(u_high.coordinates.size(), 2u);
    ASSERT_EQ(u_low.coordinates.size(), 2u);
    EXPECT_EQ(u_high.qualifier, "IDEAL POINT");
    EXPECT_EQ(u_low.qualifier, "ANTI-IDEAL POINT");
    // The same point both ways, the least-squares one to the printed digits.
    for (int j = 0; j < 2; ++j) {
      const double e = j == 0 ? e1 : e2;
      EXPECT_NEAR(u_high.coordinates[static_cast<std::size_t>(j)], e, 0.0015);
      EXPECT_NEAR(u_low.coordinates[static_cast<std::size_t>(j)], e, 0.0015);
      // ... and near the true ideal point: the ratings were rounded to whole points.
      EXPECT_NEAR(u_high.coordinates[static_cast<std::size_t>(j)], panel.ideal[L][static_cast<std::size_t>(j)], 0.15);
    }
    // Where the liked products are: the product nearest to the point is one of the best rated.
    int nearest = 0, best = 0;
    double dmin = 1e9;
    for (int i = 0; i < NPROD; ++i) {
      const double d =
          std::hypot(PRODUCTS[i][0] - m[0] - u_high.coordinates[0], PRODUCTS[i][1] - m[1] - u_high.coordinates[1]);
      if (d < dmin) dmin = d, nearest = i;
      best = std::max(best, panel.rating[L][static_cast<std::size_t>(i)]);
    }
    EXPECT_GE(panel.rating[L][static_cast<std::size_t>(nearest)], best - 1) << NAMES[nearest];

    // Weighted unfolding: positive weights mark an ideal point, negative ones an anti-ideal point.
    const auto w_high = printed_analysis(high.report, row, 2);
    const auto w_low = printed_analysis(low.report, row, 2);
    ASSERT_EQ(w_high.weights.size(), 2u);
    ASSERT_EQ(w_low.weights.size(), 2u);
    for (int j = 0; j < 2; ++j) {
      EXPECT_GT(w_high.weights[static_cast<std::size_t>(j)], 0.0);
      EXPECT_LT(w_low.weights[static_cast<std::size_t>(j)], 0.0);
    }
  }
}

TEST(SensoryStudy, TheClassicProgramAloneGivesTheSameReport) {
  const Panel panel = make_panel();
  TempDir dir;
  dir.write("products.csv", products_csv());
  dir.write("liking.csv", liking_csv(panel));
  const Study s = run_in(dir, "study", Direction::HIGH, {"VM", "UM", "WM", "GP"});
  ASSERT_EQ(s.status, 0) << s.err;
  // The study folder holds what it should, and nothing is left beside it.
  EXPECT_EQ(read_file(dir.file("study/names/rows.txt")),
            "Panelist 1\nPanelist 2\nPanelist 3\nPanelist 4\nPanelist 5\nPanelist 6\nPanelist 7\nPanelist 8\n"
            "Panelist 9\nPanelist 10\nPanelist 11\nPanelist 12\n");
  EXPECT_EQ(read_file(dir.file("study/names/stimuli.txt")), "Alder\nBirch\nCedar\nDun\nElm\nFern\nGlen\nHoll\n");
  EXPECT_EQ(read_file(dir.file("study/names/dimensions.txt")), "dim 1\ndim 2\n");
  EXPECT_TRUE(entries(dir.path(), ".study").empty());

  const auto r = run_program(dir, KORVAND_BINARY, {}, dir.file("study/job.dat") + "\n" + dir.file("alone.lst") + "\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Stop - Program terminated."), std::string::npos);
  const std::string alone = dir.read("alone.lst");
  EXPECT_GT(alone.size(), 10000u);
  EXPECT_TRUE(alone == s.report) << "the reports differ";
}

// Beside the report: the results file and the table with the names, and the
// maps drawn from that file, all put in place together.
TEST(SensoryStudy, TheFolderHoldsTheResultsTheTableAndTheMapsWithTheNames) {
  const Panel panel = make_panel();
  TempDir dir;
  dir.write("products.csv", products_csv());
  dir.write("liking.csv", liking_csv(panel));
  const Study s = run_in(dir, "study", Direction::HIGH, {"VM", "UM", "WM", "GP"}, false, "liking.csv", 2);
  ASSERT_EQ(s.status, 0) << s.err;
  auto listed = entries(dir.path() / "study");
  std::sort(listed.begin(), listed.end());
  // .korvand-map: the maps' marker, so that korvand-map may draw into the folder again.
  EXPECT_EQ(listed, (std::vector<std::string>{".korvand-map", "index.html", "job.dat", "maps", "names", "report.lst",
                                              "results.json", "table.csv"}));
  EXPECT_TRUE(entries(dir.path(), ".study").empty());

  // The results file, read as the map program reads it: the names, the
  // direction, and the unfolding model's ideal points as fitted here by least
  // squares to the ratings as given (rating ~ a + b.x + c |x|^2, extreme -b / 2c).
  const map::Results r = map::read_results(dir.file("study/results.json"));
  EXPECT_EQ(r.direction, "high");
  EXPECT_EQ(r.title, "STUDY products.csv X liking.csv DIRECTION HIGH: VALUES NEGATED");
  EXPECT_EQ(r.names, std::vector<std::string>(std::begin(NAMES), std::end(NAMES)));
  ASSERT_EQ(r.rows.size(), panel.rating.size());
  const auto m = mean_of_products();
  for (std::size_t L = 0; L < panel.rating.size(); ++L) {
    SCOPED_TRACE("panelist " + std::to_string(L + 1));
    EXPECT_EQ(r.rows[L].label(), "Panelist " + std::to_string(L + 1));
    std::vector<std::vector<double>> design;
    std::vector<double> y;
    for (int i = 0; i < NPROD; ++i) {
      const double x1 = PRODUCTS[i][0] - m[0], x2 = PRODUCTS[i][1] - m[1];
      design.push_back({1.0, x1, x2, x1 * x1 + x2 * x2});
      y.push_back(panel.rating[L][static_cast<std::size_t>(i)]);
    }
    const auto c = least_squares(design, y);
    const map::Analysis* um = r.rows[L].at(2);
    ASSERT_NE(um, nullptr);
    EXPECT_EQ(um->code, "UM");
    EXPECT_EQ(um->point, PointKind::ideal);
    ASSERT_EQ(um->coordinates.size(), 2u);
    EXPECT_NEAR(um->coordinates[0], -c[1] / (2 * c[3]), 1e-4);
    EXPECT_NEAR(um->coordinates[1], -c[2] / (2 * c[3]), 1e-4);
  }

  // The table: a header, then a line per row and analysis, each with its row's name.
  const auto lines = korvand::testing::records(dir.read("study/table.csv"));
  ASSERT_EQ(lines.size(), 1 + 12 * 4u);
  EXPECT_EQ(lines[0].rfind("row,name,position,code,", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("1,Panelist 1,1,VM,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[48].rfind("12,Panelist 12,4,GP,", 0), 0u) << lines[48];

  // The maps: a joint map per analysis, the preference map of the position asked for, the weight plots;
  // the page names the rows and the products.
  for (const char* f : {"joint-p1-d1-d2.svg", "joint-p2-d1-d2.svg", "joint-p3-d1-d2.svg", "joint-p4-d1-d2.svg",
                        "preference-p2-d1-d2.svg", "weights-p3-d1-d2.svg", "weights-p4-d1-d2.svg"})
    EXPECT_TRUE(dir.exists(std::string("study/maps/") + f)) << f;
  const std::string page = dir.read("study/index.html");
  EXPECT_NE(page.find("Panelist 12"), std::string::npos);
  EXPECT_NE(page.find("Holl"), std::string::npos);
  // The page names the results file beside it, not the folder it was built in.
  EXPECT_NE(page.find("From results.json."), std::string::npos);
  EXPECT_EQ(page.find(".partial-"), std::string::npos);
}

TEST(PropertyFitting, VectorsPointAlongTheSteepestIncreaseOfEachProperty) {
  // A sensory profile: the products' lines, one column per attribute. Each
  // attribute rises along its own direction, with a small curvature on top.
  const double GRAD[4][2] = {{1.0, 0.2}, {-0.3, 0.9}, {-0.7, -0.7}, {0.5, -1.2}};
  const char* ATTR[4] = {"sweet", "sour", "thick", "fruity"};
  std::vector<std::array<double, 4>> value(NPROD);
  std::string csv = "product";
  for (const char* a : ATTR) csv += std::string(";") + a;
  csv += "\n";
  char buf[32];
  // Written in the European way: semicolons and decimal commas, products in another order.
  const int order[NPROD] = {5, 2, 7, 0, 3, 6, 1, 4};
  for (int i = 0; i < NPROD; ++i)
    for (int k = 0; k < 4; ++k) {
      const double v =
          5.0 + 2.0 * (GRAD[k][0] * PRODUCTS[i][0] + GRAD[k][1] * PRODUCTS[i][1]) + 0.05 * std::sin(2.1 * i + k);
      std::snprintf(buf, sizeof buf, "%.4f", v);
      value[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = std::atof(buf);
    }
  for (const int i : order) {
    csv += NAMES[i];
    for (int k = 0; k < 4; ++k) {
      std::snprintf(buf, sizeof buf, "%.4f", value[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]);
      std::string t = buf;
      t[t.find('.')] = ',';
      csv += ";" + t;
    }
    csv += "\n";
  }
  TempDir dir;
  dir.write("products.csv", products_csv());
  dir.write("profile.csv", csv);
  const Study high = run_in(dir, "high", Direction::HIGH, {"VM"}, true, "profile.csv");
  ASSERT_EQ(high.status, 0) << high.err;
  const Study low = run_in(dir, "low", Direction::LOW, {"VM"}, true, "profile.csv");
  ASSERT_EQ(low.status, 0) << low.err;
  EXPECT_EQ(read_file(dir.file("high/names/rows.txt")), "sweet\nsour\nthick\nfruity\n");

  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(ATTR[k]);
    // The least-squares plane of the attribute over the products: its gradient.
    std::vector<std::vector<double>> design;
    std::vector<double> y;
    for (int i = 0; i < NPROD; ++i) {
      design.push_back({1.0, PRODUCTS[i][0], PRODUCTS[i][1]});
      y.push_back(value[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]);
    }
    const auto c = least_squares(design, y);
    const double g1 = c[1], g2 = c[2];
    auto cosine = [&](const std::vector<double>& v) {
      return (v[0] * g1 + v[1] * g2) / (std::hypot(v[0], v[1]) * std::hypot(g1, g2));
    };
    const auto vh = printed_analysis(high.report, k + 1, 1);
    const auto vl = printed_analysis(low.report, k + 1, 1);
    ASSERT_EQ(vh.coordinates.size(), 2u);
    ASSERT_EQ(vl.coordinates.size(), 2u);
    EXPECT_GT(cosine(vh.coordinates), 0.999);
    EXPECT_LT(cosine(vl.coordinates), -0.999);
  }
}

}  // namespace
}  // namespace korvand::study
