// Rows with missing cells (korvand --missing-value): each row fitted on the
// stimuli it has. The fits, points, weights and F tests are checked against
// R's lm with na.omit (tests/e2e/missing/lm.csv, made by lm.R there from the
// two decks; R is not needed to run the tests); a simulated incomplete block
// design recovers its ideal points; complete rows come out as a run of the
// complete rows alone gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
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

const std::string DIR = std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/missing/";

struct Ran {
  int status = -1;
  std::string err, report, predicted;
  Json json;
};

Ran run(const TempDir& dir, const std::string& deck, std::optional<float> missing, RunOptions o = {}) {
  dir.write("job.dat", deck);
  o.input = dir.file("job.dat");
  o.report = dir.file("job.lst");
  o.results = dir.file("results.json");
  o.missing_value = missing;
  ScriptedConsole console;
  Ran r;
  r.status = run_with_results(console, o).code;
  r.err = console.err;
  if (dir.exists("job.lst")) r.report = dir.read("job.lst");
  if (dir.exists("results.json")) r.json = Json::parse(dir.read("results.json"));
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a < text.size()) {
    std::size_t b = text.find("\r\n", a);
    if (b == std::string::npos) b = text.size();
    out.push_back(text.substr(a, b - a));
    a = b + 2;
  }
  return out;
}

// lm.csv: file, row, model, what, k -> value (NaN for R's NA).
using Key = std::tuple<std::string, int, std::string, std::string, int>;
std::map<Key, double> read_lm() {
  std::map<Key, double> m;
  std::stringstream in(read_file(DIR + "lm.csv"));
  std::string line;
  std::getline(in, line);  // header
  auto unquote = [](std::string s) { return s.size() >= 2 && s.front() == '"' ? s.substr(1, s.size() - 2) : s; };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> c;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) c.push_back(unquote(cell));
    if (line.back() == ',') c.push_back("");
    m[{c[0], std::stoi(c[1]), c[2], c[3], std::stoi(c[4])}] = c[5].empty() ? NAN : std::stod(c[5]);
  }
  return m;
}

const char* const MODELS[4] = {"general", "weighted", "unfolding", "vector"};  // positions 1..4 of the decks

// The results file's name of the model that lm.csv calls `model`.
std::string engine_name(const std::string& model) {
  return model == "general" || model == "weighted" ? model + " unfolding" : model;
}

const Json& statistics_of(const Json& row, const std::string& model) {
  for (const Json& m : row["statistics"]["models"])
    if (m["model"] == engine_name(model)) return m;
  ADD_FAILURE() << "no statistics of " << model;
  static const Json none;
  return none;
}

