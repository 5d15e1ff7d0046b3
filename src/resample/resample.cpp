// The residual bootstrap and the permutation test of a row's metric fit.
#include "resample/resample.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "models.hpp"

namespace korvand::resample {

// ------------------------------------------------------------ the generator

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Stream::Stream(std::uint64_t seed, std::int64_t row, int position, int purpose) {
  // The key's parts are mixed one after another, so that neighbouring rows
  // (or seeds) start far apart.
  std::uint64_t x = seed;
  std::uint64_t k = splitmix64(x);
  x = k ^ static_cast<std::uint64_t>(row);
  k = splitmix64(x);
  x = k ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(position)) << 8) ^
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(purpose));
  for (auto& s : s_) s = splitmix64(x);
}

std::uint64_t Stream::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t Stream::below(std::uint64_t n) {
  // Lemire's multiply-and-reject: the draws of the short last stretch are
  // drawn again.
  const std::uint64_t threshold = (0 - n) % n;
  for (;;) {
    __extension__ typedef unsigned __int128 u128;
    const u128 m = static_cast<u128>(next()) * n;
    if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
  }
}

// ------------------------------------------------------------ the designs

void design(int IMOD, int NCOL, int NDIM, const double* X, const double* WDIM, const int* rows, int n, double* D) {
  const int d = NDIM;
  auto x = [&](int i, int k) {
    return X[static_cast<std::size_t>(k) * static_cast<std::size_t>(NCOL) + static_cast<std::size_t>(i)];
  };
  const Model m = ModelFacts::of(IMOD)->model();
  for (int r = 0; r < n; ++r) {
    const int i = rows ? rows[r] : r;
    double* out = D + r;
    auto put = [&](double v) {
      *out = v;
      out += n;
    };
    put(1.0);
    for (int k = 0; k < d; ++k) put(x(i, k));
    // The columns beyond the linear ones: one case a model, so that a new
    // model is a new case (the compiler names a model left out).
    switch (m) {
      case Model::general:
      case Model::weighted:
        for (int k = 0; k < d; ++k) put(x(i, k) * x(i, k));
        if (m == Model::general)
          for (int j = 0; j < d; ++j)
            for (int l = j + 1; l < d; ++l) put(x(i, l) * x(i, j));
        break;
      case Model::unfolding: {
        double s = 0;
        for (int k = 0; k < d; ++k) s += WDIM[k] * x(i, k) * x(i, k);
        put(s);
        break;
      }
      case Model::vector: break;
    }
  }
}

void Designs::configure(int NCOL, int NDIM, const double* X, const double* WDIM, double limit) {
  n_ = NCOL;
  d_ = NDIM;
  limit_ = limit;
  X_.assign(X, X + static_cast<std::size_t>(NCOL) * static_cast<std::size_t>(NDIM));
  W_.assign(WDIM, WDIM + NDIM);
  for (int IMOD = 1; IMOD <= MODELS; ++IMOD) build(IMOD);
}

namespace {

int coefficients(int IMOD, int d) { return static_cast<int>(model_coefficients(IMOD, d)); }

// The model's point is a direction (the vector model's), not a location.
bool direction(int IMOD) { return ModelFacts::of(IMOD)->direction; }

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

}  // namespace

void Designs::build(int IMOD) {
  Model& m = models_[IMOD - 1];
  m = Model{};
  m.built = true;
  const int n = n_, d = d_, p = coefficients(IMOD, d);
  m.p = p;
  Matrix D(n, p);
  design(IMOD, n, d, X_.data(), W_.data(), nullptr, n, D.data());
  const Eigen::JacobiSVD<Matrix> svd(D, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Vector& w = svd.singularValues();
  const double cut = std::max(n, p) * std::ldexp(1.0, -24) * (w.size() > 0 ? w(0) : 0.0);
  int r = 0;
  for (Eigen::Index k = 0; k < w.size(); ++k)
    if (w(k) > cut) ++r;
  m.rank = r;
  const Matrix U = svd.matrixU().leftCols(r);
  const Matrix V = svd.matrixV().leftCols(r);
  const Vector inv = w.head(r).cwiseInverse();
  const Matrix P = V * inv.asDiagonal() * U.transpose();
  m.D.assign(D.data(), D.data() + D.size());
  m.pinv.assign(P.data(), P.data() + P.size());
  m.basis.assign(U.data(), U.data() + U.size());
  m.leverage.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) m.leverage[static_cast<std::size_t>(i)] = U.row(i).squaredNorm();
  if (r == p) {
    const Matrix C = V * inv.cwiseAbs2().asDiagonal() * V.transpose();
    m.C.assign(C.data(), C.data() + C.size());
  }
}

// ------------------------------------------------------------ the point

