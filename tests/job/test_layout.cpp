// The layout of the work array made from the table of the models, and the
// plan's counts of the models at the largest card fields.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "job/job.hpp"
#include "job/slices.hpp"

namespace korvand {
namespace {

using layout::Extent;
using layout::OfModel;
using layout::Slice;

// The classic layout, slice by slice: the configuration, the designs of G, W,
// U, V, their singular values, pseudo-inverses and singular vectors, then the
// rest. The stored and reported sizes rest on this order.
TEST(Layout, TheClassicOrderOfTheSlices) {
  using M = OfModel<Mat<float>>;
  using V = OfModel<Vec<float>>;
  const Extent G = Extent::NPAR, W = layout::npar(2), U = layout::npar(3), P = layout::npar(4);
  const Slice classic[] = {
      {&Slices::XCONF, Extent::NCOL, Extent::NDIM},
      {M{&Slices::DES, 1}, Extent::NCOL, G},
      {M{&Slices::DES, 2}, Extent::NCOL, W},
      {M{&Slices::DES, 3}, Extent::NCOL, U},
      {M{&Slices::DES, 4}, Extent::NCOL, P},
      {V{&Slices::SVAL, 1}, G, Extent::ONE},
      {V{&Slices::SVAL, 2}, W, Extent::ONE},
      {V{&Slices::SVAL, 3}, U, Extent::ONE},
      {V{&Slices::SVAL, 4}, P, Extent::ONE},
      {M{&Slices::GINV, 1}, Extent::NCOL, G},
      {M{&Slices::GINV, 2}, Extent::NCOL, W},
      {M{&Slices::GINV, 3}, Extent::NCOL, U},
      {M{&Slices::GINV, 4}, Extent::NCOL, P},
      {M{&Slices::SVEC, 1}, G, G},
      {M{&Slices::SVEC, 2}, W, W},
      {M{&Slices::SVEC, 3}, U, U},
      {M{&Slices::SVEC, 4}, P, P},
      {&Slices::ALLCO, Extent::NROWST, Extent::NDANA},
      {&Slices::ALLWT, Extent::NROWST, Extent::NDANA},
      {&Slices::ALLROT, Extent::NROTST, Extent::NDANA},
      {&Slices::COEF, Extent::NPMAX, Extent::ONE},
      {&Slices::ROWCO, Extent::NDANA, Extent::ONE},
      {&Slices::ROWWT, Extent::NDANA, Extent::ONE},
      {&Slices::ROWROT, Extent::NDIM, Extent::NDANA},
      {&Slices::CPROD, Extent::NCPROD, Extent::NCPROD},
      {&Slices::WDIM, Extent::NDIM, Extent::ONE},
      {&Slices::YRAW, Extent::NCOL, Extent::ONE},
      {&Slices::YCRIT, Extent::NCOL, Extent::ONE},
      {&Slices::YPRED, Extent::NCOL, Extent::ONE},
      {&Slices::WORK1, Extent::NCOL, Extent::ONE},
      {&Slices::WORK2, Extent::NCOL, Extent::ONE},
      {&Slices::WORKP, Extent::NPMAX, Extent::ONE},
      {&Slices::WORKA, Extent::NWORK, Extent::ONE},
      {&Slices::WORKB, Extent::NWORK, Extent::ONE},
      {&Slices::WORKC, Extent::NWORK, Extent::ONE},
      {&Slices::KODES, Extent::MAXANA, Extent::ONE},
      {&Slices::YSTD, Extent::NCOL, Extent::ONE},
  };
  ASSERT_EQ(layout::SLICES.size(), std::size(classic));
  for (std::size_t k = 0; k < std::size(classic); ++k) {
    SCOPED_TRACE(::testing::Message() << "slice " << k + 1);
    EXPECT_TRUE(layout::SLICES[k].member == classic[k].member);
    EXPECT_EQ(layout::SLICES[k].rows, classic[k].rows);
    EXPECT_EQ(layout::SLICES[k].cols, classic[k].cols);
  }
  // Each model's count is an extent of its own, apart from every other one.
  EXPECT_EQ(static_cast<int>(Extent::NPMAX), static_cast<int>(P) + 1);
}

// Card 3 punches the flags of V, U, W and G in fields 5 to 8; the other
// fields hold no model.
TEST(Layout, TheModelsFieldsOnCard3) {
  const char letters[] = {'V', 'U', 'W', 'G'};
  for (i32 field = 1; field <= 9; ++field) {
    const ModelFacts* f = model_of_card_field(field);
    if (field >= 5 && field <= 8) {
      ASSERT_NE(f, nullptr) << "field " << field;
      EXPECT_EQ(f->letter, letters[field - 5]);
    } else {
      EXPECT_EQ(f, nullptr) << "field " << field;
    }
  }
}

// Five-column fields at their largest, with the transformation asked: every
// model has more coefficients than there are column points and is turned
// off; the general model's count is held at the cap of 2^28 and it and the
// vector model keep their sizes for the transformation, the others one each.
TEST(Layout, CountsAtTheLargestFields) {
  JobParams job;
  job.NROW = 99999;
  job.NCOL = 99999;
  job.NDIM = 99999;
  job.MAXANA = 4;
  job.ITRANS = 2;
  job.MODEL = {1, 1, 1, 1};
  const StoragePlan p = plan_storage(job);
  // G: 99999 * 100002 / 2 + 1 = 5000149998 > 2^28; W 199999, U 100001 and
  // V 100000 all above NCOL.
  EXPECT_EQ(p.NPAR, (std::array<i32, MODELS>{268435456, 1, 1, 100000}));
  EXPECT_EQ(p.NPMAX, 268435456);
  EXPECT_EQ(job.MODEL, (std::array<i32, MODELS>{0, 0, 0, 0}));
  EXPECT_EQ(p.NTOTAL, std::numeric_limits<i32>::max());

  // Without the transformation every model turned off has one word a column.
  job.ITRANS = 0;
  job.MODEL = {1, 1, 1, 1};
  EXPECT_EQ(plan_storage(job).NPAR, (std::array<i32, MODELS>{1, 1, 1, 1}));
}

}  // namespace
}  // namespace korvand
