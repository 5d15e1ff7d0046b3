// The storage plan: derived sizes in their order and the total of the 37 slices.
#include <gtest/gtest.h>

#include "job/job.hpp"

namespace korvand {
namespace {

struct PlanCase {
  const char* what;
  i32 NROW, NCOL, NDIM, MAXANA, ITRANS, IPRANA, IPLDIM;
  std::array<i32, MODELS> MODEL;  // G, W, U, V
  // expected
  i32 NPARG, NPARW, NPARU, NPARV, NWORK, NROWST, NROTST, NCPROD, NTOTAL;
  std::array<i32, MODELS> MODEL_after;
};

// The closed form of the total, written independently of the slice-by-slice sum.
i32 closed_form(const StoragePlan& p, i32 NCOL, i32 NDIM, i32 MAXANA) {
  const i32 NPARG = p.NPAR[0], NPARW = p.NPAR[1], NPARU = p.NPAR[2], NPARV = p.NPAR[3];
  const i32 S = NPARG + NPARW + NPARU + NPARV;
  return p.NDANA * (2 * p.NROWST + p.NROTST + NDIM + 2) + NCOL * (NDIM + 2 * S + 6) + p.NCPROD * p.NCPROD +
         NPARG * NPARG + NPARW * NPARW + NPARU * NPARU + NPARV * NPARV + 2 * p.NPMAX + NDIM + 3 * p.NWORK + MAXANA + S;
}

TEST(StoragePlan, SizesOfTheWorkedJobs) {
  const PlanCase cases[] = {
      {"typical job", 20, 10, 2, 4, 0, 0, 0, {1, 1, 1, 1}, 6, 5, 4, 3, 20, 1, 2, 1, 687, {1, 1, 1, 1}},
      {"with transformation and cross-analysis",
       20,
       10,
       2,
       4,
       2,
       1,
       2,
       {1, 1, 1, 1},
       6,
       5,
       4,
       3,
       30,
       20,
       40,
       10,
       1424,
       {1, 1, 1, 1}},
      {"largest worked job",
       500,
       40,
       4,
       4,
       2,
       1,
       4,
       {1, 1, 1, 1},
       15,
       9,
       6,
       5,
       540,
       500,
       2000,
       40,
       54956,
       {1, 1, 1, 1}},
      // Only the vector model and no transformation: the other designs take one
      // word per column point.
      {"vector model only", 20, 10, 2, 4, 0, 0, 0, {0, 0, 0, 1}, 1, 1, 1, 3, 20, 1, 2, 1, 0, {0, 0, 0, 1}},
      // IPRANA -1 with IPLDIM 0 still sizes the stores for every row.
      {"negative IPRANA", 20, 10, 2, 4, 0, -1, 0, {1, 1, 1, 1}, 6, 5, 4, 3, 30, 20, 40, 1, 0, {1, 1, 1, 1}},
      // NDIM 3, NCOL 8: the general model needs 10 points and is turned off.
      {"too few points for G", 5, 8, 3, 4, 0, 0, 0, {1, 1, 1, 1}, 1, 7, 5, 4, 16, 1, 3, 1, 0, {0, 1, 1, 1}},
      // ...but its design keeps its full size when a transformation is asked.
      {"G sized for the transformation", 5, 8, 3, 4, 2, 0, 0, {1, 1, 1, 1}, 10, 7, 5, 4, 16, 1, 3, 8, 0, {0, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobParams job;
    job.NROW = c.NROW;
    job.NCOL = c.NCOL;
    job.NDIM = c.NDIM;
    job.MAXANA = c.MAXANA;
    job.ITRANS = c.ITRANS;
    job.IPRANA = c.IPRANA;
    job.IPLDIM = c.IPLDIM;
    job.MODEL = c.MODEL;
    const StoragePlan p = plan_storage(job);
    EXPECT_EQ(p.NPAR[0], c.NPARG);
    EXPECT_EQ(p.NPAR[1], c.NPARW);
    EXPECT_EQ(p.NPAR[2], c.NPARU);
    EXPECT_EQ(p.NPAR[3], c.NPARV);
    EXPECT_EQ(p.NWORK, c.NWORK);
    EXPECT_EQ(p.NROWST, c.NROWST);
    EXPECT_EQ(p.NROTST, c.NROTST);
    EXPECT_EQ(p.NCPROD, c.NCPROD);
    EXPECT_EQ(p.NDANA, c.NDIM * c.MAXANA);
    if (c.NTOTAL != 0) {
      EXPECT_EQ(p.NTOTAL, c.NTOTAL);
    }
    EXPECT_EQ(p.NTOTAL, closed_form(p, c.NCOL, c.NDIM, c.MAXANA));
    EXPECT_EQ(job.MODEL, c.MODEL_after);
  }
}

// Whether the cross-analysis report has listings and plots, and whether the
// stores keep every row, as the options and the job's shape decide it.
TEST(StoragePlan, CrossAnalysisIsDecidedOnce) {
  struct Case {
    i32 NROW, IPRANA, IPLDIM, G;
    bool listings, plots, rows, rotations;
  };
  const Case cases[] = {
      {20, 0, 0, 1, false, false, false, false},
      {20, 1, 0, 1, true, false, true, true},
      {20, 0, 2, 1, false, true, true, true},
      {20, 3, 1, 0, true, true, true, false},    // no general model: no rotations to keep
      {20, -1, 0, 1, false, false, true, true},  // stores sized, but no report
      {20, -1, 2, 1, true, true, true, true},    // plots asked: then any IPRANA lists too
      {20, 2, -1, 1, true, false, true, true},
      {20, 0, -3, 1, false, false, true, true},
      {1, 0, 0, 1, false, false, true, true},  // a single row always fits
      {1, 0, 0, 0, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "NROW " << c.NROW << " IPRANA " << c.IPRANA << " IPLDIM " << c.IPLDIM << " G "
                                      << c.G);
    JobParams job;
    job.NROW = c.NROW;
    job.NCOL = 10;
    job.NDIM = 2;
    job.MAXANA = 4;
    job.IPRANA = c.IPRANA;
    job.IPLDIM = c.IPLDIM;
    job.MODEL = {c.G, 1, 1, 1};
    const StoragePlan p = plan_storage(job);
    EXPECT_EQ(p.cross_listings, c.listings);
    EXPECT_EQ(p.cross_plots, c.plots);
    EXPECT_EQ(p.store_rows, c.rows);
    EXPECT_EQ(p.store_rotations, c.rotations);
    // The stores have the room the flags promise.
    if (p.store_rows) {
      EXPECT_EQ(p.NROWST, c.NROW);
    }
    if (p.store_rotations) {
      EXPECT_EQ(p.NROTST, c.NROW * job.NDIM);
    }
  }
}

TEST(StoragePlan, RefusalThresholdAndHugeFields) {
  JobParams job;
  job.NROW = 600;
  job.NCOL = 40;
  job.NDIM = 4;
  job.MAXANA = 4;
  job.ITRANS = 2;
  job.IPRANA = 1;
  job.IPLDIM = 4;
  job.MODEL = {1, 1, 1, 1};
  EXPECT_GT(plan_storage(job).NTOTAL, IARRAY_WORDS);

  // Five-column fields at their largest must not overflow the arithmetic.
  JobParams big = job;
  big.NROW = 99999;
  big.NCOL = 99999;
  big.NDIM = 99999;
  const StoragePlan p = plan_storage(big);
  EXPECT_GT(p.NTOTAL, IARRAY_WORDS);
  EXPECT_GT(p.NPAR[0], 0);
}

}  // namespace
}  // namespace korvand
