// Monotone regression of a row's predicted values on the order of its data, with
// the primary (ties may be untied) and the secondary (ties stay tied) approach,
// and the disparity step of the non-metric iteration built from it.
//
// All routines work in place on the slices they are given and allocate nothing:
// they run per row, per analysis and per iteration.

#include <cmath>

#include "fit/fit.hpp"

namespace korvand {

// Order of the data, tie blocks, and the sorted data left in Z. ITIE becomes 0
// when every value is distinct, so neither treatment of ties is applied then.
void NMSET(Vec<const float> Y, Vec<i32> IPERM, Vec<i32> IBLK, Vec<float> Z, i32& ITIE, i32 N) {
  for (i32 i = 1; i <= N; ++i) {
    Z(i) = Y(i);
    IBLK(i) = 0;
    IPERM(i) = i;
  }
  SHSORT(Z, IPERM, N);
  i32 NB = 0;
  TIEBLK(Z, IBLK, N, NB);
  if (NB == N) ITIE = 0;
}

// Shell sort with halving gaps, ascending; every exchange is applied to P too.
// The order of equal values is whatever this exact sequence of exchanges leaves,
// and it shows in the permutation, so the sequence is kept as it is.
void SHSORT(Vec<float> A, Vec<i32> P, i32 N) {
  float* a = A.data();  // a[k - 1] is A(k)
  i32* p = P.data();
  for (i32 gap = N / 2; gap >= 1; gap /= 2) {
    for (i32 j = 1; j <= N - gap; ++j) {
      // The exchanges of one j always carry the same element (the one that
      // started at j + gap) down the chain j, j - gap, ...: moving the others up
      // and placing it once gives exactly the same order as exchanging.
      const float x = a[j + gap - 1];
      if (!(x < a[j - 1])) continue;
      const i32 px = p[j + gap - 1];
      i32 i = j;
      do {
        a[i + gap - 1] = a[i - 1];
        p[i + gap - 1] = p[i - 1];
        i -= gap;
      } while (i >= 1 && x < a[i - 1]);
      a[i + gap - 1] = x;
      p[i + gap - 1] = px;
    }
  }
}

// Lengths of the runs of exactly equal values in the sorted A, in order.
void TIEBLK(Vec<const float> A, Vec<i32> IBLK, i32 N, i32& NB) {
  NB = 0;
  i32 i = 1;
  while (i <= N) {
    i32 k = 1;
    while (i + k <= N && A(i + k) == A(i)) ++k;
    ++NB;
    IBLK(NB) = k;
    i += k;
  }
}

// Primary approach: inside every tie block the values are put in ascending order,
// and the permutation follows, so that tied data may get different disparities.
void PRITIE(Vec<float> Z, Vec<i32> IPERM, Vec<const i32> IBLK, i32 N) {
  i32 s = 1;
  for (i32 b = 1; b <= N && s < N; ++b) {
    const i32 L = IBLK(b);
    // A block list that does not cover the row exactly ends the walk.
    if (L < 1 || s - 1 + L > N) break;
    if (L > 1) SHSORT(Z.sub(s, L), IPERM.sub(s, L), L);
    s += L;
  }
}

// Secondary approach: every tie block takes the mean of its values.
void SECTIE(Vec<float> Z, Vec<const i32> IBLK, i32 N) {
  i32 s = 1;
  for (i32 b = 1; b <= N && s <= N; ++b) {
    const i32 L = IBLK(b);
    if (L < 1 || s - 1 + L > N) break;
    if (L > 1) {
      float* z = Z.data() + (s - 1);
      float sum = 0.0f;
      for (i32 r = 0; r < L; ++r) sum += z[r];
      const float mean = sum / static_cast<float>(L);
      for (i32 r = 0; r < L; ++r) z[r] = mean;
    }
    s += L;
  }
}

// Least-squares nondecreasing fit with unit weights, in place, by pooling
// adjacent violators. The last pooled block is remembered by its end e and
// length q, so a new pool absorbs it in one step instead of element by element.
// Equal neighbours are never pooled, and the backward scan goes on only while the
// preceding value is strictly greater than the pool's mean.
//
// Only the end of the last pooled block is kept up to date: nothing reads inside
// it until it is absorbed (in one step) or a later pool leaves it behind, and only
// then is its value spread over it. A block that grows one value at a time (a
// falling sequence) thus costs one store per value, not its whole length; the
// values read and the sums formed are the same as with every block written out
// at once.
void MONREG(Vec<float> Z, i32 N) {
  if (N < 2) return;
  float* z = Z.data();  // z[k - 1] is Z(k)
  i32 e = 0;
  i32 q = 0;
  for (i32 i = 2; i <= N; ++i) {
    if (z[i - 2] <= z[i - 1]) continue;
    float S = z[i - 1];
    i32 K = 1;
    i32 J = i;
    const float T = q > 0 ? z[e - 1] * static_cast<float>(q) : 0.0f;
    float M = S;
    for (;;) {
      --J;
      if (J == e) {
        S += T;
        K += q;
        J = J - q + 1;
      } else {
        S += z[J - 1];
        K += 1;
      }
      M = S / static_cast<float>(K);
      if (J == 1 || z[J - 2] <= M) break;
    }
    // The remembered block stays behind this pool: write it out now.
    if (q > 0 && J > e) {
      const float v = z[e - 1];
      for (i32 r = e - q + 1; r < e; ++r) z[r - 1] = v;
    }
    z[i - 1] = M;
    q = i - J + 1;
    e = i;
  }
  if (q > 0) {
    const float v = z[e - 1];
    for (i32 r = e - q + 1; r < e; ++r) z[r - 1] = v;
  }
}

// One disparity step: the predicted values in YCRIT are put in data order, tied
// as ITIE asks, fitted monotonically, and returned in YCRIT as the new
// disparities: centred on their mean and scaled to sum of squares TSS. Z returns
// the centred monotone values; S2 is the root of their sum of squares.
//
// The values are centred before they are scaled: scaling alone would multiply
// the rounding error in their mean by about 1/fit at every step, and for rows
// that fit poorly the disparities would drift to a constant within a few dozen
// iterations.
//
// When the monotone values are all equal (one pooled block, or all zero) they
// have no spread to scale: YCRIT is left as it came in, Z is zero and S2 is 0,
// which tells the caller that the step is degenerate.
void DISPAR(Vec<float> YCRIT, Vec<float> Z, Vec<i32> IPERM, Vec<const i32> IBLK, i32 ITIE, i32 N, float& S2,
            float TSS) {
  S2 = 0.0f;
  if (N < 1) return;
  float* z = Z.data();
  float* yc = YCRIT.data();
  const i32* ip = IPERM.data();
  for (i32 r = 0; r < N; ++r) z[r] = yc[ip[r] - 1];
  if (ITIE == 1) PRITIE(Z, IPERM, IBLK, N);
  if (ITIE == 2) SECTIE(Z, IBLK, N);
  MONREG(Z, N);

  // The result is nondecreasing: all values are equal exactly when the ends are.
  if (z[0] == z[N - 1]) {
    for (i32 r = 0; r < N; ++r) z[r] = 0.0f;
    return;
  }
  float sum = 0.0f;
  for (i32 r = 0; r < N; ++r) sum += z[r];
  const float mean = sum / static_cast<float>(N);
  float ss = 0.0f;
  for (i32 r = 0; r < N; ++r) {
    z[r] -= mean;
    ss += z[r] * z[r];
  }
  const float scale = std::sqrt(TSS / ss);
  // A spread too small to be scaled in single precision counts as none.
  if (!(ss > 0.0f) || !std::isfinite(scale)) {
    for (i32 r = 0; r < N; ++r) z[r] = 0.0f;
    return;
  }
  for (i32 r = 0; r < N; ++r) yc[ip[r] - 1] = z[r] * scale;
  S2 = std::sqrt(ss);
}

}  // namespace korvand
