// The summary of results: fits pooled per kind of analysis, the variance lines
// of the metric kinds, and the hand-over to the cross-analysis report.
#include "driver/job_fixture.hpp"
#include "driver/stages.hpp"

namespace korvand::driver_test {
namespace {

const std::string HEADING =
    "     SUMMARY OF RESULTS: (PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR ONLY GIVEN FOR METRIC OPTIONS)";

// On x = 1, 1, -1, -1 the vector model fits 0.8 x + 0.6 e with R = .8 and
// 0.6 x + 0.8 e with R = .6, e = 1, -1, 1, -1 being orthogonal to 1 and x.
const std::vector<std::vector<double>> LINE4 = {{1}, {1}, {-1}, {-1}};
const std::vector<double> FIT8 = {1.4, 0.2, -0.2, -1.4};
const std::vector<double> FIT6 = {1.4, -0.2, 0.2, -1.4};

Job vector_rows_job(int pairs) {
  std::vector<std::vector<double>> rows;
  for (int k = 0; k < pairs; ++k) {
    rows.push_back(FIT8);
    rows.push_back(FIT6);
  }
  Job j = rows_job(LINE4, rows, {"VM  "}, 1);
  j.MU = j.MW = j.MG = 0;
  return j;
}

TEST(Summary, MetricKindWithItsVarianceLines) {
  struct Case {
    int pairs;
    const char* total;  // TOTAL VARIANCE and ACCOUNTED FOR, F6.3 each
  } cases[] = {
      {1, " 2.000   TOTAL VARIANCE ACCOUNTED FOR = 1.000"},
      // 120 rows of variance 1: the total overflows F6.3, the proportion is still right.
      {60, "******   TOTAL VARIANCE ACCOUNTED FOR =60.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(2 * c.pairs) + " rows");
    TempDir dir;
    const auto r = run_job(dir, vector_rows_job(c.pairs));
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    const int head = find_prefix(r.lines, HEADING);
    ASSERT_GE(head, 0);
    const int k = find_prefix(r.lines, "0    MODEL '  VM  ' N =", head);
    ASSERT_GT(k, head);
    EXPECT_EQ(r.lines[k], "0    MODEL '  VM  ' N =" + i5(2 * c.pairs) + "  AVERAGE FIT =  .700");
    EXPECT_EQ(r.lines[k + 1], std::string(18, ' ') + "  ROOT MEAN SQUARED FIT =  .707");
    EXPECT_EQ(r.lines[k + 2], std::string("     TOTAL VARIANCE =") + c.total);
    EXPECT_EQ(r.lines[k + 3], "     PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR =  .500");
    EXPECT_EQ(count(r.lines, "MODEL '  "), 1);  // kinds never analysed are not listed
  }
}

// A non-metric kind has its two fit lines only; kinds follow the code table.
TEST(Summary, NonMetricKindHasOnlyItsFitLines) {
  const int NROW = 3;
  TempDir dir;
  Job j = rows_job(ten_points(), varied_rows(ten_points(), NROW), {"UP  VM  "}, 2);
  j.card4[1] = 2;
  const auto r = run_job(dir, j);
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;

  // The pooled figures from the fits listed for every row.
  double vm = 0, vm2 = 0, up = 0, up2 = 0;
  for (int L = 1; L <= NROW; ++L) {
    const int a = fit_line(r.lines, L, 1);
    const int b = fit_line(r.lines, L, 2);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const int nm = find_prefix(r.lines, "0" + std::string(16, ' ') + " NON-METRIC FIT   ", a);
    ASSERT_GT(nm, a);
    ASSERT_LT(nm, b);
    const double f = number_at(r.lines[nm], 36, 41), g = number_at(r.lines[b], 36, 41);
    up += f / NROW, up2 += f * f / NROW, vm += g / NROW, vm2 += g * g / NROW;
  }
  const int head = find_prefix(r.lines, HEADING);
  const int kv = find_prefix(r.lines, "0    MODEL '  VM  ' N =    3  AVERAGE FIT =", head);
  const int ku = find_prefix(r.lines, "0    MODEL '  UP  ' N =    3  AVERAGE FIT =", head);
  ASSERT_GT(kv, head);
  ASSERT_GT(ku, kv);
  EXPECT_NEAR(number_at(r.lines[kv], 44, 49), vm, 0.0015);
  EXPECT_NEAR(number_at(r.lines[kv + 1], 44, 49), std::sqrt(vm2), 0.0015);
  EXPECT_NEAR(number_at(r.lines[ku], 44, 49), up, 0.0015);
  EXPECT_NEAR(number_at(r.lines[ku + 1], 44, 49), std::sqrt(up2), 0.0015);
  EXPECT_EQ(r.lines[kv + 2].rfind("     TOTAL VARIANCE = 3.000", 0), 0u);
  EXPECT_EQ(count(r.lines, "TOTAL VARIANCE ="), 1);
  EXPECT_EQ(ku + 2, static_cast<int>(r.lines.size()));  // nothing follows the last kind
}

TEST(Summary, NoRowWithVarianceGivesOnlyTheHeading) {
  Job j = rows_job(ten_points(), {std::vector<double>(10, 3.0), std::vector<double>(10, 0.1)}, {"VM  GP  "}, 2);
  TempDir dir;
  const auto r = run_job(dir, j);
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  EXPECT_EQ(count(r.lines, "WILL BE OMITTED FROM THE ANALYSIS"), 2);
  const int head = find_prefix(r.lines, HEADING);
  ASSERT_GE(head, 0);
  EXPECT_EQ(count(r.lines, "MODEL '  "), 0);
  for (std::size_t k = head + 1; k < r.lines.size(); ++k) EXPECT_EQ(r.lines[k], "") << k;
}

// The cross-analysis report follows the summary only for a positive IPRANA or IPLDIM.
TEST(Summary, CrossAnalysisReportOnlyWhenAsked) {
  struct Case {
    int IPRANA, IPLDIM;
    bool follows;
  } cases[] = {{0, 0, false}, {-1, 0, false}, {0, -2, false}, {1, 0, true}, {0, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("IPRANA " + std::to_string(c.IPRANA) + " IPLDIM " + std::to_string(c.IPLDIM));
    Job j = vector_rows_job(1);
    j.card4[2] = c.IPRANA;
    j.card4[4] = c.IPLDIM;
    TempDir dir;
    const auto r = run_job(dir, j);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    const int last = find_prefix(r.lines, "     PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR =");
    ASSERT_GE(last, 0);
    EXPECT_EQ(last + 1 < static_cast<int>(r.lines.size()), c.follows);
  }
}

// The sums of the summary are kept in double, so that rows at either end of
// the range of a real (not normalized) still give their true proportion:
// minute values centred only, whose totals print as zero, and values near
// 1e30 taken as they are, whose totals overflow a real and print as
// asterisks. On x = 1, 1, -1, -1 the rows FIT8 and FIT6 (times the scale)
// have fits .8 and .6 and equal variances, so the proportion is .64 for FIT8
// alone and (.64 + .36) / 2 = .5 for both.
TEST(Summary, ProportionAtTheEndsOfTheRangeOfAReal) {
  struct Case {
    const char* what;
    double scale;
    int ISTAND;
    bool both;               // FIT8 and FIT6, else FIT8 alone
    const char* totals;      // TOTAL VARIANCE and ACCOUNTED FOR, F6.3 each
    const char* proportion;  // F6.3
  } cases[] = {
      {"1e-30, centred only", 1e-30, 1, false, "  .000   TOTAL VARIANCE ACCOUNTED FOR =  .000", "  .640"},
      {"1e30, as they are", 1e30, 3, true, "******   TOTAL VARIANCE ACCOUNTED FOR =******", "  .500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job j = rows_job(LINE4, {}, {"VM  "}, 1);
    j.ISTAND = c.ISTAND;
    j.MU = j.MW = j.MG = 0;
    j.data_format = "(4E12.3)";
    std::vector<std::vector<double>> rows = {FIT8};
    if (c.both) rows.push_back(FIT6);
    j.NROW = static_cast<int>(rows.size());
    j.data.clear();
    for (const auto& row : rows) {
      std::string rec;
      char b[32];
      for (double v : row) {
        std::snprintf(b, sizeof b, "%12.3E", v * c.scale);
        rec += b;
      }
      j.data.push_back(rec);
    }
    TempDir dir;
    const auto r = run_job(dir, j);
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    const int k = find_prefix(r.lines, "0    MODEL '  VM  ' N =" + i5(j.NROW));
    ASSERT_GE(k, 0);
    EXPECT_EQ(r.lines[k + 2], std::string("     TOTAL VARIANCE =") + c.totals);
    EXPECT_EQ(r.lines[k + 3], std::string("     PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR =") + c.proportion);
  }
}

// A position without analysis adds nothing to the totals (its code has no
// entry of the table, which once indexed the entry before the first); an
// analysis adds to its own entry and, for a model with weights, to its position.
TEST(Summary, TotalsTakeOnlyAnalyses) {
  using stages::Totals;
  Totals t;
  AnalysisResult none;
  none.position = 2;
  none.metric_fit = 0.5f;
  stages::add_to_totals(t, none, 2.0);
  EXPECT_EQ(t.NCNT, (std::array<i32, AnalysisCode::ENTRIES>{}));
  EXPECT_EQ(t.NGW, (std::array<i32, 4>{}));
  EXPECT_EQ(t.SUMVAR, (std::array<double, AnalysisCode::ENTRIES>{}));
  EXPECT_EQ(stages::summarize(t).count, 0);

  AnalysisResult wp = none;
  wp.code = AnalysisCode::from_field("WP  ");  // entry MODELS * 1 + 2: 6 of the four models
  wp.nonmetric_fit = 0.25f;
  stages::add_to_totals(t, wp, 2.0);
  constexpr std::size_t WP = MODELS * 1 + 2 - 1;
  std::array<i32, AnalysisCode::ENTRIES> counted{};
  counted[WP] = 1;
  EXPECT_EQ(t.NCNT, counted);
  EXPECT_EQ(t.NGW, (std::array<i32, 4>{0, 1, 0, 0}));
  EXPECT_DOUBLE_EQ(t.SUMVAR[WP], 2.0);
  EXPECT_DOUBLE_EQ(t.SUMVAF[WP], 0.5 * 0.5 * 2.0);
  EXPECT_DOUBLE_EQ(t.SUMFIT[WP], 0.25);
}

}  // namespace
}  // namespace korvand::driver_test
