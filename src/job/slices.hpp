// The layout of the work array: its slices in order, each with its type and
// its extents. The storage plan adds their sizes up and CARVE lays them out,
// both from this one table. The four slices of every model (its design, the
// singular values, the pseudo-inverse and the singular vectors) are made from
// the table of the models: the designs of all models in the order of IMOD,
// then their singular values, and so on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "driver/driver.hpp"
#include "models.hpp"

namespace korvand::layout {

// The sizes a slice's extents are given in. NPAR is the first model's; the
// others follow it in the order of IMOD (npar).
enum class Extent : std::uint8_t {
  ONE,
  NCOL,
  NDIM,
  MAXANA,
  NPAR,
  NPMAX = NPAR + MODELS,
  NWORK,
  NDANA,
  NROWST,
  NROTST,
  NCPROD,
  COUNT
};

// NPAR of model IMOD.
constexpr Extent npar(i32 IMOD) { return static_cast<Extent>(static_cast<i32>(Extent::NPAR) + IMOD - 1); }

// What each extent is for one job, in 64 bits (the plan asks before the
// sizes are known to be small).
struct Extents {
  std::array<std::int64_t, static_cast<std::size_t>(Extent::COUNT)> size{};
  std::int64_t& operator[](Extent e) { return size[static_cast<std::size_t>(e)]; }
  std::int64_t operator[](Extent e) const { return size[static_cast<std::size_t>(e)]; }
};

// A member of Slices with one entry per model: model IMOD's.
template <class T>
struct OfModel {
  std::array<T, MODELS> Slices::*member;
  i32 IMOD;
  bool operator==(const OfModel&) const = default;
};

// A slice: the member of Slices it becomes, a matrix of rows x cols reals, or a
// vector of rows x cols reals or integers (cols ONE but for nothing else).
struct Slice {
  std::variant<Mat<float> Slices::*, Vec<float> Slices::*, Vec<i32> Slices::*, OfModel<Mat<float>>, OfModel<Vec<float>>>
      member;
  Extent rows, cols;
};

// The slice's member in s.
template <class T>
T& member_of(Slices& s, T Slices::*m) {
  return s.*m;
}
template <class T>
T& member_of(Slices& s, OfModel<T> m) {
  return (s.*m.member)[static_cast<std::size_t>(m.IMOD - 1)];
}

// The slices after those of the models.
inline const std::array<Slice, 20> AFTER_MODELS = {{
    {&Slices::ALLCO, Extent::NROWST, Extent::NDANA},  {&Slices::ALLWT, Extent::NROWST, Extent::NDANA},
    {&Slices::ALLROT, Extent::NROTST, Extent::NDANA}, {&Slices::COEF, Extent::NPMAX, Extent::ONE},
    {&Slices::ROWCO, Extent::NDANA, Extent::ONE},     {&Slices::ROWWT, Extent::NDANA, Extent::ONE},
    {&Slices::ROWROT, Extent::NDIM, Extent::NDANA},   {&Slices::CPROD, Extent::NCPROD, Extent::NCPROD},
    {&Slices::WDIM, Extent::NDIM, Extent::ONE},       {&Slices::YRAW, Extent::NCOL, Extent::ONE},
    {&Slices::YCRIT, Extent::NCOL, Extent::ONE},      {&Slices::YPRED, Extent::NCOL, Extent::ONE},
    {&Slices::WORK1, Extent::NCOL, Extent::ONE},      {&Slices::WORK2, Extent::NCOL, Extent::ONE},
    {&Slices::WORKP, Extent::NPMAX, Extent::ONE},     {&Slices::WORKA, Extent::NWORK, Extent::ONE},
    {&Slices::WORKB, Extent::NWORK, Extent::ONE},     {&Slices::WORKC, Extent::NWORK, Extent::ONE},
    {&Slices::KODES, Extent::MAXANA, Extent::ONE},    {&Slices::YSTD, Extent::NCOL, Extent::ONE},
}};

// The whole layout: the configuration, the models' slices, the rest.
inline const std::array<Slice, 1 + 4 * MODELS + AFTER_MODELS.size()> SLICES = [] {
  std::array<Slice, 1 + 4 * MODELS + AFTER_MODELS.size()> t{};
  std::size_t k = 0;
  t[k++] = {&Slices::XCONF, Extent::NCOL, Extent::NDIM};
  for (const ModelFacts& f : MODEL_TABLE)
    t[k++] = {OfModel<Mat<float>>{&Slices::DES, f.IMOD}, Extent::NCOL, npar(f.IMOD)};
  for (const ModelFacts& f : MODEL_TABLE)
    t[k++] = {OfModel<Vec<float>>{&Slices::SVAL, f.IMOD}, npar(f.IMOD), Extent::ONE};
  for (const ModelFacts& f : MODEL_TABLE)
    t[k++] = {OfModel<Mat<float>>{&Slices::GINV, f.IMOD}, Extent::NCOL, npar(f.IMOD)};
  for (const ModelFacts& f : MODEL_TABLE)
    t[k++] = {OfModel<Mat<float>>{&Slices::SVEC, f.IMOD}, npar(f.IMOD), npar(f.IMOD)};
  for (const Slice& s : AFTER_MODELS) t[k++] = s;
  return t;
}();

// The words of the whole layout.
inline std::int64_t total_words(const Extents& e) {
  std::int64_t total = 0;
  for (const Slice& s : SLICES) total += e[s.rows] * e[s.cols];
  return total;
}

}  // namespace korvand::layout
