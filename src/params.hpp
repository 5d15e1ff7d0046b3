// The job parameters (title and cards 2 to 5 after their defaults) and the
// derived sizes of the storage plan: the plain records every stage reads.
#pragma once

#include <array>

#include "array.hpp"
#include "models.hpp"
#include "word.hpp"

namespace korvand {

// Arrays of one entry per model are indexed by the model index IMOD
// (models.hpp), stored 0-based: MODEL[IMOD - 1]. IOPROW(k) is IOPROW[k - 1].
struct JobParams {
  i32 IN = 5;
  i32 IOUT = 6;
  std::array<Word, 20> TITLE{};

  // Card 2
  i32 NROW = 0, NCOL = 0, IOPSEL = 0;
  std::array<i32, 4> IOPROW{};
  // Card 3
  i32 NDIM = 0, MAXANA = 0, ITRANS = 0, ISTAND = 0;
  std::array<i32, MODELS> MODEL{};
  i32 NITER = 0;
  float CRIT = 0.0f;
  // Card 4
  i32 IPRIN = 0, IPRRES = 0, IPRANA = 0, NSCAT = 0, IPLDIM = 0, IPRHIS = 0, IPRSTA = 0, ISTCO = 0, ISTPR = 0;
  // Card 5
  i32 IUCONF = 0, IUDATA = 0, IUOPT = 0, IUSCR1 = 0, IUSCR2 = 0, IUCOOR = 0, IUWGT = 0, IUROT = 0, IUPRED = 0;

  // Derived: the number of option sets announced.
  i32 NSETS = 1;

  // The code of a missing data value (korvand --missing-value), when the run
  // has one: a value read equal to it is missing. Not on any card.
  bool HASMIS = false;
  float XMISS = 0.0f;

  // The threads the analysis pass may use (korvand --threads): the rows are
  // computed in parallel and written in their order. Not on any card.
  i32 NTHREAD = 1;
};

// The derived sizes of the work-array plan, computed in this order from the
// final job parameters.
struct StoragePlan {
  // NPAR of each model, [IMOD - 1]: the columns of its design, one for a model
  // not used.
  std::array<i32, MODELS> NPAR = [] {
    std::array<i32, MODELS> ones{};
    ones.fill(1);
    return ones;
  }();
  i32 NPMAX = 1;
  i32 NWORK = 1, NDANA = 1, NROWST = 1, NROTST = 1, NCPROD = 1;
  i32 NTOTAL = 0;
  // Decided here, once, with the sizes: whether the cross-analysis report has
  // its listings and its plots, and whether the cross-analysis stores keep every
  // row (ALLCO and ALLWT; ALLROT for the general model).
  bool cross_listings = false;
  bool cross_plots = false;
  bool store_rows = false;
  bool store_rotations = false;
};

// The size of the work array IARRAY, in four-byte words.
inline constexpr i32 IARRAY_WORDS = 63000;

}  // namespace korvand