// Every model of every row, against lm: the rows' own numbers of stimuli, the
// ranks, the fits, the points and weights of the estimable models, and the F
// tests' degrees of freedom (and F where R has one).
TEST(MissingCells, FitsPointsWeightsAndFTestsAreThoseOfLmWithNaOmit) {
  const auto lm = read_lm();
  for (const std::string file : {"incomplete2.job", "incomplete3.job"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    const Ran r = run(dir, read_file(DIR + file), -99.0f);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    const int NDIM = file == "incomplete2.job" ? 2 : 3;
    const int NCOL = file == "incomplete2.job" ? 12 : 14;
    int rows_with_missing = 0;
    for (const Json& row : r.json["rows"]) {
      const int L = row["row"];
      SCOPED_TRACE("row " + std::to_string(L));
      const int n = static_cast<int>(lm.at({file, L, "vector", "n", 0}));
      EXPECT_EQ(static_cast<int>(row["missing"].size()), NCOL - n);
      if (n < NCOL) ++rows_with_missing;
      for (int J = 1; J <= 4; ++J) {
        const std::string model = MODELS[J - 1];
        SCOPED_TRACE(model);
        const Json& a = row["analyses"][J - 1];
        const int rank = static_cast<int>(lm.at({file, L, model, "rank", 0}));
        EXPECT_EQ(a["rank"].get<int>(), rank);
        EXPECT_EQ(a["estimable"].get<bool>(), rank == a["coefficients"].get<int>());
        EXPECT_NEAR(a["metric_fit"].get<double>(), lm.at({file, L, model, "fit", 0}), 1e-5);
        ASSERT_EQ(static_cast<int>(a["predicted"].size()), NCOL);
        if (!a["estimable"].get<bool>()) {
          EXPECT_TRUE(a["coordinates"].is_null());
          continue;
        }
        // A point far outside the configuration (a nearly flat row) carries
        // the relative precision of its coefficients: 1e-5 of its size.
        for (int k = 1; k <= NDIM; ++k) {
          const double p = lm.at({file, L, model, "point", k});
          EXPECT_NEAR(a["coordinates"][k - 1].get<double>(), p, 1e-5 * std::max(1.0, std::fabs(p))) << k;
          EXPECT_NEAR(a["weights"][k - 1].get<double>(), lm.at({file, L, model, "weight", k}), 1e-5) << k;
        }
      }
      for (const std::string model : {"general", "weighted", "unfolding", "vector"}) {
        SCOPED_TRACE(model);
        const Json& s = statistics_of(row, model);
        const double df2 = lm.at({file, L, model, "constant_df2", 0});
        const double R = lm.at({file, L, model, "fit", 0});
        // No residual (R has no F), or a squared fit above the listing's
        // 0.9995: the engine gives a perfect fit without F tests.
        if (df2 == 0 || R * R > 0.9995) {
          EXPECT_TRUE(s["perfect_fit"].get<bool>());
          continue;
        }
        ASSERT_FALSE(s["perfect_fit"].get<bool>());
        EXPECT_EQ(s["f_constant"]["df1"].get<int>(), static_cast<int>(lm.at({file, L, model, "constant_df1", 0})));
        EXPECT_EQ(s["f_constant"]["df2"].get<int>(), static_cast<int>(df2));
        // The F ratios rest on fits in single precision, R^2 / (1 - R^2) and
        // a difference of two fits: 1e-3 of their size (the degrees of
        // freedom exactly).
        const double F = lm.at({file, L, model, "constant_F", 0});
        EXPECT_NEAR(s["f_constant"]["F"].get<double>(), F, 1e-3 * std::max(1.0, F));
        if (model == "vector") continue;
        const Json& fs = s["f_smaller"];
        const int df1 = static_cast<int>(lm.at({file, L, model, "smaller_df1", 0}));
        if (df1 == 0) {  // the same rank: nothing to compare
          EXPECT_TRUE(fs["F"].is_null());
          continue;
        }
        EXPECT_EQ(fs["df1"].get<int>(), df1);
        EXPECT_EQ(fs["df2"].get<int>(), static_cast<int>(lm.at({file, L, model, "smaller_df2", 0})));
        const double Fs = lm.at({file, L, model, "smaller_F", 0});
        EXPECT_NEAR(fs["F"].get<double>(), Fs, 1e-3 * std::max(1.0, Fs));
      }
    }
    EXPECT_GE(rows_with_missing, 4);
  }
}

// The lines of a deck, and a deck of lines.
std::vector<std::string> cards_of(const std::string& deck) { return lines_of(deck); }
std::string deck_of(const std::vector<std::string>& cards) {
  std::string d;
  for (const auto& c : cards) d += c + "\r\n";
  return d;
}
// Field f (1-based) of a card of I5 fields set to v.
void set_i5(std::string& card, int f, int v) {
  card.resize(std::max<std::size_t>(card.size(), static_cast<std::size_t>(5 * f)), ' ');
  char buf[8];
  std::snprintf(buf, sizeof buf, "%5d", v);
  card.replace(static_cast<std::size_t>(5 * (f - 1)), 5, buf);
}

// The same rows analysed non-metrically: each iteration starts from the
// metric fit and only improves on it, and every one of them converges.
TEST(MissingCells, NonmetricFitsAreAtLeastTheMetricOnesAndConverge) {
  for (const std::string file : {"incomplete2.job", "incomplete3.job"}) {
    SCOPED_TRACE(file);
    auto cards = cards_of(read_file(DIR + file));
    cards.back() = "GP  WS  UP  VS  ";
    TempDir dir;
    const Ran r = run(dir, deck_of(cards), -99.0f);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    int checked = 0;
    for (const Json& row : r.json["rows"]) {
      if (row["missing"].empty()) continue;
      for (const Json& a : row["analyses"]) {
        SCOPED_TRACE("row " + std::to_string(row["row"].get<int>()) + " " + a["code"].get<std::string>());
        EXPECT_GE(a["nonmetric_fit"].get<double>(), a["metric_fit"].get<double>() - 1e-6);
        EXPECT_TRUE(a["converged"].get<bool>());
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

// The report's line on a row with missing cells, the stimuli marked missing
// (read off the deck: row 3 lacks stimulus 6, row 4 stimuli 3 and 6), and a
// complete row marked with none.
TEST(MissingCells, TheReportAndTheResultsSayWhichCellsAreMissing) {
  TempDir dir;
  auto cards = cards_of(read_file(DIR + "incomplete2.job"));
  set_i5(cards[3], 2, 1);  // IPRRES 1: the complete listing
  set_i5(cards[3], 4, 8);  // NSCAT: every row's scatter plots
  const Ran r = run(dir, deck_of(cards), -99.0f);
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  EXPECT_EQ(r.json["rows"][0]["missing"], Json::array());
  EXPECT_EQ(r.json["rows"][2]["missing"], Json::parse("[6]"));
  EXPECT_EQ(r.json["rows"][3]["missing"], Json::parse("[3,6]"));
  const auto lines = lines_of(r.report);
  const auto at = std::find(lines.begin(), lines.end(), "     ROW=    4 ANALYSIS= 1 GENERAL UNFOLDING MODEL ");
  ASSERT_NE(at, lines.end());
  // The heading, the kind of regression over it, the underline, then the line.
  ASSERT_LT(at + 3, lines.end());
  EXPECT_EQ(*(at + 3), "     MISSING VALUES:    2 OF   12 STIMULI; THE ROW IS FITTED ON   10 STIMULI");
  // Once for each of the six incomplete rows.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("MISSING VALUES:") != std::string::npos; }),
            6);
  // The scatter plots show the cells present: the data axis of row 4's
  // first plot spans its standardized values, far from the code -99 that
  // its missing cells hold in the listing.
  const auto plot = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("SCATTER PLOT") != std::string::npos && l.find("ROW    4") != std::string::npos;
  });
  ASSERT_NE(plot, lines.end());
  // The frame's top, then its bottom, under which the data axis is labelled.
  auto is_frame = [](const std::string& l) { return l.find(".--+") != std::string::npos; };
  const auto top = std::find_if(plot + 1, lines.end(), is_frame);
  ASSERT_NE(top, lines.end());
  const auto frame = std::find_if(top + 1, lines.end(), is_frame);
  ASSERT_LT(frame + 1, lines.end());
  std::stringstream axis(*(frame + 1));
  double lowest = 0.0, v = 0.0;
  while (axis >> v) lowest = std::min(lowest, v);
  EXPECT_GT(lowest, -5.0) << *(frame + 1);
  // Each stimulus has a prediction, the missing ones too.
  for (const Json& a : r.json["rows"][3]["analyses"])
    for (const Json& p : a["predicted"]) EXPECT_TRUE(p.is_number());
}

// Complete rows are fitted as they would be without the others: the same
// report lines, stored records and results as a run of the complete rows
// alone, also through a preliminary transformation (which rests on the
// complete rows only).
TEST(MissingCells, CompleteRowsAreAsInARunOfTheCompleteRowsAlone) {
  auto cards = cards_of(read_file(DIR + "incomplete2.job"));
  set_i5(cards[2], 3, 1);  // ITRANS 1
  set_i5(cards[3], 2, 1);  // IPRRES 1
  set_i5(cards[3], 4, 9);  // NSCAT: every row's scatter plots
  set_i5(cards[3], 9, 2);  // ISTPR 2: predicted, data and criterion values stored
  set_i5(cards[4], 9, 9);  // on unit 9
  // Rows 1 and 2 of the deck are complete, the six after them are not.
  const std::size_t first_row = 7 + 12;
  std::vector<std::string> alone(cards.begin(), cards.begin() + static_cast<long>(first_row) + 2);
  alone.push_back(cards.back());
  set_i5(alone[1], 1, 2);  // NROW 2

  TempDir da, db;
  RunOptions oa, ob;
  oa.units = {{9, da.file("pred.out")}};
  ob.units = {{9, db.file("pred.out")}};
  const Ran a = run(da, deck_of(cards), -99.0f, oa);
  const Ran b = run(db, deck_of(alone), -99.0f, ob);
  ASSERT_EQ(a.status, EXIT_DONE) << a.err;
  ASSERT_EQ(b.status, EXIT_DONE) << b.err;

  // The report from the first analysis of row 1 to the end of row 2.
  auto section = [](const std::string& report, const std::string& after) {
    const auto lines = lines_of(report);
    const auto from = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("ROW=    1 ANALYSIS= 1") != std::string::npos;
    });
    const auto to =
        std::find_if(from, lines.end(), [&](const std::string& l) { return l.find(after) != std::string::npos; });
    return std::vector<std::string>(from, to);
  };
  const auto sa = section(a.report, "ROW=    3 ANALYSIS= 1"), sb = section(b.report, "SUMMARY OF RESULTS");
  ASSERT_GT(sa.size(), 100u);
  // The summary follows row 2 after two blank records and its own "0" record.
  ASSERT_GE(sb.size(), sa.size());
  EXPECT_EQ(sa, std::vector<std::string>(sb.begin(), sb.begin() + static_cast<long>(sa.size())));
  EXPECT_NE(a.report.find("TARGET CONFIGURATION AFTER TRANSFORMATION"), std::string::npos);

  // The stored records of rows 1 and 2 (the row number is the first field).
  auto stored = [](const TempDir& d) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(d.read("pred.out")))
      if (std::stoi(l.substr(0, 5)) <= 2) out.push_back(l);
    return out;
  };
  const auto pa = stored(da), pb = stored(db);
  EXPECT_EQ(pa.size(), 2u * 4 * 12);
  EXPECT_EQ(pa, pb);

  EXPECT_EQ(a.json["configuration"], b.json["configuration"]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.json["rows"][i], b.json["rows"][i]) << "row " << i + 1;
}

