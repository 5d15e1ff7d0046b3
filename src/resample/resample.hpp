// How sure a row's fit is: confidence regions for the point of a metric
// analysis by a residual bootstrap, and permutation p-values of the metric
// fit. Double precision throughout, no I/O, no global state: every number of
// a row comes from its own generator, whose stream the seed, the row's number
// and the analysis position decide, so that rows may be computed in any order
// (or at once on several threads) and give the same numbers.
//
// The residuals resampled are the leverage-adjusted ones, centred:
// r_i = e_i / sqrt(1 - h_i) less their mean, h_i the leverage of stimulus i
// (the diagonal of the design's hat matrix). With a dozen stimuli and half a
// dozen coefficients the raw residuals are shrunk, each by its own factor
// sqrt(1 - h_i) (E e_i^2 = sigma^2 (1 - h_i)), so resampling them as they are
// gives regions that are too small; the adjusted ones have the variance of the
// errors themselves.
//
// The region is calibrated by a studentized bootstrap: each resample's point
// theta* is measured against the observed one in the metric of its own
// delta-method covariance V* (the coefficients' covariance s*^2 (D'D)^-1
// carried through the recovery of the point), and the region is the set of
// points within the L quantile of those distances of the observed point, in
// the metric of the observed V. Because V* carries the resample's own residual
// variance, the quantile takes in the uncertainty of the variance, which an
// ellipse at a chi-square quantile of the bootstrap covariance leaves out (and
// with few residual degrees of freedom covers too little).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models.hpp"

namespace korvand::resample {

// The design of model IMOD in double, in the engine's layout of its columns:
// 1; x_1 .. x_d; then x_1^2 .. x_d^2 (weighted and general), the products
// x_j x_l, j < l (general), or sum_j WDIM_j x_j^2 (unfolding). X: NCOL x NDIM,
// column after column. The design's n rows are the stimuli rows[0..n-1]
// (0-based), or the first n when rows is null. D: n x p, column after column,
// p = model_coefficients(IMOD, NDIM).
void design(int IMOD, int NCOL, int NDIM, const double* X, const double* WDIM, const int* rows, int n, double* D);

// The generator of one stream: xoshiro256**, seeded through splitmix64.
class Stream {
 public:
  // The stream of (seed, row, position, purpose): distinct keys give
  // unrelated streams.
  Stream(std::uint64_t seed, std::int64_t row, int position, int purpose);
  std::uint64_t next();
  // Uniform on 0 .. n - 1 (n >= 1), without bias.
  std::uint64_t below(std::uint64_t n);

 private:
  std::uint64_t s_[4];
};

// What a stream is for: each draws from its own.
inline constexpr int BOOTSTRAP_STREAM = 1;
inline constexpr int PERMUTATION_STREAM = 2;

// One ellipse of a region: the region of the point's coordinates on
// dimensions d1 and d2 (1-based) is the ellipse of semi-axes a >= b about
// (c1, c2), its first axis at angle t (radians) from dimension d1 towards d2.
struct Ellipse {
  int d1 = 0, d2 = 0;
  double c1 = 0, c2 = 0;
  double a = 0, b = 0;
  double angle = 0;
};

// The interval of a vector's direction in the plane of dimensions d1 and d2:
// counter-clockwise from `from` to `to` (radians, from dimension d1 towards
// d2), both in (-pi, pi]; every direction when `to` is `from` + 2 pi.
struct Angles {
  int d1 = 0, d2 = 0;
  double from = 0, to = 0;
};

// The bootstrap of one analysis. When `bounded` is false there is no region,
// and `reason` says why.
struct Region {
  bool bounded = false;
  std::string reason;
  // Unfolding models: the mean (NDIM) and covariance (NDIM x NDIM, row after
  // row) of the resamples' points, each point as the engine recovers it
  // (a coordinate beyond the limit held at it); one ellipse per pair of
  // dimensions d1 < d2.
  std::vector<double> mean, covariance;
  std::vector<Ellipse> ellipses;
  // The vector model: one interval per pair of dimensions d1 < d2.
  std::vector<Angles> angles;
  // The resamples whose point lay at the coordinate limit.
  int at_limit = 0;
};

// The designs of a job's metric models, in double, as the engine lays them
// out: 1; x_1 .. x_d; then x_1^2 .. x_d^2 (weighted and general), the
// products x_j x_l, j < l (general), or sum_j WDIM_j x_j^2 (unfolding).
// All four are decomposed once, by configure(); afterwards the designs are
// only read, so that rows may be resampled on several threads at once.
class Designs {
 public:
  // X: NCOL x NDIM, column after column; WDIM: NDIM; limit: the coordinate
  // limit of the configuration (beyond it a point is held at it).
  void configure(int NCOL, int NDIM, const double* X, const double* WDIM, double limit);
  int NCOL() const { return n_; }
  int NDIM() const { return d_; }

  struct Model {
    bool built = false;
    int p = 0;                     // coefficients
    int rank = 0;                  // by the engine's cut-off, max(NCOL, p) 2^-24 of the largest singular value
    std::vector<double> D;         // NCOL x p, column after column
    std::vector<double> pinv;      // p x NCOL, column after column: the pseudo-inverse
    std::vector<double> basis;     // NCOL x rank, column after column: orthonormal, spanning D
    std::vector<double> C;         // p x p: (D'D)^-1 (full rank only)
    std::vector<double> leverage;  // NCOL
  };
  const Model& model(int IMOD) const { return models_[IMOD - 1]; }
  double limit() const { return limit_; }
  const double* WDIM() const { return W_.data(); }

 private:
  int n_ = 0, d_ = 0;
  double limit_ = 9999.0;
  std::vector<double> X_, W_;
  void build(int IMOD);
  Model models_[MODELS];
};

// The residual bootstrap of model IMOD's point for a row's data y (NCOL),
// B resamples from `stream`, at level L (0 < L < 1).
Region bootstrap(const Designs& designs, int IMOD, const double* y, int B, double L, Stream& stream);

// The permutation p-value of model IMOD's metric fit for a row's data y:
// (count + 1) / (B + 1), count the permutations of y over the stimuli whose
// squared multiple correlation is at least the observed one.
double permutation_p(const Designs& designs, int IMOD, const double* y, int B, Stream& stream);

// The ideal point of model IMOD from its coefficients beta (the design's
// column order, the least-squares ones: for the vector model not negated),
// as the engine's recovery gives it, in double and without the limit; for
// the vector model the direction of its end point (the negated slopes).
// False when there is no point (a zero quadratic term, a singular quadratic
// form).
bool recover(int IMOD, int NDIM, const double* WDIM, const double* beta, double* point);

}  // namespace korvand::resample
