// The preference surface and its contour lines.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "map/map.hpp"

namespace korvand::map {
namespace {

// A row's predicted value minus its own mean over the stimuli, as a quadratic
// in the two plotted coordinates (u along d1, v along d2, the others at the
// frame's origin):
// c0 + cu u + cv v + cuu u^2 + cuv u v + cvv v^2. The row prefers a point
// where this is negative.
struct Quadratic {
  double c0, cu, cv, cuu, cuv, cvv;
};

Quadratic row_quadratic(const Results& r, const Analysis& a, std::size_t d1, std::size_t d2, bool one_dim) {
  const auto D = static_cast<std::size_t>(r.NDIM);
  double mean = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.NCOL); ++i)
    mean += predicted_value(a, &r.points[i * D], r.NDIM);
  mean /= r.NCOL;
  Quadratic q{};
  const auto& y = a.coordinates;
  // x = base + u e_d1 + v e_d2, base the origin with zeros at d1 and d2.
  std::vector<double> base(r.origin.begin(), r.origin.end());
  base.resize(D, 0.0);
  base[d1] = 0;
  if (!one_dim) base[d2] = 0;
  if (ModelFacts::of(a.model).direction) {
    double yb = 0;
    for (std::size_t k = 0; k < D; ++k) yb += y[k] * base[k];
    q.c0 = -a.intercept - a.slope * yb - mean;
    q.cu = -a.slope * y[d1];
    q.cv = one_dim ? 0 : -a.slope * y[d2];
    return q;
  }
  // (x - y)' M (x - y) with M = sum_j w_j r_j r_j' (diagonal w for the unrotated models).
  std::vector<double> M(D * D, 0.0);
  if (ModelFacts::of(a.model).rotation) {
    for (std::size_t j = 0; j < D; ++j) {
      const double* rj = a.rotation.data() + j * D;
      for (std::size_t i = 0; i < D; ++i)
        for (std::size_t k = 0; k < D; ++k) M[i * D + k] += a.weights[j] * rj[i] * rj[k];
    }
  } else {
    for (std::size_t j = 0; j < D; ++j) M[j * D + j] = a.weights[j];
  }
  auto m = [&](std::size_t i, std::size_t k) { return M[i * D + k]; };
  // With z = base - y: (x - y)'M(x - y) = z'Mz + 2u (Mz)_d1 + 2v (Mz)_d2 + ...
  double zMz = 0;
  std::vector<double> Mz(D, 0.0);
  for (std::size_t i = 0; i < D; ++i) {
    for (std::size_t k = 0; k < D; ++k) Mz[i] += m(i, k) * (base[k] - y[k]);
    zMz += (base[i] - y[i]) * Mz[i];
  }
  q.c0 = a.intercept + a.slope * zMz - mean;
  q.cu = 2 * a.slope * Mz[d1];
  q.cuu = a.slope * m(d1, d1);
  if (!one_dim) {
    q.cv = 2 * a.slope * Mz[d2];
    q.cvv = a.slope * m(d2, d2);
    q.cuv = 2 * a.slope * m(d1, d2);
  }
  return q;
}

}  // namespace

int default_preference_position(const Results& r) {
  int best = 0;
  for (const auto& row : r.rows)
    for (const auto& a : row.analyses)
      if (!row.omitted && a.drawable && (best == 0 || a.position < best)) best = a.position;
  return best;
}

