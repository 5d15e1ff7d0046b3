// The layout of the work array: its 37 slices in order, each with its type and
// its extents. The storage plan adds their sizes up and CARVE lays them out,
// both from this one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "driver/driver.hpp"

namespace korvand::layout {

// The sizes a slice's extents are given in.
enum class Extent : std::uint8_t {
  ONE,
  NCOL,
  NDIM,
  MAXANA,
  NPARG,
  NPARW,
  NPARU,
  NPARV,
  NPMAX,
  NWORK,
  NDANA,
  NROWST,
  NROTST,
  NCPROD,
  COUNT
};

// What each extent is for one job, in 64 bits (the plan asks before the
// sizes are known to be small).
struct Extents {
  std::array<std::int64_t, static_cast<std::size_t>(Extent::COUNT)> size{};
  std::int64_t& operator[](Extent e) { return size[static_cast<std::size_t>(e)]; }
  std::int64_t operator[](Extent e) const { return size[static_cast<std::size_t>(e)]; }
};

// A slice: the member of Slices it becomes, a matrix of rows x cols reals, or a
// vector of rows x cols reals or integers (cols ONE but for nothing else).
struct Slice {
  std::variant<Mat<float> Slices::*, Vec<float> Slices::*, Vec<i32> Slices::*> member;
  Extent rows, cols;
};

inline const std::array<Slice, 37> SLICES = {{
    {&Slices::XCONF, Extent::NCOL, Extent::NDIM},     {&Slices::DESG, Extent::NCOL, Extent::NPARG},
    {&Slices::DESW, Extent::NCOL, Extent::NPARW},     {&Slices::DESU, Extent::NCOL, Extent::NPARU},
    {&Slices::DESV, Extent::NCOL, Extent::NPARV},     {&Slices::SVALG, Extent::NPARG, Extent::ONE},
    {&Slices::SVALW, Extent::NPARW, Extent::ONE},     {&Slices::SVALU, Extent::NPARU, Extent::ONE},
    {&Slices::SVALV, Extent::NPARV, Extent::ONE},     {&Slices::GINVG, Extent::NCOL, Extent::NPARG},
    {&Slices::GINVW, Extent::NCOL, Extent::NPARW},    {&Slices::GINVU, Extent::NCOL, Extent::NPARU},
    {&Slices::GINVV, Extent::NCOL, Extent::NPARV},    {&Slices::SVECG, Extent::NPARG, Extent::NPARG},
    {&Slices::SVECW, Extent::NPARW, Extent::NPARW},   {&Slices::SVECU, Extent::NPARU, Extent::NPARU},
    {&Slices::SVECV, Extent::NPARV, Extent::NPARV},   {&Slices::ALLCO, Extent::NROWST, Extent::NDANA},
    {&Slices::ALLWT, Extent::NROWST, Extent::NDANA},  {&Slices::ALLROT, Extent::NROTST, Extent::NDANA},
    {&Slices::COEF, Extent::NPMAX, Extent::ONE},      {&Slices::ROWCO, Extent::NDANA, Extent::ONE},
    {&Slices::ROWWT, Extent::NDANA, Extent::ONE},     {&Slices::ROWROT, Extent::NDIM, Extent::NDANA},
    {&Slices::CPROD, Extent::NCPROD, Extent::NCPROD}, {&Slices::WDIM, Extent::NDIM, Extent::ONE},
    {&Slices::YRAW, Extent::NCOL, Extent::ONE},       {&Slices::YCRIT, Extent::NCOL, Extent::ONE},
    {&Slices::YPRED, Extent::NCOL, Extent::ONE},      {&Slices::WORK1, Extent::NCOL, Extent::ONE},
    {&Slices::WORK2, Extent::NCOL, Extent::ONE},      {&Slices::WORKP, Extent::NPMAX, Extent::ONE},
    {&Slices::WORKA, Extent::NWORK, Extent::ONE},     {&Slices::WORKB, Extent::NWORK, Extent::ONE},
    {&Slices::WORKC, Extent::NWORK, Extent::ONE},     {&Slices::KODES, Extent::MAXANA, Extent::ONE},
    {&Slices::YSTD, Extent::NCOL, Extent::ONE},
}};

// The words of the whole layout.
inline std::int64_t total_words(const Extents& e) {
  std::int64_t total = 0;
  for (const Slice& s : SLICES) total += e[s.rows] * e[s.cols];
  return total;
}

}  // namespace korvand::layout