// The preliminary transformation needs complete rows: a job whose rows all
// have missing cells is refused, saying why, and no results pass for complete.
TEST(MissingCells, ATransformationWithoutCompleteRowsIsRefused) {
  auto cards = cards_of(read_file(DIR + "incomplete2.job"));
  set_i5(cards[2], 3, 1);  // ITRANS 1
  const std::size_t first_row = 7 + 12;
  cards.erase(cards.begin() + static_cast<long>(first_row), cards.begin() + static_cast<long>(first_row) + 2);
  set_i5(cards[1], 1, 6);  // NROW 6: only the incomplete rows
  TempDir dir;
  const Ran r = run(dir, deck_of(cards), -99.0f);
  EXPECT_EQ(r.status, EXIT_REFUSED);
  const std::string why =
      "job refused: the preliminary transformation (ITRANS 1 on card 3) is computed from the complete "
      "rows of the data, and every one of the 6 rows has missing cells (--missing-value)";
  EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
  EXPECT_NE(r.report.find(why), std::string::npos);
  EXPECT_FALSE(r.json.value("complete", true));
}

// A balanced incomplete block design: 12 stimuli in 22 blocks of 6, every
// pair of stimuli together in 5 blocks (the rows of a Hadamard matrix of
// order 12, Paley's construction from the squares modulo 11, each row but the
// first split into its +1 and its -1 columns). Three consumers taste each
// block; their data are the squared distances from a known ideal point plus
// normal noise of standard deviation SIGMA.
TEST(MissingCells, AnIncompleteBlockDesignRecoversItsIdealPoints) {
  constexpr int NCOL = 12, NBLOCK = 22, PER = 3, NROW = NBLOCK * PER;
  constexpr double SIGMA = 0.01;
  int H[NCOL][NCOL];
  auto chi = [](int a) {
    a = ((a % 11) + 11) % 11;
    if (a == 0) return 0;
    for (int q : {1, 3, 4, 5, 9})
      if (a == q) return 1;
    return -1;
  };
  for (int i = 0; i < NCOL; ++i)
    for (int j = 0; j < NCOL; ++j) {
      int sij = 0;
      if (i == 0 && j > 0) sij = 1;
      if (j == 0 && i > 0) sij = -1;
      if (i > 0 && j > 0) sij = chi(j - i);
      H[i][j] = sij + (i == j ? 1 : 0);
    }
  std::vector<std::vector<int>> blocks;
  for (int i = 1; i < NCOL; ++i)
    for (int sign : {1, -1}) {
      std::vector<int> b;
      for (int j = 0; j < NCOL; ++j)
        if (H[i][j] == sign) b.push_back(j);
      blocks.push_back(b);
    }
  // The design is what it claims to be: blocks of 6, each pair 5 times.
  ASSERT_EQ(static_cast<int>(blocks.size()), NBLOCK);
  int together[NCOL][NCOL] = {};
  for (const auto& b : blocks) {
    ASSERT_EQ(b.size(), 6u);
    for (int u : b)
      for (int v : b) ++together[u][v];
  }
  for (int u = 0; u < NCOL; ++u)
    for (int v = 0; v < NCOL; ++v) {
      if (u != v) {
        ASSERT_EQ(together[u][v], 5);
      }
    }

  // A fixed stream of numbers: uniforms from the 32-bit Mersenne twister,
  // normals by Box and Muller (the same on every platform).
  std::mt19937 gen(20241231u);
  auto uniform = [&] { return (static_cast<double>(gen()) + 0.5) / 4294967296.0; };
  auto normal = [&] { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); };
  double X[NCOL][2];
  for (auto& x : X)
    for (double& c : x) c = std::round((2.0 * uniform() - 1.0) * 1e4) / 1e4;

  std::vector<std::string> c = {"AN INCOMPLETE BLOCK DESIGN",
                                "   66   12    0",
                                "    2    1    0    0    0    1    0    0",
                                "    0    0    0    0    0    0    0    0    0",
                                "    0    0    0    1    2",
                                "(2F10.4)"};
  char buf[32];
  for (const auto& x : X) {
    std::snprintf(buf, sizeof buf, "%10.4f%10.4f", x[0], x[1]);
    c.push_back(buf);
  }
  c.push_back("(8F10.5)");
  std::vector<std::array<double, 2>> ideal;
  for (int L = 0; L < NROW; ++L) {
    const auto& b = blocks[static_cast<std::size_t>(L / PER)];
    const std::array<double, 2> p = {1.6 * uniform() - 0.8, 1.6 * uniform() - 0.8};
    ideal.push_back(p);
    std::string card;
    for (int i = 0; i < NCOL; ++i) {
      double y = -9.0;  // the missing-value code
      if (std::find(b.begin(), b.end(), i) != b.end())
        y = (X[i][0] - p[0]) * (X[i][0] - p[0]) + (X[i][1] - p[1]) * (X[i][1] - p[1]) + SIGMA * normal();
      std::snprintf(buf, sizeof buf, "%10.5f", y);
      card += buf;
      if (i == 7 || i == NCOL - 1) {
        c.push_back(card);
        card.clear();
      }
    }
  }
  c.push_back("UM  ");
  TempDir dir;
  const Ran r = run(dir, deck_of(c), -9.0f);
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  ASSERT_EQ(r.json["rows"].size(), static_cast<std::size_t>(NROW));

  // The tolerance of each coordinate: five standard errors of the
  // least-squares point under the noise, from the block's design [1, x1, x2,
  // x1^2 + x2^2] in double (the point is -b_k / (2 w), with b_k = -2 p_k and
  // w = 1 here; its gradient in (b_k, w) is (-1/2, b_k / 2)), plus 1e-4 for
  // the data's five decimals and the engine's single precision.
  for (int L = 0; L < NROW; ++L) {
    SCOPED_TRACE("row " + std::to_string(L + 1));
    const auto& b = blocks[static_cast<std::size_t>(L / PER)];
    double A[4][8] = {};
    for (int i : b) {
      const double d[4] = {1.0, X[i][0], X[i][1], X[i][0] * X[i][0] + X[i][1] * X[i][1]};
      for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) A[u][v] += d[u] * d[v];
    }
    for (int u = 0; u < 4; ++u) A[u][4 + u] = 1.0;
    for (int col = 0; col < 4; ++col) {  // Gauss-Jordan with partial pivoting
      int piv = col;
      for (int u = col + 1; u < 4; ++u)
        if (std::fabs(A[u][col]) > std::fabs(A[piv][col])) piv = u;
      for (int v = 0; v < 8; ++v) std::swap(A[col][v], A[piv][v]);
      const double p = A[col][col];
      for (int v = 0; v < 8; ++v) A[col][v] /= p;
      for (int u = 0; u < 4; ++u)
        if (u != col) {
          const double f = A[u][col];
          for (int v = 0; v < 8; ++v) A[u][v] -= f * A[col][v];
        }
    }
    const Json& a = r.json["rows"][L]["analyses"][0];
    EXPECT_EQ(r.json["rows"][L]["missing"].size(), 6u);
    ASSERT_TRUE(a["estimable"].get<bool>());
    for (int k = 0; k < 2; ++k) {
      const double bk = -2.0 * ideal[static_cast<std::size_t>(L)][static_cast<std::size_t>(k)];
      const double g1 = -0.5, g2 = bk / 2.0;  // d point / d b_k, d point / d w
      const double var = g1 * g1 * A[1 + k][4 + 1 + k] + 2 * g1 * g2 * A[1 + k][4 + 3] + g2 * g2 * A[3][4 + 3];
      const double tol = 5.0 * SIGMA * std::sqrt(var) + 1e-4;
      EXPECT_NEAR(a["coordinates_original"][k].get<double>(),
                  ideal[static_cast<std::size_t>(L)][static_cast<std::size_t>(k)], tol)
          << "coordinate " << k + 1 << ", tolerance " << tol;
    }
  }
}