namespace {

// The general model's quadratic form Q from its coefficients, as the engine
// builds it: the squared terms on the diagonal, half of each product's
// coefficient off it.
Matrix quadratic_form(int d, const double* beta) {
  Matrix Q(d, d);
  int ip = 2 * d + 1;
  for (int k = 0; k < d; ++k) Q(k, k) = beta[d + 1 + k];
  for (int k = 0; k < d - 1; ++k)
    for (int l = k + 1; l < d; ++l) {
      const double h = 0.5 * beta[ip++];
      Q(k, l) = h;
      Q(l, k) = h;
    }
  return Q;
}

// The engine's cut of the quadratic form's eigenvalues, relative to the largest.
constexpr double EIGTOL = 1.0e-7;

}  // namespace

bool recover(int IMOD, int d, const double* WDIM, const double* beta, double* point) {
  const ModelFacts* f = ModelFacts::of(IMOD);
  if (!f) return false;
  switch (f->model()) {
    case Model::general: {
      const Matrix Q = quadratic_form(d, beta);
      const Eigen::SelfAdjointEigenSolver<Matrix> eig(Q);
      const Vector& lambda = eig.eigenvalues();
      const double lmax = lambda.cwiseAbs().maxCoeff();
      // A quadratic form the engine would cut an eigenvalue of has a
      // stationary point of least norm, not a point: none here.
      if (!(lmax > 0) || (lambda.cwiseAbs().array() <= EIGTOL * lmax).any()) return false;
      const Vector b = Eigen::Map<const Vector>(beta + 1, d);
      const Vector y =
          -0.5 * (eig.eigenvectors() * (lambda.cwiseInverse().asDiagonal() * (eig.eigenvectors().transpose() * b)));
      for (int k = 0; k < d; ++k) point[k] = y(k);
      return true;
    }
    case Model::weighted:
      for (int k = 0; k < d; ++k) {
        const double w = beta[d + 1 + k];
        if (w == 0) return false;
        point[k] = -(0.5 * beta[k + 1]) / w;
      }
      return true;
    case Model::unfolding: {
      const double w = beta[d + 1];
      if (w == 0) return false;
      for (int k = 0; k < d; ++k) point[k] = -(WDIM[k] * ((0.5 * beta[k + 1]) / w));
      return true;
    }
    case Model::vector:
      // The engine's coefficients arrive negated: its vector points along
      // the negated slopes.
      for (int k = 0; k < d; ++k) point[k] = -beta[k + 1];
      return true;
  }
  return false;
}

namespace {

// J: d x p, the derivatives of the point (recovered from beta) with respect
// to the coefficients; theta the point.
void jacobian(int IMOD, int d, int p, const double* WDIM, const double* beta, const double* theta, Matrix& J) {
  J.setZero(d, p);
  switch (ModelFacts::of(IMOD)->model()) {
    case Model::general: {
      // Q theta = -b / 2, so dtheta = -Q^-1 (db / 2 + dQ theta).
      const Matrix Qi = quadratic_form(d, beta).inverse();
      for (int k = 0; k < d; ++k) {
        J.col(k + 1) = -0.5 * Qi.col(k);
        J.col(d + 1 + k) = -Qi.col(k) * theta[k];
      }
      int ip = 2 * d + 1;
      for (int j = 0; j < d - 1; ++j)
        for (int l = j + 1; l < d; ++l) J.col(ip++) = -0.5 * (Qi.col(j) * theta[l] + Qi.col(l) * theta[j]);
      break;
    }
    case Model::weighted:
      for (int k = 0; k < d; ++k) {
        const double w = beta[d + 1 + k];
        J(k, k + 1) = -0.5 / w;
        J(k, d + 1 + k) = -theta[k] / w;
      }
      break;
    case Model::unfolding: {
      const double w = beta[d + 1];
      for (int k = 0; k < d; ++k) {
        J(k, k + 1) = -WDIM[k] * 0.5 / w;
        J(k, d + 1) = -theta[k] / w;
      }
      break;
    }
    case Model::vector:
      for (int k = 0; k < d; ++k) J(k, k + 1) = -1.0;
      break;
  }
}

// The delta-method covariance of the point: s2 J C J'.
Matrix point_covariance(int IMOD, int d, int p, const double* WDIM, const double* beta, const double* theta,
                        const Matrix& C, double s2, Matrix& J) {
  jacobian(IMOD, d, p, WDIM, beta, theta, J);
  return s2 * (J * C * J.transpose());
}

// (x, y) V^-1 (x, y)' for the 2 x 2 block of V on dimensions i and j;
// infinity when that block is not positive definite.
double distance2(const Matrix& V, int i, int j, double x, double y) {
  const double a = V(i, i), b = V(i, j), c = V(j, j);
  const double det = a * c - b * b;
  if (!(a > 0) || !(det > 0)) return std::numeric_limits<double>::infinity();
  return (c * x * x - 2 * b * x * y + a * y * y) / det;
}

// An angle brought into (-pi, pi].
double wrap(double t) {
  constexpr double PI = std::numbers::pi;
  t = std::remainder(t, 2 * PI);
  return t <= -PI ? t + 2 * PI : t;
}

// The direction of (u_i, u_j) and its delta-method standard error from the
// covariance V of u; false when the projection has no length.
bool direction(const Vector& u, const Matrix& V, int i, int j, double& phi, double& se) {
  const double x = u(i), y = u(j), r2 = x * x + y * y;
  if (!(r2 > 0)) return false;
  phi = std::atan2(y, x);
  const double gx = -y / r2, gy = x / r2;
  const double v = gx * gx * V(i, i) + 2 * gx * gy * V(i, j) + gy * gy * V(j, j);
  se = std::sqrt(std::max(v, 0.0));
  return se > 0;
}

// The L quantile of the values: the ceil(L n)-th smallest.
double quantile(std::vector<double>& v, double L) {
  const std::size_t n = v.size();
  std::size_t k = static_cast<std::size_t>(std::ceil(L * static_cast<double>(n)));
  k = std::clamp<std::size_t>(k, 1, n);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k - 1), v.end());
  return v[k - 1];
}

}  // namespace

