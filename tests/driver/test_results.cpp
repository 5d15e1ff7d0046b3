// The results as data: what a sink receives while a job runs agrees with what
// the report and the stored records show of the same job, field by field, to
// the digits printed. The report is read back by the layouts of its records
// (column positions counted from the record layouts); the stored records by
// their formats. A sink does not change the report.
#include <cmath>
#include <map>

#include "driver/job_fixture.hpp"
#include "results/results.hpp"

namespace korvand::driver_test {
namespace {

// ---- What the sink received, copied out of the views ----

struct KeptAnalysis {
  AnalysisResult r;                // its views are not kept
  std::vector<float> co, wt, rot;  // rot column-major, NDIM x NDIM (general model only)
};
// The copied row may still refer to the sender's analyses, so the test reads the copies in
// analyses and takes just the plain fields from row.
struct KeptRow {
  RowResult row;
  std::vector<KeptAnalysis> analyses;  // analyses[J - 1]
};

// Matrices are flattened column by column from 1-based indices, so element (i, k) of a matrix with
// n rows lands at (k - 1) * n + (i - 1). The checks below rely on that layout.
class Recorder final : public ResultSink {
 public:
  std::string calls;  // c, r, s in the order of the calls
  i32 NCOL = 0, NDIM = 0, ITRANS = 0;
  std::vector<float> xconf, wdim, tweights, trotation;
  float RMAX = 0;
  TransformStatus tstatus = TransformStatus::none;
  std::vector<KeptRow> rows;
  SummaryResult summary_kept;

