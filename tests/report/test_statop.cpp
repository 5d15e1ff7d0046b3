// Statistics across options: the F tests between the nested models of one row.
//
// Expected lines are built from the record layouts by hand; the numbers were
// worked out by hand from the formulas (P.VAF. = fit squared, overall
// F = (NDF2/p)·R²/(1 − R²), comparison F = (NDF2/NDF1)·(R² − R²next)/(1 − R²)).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace korvand {
namespace {

using testing::blanks;
using testing::capture_report;
using testing::records;

std::string sp(int n) { return blanks(n); }

// A row whose positions hold these codes and metric fits, as the analysis loop
// leaves it.
// The ranks of the designs, when given (0: full).
RowResult row_of(const i32* codes, const float* fits, i32 MAXANA, const i32* ranks = nullptr) {
  RowResult row;
  row.row = 17;
  row.MAXANA = MAXANA;
  for (i32 k = 0; k < MAXANA; ++k) {
    row.analyses[k].position = k + 1;
    row.analyses[k].code = AnalysisCode::from_number(codes[k]);
    row.analyses[k].metric_fit = fits[k];
    if (ranks != nullptr) row.analyses[k].rank = ranks[k];
  }
  return row;
}

// The statistics of the row and their listing.
std::vector<std::string> statop(const RowResult& row, i32 NCOL, i32 NDIM, i32 L, RowStatistics* st = nullptr) {
  const RowStatistics s = statistics_across_options(row, NCOL, NDIM);
  if (st != nullptr) *st = s;
  return records(capture_report([&](Io& io) { STATOP(io, s, L, 6); }));
}

const std::string DOF = " DEGREES OF FREEDOM";

std::string model_line(const std::string& text, const std::string& pvaf, const std::string& f, const std::string& dof) {
  return "0" + sp(12) + text + pvaf + ", F =" + f + dof + DOF;
}
std::string versus_line(const std::string& text, const std::string& f, const std::string& dof) {
  return " " + sp(15) + text + f + dof + DOF;
}

const std::string GEN = "GENERAL UNFOLDING MODEL,  P.VAF. =";
const std::string WUN = "WEIGHTED UNFOLDING MODEL, P.VAF. =";
const std::string UNF = "UNFOLDING MODEL,          P.VAF. =";
const std::string VEC = "VECTOR MODEL,             P.VAF. =";
const std::string VS_W = "VERSUS WEIGHTED UNFOLDING MODEL        F =";
const std::string VS_U = "VERSUS UNFOLDING MODEL                 F =";
const std::string VS_V = "VERSUS VECTOR MODEL                    F =";
const std::string NOTE =
    " " + sp(12) + "THE STATISTICS GIVEN BELOW DEPEND ONLY ON THE METRIC FIT, NOT ON THE NON-METRIC FIT.";

struct Case {
  const char* what;
  i32 NDIM, NCOL, MAXANA;
  std::array<i32, 4> codes;
  std::array<float, 4> fits;
  std::vector<std::string> body;  // the lines between the heading and the closing record
  std::array<i32, 4> ranks{};     // of the designs, 0: full
};

TEST(Statop, ModelLinesComparisonsAndNote) {
  const Case cases[] = {
      {"all four models in position order VM UM WM GM: listed general first, each against the next",
       2,
       10,
       4,
       {4, 3, 2, 1},
       {0.6f, 0.7f, 0.8f, 0.9f},
       {
           // G: p 5, NDF2 4, F = 0.8·.81/.19; versus W: 4·(.81 − .64)/.19
           model_line(GEN, "  .810", "   3.411", " WITH   5 AND   4"),
           versus_line(VS_W, "   3.579", " WITH   1 AND   4"),
           // W: p 4, NDF2 5, F = 1.25·.64/.36; versus U: 5·(.64 − .49)/.36
           model_line(WUN, "  .640", "   2.222", " WITH   4 AND   5"),
           versus_line(VS_U, "   2.083", " WITH   1 AND   5"),
           // U: p 3, NDF2 6, F = 2·.49/.51; versus V: 6·(.49 − .36)/.51
           model_line(UNF, "  .490", "   1.922", " WITH   3 AND   6"),
           versus_line(VS_V, "   1.529", " WITH   1 AND   6"),
           // V: p 2, NDF2 7, F = 3.5·.36/.64
           model_line(VEC, "  .360", "   1.969", " WITH   2 AND   7"),
       }},
      {"VM and GM only: general against vector with NDIM(NDIM+1)/2 = 3 and 4",
       2,
       10,
       2,
       {4, 1, 0, 0},
       {0.6f, 0.9f, 0.0f, 0.0f},
       {
           model_line(GEN, "  .810", "   3.411", " WITH   5 AND   4"),
           // (4/3)·(.81 − .36)/.19
           versus_line(VS_V, "   3.158", " WITH   3 AND   4"),
           model_line(VEC, "  .360", "   1.969", " WITH   2 AND   7"),
       }},
      {"UM UP US: the note, then one unfolding line with the last of the group and no comparison",
       2,
       10,
       3,
       {3, 13, 23, 0},
       {0.7f, 0.7f, 0.7f, 0.0f},
       {
           NOTE,
           model_line(UNF, "  .490", "   1.922", " WITH   3 AND   6"),
       }},
      {"empty positions print nothing and do not stop the comparison; metric only: no note",
       2,
       10,
       4,
       {0, 4, 0, 3},
       {0.0f, 0.6f, 0.0f, 0.7f},
       {
           model_line(UNF, "  .490", "   1.922", " WITH   3 AND   6"),
           versus_line(VS_V, "   1.529", " WITH   1 AND   6"),
           model_line(VEC, "  .360", "   1.969", " WITH   2 AND   7"),
       }},
      {"one dimension: weighted and unfolding share p = 2, their comparison is left out",
       1,
       10,
       3,
       {4, 3, 2, 0},
       {0.6f, 0.7f, 0.8f, 0.0f},
       {
           // W: p 2, NDF2 7, F = 3.5·.64/.36
           model_line(WUN, "  .640", "   6.222", " WITH   2 AND   7"),
           // U: p 2, NDF2 7, F = 3.5·.49/.51; versus V: 7·(.49 − .36)/.51
           model_line(UNF, "  .490", "   3.363", " WITH   2 AND   7"),
           versus_line(VS_V, "   1.784", " WITH   1 AND   7"),
           // V: p 1, NDF2 8, F = 8·.36/.64
           model_line(VEC, "  .360", "   4.500", " WITH   1 AND   8"),
       }},
      {"designs of lower rank: the rank less one is a model's degrees of freedom, and a model of the same rank as "
       "the next smaller one has no comparison",
       2,
       10,
       3,
       {4, 3, 2, 0},
       {0.6f, 0.6f, 0.7f, 0.0f},
       {
           // W: rank 4 of 5, p 3, NDF2 6, F = 2·.49/.51; versus U (rank 3): 6·(.49 − .36)/.51 with 1
           model_line(WUN, "  .490", "   1.922", " WITH   3 AND   6"),
           versus_line(VS_U, "   1.529", " WITH   1 AND   6"),
           // U: rank 3 of 4, p 2, NDF2 7, F = 3.5·.36/.64; the vector model's rank too: no comparison
           model_line(UNF, "  .360", "   1.969", " WITH   2 AND   7"),
           model_line(VEC, "  .360", "   1.969", " WITH   2 AND   7"),
       },
       {3, 3, 4, 0}},
      {"WM GM GP VM: of the two general analyses the Shell sort leaves GM (position 2) last, so its fit stands "
       "for the general model (a stable sort would leave GP there)",
       2,
       10,
       4,
       {2, 1, 11, 4},
       {0.8f, 0.9f, 0.7f, 0.6f},
       {
           NOTE,
           // G from position 2: p 5, NDF2 4, F = 0.8·.81/.19; versus W: 4·(.81 − .64)/.19
           model_line(GEN, "  .810", "   3.411", " WITH   5 AND   4"),
           versus_line(VS_W, "   3.579", " WITH   1 AND   4"),
           // W: p 4, NDF2 5, F = 1.25·.64/.36; versus V: 2.5·(.64 − .36)/.36
           model_line(WUN, "  .640", "   2.222", " WITH   4 AND   5"),
           versus_line(VS_V, "   1.944", " WITH   2 AND   5"),
           model_line(VEC, "  .360", "   1.969", " WITH   2 AND   7"),
       }},
      {"a non-metric analysis anywhere brings the note, even after an empty position",
       2,
       10,
       2,
       {0, 14, 0, 0},
       {0.0f, 0.6f, 0.0f, 0.0f},
       {
           NOTE,
           model_line(VEC, "  .360", "   1.969", " WITH   2 AND   7"),
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RowStatistics st;
    const auto lines = statop(row_of(c.codes.data(), c.fits.data(), c.MAXANA, c.ranks.data()), c.NCOL, c.NDIM, 17, &st);
    std::vector<std::string> expected = {"0", "", sp(13) + "STATISTICS ACROSS OPTIONS FOR ROW   17",
                                         " " + sp(12) + std::string(38, '-')};
    expected.insert(expected.end(), c.body.begin(), c.body.end());
    expected.insert(expected.end(), {"0", "", ""});
    EXPECT_EQ(lines, expected);
    // Each model's P.VAF. is the square of the metric fit of the position it names,
    // and that position holds the model.
    for (i32 k = 0; k < st.count; ++k) {
      const ModelStatistics& m = st.models[k];
      ASSERT_GE(m.position, 1);
      ASSERT_LE(m.position, c.MAXANA);
      EXPECT_EQ(m.pvaf, c.fits[m.position - 1] * c.fits[m.position - 1]) << "position " << m.position;
      EXPECT_EQ(c.codes[m.position - 1] % 10, m.model);
    }
  }
}

// The float whose square, in single precision, is exactly the given value.
float root_of(float r2) {
  float f = std::sqrt(r2);
  for (int step = 0; step < 8 && f * f != r2; ++step) f = std::nextafter(f, f * f < r2 ? 2.0f : 0.0f);
  return f;
}

TEST(Statop, PerfectFitThreshold) {
  const float at = root_of(0.9995f);
  const float above = root_of(0.99951f);
  ASSERT_EQ(at * at, 0.9995f);
  ASSERT_EQ(above * above, 0.99951f);

  // R² of exactly 0.9995 still gets its statistics.
  {
    const std::array<i32, 1> codes{3};
    std::array<float, 1> fits{at};
    const auto lines = statop(row_of(codes.data(), fits.data(), 1), 10, 2, 1);
    ASSERT_EQ(lines.size(), 8u);
    // .99949997 rounds down to .999 in F6.3.
    const std::string head = "0" + sp(12) + UNF + "  .999, F =";
    EXPECT_EQ(lines[4].substr(0, head.size()), head);
    EXPECT_EQ(lines[4].substr(head.size() + 8), " WITH   3 AND   6" + DOF);
    // F = 2·R²/(1 − R²), near 3998; single precision leaves a little room.
    const double r2 = 0.9995f;
    EXPECT_NEAR(std::stod(lines[4].substr(head.size(), 8)), 2.0 * r2 / (1.0 - r2), 0.5);
  }
  // Above it: the message with the position, and the smaller model is still listed.
  {
    const std::array<i32, 2> codes{4, 3};
    std::array<float, 2> fits{0.6f, above};
    RowStatistics st;
    const auto lines = statop(row_of(codes.data(), fits.data(), 2), 10, 2, 3, &st);
    ASSERT_EQ(st.count, 2);
    EXPECT_TRUE(st.models[0].perfect_fit);
    EXPECT_EQ(st.models[0].position, 2);
    EXPECT_FALSE(st.models[1].perfect_fit);
    const std::vector<std::string> expected = {
        "0",
        "",
        sp(13) + "STATISTICS ACROSS OPTIONS FOR ROW    3",
        " " + sp(12) + std::string(38, '-'),
        "0",
        sp(13) + "PERFECT FIT FOR OPTION 2. NO STATISTICS.",
        model_line(VEC, "  .360", "   1.969", " WITH   2 AND   7"),
        "0",
        "",
        "",
    };
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace korvand
