// Design matrices of the models, their table, and the two vector-clearing routines.
//
// Every design row starts with the constant 1 and the coordinates; the models
// differ in the quadratic columns that follow. Each routine writes the same
// values into D (the design kept for predictions) and D2 (the copy that the
// caller turns into the pseudo-inverse matrix).
#include <iterator>

#include "fit/fit.hpp"
#include "models.hpp"

namespace korvand {

namespace {

// The constant column and the coordinate columns 2..NDIM+1 of row i.
inline void put_linear(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 i, i32 NDIM) {
  D(i, 1) = 1.0F;
  D2(i, 1) = 1.0F;
  for (i32 j = 1; j <= NDIM; ++j) {
    D(i, j + 1) = X(i, j);
    D2(i, j + 1) = X(i, j);
  }
}

// The squared coordinates in columns NDIM+2..2*NDIM+1 of row i.
inline void put_squares(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 i, i32 NDIM) {
  for (i32 j = 1; j <= NDIM; ++j) {
    const float q = X(i, j) * X(i, j);
    D(i, NDIM + 1 + j) = q;
    D2(i, NDIM + 1 + j) = q;
  }
}

}  // namespace

void DESGEN(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 NCOL, i32 NDIM, i32 NPARG) {
  const Mat<float> d = D.reshape(NCOL, NCOL, NPARG);
  const Mat<float> d2 = D2.reshape(NCOL, NCOL, NPARG);
  for (i32 i = 1; i <= NCOL; ++i) {
    put_linear(X, d, d2, i, NDIM);
    put_squares(X, d, d2, i, NDIM);
    // Cross products in the order (1,2), (1,3), ..., (1,d), (2,3), ..., (d-1,d).
    i32 k = 2 * NDIM + 2;
    for (i32 j = 1; j <= NDIM - 1; ++j) {
      for (i32 l = j + 1; l <= NDIM; ++l) {
        const float q = X(i, l) * X(i, j);
        d(i, k) = q;
        d2(i, k) = q;
        ++k;
      }
    }
  }
}

void DESWUN(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 NCOL, i32 NDIM, i32 NPARW) {
  const Mat<float> d = D.reshape(NCOL, NCOL, NPARW);
  const Mat<float> d2 = D2.reshape(NCOL, NCOL, NPARW);
  for (i32 i = 1; i <= NCOL; ++i) {
    put_linear(X, d, d2, i, NDIM);
    put_squares(X, d, d2, i, NDIM);
  }
}

void DESUNF(Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float> WDIM, i32 NCOL, i32 NDIM, i32 NPARU) {
  const Mat<float> d = D.reshape(NCOL, NCOL, NPARU);
  const Mat<float> d2 = D2.reshape(NCOL, NCOL, NPARU);
  for (i32 i = 1; i <= NCOL; ++i) {
    // The signed squared length is summed in the order of the dimensions,
    // while the coordinate columns are filled.
    float s = 0.0F;
    d(i, 1) = 1.0F;
    d2(i, 1) = 1.0F;
    for (i32 j = 1; j <= NDIM; ++j) {
      const float xj = X(i, j);
      d(i, j + 1) = xj;
      d2(i, j + 1) = xj;
      s = s + WDIM(j) * xj * xj;
    }
    d(i, NDIM + 2) = s;
    d2(i, NDIM + 2) = s;
  }
}

void DESVEC(Mat<const float> X, Mat<float> D, Mat<float> D2, i32 NCOL, i32 NDIM, i32 NPARV) {
  const Mat<float> d = D.reshape(NCOL, NCOL, NPARV);
  const Mat<float> d2 = D2.reshape(NCOL, NCOL, NPARV);
  for (i32 i = 1; i <= NCOL; ++i) put_linear(X, d, d2, i, NDIM);
}

namespace {

using DesignRoutine = void (*)(Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float> WDIM, i32 NCOL,
                               i32 NDIM, i32 NPAR);

// One design routine a model, in the order of IMOD.
constexpr DesignRoutine DESIGNS[] = {
    [](Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float>, i32 NCOL, i32 NDIM, i32 NPAR) {
      DESGEN(X, D, D2, NCOL, NDIM, NPAR);
    },
    [](Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float>, i32 NCOL, i32 NDIM, i32 NPAR) {
      DESWUN(X, D, D2, NCOL, NDIM, NPAR);
    },
    [](Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float> WDIM, i32 NCOL, i32 NDIM, i32 NPAR) {
      DESUNF(X, D, D2, WDIM, NCOL, NDIM, NPAR);
    },
    [](Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float>, i32 NCOL, i32 NDIM, i32 NPAR) {
      DESVEC(X, D, D2, NCOL, NDIM, NPAR);
    },
};
static_assert(std::size(DESIGNS) == MODELS, "one design routine for each model of the model table");

}  // namespace

void DESIGN(i32 IMOD, Mat<const float> X, Mat<float> D, Mat<float> D2, Vec<const float> WDIM, i32 NCOL, i32 NDIM,
            i32 NPAR) {
  if (IMOD >= 1 && IMOD <= MODELS) DESIGNS[IMOD - 1](X, D, D2, WDIM, NCOL, NDIM, NPAR);
}

void RZERO(Vec<float> A, i32 N) {
  for (i32 i = 1; i <= N; ++i) A(i) = 0.0F;
}

void IZERO(Vec<i32> A, i32 N) {
  for (i32 i = 1; i <= N; ++i) A(i) = 0;
}

}  // namespace korvand
