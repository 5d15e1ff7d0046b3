// The option pass and the analysis loop: matching of the option fields, the
// option-set selections, the warnings for models that are off, and what each
// IPRRES writes for an analysis.
#include "driver/job_fixture.hpp"

namespace korvand::driver_test {
namespace {

// The echo of option card n with its fields.
std::string card_echo(int n, const std::string& fields_as_punched) {
  return std::string(11, ' ') + i5(n) + "  " + fields_as_punched;
}

std::string summary_kind(const std::string& code, int n) { return "0    MODEL '  " + code + "' N =" + i5(n); }

// A field that matches no code is an empty position, with no warning in the
// report; the error stream has one line for it (a blank field has none).
TEST(OptionPass, FieldsMatchOnlyWhenPunchedInTheirFirstColumns) {
  auto no_code = [](int field, const std::string& shown) {
    return "option card 1, field " + std::to_string(field) + ": \"" + shown +
           "\" is not an analysis code; the position is empty\n";
  };
  struct Case {
    std::string card;
    int MAXANA;
    std::vector<std::string> kinds;  // the summary's kinds, each analysed for every row
    std::string err;
  } cases[] = {
      {"VM  gp  ", 2, {"VM  ", "GP  "}, ""},
      // mixed case matches neither form
      {"wM  Us  ", 2, {}, no_code(1, "wM") + no_code(2, "Us")},
      // shifted by one column: no match and no warning
      {" VM  UM ", 2, {}, no_code(1, " VM") + no_code(2, " UM")},
      {"VMX UM  ", 2, {"UM  "}, no_code(1, "VMX")},
      {"V\tM    ", 2, {}, no_code(1, "V\\tM")},
      {"        ", 2, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("card '" + c.card + "'");
    TempDir dir;
    Job j = rows_job(ten_points(), varied_rows(ten_points(), 3), {c.card}, c.MAXANA);
    j.card4[1] = 2;
    const auto r = run_job(dir, j);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_EQ(count(r.lines, "     OPTION SET:   1   2"), 1);
    EXPECT_EQ(find_prefix(r.lines, card_echo(1, c.card.substr(0, 8))) >= 0, true);
    EXPECT_EQ(count(r.lines, "WILL NOT BE APPLIED"), 0);
    EXPECT_EQ(count(r.lines, " METRIC FIT   "), 3 * static_cast<int>(c.kinds.size()));
    EXPECT_EQ(count(r.lines, "MODEL '  "), static_cast<int>(c.kinds.size()));
    for (const auto& k : c.kinds) EXPECT_EQ(count(r.lines, summary_kind(k, 3)), 1) << k;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(OptionPass, OptionSetSelections) {
  struct Case {
    const char* what;
    int NROW, IOPSEL;
    std::array<int, 4> IOPROW;
    std::vector<std::string> cards;
    std::vector<const char*> model_of_row;  // heading text of each row's analysis
  };
  std::vector<Case> cases;
  {
    Case c{"IOPSEL 2 from rows 1 and 5", 20, 2, {1, 5, 21, 21}, {"VM  ", "UM  "}, {}};
    for (int L = 1; L <= 20; ++L) c.model_of_row.push_back(L < 5 ? "VECTOR MODEL" : "UNFOLDING MODEL");
    cases.push_back(c);
  }
  cases.push_back({"IOPSEL 1",
                   3,
                   1,
                   {},
                   {"VM  ", "UM  ", "wm  "},
                   {"VECTOR MODEL", "UNFOLDING MODEL", "WEIGHTED UNFOLDING MODEL"}});
  cases.push_back({"IOPSEL 0",
                   3,
                   0,
                   {},
                   {"gm  "},
                   {"GENERAL UNFOLDING MODEL", "GENERAL UNFOLDING MODEL", "GENERAL UNFOLDING MODEL"}});
  cases.push_back({"IOPSEL negative", 2, -1, {}, {"UM  "}, {"UNFOLDING MODEL", "UNFOLDING MODEL"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Job j = rows_job(ten_points(), varied_rows(ten_points(), c.NROW), c.cards, 1);
    j.IOPSEL = c.IOPSEL;
    j.IOPROW = c.IOPROW;
    j.card4[1] = 1;
    // A card read too many would meet the end of the deck and fail the run.
    const auto r = run_job(dir, j);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    for (std::size_t n = 0; n < c.cards.size(); ++n)
      EXPECT_GE(find_prefix(r.lines, card_echo(static_cast<int>(n) + 1, c.cards[n])), 0) << n;
    for (int L = 1; L <= c.NROW; ++L) {
      const std::string heading = "     ROW=" + i5(L) + " ANALYSIS= 1 ";
      const int at = find_prefix(r.lines, heading);
      ASSERT_GE(at, 0) << L;
      EXPECT_EQ(r.lines[at].substr(heading.size()).find(c.model_of_row[L - 1]), 0u) << L;
    }
  }
}

TEST(OptionPass, ModelsThatAreOffAreWarnedAtEveryCard) {
  // NDIM 1 turns the general unfolding model off; the weighted model is not
  // requested on card 3.
  std::vector<std::vector<double>> line;
  for (int i = 0; i < 10; ++i) line.push_back({i - 4.5});
  TempDir dir;
  Job j = rows_job(line, varied_rows(line, 3), {"GM  WM  VM  ", "GM  WM  VM  ", "VM  UM  UM  "}, 3);
  j.MW = 0;
  j.IOPSEL = 1;
  j.card4[1] = 2;
  const auto r = run_job(dir, j);
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const std::string warn1 =
      "     *** WARNING *** OPTION 1 WILL NOT BE APPLIED. EITHER THE MODEL HAS NOT BEEN REFERRED TO";
  const std::string warn2 =
      "     *** WARNING *** OPTION 2 WILL NOT BE APPLIED. EITHER THE MODEL HAS NOT BEEN REFERRED TO";
  EXPECT_EQ(count(r.lines, warn1), 2);
  EXPECT_EQ(count(r.lines, warn2), 2);
  EXPECT_EQ(count(r.lines, "ON CARD 3 OR THE NUMBER OF TARGET POINTS IS NOT SUFFICIENT TO FIT THIS MODEL."), 4);
  // The positions warned about are empty; the others are analysed.
  for (int L = 1; L <= 2; ++L) {
    EXPECT_EQ(fit_line(r.lines, L, 1), -1);
    EXPECT_EQ(fit_line(r.lines, L, 2), -1);
    EXPECT_GE(fit_line(r.lines, L, 3), 0);
  }
  for (int J = 1; J <= 3; ++J) EXPECT_GE(fit_line(r.lines, 3, J), 0);
}

TEST(AnalysisLoop, WhatEachIprresWrites) {
  const int NROW = 2;
  struct Case {
    int IPRRES;
    int headings, metric1, nonmetric1, metric2, nonmetric2;
  } cases[] = {
      {0, 0, 0, 0, 0, 0}, {1, 3, 3, 2, 0, 0}, {2, 0, 0, 0, 3, 2}, {3, 0, 0, 0, 3, 2}, {-1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("IPRRES " + std::to_string(c.IPRRES));
    TempDir dir;
    Job j = rows_job(ten_points(), varied_rows(ten_points(), NROW), {"VM  GP  US  "}, 3);
    j.card4[1] = c.IPRRES;
    const auto r = run_job(dir, j);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_EQ(count(r.lines, " ANALYSIS="), NROW * c.headings);
    EXPECT_EQ(count_prefix(r.lines, std::string(16, ' ') + "METRIC FIT    "), NROW * c.metric1);
    EXPECT_EQ(count_prefix(r.lines, std::string(16, ' ') + "NON-METRIC FIT"), NROW * c.nonmetric1);
    EXPECT_EQ(count_prefix(r.lines, "0   ROW"), NROW * c.metric2);
    EXPECT_EQ(count_prefix(r.lines, "0" + std::string(16, ' ') + " NON-METRIC FIT   "), NROW * c.nonmetric2);

    if (c.IPRRES == 1) {
      // The model, then the kind of regression over the same line, underlined.
      const int v = find_prefix(r.lines, "     ROW=    1 ANALYSIS= 1 VECTOR MODEL            ");
      ASSERT_GE(v, 0);
      EXPECT_EQ(r.lines[v + 1], "+" + std::string(51, ' ') + " METRIC REGRESSION");
      EXPECT_EQ(r.lines[v + 2], "     " + std::string(65, '='));
      const int g = find_prefix(r.lines, "     ROW=    1 ANALYSIS= 2 GENERAL UNFOLDING MODEL ");
      ASSERT_GE(g, 0);
      EXPECT_EQ(r.lines[g + 1], "+" + std::string(51, ' ') + " NON-METRIC REGRESSION");
      EXPECT_EQ(r.lines[g + 2], "+" + std::string(74, ' ') + "   PRIMARY APPROACH TO TIES");
      EXPECT_EQ(r.lines[g + 3], "     " + std::string(97, '='));
      const int u = find_prefix(r.lines, "     ROW=    2 ANALYSIS= 3 UNFOLDING MODEL         ");
      ASSERT_GE(u, 0);
      EXPECT_EQ(r.lines[u + 2], "+" + std::string(74, ' ') + " SECONDARY APPROACH TO TIES");
    }
    if (c.IPRRES >= 2) {
      // V.A.F. is the square of the fit times the variance.
      for (int L = 1; L <= NROW; ++L)
        for (int J = 1; J <= 3; ++J) {
          const int at = fit_line(r.lines, L, J);
          ASSERT_GE(at, 0);
          const std::string& l = r.lines[at];
          const double FIT = number_at(l, 36, 41), VAR = number_at(l, 52, 62), VAF = number_at(l, 73, 83);
          EXPECT_NEAR(VAR, 1.0, 0.0005);  // ISTAND 0
          EXPECT_NEAR(VAF, FIT * FIT * VAR, 0.002);
          EXPECT_GT(FIT, 0.0);
        }
    }
  }
}

// ISTAND 3: the metric fit is made on the raw row; the non-metric iteration
// and what follows it on the row centred and normalized.
TEST(AnalysisLoop, NonMetricWorksOnTheNormalizedRowWhateverIstand) {
  TempDir dir;
  Job j = rows_job({{-1}, {0}, {1}}, {{10, 20, 40}}, {"VP  "}, 1);
  j.ISTAND = 3;
  j.MG = j.MW = j.MU = 0;
  j.card4[1] = 2;
  j.card4[8] = 2;
  j.card5[8] = 9;
  const auto r = run_job(dir, j, {dir.file("pred.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  const int at = fit_line(r.lines, 1, 1);
  ASSERT_GE(at, 0);
  // Raw row: variance 1400/9, least-squares slope 15 on x = -1, 0, 1, R^2 = 450 / (1400/3).
  EXPECT_EQ(r.lines[at].substr(35), fmt_f(std::sqrt(450.0 / (1400.0 / 3)), 6, 3) + "  VARIANCE" +
                                        fmt_f(1400.0 / 9, 11, 3) + "    V.A.F." + fmt_f(450.0 / 3, 11, 3));
  const auto p = predicted(dir.read("pred.dat"));
  ASSERT_EQ(p.size(), 3u);
  const double s = std::sqrt(1400.0 / 9);
  const double expect[3] = {(10 - 70.0 / 3) / s, (20 - 70.0 / 3) / s, (40 - 70.0 / 3) / s};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i].YSTD, expect[i], 2e-6);
}

TEST(AnalysisLoop, EmptyPositionIsSkipped) {
  TempDir dir;
  Job j = rows_job(ten_points(), varied_rows(ten_points(), 2), {"VM  UM      WM  "}, 4);
  j.card4[1] = 2;
  const auto r = run_job(dir, j);
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  for (int L = 1; L <= 2; ++L) {
    EXPECT_GE(fit_line(r.lines, L, 1), 0);
    EXPECT_GE(fit_line(r.lines, L, 2), 0);
    EXPECT_EQ(fit_line(r.lines, L, 3), -1);
    EXPECT_GE(fit_line(r.lines, L, 4), 0);
  }
}

}  // namespace
}  // namespace korvand::driver_test
