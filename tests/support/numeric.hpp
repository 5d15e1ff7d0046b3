// Independent computations in double precision, against which the tests check
// the fitting: linear systems, least squares, the multiple correlation, the
// monotone regression by a stack of pooled blocks and the disparity step built
// on it. None of them shares code or a method with the program: least squares
// by modified Gram-Schmidt (the program uses a singular value decomposition in
// single precision), pooling by a stack (the program pools in place).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace korvand::testing {

// A matrix as its rows: for a design, one row per point.
using Rows = std::vector<std::vector<double>>;

// Solves the square system A z = b by Gaussian elimination with partial pivoting.
inline std::vector<double> solve(Rows A, std::vector<double> b) {
  const std::size_t k = b.size();
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < k; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    std::swap(A[c], A[p]);
    std::swap(b[c], b[p]);
    for (std::size_t r = c + 1; r < k; ++r) {
      const double f = A[r][c] / A[c][c];
      for (std::size_t q = c; q < k; ++q) A[r][q] -= f * A[c][q];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> z(k);
  for (std::size_t c = k; c-- > 0;) {
    double s = b[c];
    for (std::size_t q = c + 1; q < k; ++q) s -= A[c][q] * z[q];
    z[c] = s / A[c][c];
  }
  return z;
}

inline double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The root of the sum of squared deviations from the mean.
inline double spread(const std::vector<double>& v) {
  const double m = mean(v);
  double s = 0.0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s);
}

// The least-squares fit of y on the columns of X.
struct LeastSquares {
  std::vector<double> coef;    // one per column; 0 for a column left out as dependent
  std::vector<double> fitted;  // one per point
  std::size_t rank = 0;
};

// Least squares by modified Gram-Schmidt with a second pass. Each column is
// first brought to unit length; a column whose remainder is below `dependent`
// of that lies in the span of the columns before it and is left out (with
// single-precision data, 1e-6 is their rounding). The coefficients of the kept
// columns come from the triangular factor by back substitution.
inline LeastSquares least_squares(const Rows& X, const std::vector<double>& y, double dependent = 1.0E-6) {
  const std::size_t n = X.size(), p = X[0].size();
  std::vector<std::vector<double>> Q;  // orthonormal basis, by columns
  std::vector<std::size_t> kept;       // the column behind each basis vector
  std::vector<std::vector<double>> R;  // R[a][c]: component of scaled column kept[c] on Q[a]
  std::vector<double> length(p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t i = 0; i < n; ++i) length[j] += X[i][j] * X[i][j];
    length[j] = std::sqrt(length[j]);
    if (length[j] == 0.0) continue;
    std::vector<double> q(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = X[i][j] / length[j];
    std::vector<double> r(Q.size() + 1, 0.0);
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t a = 0; a < Q.size(); ++a) {
        double d = 0.0;
        for (std::size_t i = 0; i < n; ++i) d += Q[a][i] * q[i];
        for (std::size_t i = 0; i < n; ++i) q[i] -= d * Q[a][i];
        r[a] += d;
      }
    double rest = 0.0;
    for (double v : q) rest += v * v;
    rest = std::sqrt(rest);
    if (rest < dependent) continue;
    for (double& v : q) v /= rest;
    r.back() = rest;
    Q.push_back(q);
    kept.push_back(j);
    R.push_back(r);  // column c of the factor, entries 0..c
  }
  LeastSquares ls;
  ls.rank = Q.size();
  ls.fitted.assign(n, 0.0);
  std::vector<double> qy(Q.size(), 0.0);
  for (std::size_t a = 0; a < Q.size(); ++a) {
    for (std::size_t i = 0; i < n; ++i) qy[a] += Q[a][i] * y[i];
    for (std::size_t i = 0; i < n; ++i) ls.fitted[i] += qy[a] * Q[a][i];
  }
  // R c = Q'y, R upper triangular with column c held in R[c].
  std::vector<double> c(Q.size(), 0.0);
  for (std::size_t a = Q.size(); a-- > 0;) {
    double s = qy[a];
    for (std::size_t b = a + 1; b < Q.size(); ++b) s -= R[b][a] * c[b];
    c[a] = s / R[a][a];
  }
  ls.coef.assign(p, 0.0);
  for (std::size_t a = 0; a < Q.size(); ++a) ls.coef[kept[a]] = c[a] / length[kept[a]];
  return ls;
}

// The multiple correlation of y with the columns of X: the spread of the
// least-squares fit over that of y (X holds the constant column).
inline double multiple_r(const Rows& X, const std::vector<double>& y) {
  return spread(least_squares(X, y).fitted) / spread(y);
}

// The least-squares nondecreasing fit of x: a stack of pooled blocks (sum,
// count), each new value merging with the blocks before it while their mean is
// above its own.
inline std::vector<double> monotone(const std::vector<double>& x) {
  std::vector<std::pair<double, int>> st;
  for (double v : x) {
    st.push_back({v, 1});
    while (st.size() > 1) {
      auto& a = st[st.size() - 2];
      const auto& b = st.back();
      if (a.first / a.second <= b.first / b.second) break;
      a.first += b.first;
      a.second += b.second;
      st.pop_back();
    }
  }
  std::vector<double> out;
  for (const auto& [s, k] : st) out.insert(out.end(), static_cast<std::size_t>(k), s / k);
  return out;
}

// One disparity step: the points in the order of their data (ties in the
// order of the points), each block of tied data untied by its predictions
// (itie 1, primary approach) or replaced by their mean (itie 2, secondary;
// 0: no ties), the monotone fit, centred, and scaled to a sum of squares of tss.
struct Disparities {
  std::vector<double> values;  // by point; undefined when ss is 0
  double ss = 0.0;             // the sum of squares of the centred monotone fit
};
template <class Data>
Disparities disparity_step(const std::vector<Data>& data, const std::vector<double>& pred, int itie, double tss) {
  const std::size_t n = data.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return data[a] < data[b]; });
  std::vector<double> seq(n);
  for (std::size_t s = 0; s < n;) {
    std::size_t e = s;
    while (e < n && data[order[e]] == data[order[s]]) ++e;
    if (itie == 1)
      std::sort(order.begin() + s, order.begin() + e, [&](std::size_t a, std::size_t b) { return pred[a] < pred[b]; });
    double m = 0.0;
    for (std::size_t r = s; r < e; ++r) m += pred[order[r]];
    for (std::size_t r = s; r < e; ++r) seq[r] = itie == 2 ? m / static_cast<double>(e - s) : pred[order[r]];
    s = e;
  }
  std::vector<double> fit = monotone(seq);
  const double m = mean(fit);
  Disparities d;
  for (double& v : fit) {
    v -= m;
    d.ss += v * v;
  }
  d.values.assign(n, 0.0);
  for (std::size_t r = 0; r < n; ++r) d.values[order[r]] = fit[r] * std::sqrt(tss / d.ss);
  return d;
}

}  // namespace korvand::testing
