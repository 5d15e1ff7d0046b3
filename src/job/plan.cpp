// The storage plan of the work array: the size of every slice, and the total.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "codes.hpp"
#include "job/job.hpp"
#include "job/slices.hpp"

namespace korvand {

namespace {

using i64 = std::int64_t;

// Sizes are computed in 64 bits: five-column card fields multiplied together do
// not fit 32. Every size is first held below 2^28 words, so that the products
// and the sum of the total cannot overflow either; a job anywhere near that is
// refused anyway. A size that does not fit 32 bits is kept at the largest
// 32-bit value.
constexpr i64 SIZE_CAP = i64{1} << 28;
i64 cap(i64 v) { return std::min(v, SIZE_CAP); }
i32 clamp32(i64 v) { return static_cast<i32>(std::min<i64>(v, std::numeric_limits<i32>::max())); }

}  // namespace

StoragePlan plan_storage(JobParams& job) {
  const i64 NDIM = cap(job.NDIM), NCOL = cap(job.NCOL), NROW = cap(job.NROW), MAXANA = job.MAXANA;
  auto& MODEL = job.MODEL;

  // A model that has more coefficients than there are column points is turned
  // off; an unused model gets arrays of one element per column point.
  i64 NPARG = cap(model_coefficients(1, NDIM));
  if (NPARG > NCOL) MODEL[0] = 0;
  if (!(MODEL[0] == 1 || job.ITRANS > 0)) NPARG = 1;
  i64 NPARW = model_coefficients(2, NDIM);
  if (NPARW > NCOL) MODEL[1] = 0;
  if (MODEL[1] != 1) NPARW = 1;
  i64 NPARU = model_coefficients(3, NDIM);
  if (NPARU > NCOL) MODEL[2] = 0;
  if (MODEL[2] != 1) NPARU = 1;
  i64 NPARV = model_coefficients(4, NDIM);
  if (NPARV > NCOL) MODEL[3] = 0;
  if (!(MODEL[3] == 1 || job.ITRANS > 0)) NPARV = 1;

  const i64 NPMAX = std::max({NPARG, NPARW, NPARU, NPARV});
  // The cross-analysis stores are sized for every row whenever either of the
  // two cross-analysis options is set at all.
  const i64 F = (job.IPRANA != 0 || job.IPLDIM != 0) ? 1 : 0;
  const i64 NWORK = cap(std::max({(NROW + NCOL) * F, 2 * NCOL, NDIM * NDIM}));
  const i64 NDANA = cap(NDIM * MAXANA);
  const i64 NROWST = (NROW - 1) * F + 1;
  const i64 NROTST = cap((NROW - 1) * NDIM * MODEL[0] * F + NDIM);
  const i64 G = job.ITRANS != 0 ? 1 : 0;
  const i64 NCPROD = (NCOL - 1) * G + 1;

  layout::Extents e;
  using layout::Extent;
  e[Extent::ONE] = 1;
  e[Extent::NCOL] = NCOL;
  e[Extent::NDIM] = NDIM;
  e[Extent::MAXANA] = MAXANA;
  e[Extent::NPARG] = NPARG;
  e[Extent::NPARW] = NPARW;
  e[Extent::NPARU] = NPARU;
  e[Extent::NPARV] = NPARV;
  e[Extent::NPMAX] = NPMAX;
  e[Extent::NWORK] = NWORK;
  e[Extent::NDANA] = NDANA;
  e[Extent::NROWST] = NROWST;
  e[Extent::NROTST] = NROTST;
  e[Extent::NCPROD] = NCPROD;
  const i64 total = layout::total_words(e);

  StoragePlan p;
  p.NPARG = clamp32(NPARG);
  p.NPARW = clamp32(NPARW);
  p.NPARU = clamp32(NPARU);
  p.NPARV = clamp32(NPARV);
  p.NPMAX = clamp32(NPMAX);
  p.NWORK = clamp32(NWORK);
  p.NDANA = clamp32(NDANA);
  p.NROWST = clamp32(NROWST);
  p.NROTST = clamp32(NROTST);
  p.NCPROD = clamp32(NCPROD);
  p.NTOTAL = clamp32(total);
  // The cross-analysis report is made when either option is positive; then any
  // IPRANA other than 0 asks for its listings, and a positive IPLDIM for plots.
  // The stores have room for every row when they were sized so, and always for
  // a single row.
  const bool report = std::max(job.IPRANA, job.IPLDIM) > 0;
  p.cross_listings = report && job.IPRANA != 0;
  p.cross_plots = report && job.IPLDIM > 0;
  p.store_rows = F == 1 || NROW == 1;
  p.store_rotations = (F == 1 && MODEL[0] == 1) || NROW == 1;
  return p;
}

}  // namespace korvand