Surface preference_surface(const Results& r, int position, int d1, int d2, int n) {
  // A profile along d1: the space has one dimension, or d2 < 0 asks for one
  // (the other dimensions held at the origin, as on a map).
  const bool one_dim = r.NDIM == 1 || d2 < 0;
  // The grid's side and the dimensions index the cells and the coordinates
  // below: out of range, they are refused here. The side must be at least 2,
  // as the roots are placed by the first and the last cell's centres.
  if (n < 2)
    throw MapError(MapErrorKind::request, "the grid must have at least 2 cells a side, not " + std::to_string(n));
  const auto is_dimension = [&](int d) { return d >= 0 && d < r.NDIM; };
  const std::string of = " of the " + std::to_string(r.NDIM) + " dimensions of the results";
  if (one_dim && !is_dimension(d1))
    throw MapError(MapErrorKind::request, "dimension " + std::to_string(d1 + 1) + " is not one" + of);
  if (!one_dim && (!is_dimension(d1) || !is_dimension(d2) || d1 == d2))
    throw MapError(MapErrorKind::request,
                   "dimensions " + std::to_string(d1 + 1) + " and " + std::to_string(d2 + 1) + " are not two" + of);
  const auto N = static_cast<std::size_t>(n);
  // Cell (a, b) of the grid, and a cell's index along a line of it.
  const auto cell = [N](int a, int b) { return static_cast<std::size_t>(b) * N + static_cast<std::size_t>(a); };
  const auto at = [](int a) { return static_cast<std::size_t>(a); };
  Surface s;
  s.position = position;
  s.d1 = d1;
  s.d2 = one_dim ? d1 : d2;
  s.n = n;
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (int i = 0; i < r.NCOL; ++i) {
    int dims[2] = {d1, s.d2};
    for (int c = 0; c < 2; ++c) {
      lo[c] = std::min(lo[c], r.point(i, dims[c]));
      hi[c] = std::max(hi[c], r.point(i, dims[c]));
    }
  }
  double span = std::max(hi[0] - lo[0], one_dim ? 0.0 : hi[1] - lo[1]);
  double pad = span > 0 ? 0.05 * span : (r.RMAX > 0 ? r.RMAX : 1.0);
  s.x0 = lo[0] - pad;
  s.x1 = hi[0] + pad;
  s.y0 = lo[1] - pad;
  s.y1 = hi[1] + pad;

  std::vector<Quadratic> qs;
  for (const auto& row : r.rows) {
    // A segment's mean row is no one's preference: the shares are of the data's rows.
    const Analysis* a = row.omitted || row.is_segment ? nullptr : row.at(position);
    if (!a) continue;
    if (!a->estimable) {
      s.left_out_not_estimable.push_back(row.row);
      continue;
    }
    if (a->no_original) {
      s.left_out_no_original.push_back(row.row);
      continue;
    }
    if (!a->drawable) {
      s.left_out_missing.push_back(row.row);
      continue;
    }
    if (a->at_limit) {
      s.left_out_at_limit.push_back(row.row);
      continue;
    }
    qs.push_back(row_quadratic(r, *a, at(d1), at(s.d2), one_dim));
  }
  s.rows_used = static_cast<int>(qs.size());

  const int rows_of_cells = one_dim ? 1 : n;
  s.better.assign(N * at(rows_of_cells), 0);
  std::vector<double> us(N);
  for (int a = 0; a < n; ++a) us[at(a)] = s.cell_x(a);
  // Along a line of the grid a row's quadratic is A + B u + C u^2, negative
  // on one run of cells (C > 0), outside one run (C < 0), or on one side of
  // a point (C = 0). The runs' ends come from the roots and are then settled
  // by evaluating the quadratic at the cells themselves, as a cell-by-cell
  // count would; each run is added to a line of differences, so a row costs
  // a few evaluations per line instead of one per cell.
  std::vector<std::int32_t> diff(N + 1);
  for (int b = 0; b < rows_of_cells; ++b) {
    const double v = one_dim ? 0.0 : s.cell_y(b);
    std::fill(diff.begin(), diff.end(), 0);
    for (const Quadratic& q : qs) {
      const double A = q.c0 + q.cv * v + q.cvv * v * v;
      const double B = q.cu + q.cuv * v;
      const double C = q.cuu;
      auto neg = [&](int a) { return (A + (B + C * us[at(a)]) * us[at(a)]) < 0; };
      auto add = [&](int lo, int hi) {  // cells lo..hi
        if (lo > hi) return;
        ++diff[at(lo)];
        --diff[at(hi) + 1];
      };
      // The index of the first cell whose centre is at or beyond x.
      auto index_at = [&](double x) {
        const double t = std::ceil((x - us[0]) / (us[N - 1] - us[0]) * (n - 1));
        return t < 0 ? 0 : t > n ? n : static_cast<int>(t);
      };
      // A run [lo, hi] of cells where `in` holds, grown or shrunk at both ends
      // until the cells inside hold and those just outside do not; false
      // when there is none.
      auto settle_run = [&](int& lo, int& hi, auto in) {
        lo = std::clamp(lo, 0, n - 1);
        hi = std::clamp(hi, 0, n - 1);
        while (lo <= hi && !in(lo)) ++lo;
        while (hi >= lo && !in(hi)) --hi;
        if (lo > hi) return false;
        while (lo > 0 && in(lo - 1)) --lo;
        while (hi < n - 1 && in(hi + 1)) ++hi;
        return true;
      };
      auto settle = [&](int lo, int hi) {
        if (settle_run(lo, hi, neg)) add(lo, hi);
      };
      const double disc = B * B - 4 * A * C;
      if (C == 0 || !std::isfinite(disc)) {
        if (B == 0 || C != 0) {
          // Constant (or not to be solved): cell by cell.
          for (int a = 0; a < n; ++a)
            if (neg(a)) add(a, a);
        } else {
          const int k = index_at(-A / B);
          if (B > 0)
            settle(0, k);  // negative below the root
          else
            settle(k - 1, n - 1);
        }
      } else if (C > 0) {
        if (disc <= 0) {
          // At most the vertex touches zero: check the cells beside it.
          const int k = index_at(-B / (2 * C));
          settle(k - 1, k);
        } else {
          const double r = std::sqrt(disc), r1 = (-B - r) / (2 * C), r2 = (-B + r) / (2 * C);
          settle(index_at(r1) - 1, index_at(r2));
        }
      } else {
        if (disc <= 0) {
          // Negative everywhere but perhaps at the vertex.
          for (int a = 0; a < n; ++a)
            if (neg(a)) add(a, a);
        } else {
          const double r = std::sqrt(disc), r1 = (-B + r) / (2 * C), r2 = (-B - r) / (2 * C);
          // r1 < r2: negative below r1 and above r2, so the cells that are
          // not negative form one run between them.
          int lo = index_at(r1) - 1, hi = index_at(r2);
          if (settle_run(lo, hi, [&](int a) { return !neg(a); })) {
            add(0, lo - 1);
            add(hi + 1, n - 1);
          } else {
            add(0, n - 1);
          }
        }
      }
    }
    std::int32_t* cells = &s.better[cell(0, b)];
    std::int32_t run = 0;
    for (int a = 0; a < n; ++a) cells[a] = run += diff[at(a)];
  }
  // The highest count is often reached on a plateau of cells: mark the cell of
  // the plateau nearest to its centroid, which lies inside it when it is convex.
  int best = -1;
  for (std::int32_t c : s.better) best = std::max(best, static_cast<int>(c));
  double ca = 0, cb = 0;
  std::size_t count = 0;
  for (int b = 0; b < rows_of_cells; ++b)
    for (int a = 0; a < n; ++a)
      if (s.better[cell(a, b)] == best) {
        ca += s.cell_x(a);
        cb += one_dim ? 0.0 : s.cell_y(b);
        ++count;
      }
  ca /= static_cast<double>(count);
  cb /= static_cast<double>(count);
  double nearest = INFINITY;
  for (int b = 0; b < rows_of_cells; ++b)
    for (int a = 0; a < n; ++a)
      if (s.better[cell(a, b)] == best) {
        double dx = s.cell_x(a) - ca, dy = (one_dim ? 0.0 : s.cell_y(b)) - cb;
        double d = dx * dx + dy * dy;
        if (d < nearest) {
          nearest = d;
          s.best_a = a;
          s.best_b = b;
        }
      }
  return s;
}