  void configuration(const JobHeader& job, const ConfigurationResult& c) override {
    calls += 'c';
    NCOL = job.stimuli;
    NDIM = job.dimensions;
    ITRANS = job.transformation;
    // With ten points, point 3 on dimension 2 is stored at (2 - 1) * 10 + 2 = 12.
    for (i32 k = 1; k <= c.XCONF.cols(); ++k)
      for (i32 i = 1; i <= c.XCONF.rows(); ++i) xconf.push_back(c.XCONF(i, k));
    for (i32 k = 1; k <= c.WDIM.size(); ++k) wdim.push_back(c.WDIM(k));
    RMAX = c.RMAX;
    tstatus = c.transformation.status;
    for (i32 k = 1; k <= c.transformation.weights.size(); ++k) tweights.push_back(c.transformation.weights(k));
    const Mat<const float> R = c.transformation.rotation;
    for (i32 j = 1; j <= R.cols(); ++j)
      for (i32 i = 1; i <= R.rows(); ++i) trotation.push_back(R(i, j));
  }
  void row(const RowResult& row) override {
    calls += 'r';
    KeptRow k{row, {}};
    for (i32 J = 1; J <= row.MAXANA; ++J) {
      const AnalysisResult& a = row.analyses[J - 1];
      // The scalars come across with the struct copy, while what the three views show has to be
      // copied element by element into the vectors.
      KeptAnalysis ka{a, {}, {}, {}};
      for (i32 d = 1; d <= a.coordinates.size(); ++d) ka.co.push_back(a.coordinates(d));
      for (i32 d = 1; d <= a.weights.size(); ++d) ka.wt.push_back(a.weights(d));
      for (i32 j = 1; j <= a.rotation.cols(); ++j)
        for (i32 i = 1; i <= a.rotation.rows(); ++i) ka.rot.push_back(a.rotation(i, j));
      // Emptied once the values are copied: a later read through a view finds nothing, not storage
      // that may have changed since the call.
      ka.r.coordinates = {};
      ka.r.weights = {};
      ka.r.rotation = {};
      k.analyses.push_back(ka);
    }
    rows.push_back(k);
  }
  void summary(const SummaryResult& s) override {
    calls += 's';
    summary_kept = s;
  }
};

struct Output {
  int status;
  std::string console;
  std::vector<std::string> report, coords, weights, rotations;
};

// Runs the job with the stores on units 11, 12 and 13 (named by the arguments
// in the order the units are first used), with or without a sink.
Output run_with(const TempDir& dir, const Job& j, ResultSink* sink) {
  // The deck must be on disk before the run, because the scripted console answers with its name
  // first and the report's name second.
  dir.write("job.dat", deck_of(j));
  korvand::testing::ScriptedConsole console({dir.file("job.dat"), dir.file("job.lst")});
  Output o;
  o.status = run(console, {dir.file("coords.out"), dir.file("weights.out"), dir.file("rotations.out")}, sink).code;
  o.console = console.out;
  o.report = records(dir.read("job.lst"));
  o.coords = records(dir.read("coords.out"));
  o.weights = records(dir.read("weights.out"));
  o.rotations = records(dir.read("rotations.out"));
  return o;
}

// A value printed with d decimals shows the record's value rounded to them.
void expect_printed(double value, double printed, int d, const std::string& what) {
  // Half a unit of the last printed digit is allowed, plus a little for binary representation.
  // With d = 3, 0.91249 printed as 0.912 is off by 0.00049 and passes, while 0.9126 printed as
  // 0.912 is off by 0.0006 and fails. A NaN on either side fails too.
  EXPECT_LE(std::fabs(value - printed), 0.5 * std::pow(10.0, -d) * 1.001 + 1e-9)
      << what << ": " << value << " printed as " << printed;
}

// Right-justified in two columns for 0 to 99: 7 gives a blank and the digit, 12 gives both digits.
std::string i2(int v) { return (v < 10 ? " " : "") + std::to_string(v); }

// Indexed by model number less one. Each text is padded to 34 characters, the length the
// statistics check cuts from the record.
const char* const MODEL_TEXT[4] = {"GENERAL UNFOLDING MODEL,  P.VAF. =", "WEIGHTED UNFOLDING MODEL, P.VAF. =",
                                   "UNFOLDING MODEL,          P.VAF. =", "VECTOR MODEL,             P.VAF. ="};
// Indexed by the smaller model's number less two, since the general model is not the smaller one
// in any comparison. Each text is 42 characters long.
const char* const VERSUS_TEXT[3] = {
    "VERSUS WEIGHTED UNFOLDING MODEL        F =", "VERSUS UNFOLDING MODEL                 F =",
    "VERSUS VECTOR MODEL                    F ="};

// The job: six rows over ten points, row 3 constant (left out), the four models
// with the three kinds of regression; complete listings, the history of the
// iterations, statistics, and all three kinds of stored records.
Job results_job(int ITRANS) {
  auto rows = varied_rows(ten_points(), 6);
  // Index 2 is row 3. A constant row has zero variance, which is what gets it left out.
  rows[2] = std::vector<double>(10, 2.5);
  // The positions run against the model numbers: vector (4) in position 1, unfolding (3) in 2,
  // weighted (2) in 3 and general (1) in 4. A mix-up of position and model number therefore shows
  // in the statistics checks.
  Job j = rows_job(ten_points(), rows, {"VM  UP  WS  GM  "}, 4);
  j.ITRANS = ITRANS;
  j.NITER = 6;
  // The convergence check in the test repeats this value as 0.0001, so the two must change
  // together.
  j.crit = ".0001";
  // Index 6 asks for the statistics across options, and the 3 at index 7 (ISTCO) stores
  // coordinates, weights and rotations.
  j.card4 = {0, 1, 0, 0, 0, 1, 1, 3, 0};
  // Indexes 5, 6 and 7 are the units for coordinates, weights and rotations. They differ, so that
  // each kind goes to its own file.
  j.card5 = {0, 0, 0, 1, 2, 11, 12, 13, 0};
  return j;
}

TEST(Results, TheSinkAgreesWithTheReport) {
  // ITRANS 0 runs without the preliminary transformation; 2 finds both a rotation and weights
  // first, so both printed blocks can be checked.
  for (int ITRANS : {0, 2}) {
    SCOPED_TRACE("ITRANS " + std::to_string(ITRANS));
    TempDir dir;
    const Job j = results_job(ITRANS);
    Recorder rec;
    const Output o = run_with(dir, j, &rec);
    ASSERT_EQ(o.status, EXIT_DONE) << o.console;
    const auto& L = o.report;
    const i32 NROW = 6, NCOL = 10, NDIM = 2, MAXANA = 4;

    // The configuration first, every row in order, the summary last.
    EXPECT_EQ(rec.calls, "c" + std::string(NROW, 'r') + "s");
    // Fatal on failure, because the row loop below indexes rec.rows without a further check.
    ASSERT_EQ(rec.rows.size(), static_cast<std::size_t>(NROW));

    // ---- The configuration as used: the stored configuration records ----
    ASSERT_EQ(rec.NCOL, NCOL);
    ASSERT_EQ(rec.xconf.size(), static_cast<std::size_t>(NCOL * NDIM));
    // Read position in the coordinate records. It passes through the configuration first and then
    // the stored rows, so the calls to stored must follow the order of the file.
    std::size_t at = 0;
    // The last argument is the number of values a record can hold, not the decimals. Two
    // dimensions fit in one record per point.
    const auto config = stored(o.coords, at, NCOL, {10}, NDIM, 5);
    double rmax = 0;
    for (i32 I = 1; I <= NCOL; ++I) {
      ASSERT_EQ(config[I - 1].ints[0], I);
      double sq = 0;
      for (i32 k = 1; k <= NDIM; ++k) {
        expect_printed(rec.xconf[(k - 1) * NCOL + (I - 1)], config[I - 1].values[k - 1], 5, "XCONF");
        sq += config[I - 1].values[k - 1] * config[I - 1].values[k - 1];
      }
      rmax = std::max(rmax, std::sqrt(sq));
    }
    // RMAX is the distance of the farthest point from the origin. It is recomputed here from
    // coordinates rounded to five decimals, each off by up to 5e-6, so in two dimensions the
    // distance can be off by about 7e-6.
    EXPECT_NEAR(rec.RMAX, rmax, 2e-5);
    if (ITRANS == 0) {
      EXPECT_EQ(rec.tstatus, TransformStatus::none);
      EXPECT_EQ(rec.wdim, std::vector<float>(NDIM, 1.0f));
      EXPECT_TRUE(rec.tweights.empty());
    } else {
      ASSERT_EQ(rec.tstatus, TransformStatus::applied);
      // The weights stand two lines below this heading in fields nine columns wide: 14 to 22 for
      // dimension 1, 23 to 31 for dimension 2.
      const int h = find_text(L, "NORMALIZED WEIGHTS PER DIMENSION");
      ASSERT_GE(h, 0);
      ASSERT_EQ(rec.tweights.size(), static_cast<std::size_t>(NDIM));
      for (i32 k = 1; k <= NDIM; ++k)
        expect_printed(rec.tweights[k - 1], number_at(L[h + 2], 14 + 9 * (k - 1), 22 + 9 * (k - 1)), 3, "factor");
      const int r = find_text(L, "ROTATION MATRIX");
      ASSERT_GE(r, 0);
      ASSERT_EQ(rec.trotation.size(), static_cast<std::size_t>(NDIM * NDIM));
      // Printed by rows but kept by columns: row 1 is four lines below the heading, and its second
      // element is at index 2 of trotation.
      for (i32 i = 1; i <= NDIM; ++i)
        for (i32 k = 1; k <= NDIM; ++k)
          expect_printed(rec.trotation[(k - 1) * NDIM + (i - 1)],
                         number_at(L[r + 3 + i], 14 + 9 * (k - 1), 22 + 9 * (k - 1)), 3, "rotation");
      // After the transformation the dimension weights carry a sign but no scale.
      for (float w : rec.wdim) EXPECT_TRUE(w == 1.0f || w == -1.0f);
    }

    // ---- Every row and analysis ----
    std::size_t wat = 0, rat = 0;
    // Analyses received per option code, compared with the counts of the summary. Each code should
    // reach 5, as row 3 adds nothing.
    std::map<std::string, int> counted;
    for (i32 row = 1; row <= NROW; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const KeptRow& k = rec.rows[row - 1];
      EXPECT_EQ(k.row.row, row);
      EXPECT_EQ(k.row.MAXANA, MAXANA);
      // The omitted row leaves the loop before any call to stored, so the read positions stay put.
      // Had the job stored records for it, row 4 would read them and fail on its row number.
      if (row == 3) {
        EXPECT_TRUE(k.row.omitted);
        EXPECT_GE(find_text(L, "ROW    3 WILL BE OMITTED FROM THE ANALYSIS"), 0);
        for (const KeptAnalysis& a : k.analyses) EXPECT_TRUE(a.r.code.empty());
        EXPECT_EQ(find_prefix(L, "     ROW=    3 ANALYSIS="), -1);
        continue;
      }
      EXPECT_FALSE(k.row.omitted);
      EXPECT_NEAR(k.row.variance, 1.0f, 1e-5f);  // centred and normalized
      // The coordinates of all four positions are taken at once, whereas weights and rotations are
      // taken inside the loop when the model has them.
      const auto co = stored(o.coords, at, MAXANA, {5, 5}, NDIM, 5);
      for (i32 J = 1; J <= MAXANA; ++J) {
        SCOPED_TRACE("position " + std::to_string(J));
        const KeptAnalysis& a = k.analyses[J - 1];
        const AnalysisResult& r = a.r;
        ASSERT_FALSE(r.code.empty());
        EXPECT_EQ(r.row, row);
        EXPECT_EQ(r.position, J);
        counted[std::string(r.code.text())] += 1;
        EXPECT_EQ(r.decomposition, Convergence::ok);

        // The heading names the model and the regression of the code.
        const int head = find_prefix(L, "     ROW=" + i5(row) + " ANALYSIS=" + i2(J));
        ASSERT_GE(head, 0);
        // The analysis's block ends at the next heading or at the row's statistics.
        auto or_end = [&](int i) { return i < 0 ? static_cast<int>(L.size()) : i; };
        // A search that finds nothing gives -1, which would win the minimum; or_end turns it into
        // the end of the report. This matters for the last row, which has no later heading.
        const int end = std::min(or_end(find_prefix(L, "     ROW=", head + 1)),
                                 or_end(find_text(L, "STATISTICS ACROSS OPTIONS FOR ROW", head)));
        const char* model_name[4] = {"GENERAL UNFOLDING", "WEIGHTED UNFOLDING", "UNFOLDING MODEL", "VECTOR MODEL"};
        EXPECT_NE(L[head].find(model_name[r.code.model() - 1]), std::string::npos) << L[head];
        EXPECT_EQ(L[head + 1].find("NON-METRIC") != std::string::npos, r.code.nonmetric());

        const int mf = find_text(L, "METRIC FIT    ", head);
        ASSERT_GT(mf, head);
        // Without this bound, a line missing from this analysis could be matched by the same line
        // of a later one.
        ASSERT_LT(mf, end);
        expect_printed(r.metric_fit, number_at(L[mf], 31, 41), 3, "metric fit");
        expect_printed(r.variance, number_at(L[mf], 52, 62), 3, "variance");
        expect_printed(r.vaf, number_at(L[mf], 73, 83), 3, "V.A.F.");
        // The fit is a correlation, so its square is the proportion accounted for: a fit of 0.9 on
        // a variance of 1 gives 0.81.
        EXPECT_FLOAT_EQ(r.vaf, r.metric_fit * r.metric_fit * r.variance);

        if (r.code.nonmetric()) {
          const int nf = find_text(L, "NON-METRIC FIT", mf);
          ASSERT_LT(nf, end);
          expect_printed(r.nonmetric_fit, number_at(L[nf], 31, 41), 3, "non-metric fit");
          // One history line per iteration made.
          int lines = 0, last = -1;
          // History lines are recognised by a 0 in the first column and 25 blanks after it,
          // between the metric and the non-metric fit. The last one found must carry the iteration
          // count as its number.
          for (int i = mf; i < nf; ++i)
            if (L[i].rfind("0" + std::string(25, ' '), 0) == 0) {
              ++lines;
              last = i;
            }
          EXPECT_EQ(r.iterations, lines);
          ASSERT_GE(last, 0);
          EXPECT_EQ(static_cast<int>(number_at(L[last], 27, 30)), r.iterations);
          // Stopping before NITER is convergence here; converging means a change below CRIT.
          if (r.iterations < j.NITER) {
            EXPECT_TRUE(r.converged);
          }
          if (r.converged) {
            // The change is read from print, so half a unit of its fifth decimal is added to the
            // criterion.
            EXPECT_LE(std::fabs(number_at(L[last], 47, 58)), 0.0001 + 5e-6);
          }
          EXPECT_EQ(r.fit(), r.nonmetric_fit);
        } else {
          EXPECT_EQ(r.iterations, 0);
          EXPECT_EQ(r.fit(), r.metric_fit);
        }

        const int sl = find_text(L, "SLOPE", mf);
        ASSERT_LT(sl, end);
        expect_printed(r.slope, number_at(L[sl], 22, 32), 5, "slope");
        expect_printed(r.intercept, number_at(L[sl], 45, 55), 5, "intercept");

        // Coordinates, weights and rotation: the stored records of the row.
        EXPECT_EQ(co[J - 1].ints, (std::vector<int>{row, J}));
        ASSERT_EQ(a.co.size(), static_cast<std::size_t>(NDIM));
        ASSERT_EQ(a.wt.size(), static_cast<std::size_t>(NDIM));
        for (i32 d = 1; d <= NDIM; ++d) expect_printed(a.co[d - 1], co[J - 1].values[d - 1], 5, "coordinate");
        // The vector model stores no weight record, so wat must not move for it, although the sink
        // still receives NDIM weights.
        if (r.code.model() <= 3) {
          const auto wt = stored(o.weights, wat, 1, {5, 5}, NDIM, 5);
          ASSERT_EQ(wt.size(), 1u);
          EXPECT_EQ(wt[0].ints, (std::vector<int>{row, J}));
          for (i32 d = 1; d <= NDIM; ++d) expect_printed(a.wt[d - 1], wt[0].values[d - 1], 5, "weight");
        }
        if (r.code.model() == 1) {
          ASSERT_EQ(a.rot.size(), static_cast<std::size_t>(NDIM * NDIM));
          // One record per row of the matrix, headed by row, position and matrix row. Three
          // integers leave space for four values where two leave space for five.
          const auto rot = stored(o.rotations, rat, NDIM, {5, 5, 5}, NDIM, 4);
          for (i32 i = 1; i <= NDIM; ++i) {
            EXPECT_EQ(rot[i - 1].ints, (std::vector<int>{row, J, i}));
            for (i32 jj = 1; jj <= NDIM; ++jj)
              expect_printed(a.rot[(jj - 1) * NDIM + (i - 1)], rot[i - 1].values[jj - 1], 5, "rotation");
          }
        } else {
          EXPECT_TRUE(a.rot.empty());
        }

        // The kind of point: a vector, or by the signs of the weights; without a
        // transformation the unfolding model's heading names it.
        if (r.code.model() == 4) {
          EXPECT_EQ(r.point, PointKind::vector);
        } else {
          // A zero weight counts as neither sign, so (0, -1) is anti-ideal and (0, 0) is ideal. A
          // saddle needs both signs.
          const bool neg = a.wt[0] < 0 || a.wt[1]<0, pos = a.wt[0]> 0 || a.wt[1] > 0;
          EXPECT_EQ(r.point, !neg ? PointKind::ideal : (pos ? PointKind::saddle : PointKind::anti_ideal));
        }
        // The unfolding model has a single weight for the squared distance, so without a
        // transformation the signs agree and a saddle cannot arise.
        if (r.code.model() == 3 && ITRANS == 0) {
          const int c = find_text(L, "COORDINATES", mf);
          const bool anti = L[c + 1].find("ANTI-IDEAL POINT") != std::string::npos;
          EXPECT_EQ(anti, r.point == PointKind::anti_ideal);
          // The anti-ideal text contains the ideal one, so the longer text has to be ruled out
          // before the shorter one means anything.
          if (!anti) {
            EXPECT_NE(L[c + 1].find("IDEAL POINT"), std::string::npos);
          }
        }
      }

      // ---- The statistics across options ----
      const RowStatistics& st = k.row.statistics;
      const int sh = find_text(L, "STATISTICS ACROSS OPTIONS FOR ROW" + i5(row));
      ASSERT_GE(sh, 0);
      EXPECT_TRUE(st.nonmetric_note);
      EXPECT_NE(L[sh + 2].find("DEPEND ONLY ON THE METRIC FIT"), std::string::npos);
      // Next report line to read. A model takes one line, and one more for its comparison if it is
      // not the vector model, or two lines for a perfect fit. Without perfect fits that makes 4 +
      // 3 = 7 lines, and the closing record is at sh + 10.
      int line = sh + 3;
      ASSERT_EQ(st.count, 4);  // four models, one analysis each
      for (i32 m = 0; m < st.count; ++m) {
        const ModelStatistics& s = st.models[m];
        EXPECT_EQ(s.model, m + 1);  // general, weighted, unfolding, vector
        // The statistics run in model order and the analyses in card order; position links them.
        // Model 1 is found at position 4 here.
        const AnalysisResult& a = k.analyses[s.position - 1].r;
        EXPECT_EQ(a.code.model(), s.model);
        // The metric fit is used for the non-metric analyses as well, and the equality is exact,
        // not to printed digits.
        EXPECT_EQ(s.pvaf, a.metric_fit * a.metric_fit);
        if (s.perfect_fit) {
          EXPECT_NE(L[line + 1].find("PERFECT FIT FOR OPTION" + i2(s.position)), std::string::npos);
          line += 2;
          continue;
        }
        const std::string& ml = L[line];
        // Fatal on mismatch, since the numbers below are read from fixed columns of this line. The
        // 13 characters before the text are the leading 0 and twelve blanks.
        ASSERT_EQ(ml.substr(0, 13 + 34), "0" + std::string(12, ' ') + MODEL_TEXT[s.model - 1]) << ml;
        expect_printed(s.pvaf, number_at(ml, 48, 53), 3, "P.VAF.");
        expect_printed(s.against_constant.F, number_at(ml, 59, 66), 3, "F");
        EXPECT_EQ(static_cast<int>(number_at(ml, 72, 75)), s.against_constant.df1);
        EXPECT_EQ(static_cast<int>(number_at(ml, 80, 83)), s.against_constant.df2);
        ++line;
        if (s.model < 4) {
          ASSERT_TRUE(s.compared);
          // The comparison is with the next smaller model by number, wherever that model stands on
          // the option card.
          EXPECT_EQ(s.versus, s.model + 1);
          const std::string& vl = L[line];
          ASSERT_EQ(vl.substr(0, 16 + 42), " " + std::string(15, ' ') + VERSUS_TEXT[s.versus - 2]) << vl;
          expect_printed(s.against_smaller.F, number_at(vl, 59, 66), 3, "F against the smaller model");
          EXPECT_EQ(static_cast<int>(number_at(vl, 72, 75)), s.against_smaller.df1);
          EXPECT_EQ(static_cast<int>(number_at(vl, 80, 83)), s.against_smaller.df2);
          ++line;
        } else {
          EXPECT_FALSE(s.compared);
          EXPECT_EQ(s.versus, 0);
        }
      }
      EXPECT_EQ(L[line], "0");  // the closing record
    }
    // Reaching the end of all three files shows that no record is left over, such as one for the
    // omitted row.
    EXPECT_EQ(at, o.coords.size());
    EXPECT_EQ(wat, o.weights.size());
    EXPECT_EQ(rat, o.rotations.size());

    // ---- The summary ----
    const SummaryResult& sum = rec.summary_kept;
    ASSERT_EQ(sum.count, 4);
    for (i32 k = 0; k < sum.count; ++k) {
      const SummaryKind& kind = sum.kinds[k];
      SCOPED_TRACE(std::string(kind.code.text()));
      EXPECT_EQ(kind.count, counted[std::string(kind.code.text())]);
      const int sl = find_prefix(L, "0    MODEL '  " + std::string(kind.code.text()) + "' N =");
      ASSERT_GE(sl, 0);
      EXPECT_EQ(static_cast<int>(number_at(L[sl], 24, 28)), kind.count);
      expect_printed(kind.average_fit, number_at(L[sl], 44, 49), 3, "average fit");
      expect_printed(kind.rms_fit, number_at(L[sl + 1], 44, 49), 3, "root mean squared fit");
      // The fits pooled over the rows the sink received.
      double fsum = 0, f2 = 0;
      // Row 3 is walked through as well, but its analyses have empty codes and match no kind.
      for (const KeptRow& r : rec.rows)
        for (const KeptAnalysis& a : r.analyses)
          if (a.r.code == kind.code) {
            fsum += a.r.fit();
            f2 += a.r.fit() * a.r.fit();
          }
      EXPECT_NEAR(kind.average_fit, fsum / kind.count, 1e-6);
      // The root mean square weighs large fits more than the average does: fits of 0.8 and 0.6
      // average 0.7 but give the root of 0.5, about 0.707.
      EXPECT_NEAR(kind.rms_fit, std::sqrt(f2 / kind.count), 1e-6);
      if (!kind.code.nonmetric()) {
        expect_printed(kind.total_variance, number_at(L[sl + 2], 22, 27), 3, "total variance");
        expect_printed(kind.variance_accounted_for, number_at(L[sl + 2], 61, 66), 3, "accounted for");
        expect_printed(kind.proportion, number_at(L[sl + 3], 50, 55), 3, "proportion");
      } else {
        // Non-metric kinds have no variance lines in the report, so the sink must get zero. The
        // size test below covers a kind whose lines end the report.
        EXPECT_EQ(kind.total_variance, 0.0f);
        EXPECT_TRUE(sl + 2 >= static_cast<int>(L.size()) || L[sl + 2].find("TOTAL VARIANCE") == std::string::npos);
      }
    }

    // The same job without a sink writes the same report, byte for byte.
    TempDir plain;
    // A fresh directory keeps the files of the first run from being read as the output of this
    // one.
    const Output q = run_with(plain, j, nullptr);
    EXPECT_EQ(q.report, o.report);
    EXPECT_EQ(q.coords, o.coords);
    EXPECT_EQ(q.weights, o.weights);
    EXPECT_EQ(q.rotations, o.rotations);
  }
}

TEST(Results, KindOfPoint) {
  struct Case {
    i32 IMOD;
    std::vector<float> weights;
    PointKind point;
  };
  // The cases cover zeros beside either sign, all zeros, three dimensions, and a negative zero,
  // which is not below zero and so leaves the point ideal. For model 4 the weights make no
  // difference.
  const Case cases[] = {
      {3, {1, 1}, PointKind::ideal},       {3, {-1, -1}, PointKind::anti_ideal}, {2, {0.5f, -2}, PointKind::saddle},
      {1, {0, 1.5f, 2}, PointKind::ideal}, {2, {0, -1}, PointKind::anti_ideal},  {3, {0, 0}, PointKind::ideal},
      {4, {1, 1}, PointKind::vector},      {4, {0, 0}, PointKind::vector},       {1, {2, -0.0f}, PointKind::ideal},
  };
  for (const Case& c : cases) {
    // The view borrows the case's vector for the call. The message prints two weights, so a new
    // case needs at least two.
    EXPECT_EQ(point_kind(c.IMOD, Vec<const float>(c.weights.data(), static_cast<i32>(c.weights.size()))), c.point)
        << c.IMOD << " " << c.weights[0] << " " << c.weights[1];
  }
}

}  // namespace
}  // namespace korvand::driver_test
