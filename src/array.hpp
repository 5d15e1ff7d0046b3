// The 1-based array views that every subsystem shares.
//
// Vec<T> is a vector view A(1..n); Mat<T> is a column-major matrix view with an
// explicit leading dimension, A(i, j) at position (j-1)*ld + i. Views never own
// storage: the arrays of a job are slices of the one work array. Bounds are
// asserted in debug builds only.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace korvand {

using i32 = std::int32_t;

template <class T>
class Vec {
 public:
  constexpr Vec() = default;
  constexpr Vec(T* p, i32 n) : p_(p), n_(n) { assert(n >= 0); }
  // A view of non-const elements converts to a view of const ones.
  template <class U, class = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>>>
  constexpr Vec(Vec<U> v) : p_(v.data()), n_(v.size()) {}

  constexpr T& operator()(i32 i) const {
    assert(i >= 1 && i <= n_);
    return p_[i - 1];
  }
  constexpr T* data() const { return p_; }
  constexpr i32 size() const { return n_; }
  // Elements first .. first+n-1 as a view of their own.
  constexpr Vec sub(i32 first, i32 n) const {
    assert(first >= 1 && n >= 0 && first - 1 + n <= n_);
    return Vec(p_ + (first - 1), n);
  }
  // Element i and everything after it (the classic "pass A(I) as the array").
  constexpr Vec from(i32 i) const {
    assert(i >= 1 && i <= n_ + 1);
    return Vec(p_ + (i - 1), n_ - (i - 1));
  }

 private:
  T* p_ = nullptr;
  i32 n_ = 0;
};

template <class T>
class Mat {
 public:
  constexpr Mat() = default;
  constexpr Mat(T* p, i32 ld, i32 rows, i32 cols) : p_(p), ld_(ld), rows_(rows), cols_(cols) {
    assert(ld >= 1 && rows >= 0 && cols >= 0 && rows <= ld);
  }
  template <class U, class = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>>>
  constexpr Mat(Mat<U> m) : p_(m.data()), ld_(m.ld()), rows_(m.rows()), cols_(m.cols()) {}

  constexpr T& operator()(i32 i, i32 j) const {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return p_[static_cast<std::ptrdiff_t>(j - 1) * ld_ + (i - 1)];
  }
  constexpr T* data() const { return p_; }
  constexpr i32 ld() const { return ld_; }
  constexpr i32 rows() const { return rows_; }
  constexpr i32 cols() const { return cols_; }
  // Column j as a vector view of `rows` elements.
  constexpr Vec<T> col(i32 j) const {
    assert(j >= 1 && j <= cols_);
    return Vec<T>(p_ + static_cast<std::ptrdiff_t>(j - 1) * ld_, rows_);
  }
  // The whole storage, column after column, as one vector of ld*cols elements.
  constexpr Vec<T> flat() const { return Vec<T>(p_, ld_ * cols_); }
  // The same storage seen with another shape (the leading dimension may change).
  constexpr Mat reshape(i32 ld, i32 rows, i32 cols) const {
    assert(static_cast<std::ptrdiff_t>(ld) * cols <= static_cast<std::ptrdiff_t>(ld_) * cols_ || cols == 0);
    return Mat(p_, ld, rows, cols);
  }
  // Columns first .. first+n-1 (all rows).
  constexpr Mat cols_from(i32 first, i32 n) const {
    assert(first >= 1 && n >= 0 && first - 1 + n <= cols_);
    return Mat(p_ + static_cast<std::ptrdiff_t>(first - 1) * ld_, ld_, rows_, n);
  }

 private:
  T* p_ = nullptr;
  i32 ld_ = 1;
  i32 rows_ = 0;
  i32 cols_ = 0;
};

// A vector view over the storage of a matrix (the classic "pass a matrix where a
// vector is expected").
template <class T>
constexpr Vec<T> as_vec(Mat<T> m) {
  return m.flat();
}

// The work array's words serve different types in turn (a float work vector is
// used as an integer index vector by the plot). retype ends the lifetime of the
// old elements and begins that of n new ones in the same storage, so no object is
// ever read through an lvalue of another type. The new values are unspecified:
// callers always write before they read.
template <class To, class From>
Vec<To> retype(Vec<From> v) {
  static_assert(sizeof(To) == sizeof(From) && alignof(To) == alignof(From));
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
  if (v.size() == 0) return Vec<To>(reinterpret_cast<To*>(v.data()), 0);
  To* p =
      new (static_cast<void*>(const_cast<std::remove_const_t<From>*>(v.data()))) To[static_cast<std::size_t>(v.size())];
  return Vec<To>(p, v.size());
}

}  // namespace korvand
