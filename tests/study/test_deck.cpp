// The deck a study writes, read back with the engine's own record layer: every
// value is exactly the float nearest to its CSV text (negated for --direction
// high), matched to the configuration by name; the parameter cards hold what
// the command line asked for; and the work array the job needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "study/study.hpp"
#include "study/study_fixture.hpp"

namespace korvand::study {
namespace {

using korvand::study_test::run_study_program;
using korvand::testing::ScriptedConsole;
using korvand::testing::TempDir;

std::string text_of(const std::array<Word, 20>& w) {
  std::string s;
  for (const auto& x : w) s.append(x.c.data(), 4);
  return s;
}
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A deck as the engine reads it: title, cards 2 to 5, the configuration and
// the data with their format cards, the option card.
struct ReadDeck {
  std::string title;
  ParameterCards cards;
  std::string conf_format, data_format, options;
  std::vector<float> X;               // NCOL x NDIM, point after point
  std::vector<std::vector<float>> Y;  // NROW rows of NCOL
};

ReadDeck read_deck(const std::string& path, i32 NROW, i32 NCOL, i32 NDIM) {
  static const Format CARD = parse_format_card("(20A4)");
  static const Format OPTIONS = parse_format_card("(4A4)");
  ScriptedConsole console;
  Io io(console, {});
  io.connect_input(5, path);
  ReadDeck d;
  std::array<Word, 20> w;
  io.read(5, CARD, w);
  d.title = trimmed(text_of(w));
  d.cards = read_parameter_cards(io, 5);
  io.read(5, CARD, w);
  d.conf_format = trimmed(text_of(w));
  d.X.assign(static_cast<std::size_t>(NCOL * NDIM), -1.0f);
  io.read(5, parse_format_card(d.conf_format), Vec<float>(d.X.data(), NCOL * NDIM));
  io.read(5, CARD, w);
  d.data_format = trimmed(text_of(w));
  const Format F = parse_format_card(d.data_format);
  for (i32 L = 0; L < NROW; ++L) {
    d.Y.emplace_back(static_cast<std::size_t>(NCOL), -1.0f);
    io.read(5, F, Vec<float>(d.Y.back().data(), NCOL));
  }
  std::array<Word, 4> o;
  io.read(5, OPTIONS, o);
  for (const auto& x : o) d.options.append(x.c.data(), 4);
  d.options = trimmed(d.options);
  return d;
}

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Values that a short decimal form or a fixed format would not carry.
const std::vector<std::string> AWKWARD{"1e-7",     "123456.78",      "-0.1",           "3.4e38",     "0.123456789",
                                       "16777217", "-3.40282347e38", "1.17549435e-38", "9.87654321", "-0.000123456789",
                                       "7",        "1.00000012"};
// The same for coordinates, whose squares the fits must hold: the largest
// magnitudes are within what a configuration of six dimensions may have.
const std::vector<std::string> AWKWARD_COORDINATES{
    "1e-7",           "123456.78",      "-0.1",       "3.7e18",          "0.123456789", "16777217",
    "-1.23456789e18", "1.17549435e-38", "9.87654321", "-0.000123456789", "7",           "1.00000012"};

TEST(Deck, EveryValueReadsBackAsTheFloatNearestToItsText) {
  // Seven stimuli in six dimensions (enough for the vector model): more than
  // five values per point and per row, so records continue and the format
  // reverts. The data name the stimuli in another order than the configuration.
  constexpr int NCOL = 7, NDIM = 6, NROW = 2;
  const int order[NCOL] = {3, 0, 5, 1, 6, 4, 2};  // data column k holds stimulus order[k]
  struct Case {
    const char* what;
    char sep, dec;
    bool transpose;
    Direction direction;
  };
  const Case cases[] = {
      {"comma, decimal point, low", ',', '.', false, Direction::LOW},
      {"semicolon, decimal comma, high", ';', ',', false, Direction::HIGH},
      {"tab, decimal point, high", '\t', '.', false, Direction::HIGH},
      {"semicolon, decimal comma, transposed, low", ';', ',', true, Direction::LOW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cell = [&](int k, const std::vector<std::string>& values = AWKWARD) {
      std::string t = values[static_cast<std::size_t>(k % values.size())];
      if (c.dec == ',') std::replace(t.begin(), t.end(), '.', ',');
      return t;
    };
    const std::string sep(1, c.sep);
    std::string stimuli = "stimulus";
    for (int j = 0; j < NDIM; ++j) stimuli += sep + "dim " + std::to_string(j + 1);
    stimuli += "\r\n";
    for (int i = 0; i < NCOL; ++i) {
      stimuli += "S" + std::to_string(i + 1);
      for (int j = 0; j < NDIM; ++j) stimuli += sep + cell(i * NDIM + j + 5, AWKWARD_COORDINATES);
      stimuli += "\r\n";
    }
    // Row L's value for stimulus i is AWKWARD[L * NCOL + i].
    std::string data;
    if (!c.transpose) {
      data = "row";
      for (int k = 0; k < NCOL; ++k) data += sep + "S" + std::to_string(order[k] + 1);
      data += "\n";
      for (int L = 0; L < NROW; ++L) {
        data += "R" + std::to_string(L + 1);
        for (int k = 0; k < NCOL; ++k) data += sep + cell(L * NCOL + order[k]);
        data += "\n";
      }
    } else {
      data = "stimulus" + sep + "R1" + sep + "R2\n";
      for (int k = 0; k < NCOL; ++k) {
        data += "S" + std::to_string(order[k] + 1);
        for (int L = 0; L < NROW; ++L) data += sep + cell(L * NCOL + order[k]);
        data += "\n";
      }
    }
    TempDir dir;
    dir.write("stimuli.csv", stimuli);
    dir.write("data.csv", data);
    Settings s;
    s.stimuli = dir.file("stimuli.csv");
    s.data = dir.file("data.csv");
    s.transpose = c.transpose;
    s.direction = c.direction;
    s.analyses = parse_analyses("VM");
    const Configuration config = read_configuration(read_csv(s.stimuli, {}), 0);
    const ExternalData ext = read_external_data(read_csv(s.data, {}), s.transpose, config);
    std::vector<std::string> notes;
    const auto analyses = study_analyses(s, config, notes);
    const JobParams job = job_parameters(s, analyses, config, ext);
    write_deck(dir.file("job.dat"), s, job, analyses, config, ext);

    const ReadDeck d = read_deck(dir.file("job.dat"), NROW, NCOL, NDIM);
    EXPECT_EQ(d.conf_format, "(5E16.9)");
    EXPECT_EQ(d.data_format, "(5E16.9)");
    EXPECT_EQ(d.options, "VM");
    for (int i = 0; i < NCOL; ++i)
      for (int j = 0; j < NDIM; ++j) {
        const std::string t =
            AWKWARD_COORDINATES[static_cast<std::size_t>((i * NDIM + j + 5) % AWKWARD_COORDINATES.size())];
        EXPECT_EQ(bits(d.X[static_cast<std::size_t>(i * NDIM + j)]), bits(std::strtof(t.c_str(), nullptr)))
            << "point " << i + 1 << " dimension " << j + 1 << ": " << t;
      }
    for (int L = 0; L < NROW; ++L)
      for (int i = 0; i < NCOL; ++i) {
        const std::string t = AWKWARD[static_cast<std::size_t>((L * NCOL + i) % AWKWARD.size())];
        const float v = std::strtof(t.c_str(), nullptr);
        const float expected = c.direction == Direction::HIGH ? -v : v;
        EXPECT_EQ(bits(d.Y[static_cast<std::size_t>(L)][static_cast<std::size_t>(i)]), bits(expected))
            << "row " << L + 1 << " stimulus " << i + 1 << ": " << t;
      }
  }
}

TEST(Deck, FormatCardsKeepAPointOrARowTogether) {
  EXPECT_EQ(value_format(1), "(1E16.9)");
  EXPECT_EQ(value_format(2), "(2E16.9)");
  EXPECT_EQ(value_format(5), "(5E16.9)");
  EXPECT_EQ(value_format(8), "(5E16.9)");
}

TEST(Deck, TheTitleCardNamesTheFilesAndTheDirection) {
  Settings s;
  s.stimuli = "/somewhere/products.csv";
  s.data = "liking.csv";
  s.direction = Direction::HIGH;
  EXPECT_EQ(title_card(s), "STUDY products.csv X liking.csv DIRECTION HIGH: VALUES NEGATED");
  s.direction = Direction::LOW;
  s.transpose = true;
  EXPECT_EQ(title_card(s), "STUDY products.csv X liking.csv (TRANSPOSED) DIRECTION LOW");
  // Long names are shortened so that both files and the direction stay on the card.
  s.stimuli = std::string(70, 'p') + ".csv";
  s.data = std::string(50, 'd') + ".csv";
  const std::string t = title_card(s);
  EXPECT_EQ(t.size(), 80u);
  EXPECT_EQ(t.substr(0, 7), "STUDY p");
  EXPECT_NE(t.find("~ X d"), std::string::npos) << t;
  const std::string tail = " (TRANSPOSED) DIRECTION LOW";
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
}

TEST(Deck, TheParameterCardsHoldWhatTheCommandLineAsked) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::array<i32, 9> card3;  // NDIM MAXANA ITRANS ISTAND V U W G NITER
    float crit;
    std::array<i32, 9> card4;  // IPRIN IPRRES IPRANA NSCAT IPLDIM IPRHIS IPRSTA ISTCO ISTPR
    std::string options_card;
  };
  const Case cases[] = {
      {"defaults", {}, {2, 4, 0, 0, 1, 1, 1, 1, 50}, 0.00001f, {1, 1, 0, 0, 0, 0, 1, 0, 0}, "VM  UM  WM  GM"},
      {"everything changed",
       {"--analyses",
        "vp, GS",
        "--standardize",
        "center",
        "--iterations",
        "20",
        "--criterion",
        "1e-6",
        "--listing",
        "fits",
        "--no-statistics",
        "--history",
        "--plots",
        "3",
        "--cross",
        "--cross-plots",
        "2",
        "--input-listing",
        "both",
        "--transform",
        "rotated"},
       {2, 2, 2, 1, 1, 0, 0, 1, 20},
       0.000001f,
       {3, 2, 1, 3, 2, 1, 0, 0, 0},
       "VP  GS"},
      {"nothing listed",
       {"--analyses", "UM", "--standardize", "none", "--listing", "none", "--transform", "weighted", "--input-listing",
        "none", "--criterion", "0.00025"},
       {2, 1, 1, 3, 0, 1, 0, 0, 50},
       0.00025f,
       {0, 0, 0, 0, 0, 0, 1, 0, 0},
       "UM"},
      {"normalize only, one dimension",
       {"--analyses", "WS,US,VS", "--standardize", "normalize", "--dims", "1", "--input-listing", "data"},
       {1, 3, 0, 2, 1, 1, 1, 0, 50},
       0.00001f,
       {2, 1, 0, 0, 0, 0, 1, 0, 0},
       "WS  US  VS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> args{"--stimuli",   std::string(KORVAND_SOURCE_DIR) + "/examples/study/products.csv",
                                  "--data",      std::string(KORVAND_SOURCE_DIR) + "/examples/study/liking.csv",
                                  "--direction", "high",
                                  "--out",       dir.file("study")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run_study_program(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const i32 NDIM = c.card3[0];
    const ReadDeck d = read_deck(dir.file("study/job.dat"), 12, 8, NDIM);
    EXPECT_EQ(d.title, "STUDY products.csv X liking.csv DIRECTION HIGH: VALUES NEGATED");
    EXPECT_EQ(d.cards.card2[0], 12);
    EXPECT_EQ(d.cards.card2[1], 8);
    EXPECT_EQ(d.cards.card2[2], 0);
    EXPECT_EQ(d.cards.card3, c.card3);
    EXPECT_EQ(d.cards.crit, c.crit);
    EXPECT_EQ(d.cards.card4, c.card4);
    EXPECT_EQ(d.cards.card5, (std::array<i32, 9>{0, 0, 0, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(d.options, c.options_card);
    // The configuration's first point as in products.csv: Alder Farm at 1.60, 0.30.
    EXPECT_EQ(d.X[0], 1.6f);
    if (NDIM == 2) {
      EXPECT_EQ(d.X[1], 0.3f);
    }
    // P01 rates Alder Farm 9: negated.
    EXPECT_EQ(d.Y[0][0], -9.0f);
  }
}

// A study of 5000 consumers with the cross-analysis needs far more than the
// classic work array: by hand, with NCOL 8, NDIM 2, MAXANA 4, all four models,
// cross flag 1: NPARG 6, NPARW 5, NPARU 4, NPARV 3 (S 18, NPMAX 6), NWORK 5008,
// NDANA 8, NROWST 5000, NROTST 4999*2 + 2 = 10000, NCPROD 1, so
// NTOTAL = 8 (2*5000 + 10000 + 2 + 2) + 8 (2 + 36 + 6) + 1 + (36 + 25 + 16 + 9)
//        + 12 + 2 + 3*5008 + 4 + 18 = 175531.
// Without the cross-analysis: NWORK 16, NROWST 1, NROTST 2:
// 8 (2 + 2 + 2 + 2) + 352 + 1 + 86 + 12 + 2 + 48 + 4 + 18 = 587.
TEST(Deck, TheWordsAStudyNeeds) {
  constexpr int NROW = 5000;
  std::string stimuli = "product,x,y\n";
  const double pts[8][2] = {{1.6, .3},   {1, 1.3},    {-.2, 1.6}, {-1.3, 1},
                            {-1.7, -.2}, {-.9, -1.3}, {.4, -1.6}, {1.4, -.9}};
  for (int i = 0; i < 8; ++i)
    stimuli += "P" + std::to_string(i + 1) + "," + std::to_string(pts[i][0]) + "," + std::to_string(pts[i][1]) + "\n";
  std::string data = "consumer,P1,P2,P3,P4,P5,P6,P7,P8\n";
  for (int L = 0; L < NROW; ++L) {
    data += "C" + std::to_string(L + 1);
    for (int i = 0; i < 8; ++i) data += "," + std::to_string(1 + (L * 7 + i * 3 + (L % 5) * i) % 9);
    data += "\n";
  }
  TempDir dir;
  dir.write("products.csv", stimuli);
  dir.write("consumers.csv", data);
  Settings s;
  s.stimuli = dir.file("products.csv");
  s.data = dir.file("consumers.csv");
  s.direction = Direction::HIGH;
  s.out = dir.file("study");
  const Configuration config = read_configuration(read_csv(s.stimuli, {}), 0);
  const ExternalData ext = read_external_data(read_csv(s.data, {}), false, config);
  std::vector<std::string> notes;
  const auto analyses = study_analyses(s, config, notes);
  EXPECT_EQ(words_needed(job_parameters(s, analyses, config, ext)), 587);
  s.IPRANA = 1;
  const i32 words = words_needed(job_parameters(s, analyses, config, ext));
  EXPECT_EQ(words, 175531);

  // The engine is given the work array the plan asks for, and the classic one
  // when that is enough; the names and the direction go with the deck.
  const RunOptions big = engine_options("s", words, ext, config, s);
  EXPECT_EQ(big.input, "s/job.dat");
  EXPECT_EQ(big.report, "s/report.lst");
  EXPECT_EQ(big.results, "s/results.json");
  EXPECT_EQ(big.table, "s/table.csv");
  EXPECT_EQ(big.words, 175531);
  EXPECT_EQ(big.direction, "high");
  ASSERT_EQ(big.row_names.size(), 5000u);
  EXPECT_EQ(big.row_names[4999], "C5000");
  EXPECT_EQ(big.stimulus_names, (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"}));
  EXPECT_TRUE(big.args.empty());
  ASSERT_TRUE(big.study.has_value());
  EXPECT_EQ(big.study->stimuli, s.stimuli);
  EXPECT_EQ(big.study->data, s.data);
  EXPECT_EQ(big.study->direction, "high");
  EXPECT_EQ(big.study->purpose, "preference");
  EXPECT_EQ(big.dimension_names, (std::vector<std::string>{"x", "y"}));
  Settings low = s;
  low.direction = Direction::LOW;
  low.purpose = Purpose::PROPERTY;
  low.transpose = true;
  const RunOptions small = engine_options("s", 587, ext, config, low);
  EXPECT_EQ(small.words, 63000);
  EXPECT_EQ(small.direction, "low");
  EXPECT_EQ(small.study->direction, "low");
  EXPECT_EQ(small.study->purpose, "property");
  EXPECT_TRUE(small.study->transpose);

  std::ostringstream out, err;
  s.IPRRES = 2;  // one line per analysis: 20000 analyses
  s.IPRSTA = 0;
  ASSERT_EQ(run_study(s, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "korvand-study: " + s.out +
                           ": 5000 rows, 8 stimuli, 2 dimensions, analyses VM UM WM GM; the report is "
                           "report.lst, the maps are in index.html (korvand runs job.dat alone with --words 175531)\n");
  const std::string report = dir.read("study/report.lst");
  EXPECT_EQ(report.find("TOO MUCH CORE"), std::string::npos);
  EXPECT_NE(report.find("ROW 5000 OPTION 4"), std::string::npos);
  // The cross-analysis lists every row: its last block ends with row 5000's rotation.
  EXPECT_NE(report.find("ANALYSIS 1 COORDINATES"), std::string::npos);
  EXPECT_NE(report.find("                            5000     GM   1"), std::string::npos);

  // The deck alone: refused in the classic work array, and the same report with the size named.
  const auto refused = korvand::study_test::run_program(dir, KORVAND_BINARY,
                                                        {"-i", dir.file("study/job.dat"), "-o", dir.file("alone.lst")});
  EXPECT_EQ(refused.status, EXIT_REFUSED);
  EXPECT_NE(refused.err.find("--words 175531"), std::string::npos) << refused.err;
  const auto alone = korvand::study_test::run_program(
      dir, KORVAND_BINARY, {"--words", "175531", "-i", dir.file("study/job.dat"), "-o", dir.file("alone.lst")});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(dir.read("alone.lst") == report) << "the reports differ";
}

}  // namespace
}  // namespace korvand::study
