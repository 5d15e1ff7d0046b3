// CARVE: lays the slices of the work array out one after another and calls the
// driver.
#include <cassert>
#include <cstddef>
#include <new>

#include "driver/driver.hpp"
#include "job/job.hpp"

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

  const i32 NCOL = job.NCOL, NDIM = job.NDIM;
  Slices s;
  s.XCONF = matrix(NCOL, NDIM);
  s.DESG = matrix(NCOL, p.NPARG);
  s.DESW = matrix(NCOL, p.NPARW);
  s.DESU = matrix(NCOL, p.NPARU);
  s.DESV = matrix(NCOL, p.NPARV);
  s.SVALG = real(p.NPARG);
  s.SVALW = real(p.NPARW);
  s.SVALU = real(p.NPARU);
  s.SVALV = real(p.NPARV);
  s.GINVG = matrix(NCOL, p.NPARG);
  s.GINVW = matrix(NCOL, p.NPARW);
  s.GINVU = matrix(NCOL, p.NPARU);
  s.GINVV = matrix(NCOL, p.NPARV);
  s.SVECG = matrix(p.NPARG, p.NPARG);
  s.SVECW = matrix(p.NPARW, p.NPARW);
  s.SVECU = matrix(p.NPARU, p.NPARU);
  s.SVECV = matrix(p.NPARV, p.NPARV);
  s.ALLCO = matrix(p.NROWST, p.NDANA);
  s.ALLWT = matrix(p.NROWST, p.NDANA);
  s.ALLROT = matrix(p.NROTST, p.NDANA);
  s.COEF = real(p.NPMAX);
  s.ROWCO = real(p.NDANA);
  s.ROWWT = real(p.NDANA);
  s.ROWROT = matrix(NDIM, p.NDANA);
  s.CPROD = matrix(p.NCPROD, p.NCPROD);
  s.WDIM = real(NDIM);
  s.YRAW = real(NCOL);
  s.YCRIT = real(NCOL);
  s.YPRED = real(NCOL);
  s.WORK1 = integer(NCOL);
  s.WORK2 = integer(NCOL);
  s.WORKP = real(p.NPMAX);
  s.WORKA = real(p.NWORK);
  s.WORKB = real(p.NWORK);
  s.WORKC = real(p.NWORK);
  s.KODES = integer(job.MAXANA);
  s.YSTD = real(NCOL);
  assert(next == static_cast<std::size_t>(p.NTOTAL));

  DRIVER(io, job, p, s, sink);
}

}  // namespace korvand