Region bootstrap(const Designs& designs, int IMOD, const double* yrow, int B, double L, Stream& stream) {
  Region out;
  const Designs::Model& m = designs.model(IMOD);
  const int n = designs.NCOL(), d = designs.NDIM(), p = m.p;
  const double* WDIM = designs.WDIM();
  const double limit = designs.limit();
  if (m.rank < p) {
    out.reason = "the model is not estimable: its point is not determined";
    return out;
  }
  const int nu = n - p;
  if (nu <= 0) {
    out.reason = "the model leaves no residual degrees of freedom: there are no residuals to resample";
    return out;
  }
  const Eigen::Map<const Matrix> D(m.D.data(), n, p);
  const Eigen::Map<const Matrix> P(m.pinv.data(), p, n);
  const Eigen::Map<const Matrix> C(m.C.data(), p, p);
  const Eigen::Map<const Vector> y(yrow, n);

  const Vector beta = P * y;
  const Vector fitted = D * beta;
  const Vector e = y - fitted;
  const double rss = e.squaredNorm();
  const double tss = (y.array() - y.mean()).matrix().squaredNorm();
  if (!(rss > 1e-24 * tss)) {
    out.reason = "the model fits the row exactly: there are no residuals to resample";
    return out;
  }
  Vector theta(d);
  if (!recover(IMOD, d, WDIM, beta.data(), theta.data())) {
    out.reason = direction(IMOD) ? "the vector has no direction"
                                 : "the model's quadratic term is singular: its point is not determined";
    return out;
  }
  if (!direction(IMOD) && (theta.cwiseAbs().array() >= limit).any()) {
    out.reason = "the point lies at the coordinate limit: the region is unbounded";
    return out;
  }
  if (direction(IMOD) && d >= 1 && !(theta.squaredNorm() > 0)) {
    out.reason = "the vector has no direction";
    return out;
  }
  Matrix J;
  const Matrix V = point_covariance(IMOD, d, p, WDIM, beta.data(), theta.data(), C, rss / nu, J);

  // The leverage-adjusted residuals, centred (see the header).
  Vector r(n);
  for (int i = 0; i < n; ++i) {
    const double h = m.leverage[static_cast<std::size_t>(i)];
    r(i) = h < 1 - 1e-10 ? e(i) / std::sqrt(1 - h) : 0.0;
  }
  r.array() -= r.mean();

  const int pairs = d * (d - 1) / 2;
  std::vector<std::vector<double>> T(static_cast<std::size_t>(pairs));
  for (auto& t : T) t.reserve(static_cast<std::size_t>(B));
  Vector mean = Vector::Zero(d);
  Matrix M2 = Matrix::Zero(d, d);
  Vector ystar(n), bstar(p), tstar(d), held(d);
  Matrix Jstar;
  const double INF = std::numeric_limits<double>::infinity();
  for (int b = 0; b < B; ++b) {
    for (int i = 0; i < n; ++i)
      ystar(i) = fitted(i) + r(static_cast<Eigen::Index>(stream.below(static_cast<std::uint64_t>(n))));
    bstar.noalias() = P * ystar;
    const double rss_star = (ystar - D * bstar).squaredNorm();
    const bool ok = recover(IMOD, d, WDIM, bstar.data(), tstar.data());
    bool far = !ok;
    if (!direction(IMOD)) {
      for (int k = 0; k < d; ++k) {
        const double v = ok ? tstar(k) : INF;
        if (!(std::fabs(v) < limit)) far = true;
        // As the engine holds it: at the limit, with its sign (a point not
        // determined at all counts as at the limit).
        held(k) = std::isfinite(v) && std::fabs(v) <= limit ? v : (v < 0 ? -limit : limit);
      }
      if (far) ++out.at_limit;
      // The running mean and sum of squared deviations (Welford).
      const Vector delta = held - mean;
      mean += delta / (b + 1);
      M2.noalias() += delta * (held - mean).transpose();
    }
    Matrix Vstar;
    if (!far) Vstar = point_covariance(IMOD, d, p, WDIM, bstar.data(), tstar.data(), C, rss_star / nu, Jstar);
    int q = 0;
    for (int i = 0; i < d; ++i)
      for (int j = i + 1; j < d; ++j, ++q) {
        double t = INF;
        if (!far && !direction(IMOD)) {
          t = distance2(Vstar, i, j, tstar(i) - theta(i), tstar(j) - theta(j));
        } else if (!far) {
          double phi0, se0, phi, se;
          if (direction(theta, V, i, j, phi0, se0) && direction(tstar, Vstar, i, j, phi, se))
            t = std::fabs(wrap(phi - phi0)) / se;
        }
        T[static_cast<std::size_t>(q)].push_back(t);
      }
  }

  if (!direction(IMOD)) {
    if (out.at_limit > (1 - L) / 2 * B) {
      char level[32];
      std::snprintf(level, sizeof level, "%.10g", L);
      out.reason = std::to_string(out.at_limit) + " of " + std::to_string(B) +
                   " resamples put the point at the coordinate limit, more than (1 - " + level +
                   ") / 2 of them: the region is unbounded";
      return out;
    }
    out.mean.assign(mean.data(), mean.data() + d);
    out.covariance.resize(static_cast<std::size_t>(d) * static_cast<std::size_t>(d));
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j)
        out.covariance[static_cast<std::size_t>(i) * static_cast<std::size_t>(d) + static_cast<std::size_t>(j)] =
            B > 1 ? 0.5 * (M2(i, j) + M2(j, i)) / (B - 1) : 0.0;
  }
  int q = 0;
  for (int i = 0; i < d; ++i)
    for (int j = i + 1; j < d; ++j, ++q) {
      const double c = quantile(T[static_cast<std::size_t>(q)], L);
      if (!direction(IMOD)) {
        const double a = V(i, i), b = V(i, j), cc = V(j, j);
        if (!std::isfinite(c) || !(a * cc - b * b > 0)) {
          out = Region{};
          out.reason = "the resamples do not bound the point: the region is unbounded";
          return out;
        }
        // The 2 x 2 block's eigenvalues, the larger first, and the direction
        // of its eigenvector.
        const double mid = 0.5 * (a + cc), half = std::hypot(0.5 * (a - cc), b);
        Ellipse el;
        el.d1 = i + 1;
        el.d2 = j + 1;
        el.c1 = theta(i);
        el.c2 = theta(j);
        el.a = std::sqrt(c * (mid + half));
        el.b = std::sqrt(c * std::max(mid - half, 0.0));
        el.angle = 0.5 * std::atan2(2 * b, a - cc);
        out.ellipses.push_back(el);
      } else {
        Angles an;
        an.d1 = i + 1;
        an.d2 = j + 1;
        double phi, se;
        const double h = direction(theta, V, i, j, phi, se) && std::isfinite(c) ? c * se : INF;
        if (h >= std::numbers::pi) {
          an.from = wrap(std::atan2(theta(j), theta(i)) - std::numbers::pi);
          an.to = an.from + 2 * std::numbers::pi;
        } else {
          an.from = wrap(phi - h);
          an.to = wrap(phi + h);
        }
        out.angles.push_back(an);
      }
    }
  out.bounded = true;
  return out;
}

double permutation_p(const Designs& designs, int IMOD, const double* yrow, int B, Stream& stream) {
  const Designs::Model& m = designs.model(IMOD);
  const int n = designs.NCOL();
  const Eigen::Map<const Matrix> U(m.basis.data(), n, m.rank);
  Vector y = Eigen::Map<const Vector>(yrow, n);
  y.array() -= y.mean();
  const double tss = y.squaredNorm();
  const double observed = (U.transpose() * y).squaredNorm();
  // A permutation fits at least as well when its explained sum of squares
  // is not below the observed one by more than rounding.
  const double bar = observed - 1e-10 * tss;
  long count = 0;
  for (int b = 0; b < B; ++b) {
    for (int i = n - 1; i > 0; --i)
      std::swap(y(i), y(static_cast<Eigen::Index>(stream.below(static_cast<std::uint64_t>(i) + 1))));
    if ((U.transpose() * y).squaredNorm() >= bar) ++count;
  }
  return static_cast<double>(count + 1) / static_cast<double>(B + 1);
}

}  // namespace korvand::resample