std::vector<Contour> contour_lines(const std::vector<double>& values, int n, int m, double level) {
  // Each crossing lies on one edge of the grid; an edge is named by its lower
  // left node and its direction, so the segments of adjacent squares meet at
  // the same name and can be chained without comparing coordinates.
  const auto N = static_cast<std::size_t>(n);  // the loops below leave out n < 2
  auto v = [&](int a, int b) { return values[static_cast<std::size_t>(b) * N + static_cast<std::size_t>(a)]; };
  auto edge_h = [&](int a, int b) { return 2 * (static_cast<std::int64_t>(b) * n + a); };      // (a,b)-(a+1,b)
  auto edge_v = [&](int a, int b) { return 2 * (static_cast<std::int64_t>(b) * n + a) + 1; };  // (a,b)-(a,b+1)
  auto cross = [&](std::int64_t e) -> std::pair<double, double> {
    std::int64_t node = e / 2;
    int a = static_cast<int>(node % n), b = static_cast<int>(node / n);
    double f0 = v(a, b);
    double f1 = (e & 1) ? v(a, b + 1) : v(a + 1, b);
    double t = (level - f0) / (f1 - f0);
    return (e & 1) ? std::pair{double(a), b + t} : std::pair{a + t, double(b)};
  };

  std::vector<std::pair<std::int64_t, std::int64_t>> segs;
  for (int b = 0; b + 1 < m; ++b)
    for (int a = 0; a + 1 < n; ++a) {
      bool in0 = v(a, b) >= level, in1 = v(a + 1, b) >= level, in2 = v(a + 1, b + 1) >= level,
           in3 = v(a, b + 1) >= level;
      int code = in0 | in1 << 1 | in2 << 2 | in3 << 3;
      if (code == 0 || code == 15) continue;
      std::int64_t bottom = edge_h(a, b), right = edge_v(a + 1, b), top = edge_h(a, b + 1), left = edge_v(a, b);
      auto add = [&](std::int64_t e1, std::int64_t e2) { segs.emplace_back(e1, e2); };
      switch (code) {
        case 1:
        case 14: add(left, bottom); break;
        case 2:
        case 13: add(bottom, right); break;
        case 3:
        case 12: add(left, right); break;
        case 4:
        case 11: add(right, top); break;
        case 6:
        case 9: add(bottom, top); break;
        case 7:
        case 8: add(left, top); break;
        case 5:
        case 10: {
          // Diagonal corners inside: the centre decides whether they connect.
          bool centre_in = (v(a, b) + v(a + 1, b) + v(a + 1, b + 1) + v(a, b + 1)) / 4 >= level;
          if ((code == 5) == centre_in) {
            add(left, top);
            add(bottom, right);
          } else {
            add(left, bottom);
            add(right, top);
          }
          break;
        }
        default: break;
      }
    }

  // Chain the segments: every edge is shared by at most two segments.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> at;
  at.reserve(segs.size() * 2);
  for (std::size_t k = 0; k < segs.size(); ++k) {
    at[segs[k].first].push_back(k);
    at[segs[k].second].push_back(k);
  }
  std::vector<char> used(segs.size(), 0);
  auto next_from = [&](std::int64_t e, std::size_t self) -> std::ptrdiff_t {
    for (std::size_t k : at[e])
      if (k != self && !used[k]) return static_cast<std::ptrdiff_t>(k);
    return -1;
  };
  std::vector<Contour> out;
  for (std::size_t k0 = 0; k0 < segs.size(); ++k0) {
    if (used[k0]) continue;
    // Walk back to an open end first, so open chains come out whole.
    std::size_t start = k0;
    std::int64_t start_edge = segs[k0].first;
    {
      std::size_t cur = k0;
      std::int64_t e = segs[k0].first;
      std::size_t steps = 0;
      while (steps++ < segs.size()) {
        std::ptrdiff_t nk = -1;
        for (std::size_t k : at[e])
          if (k != cur && !used[k]) nk = static_cast<std::ptrdiff_t>(k);
        if (nk < 0 || static_cast<std::size_t>(nk) == k0) break;
        cur = static_cast<std::size_t>(nk);
        e = segs[cur].first == e ? segs[cur].second : segs[cur].first;
        start = cur;
        start_edge = e;
      }
    }
    Contour c;
    c.level = level;
    std::size_t cur = start;
    std::int64_t e = start_edge;
    c.points.push_back(cross(e));
    while (true) {
      used[cur] = 1;
      e = segs[cur].first == e ? segs[cur].second : segs[cur].first;
      c.points.push_back(cross(e));
      std::ptrdiff_t nk = next_from(e, cur);
      if (nk < 0) break;
      cur = static_cast<std::size_t>(nk);
    }
    c.closed = c.points.size() > 2 && e == start_edge;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace korvand::map
