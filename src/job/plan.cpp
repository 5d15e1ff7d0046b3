// The storage plan of the work array: the size of every slice, and the total.
#include <algorithm>
#include <array>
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
  // off; an unused model gets arrays of one element per column point, but for
  // the two the preliminary transformation works in, which keep their full
  // size whenever it is asked. A model without a place on card 3, unused, gets
  // none: a job of the classic models needs the words it always needed. Every
  // count is held at the cap like any size (only the general model's can
  // reach it from five-column card fields).
  std::array<i64, MODELS> NPAR{};
  for (const ModelFacts& f : MODEL_TABLE) {
    const auto k = static_cast<std::size_t>(f.IMOD - 1);
    NPAR[k] = cap(f.coefficients(NDIM));
    if (NPAR[k] > NCOL) MODEL[k] = 0;
    if (!(MODEL[k] == 1 || (job.ITRANS > 0 && transformation_works_in(f.IMOD)))) NPAR[k] = f.card_field != 0 ? 1 : 0;
  }
  // The stores of rotations are sized for every row when a model with a
  // rotation is applied.
  i64 rotations = 0;
  for (const ModelFacts& f : MODEL_TABLE)
    if (f.rotation && MODEL[static_cast<std::size_t>(f.IMOD - 1)] == 1) rotations = 1;

  const i64 NPMAX = *std::max_element(NPAR.begin(), NPAR.end());
  // The cross-analysis stores are sized for every row whenever either of the
  // two cross-analysis options is set at all.
  const i64 F = (job.IPRANA != 0 || job.IPLDIM != 0) ? 1 : 0;
  const i64 NWORK = cap(std::max({(NROW + NCOL) * F, 2 * NCOL, NDIM * NDIM}));
  const i64 NDANA = cap(NDIM * MAXANA);
  const i64 NROWST = (NROW - 1) * F + 1;
  const i64 NROTST = cap((NROW - 1) * NDIM * rotations * F + NDIM);
  const i64 G = job.ITRANS != 0 ? 1 : 0;
  const i64 NCPROD = (NCOL - 1) * G + 1;

  layout::Extents e;
  using layout::Extent;
  e[Extent::ONE] = 1;
  e[Extent::NCOL] = NCOL;
  e[Extent::NDIM] = NDIM;
  e[Extent::MAXANA] = MAXANA;
  for (const ModelFacts& f : MODEL_TABLE) e[layout::npar(f.IMOD)] = NPAR[static_cast<std::size_t>(f.IMOD - 1)];
  e[Extent::NPMAX] = NPMAX;
  e[Extent::NWORK] = NWORK;
  e[Extent::NDANA] = NDANA;
  e[Extent::NROWST] = NROWST;
  e[Extent::NROTST] = NROTST;
  e[Extent::NCPROD] = NCPROD;
  const i64 total = layout::total_words(e);

  StoragePlan p;
  for (std::size_t k = 0; k < NPAR.size(); ++k) p.NPAR[k] = clamp32(NPAR[k]);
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
  p.store_rotations = (F == 1 && rotations == 1) || NROW == 1;
  return p;
}

}  // namespace korvand
