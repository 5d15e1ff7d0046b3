// CARVE: lays the slices of the work array out one after another and calls the
// driver.
#include <cassert>
#include <cstddef>
#include <new>
#include <type_traits>
#include <variant>

#include "driver/driver.hpp"
#include "job/job.hpp"
#include "job/slices.hpp"

namespace korvand {

void CARVE(Io& io, const JobParams& job, const StoragePlan& p, std::span<std::byte> IARRAY, ResultSink* sink) {
  std::size_t next = 0;  // the next free word
  auto words = [&](i32 n) -> void* {
    void* at = IARRAY.data() + next * 4;
    next += static_cast<std::size_t>(n);
    assert(next * 4 <= IARRAY.size());
    return at;
  };
  // Each slice begins the lifetime of its elements in the work array's
  // storage, cleared to zero as the array starts.
  auto real = [&](i32 n) { return Vec<float>(new (words(n)) float[static_cast<std::size_t>(n)](), n); };
  auto integer = [&](i32 n) { return Vec<i32>(new (words(n)) i32[static_cast<std::size_t>(n)](), n); };
  auto matrix = [&](i32 rows, i32 cols) { return Mat<float>(real(rows * cols).data(), rows, rows, cols); };

  layout::Extents e;
  using layout::Extent;
  e[Extent::ONE] = 1;
  e[Extent::NCOL] = job.NCOL;
  e[Extent::NDIM] = job.NDIM;
  e[Extent::MAXANA] = job.MAXANA;
  for (const ModelFacts& f : MODEL_TABLE) e[layout::npar(f.IMOD)] = p.NPAR[static_cast<std::size_t>(f.IMOD - 1)];
  e[Extent::NPMAX] = p.NPMAX;
  e[Extent::NWORK] = p.NWORK;
  e[Extent::NDANA] = p.NDANA;
  e[Extent::NROWST] = p.NROWST;
  e[Extent::NROTST] = p.NROTST;
  e[Extent::NCPROD] = p.NCPROD;
  Slices s;
  // The plan has checked that the whole layout fits the array, so every
  // extent and size fits 32 bits here.
  for (const layout::Slice& slice : layout::SLICES) {
    const i32 rows = static_cast<i32>(e[slice.rows]), cols = static_cast<i32>(e[slice.cols]);
    std::visit(
        [&](auto member) {
          auto& target = layout::member_of(s, member);
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, Mat<float>>)
            target = matrix(rows, cols);
          else if constexpr (std::is_same_v<T, Vec<float>>)
            target = real(rows * cols);
          else
            target = integer(rows * cols);
        },
        slice.member);
  }
  assert(next == static_cast<std::size_t>(p.NTOTAL));

  DRIVER(io, job, p, s, sink);
}

}  // namespace korvand