// More patterns than the engine keeps at once (66 pairs of missing stimuli,
// then 66 once more in the same order): a pattern made again after it made
// room for others gives the same fits, point for point.
TEST(MissingCells, APatternMadeAgainGivesTheSameResults) {
  std::vector<std::string> c = cards_of(read_file(DIR + "incomplete2.job"));
  const std::size_t first_row = 7 + 12;
  const std::vector<std::string> head(c.begin(), c.begin() + static_cast<long>(first_row));
  const std::string row1 = c[first_row];  // a complete row, in F6.2 fields
  std::vector<std::string> rows;
  for (int pass = 0; pass < 2; ++pass)
    for (int a = 0; a < 12; ++a)
      for (int b = a + 1; b < 12; ++b) {
        std::string r = row1;
        r.replace(static_cast<std::size_t>(6 * a), 6, "-99.00");
        r.replace(static_cast<std::size_t>(6 * b), 6, "-99.00");
        rows.push_back(r);
      }
  std::vector<std::string> cards = head;
  set_i5(cards[1], 1, static_cast<int>(rows.size()));
  cards.insert(cards.end(), rows.begin(), rows.end());
  cards.push_back(c.back());
  TempDir dir;
  const Ran r = run(dir, deck_of(cards), -99.0f);
  ASSERT_EQ(r.status, EXIT_DONE) << r.err;
  const std::size_t half = rows.size() / 2;
  ASSERT_EQ(half, 66u);
  for (std::size_t L = 0; L < half; ++L) {
    const Json& a = r.json["rows"][L];
    const Json& b = r.json["rows"][L + half];
    EXPECT_EQ(a["missing"].size(), 2u);
    EXPECT_EQ(a["analyses"], b["analyses"]) << "rows " << L + 1 << " and " << L + half + 1;
    EXPECT_EQ(a["statistics"], b["statistics"]) << "rows " << L + 1 << " and " << L + half + 1;
  }
}

}  // namespace
}  // namespace korvand::e2e_test
