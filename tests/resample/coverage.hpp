// The simulation behind the coverage tests: rows of known ideal points or
// vectors and known noise on a fixed, well-conditioned configuration, each
// bootstrapped, and the share of rows whose region holds the truth.
#pragma once

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "resample/resample.hpp"

namespace korvand::test {

// NCOL stimuli in two dimensions, spread over [-1.5, 1.5] x [-1.2, 1.2]:
// a ring of points and a few inside, centred.
inline std::vector<double> spread_configuration(int NCOL) {
  std::vector<double> X(static_cast<std::size_t>(2 * NCOL));
  for (int i = 0; i < NCOL; ++i) {
    const double t = 2 * std::numbers::pi * i / NCOL;
    const double r = i % 3 == 2 ? 0.6 : 1.3;
    X[static_cast<std::size_t>(i)] = 1.15 * r * std::cos(t);
    X[static_cast<std::size_t>(NCOL + i)] = 0.95 * r * std::sin(t);
  }
  for (int k = 0; k < 2; ++k) {
    double m = 0;
    for (int i = 0; i < NCOL; ++i) m += X[static_cast<std::size_t>(k * NCOL + i)];
    for (int i = 0; i < NCOL; ++i) X[static_cast<std::size_t>(k * NCOL + i)] -= m / NCOL;
  }
  return X;
}

// Whether (x, y) lies in the ellipse.
inline bool inside(const resample::Ellipse& e, double x, double y) {
  const double dx = x - e.c1, dy = y - e.c2;
  const double u = std::cos(e.angle) * dx + std::sin(e.angle) * dy;
  const double v = -std::sin(e.angle) * dx + std::cos(e.angle) * dy;
  return (u / e.a) * (u / e.a) + (v / e.b) * (v / e.b) <= 1.0;
}

// Whether direction t lies counter-clockwise between from and to.
inline bool inside(const resample::Angles& a, double t) {
  const double two_pi = 2 * std::numbers::pi;
  const double span = a.to - a.from >= two_pi ? two_pi : std::fmod(a.to - a.from + 2 * two_pi, two_pi);
  const double off = std::fmod(t - a.from + 2 * two_pi, two_pi);
  return off <= span;
}

struct Coverage {
  int rows = 0, covered = 0, unbounded = 0;
  double share() const { return rows > 0 ? static_cast<double>(covered) / rows : 0.0; }
};

// Rows of model IMOD (2 weighted unfolding, 3 unfolding, 4 vector) with
// normal noise of standard deviation sigma: ideal points uniform in
// [-0.7, 0.7]^2 (inside the stimuli's range), weights (1, 0.6) for the
// weighted model, unit vectors of uniform direction. A row whose region is
// unbounded counts as covering the truth (the plane holds it).
inline Coverage simulate(int IMOD, int NCOL, double sigma, int rows, int B, double L, std::uint64_t seed) {
  const std::vector<double> X = spread_configuration(NCOL);
  const double WDIM[2] = {1.0, 1.0};
  resample::Designs designs;
  designs.configure(NCOL, 2, X.data(), WDIM, 9999.0);
  std::mt19937_64 truth(seed);
  std::uniform_real_distribution<double> where(-0.7, 0.7), turn(-std::numbers::pi, std::numbers::pi);
  std::normal_distribution<double> noise(0.0, sigma);
  Coverage c;
  std::vector<double> y(static_cast<std::size_t>(NCOL));
  for (int row = 1; row <= rows; ++row) {
    double t1 = where(truth), t2 = where(truth);
    const double alpha = turn(truth);
    for (int i = 0; i < NCOL; ++i) {
      const double x1 = X[static_cast<std::size_t>(i)], x2 = X[static_cast<std::size_t>(NCOL + i)];
      double v;
      if (IMOD == 4) {
        v = std::cos(alpha) * x1 + std::sin(alpha) * x2;
      } else if (IMOD == 2) {
        v = (x1 - t1) * (x1 - t1) + 0.6 * (x2 - t2) * (x2 - t2);
      } else {
        v = (x1 - t1) * (x1 - t1) + (x2 - t2) * (x2 - t2);
      }
      y[static_cast<std::size_t>(i)] = v + noise(truth);
    }
    resample::Stream s(seed, row, 1, resample::BOOTSTRAP_STREAM);
    const resample::Region r = resample::bootstrap(designs, IMOD, y.data(), B, L, s);
    ++c.rows;
    if (!r.bounded) {
      ++c.unbounded;
      ++c.covered;
      continue;
    }
    // The vector's end point lies along the direction in which the values
    // fall: the engine's vector of values that rise along alpha points
    // the other way.
    const bool in = IMOD == 4 ? inside(r.angles.at(0), alpha + std::numbers::pi) : inside(r.ellipses.at(0), t1, t2);
    if (in) ++c.covered;
  }
  return c;
}

}  // namespace korvand::test
