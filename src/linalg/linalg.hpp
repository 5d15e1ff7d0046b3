// Linear algebra that fitting and the transformation share: the singular value
// decomposition and the pseudo-inverse built from it, and the symmetric
// eigen-decomposition. The routines work in place in the caller's arrays, write
// no records and report how they ended in one way, a Decomposition.
#pragma once

#include "array.hpp"

namespace korvand {

// Whether a decomposition converged within its allowed passes.
enum class Convergence { ok, no_convergence };

// How a decomposition ended. Both decompositions converge one value at a time
// by iterative steps (QR steps of the bidiagonal form, QL steps of the
// tridiagonal one) and allow each value a fixed number of them.
//  - iterations: the most steps that one value needed (0 when every value was
//    found converged without a step); on no_convergence, the steps made for
//    the value that ran out, which is the limit.
//  - index: on no_convergence, the value that ran out (its position before any
//    sorting); 0 when ok.
// On no_convergence the arrays hold the state of the unfinished iteration and
// are not sorted; the callers decide whether to use them.
struct Decomposition {
  Convergence status = Convergence::ok;
  i32 iterations = 0;
  i32 index = 0;
  bool ok() const { return status == Convergence::ok; }
};

// ---- Singular value decomposition and pseudo-inverse ----

// SVDEC: A = U * diag(W) * V^T of an M x N matrix A (leading dimension M) by
// Householder bidiagonalization and implicitly shifted QR steps; A becomes U
// (orthonormal columns), V (N x N, leading dimension N) receives the right
// singular vectors, W the singular values, non-negative and sorted descending
// (equal values keep the order in which they converged). E (N) is work. Each
// value is allowed 50 QR steps. About M N^2 + N^3 operations.
// A shape the method cannot take (N < 1 or M < N) is no_convergence and leaves
// every array untouched.
[[nodiscard]] Decomposition SVDEC(i32 M, i32 N, Vec<float> W, Mat<float> A, Mat<float> V, Vec<float> E);

// PSINV: overwrites the M x N matrix A with the transpose of its Moore-Penrose
// pseudo-inverse G, so that b(j) = sum over i of G(i, j) * y(i) is the
// minimum-norm least-squares solution. Singular values at or below
// max(M, N) * 2**-24 times the largest one are dropped. A design whose column
// norms differ widely is scaled by columns and decomposed in double, so that G
// does not depend on the unit of the configuration. V (N x N) and W (N) return
// the right singular vectors and the pseudo-reciprocals of the decomposed
// (possibly scaled) design; E is work. Returns the decomposition's status; on
// no_convergence (non-finite input, for instance) G is built from the values
// as they stand.
[[nodiscard]] Decomposition PSINV(Mat<float> A, Mat<float> V, Vec<float> W, i32 N, i32 M, Vec<float> E);

// ---- Symmetric eigen-decomposition (always TRIRED, then TRIQL) ----

// TRIRED: Householder reduction of the symmetric N x N matrix Z (leading
// dimension NM; its lower triangle is read, the strict upper one is work) to
// tridiagonal form: diagonal D, subdiagonal E(2..N) with E(1) = 0, the
// orthogonal transformation in Z. No failure exit. About N^3 operations.
void TRIRED(i32 NM, i32 N, Vec<float> D, Vec<float> E, Mat<float> Z);

// TRIQL: implicitly shifted QL on the tridiagonal form that TRIRED left:
// eigenvalues in D, sorted descending (equal ones keep their order), with their
// orthonormal eigenvectors in the columns of Z (no sign convention); E is
// destroyed. Each eigenvalue is allowed 30 QL steps; index is the eigenvalue l
// that needed a 31st, with D(1..l-1) converged. About N^3 operations.
[[nodiscard]] Decomposition TRIQL(i32 NM, i32 N, Vec<float> D, Vec<float> E, Mat<float> Z);

}  // namespace korvand
