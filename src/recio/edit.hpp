// Private to the record layer: the parsed form of a format and the renderers
// and scanners of the numeric descriptors.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "recio/recio.hpp"

namespace korvand {

// Positions on a record stop here, beyond every record that is read or written.
inline constexpr i32 FAR = 1 << 24;

// The deepest nesting of groups. A format card of 80 columns holds at most 39
// groups inside its own parentheses ("(((" ... "()" ... ")))"), so no card is
// refused for its depth; the bound keeps the parser's recursion and the walk's
// stack of open groups finite for text from elsewhere.
inline constexpr i32 MAX_GROUP_DEPTH = 40;

// One element of a parsed format. Groups are an Open node, their contents and a
// Close node; `a` of an Open is the index of its Close and `a` of a Close the
// index of its Open. A repeat count is kept as a count: "99999999F8.3" and
// "99999999(...)" are one node or one group, never copies.
struct FormatNode {
  enum class Op : std::uint8_t {
    Lit,
    X,
    T,
    TL,
    TR,
    Slash,
    Colon,
    P,
    BN,
    BZ,
    SP,
    SS,
    S,  // control
    I,
    F,
    E,
    D,
    G,
    A,  // data
    Open,
    Close
  };
  Op op = Op::Lit;
  i32 rep = 1;  // repeat count (data descriptors, '/', groups)
  i32 w = 0;    // width; count of X, T, TL, TR; k of kP; A without width: 0;
                // Open: the columns one pass through the group moves right when
                // it holds nothing but X and TR (and such groups), else -1
  i32 d = 0;    // digits after the point; m of Iw.m (-1 when absent)
  i32 e = 0;    // exponent digits of Ew.dEe and Gw.dEe, 0 when absent
  i32 a = 0;    // partner of Open / Close
  i32 src = 0;  // position of the descriptor in the format text, and its length
  i32 src_len = 0;
  std::string lit;  // the characters of a literal

  bool is_data() const { return op >= Op::I && op <= Op::A; }
};

namespace edit {

// n blanks at out, and n characters from s to out (no overlap). Fields and
// gaps are narrow: two overlapping fixed-size moves do what a call of memset
// or memcpy would.
inline void blanks(char* out, i32 n) {
  static constexpr char B[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (n >= 8) {
    if (n > 16) {
      if (n > 64) {
        std::memset(out, ' ', static_cast<std::size_t>(n));
        return;
      }
      // 17 to 64: sixteen at a time, the last sixteen overlapping.
      for (i32 i = 0; i < n - 16; i += 16) std::memcpy(out + i, B, 16);
      std::memcpy(out + n - 16, B, 16);
      return;
    }
    std::memcpy(out, B, 8);
    std::memcpy(out + n - 8, B, 8);
  } else if (n >= 4) {
    std::memcpy(out, B, 4);
    std::memcpy(out + n - 4, B, 4);
  } else if (n > 0) {
    // 1 to 3: the first, middle and last positions cover them all.
    out[0] = ' ';
    out[n / 2] = ' ';
    out[n - 1] = ' ';
  }
}
inline void copy(char* out, const char* s, i32 n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(out, s, static_cast<std::size_t>(n));
      return;
    }
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
  } else if (n > 0) {
    out[0] = s[0];
    out[n / 2] = s[n / 2];
    out[n - 1] = s[n - 1];
  }
}

// Renderers: each fills exactly w characters at out, right-justified; a value
// that does not fit fills them with asterisks.
void put_int(char* out, i32 w, i32 m, i32 v, bool plus);
void put_fixed(char* out, i32 w, i32 d, i32 k, float v, bool plus);
void put_exp(char* out, i32 w, i32 d, i32 e, char letter, i32 k, float v, bool plus);
void put_general(char* out, i32 w, i32 d, i32 e, i32 k, float v, bool plus);

// Scanners of one numeric input field: the n characters of the field that are in
// the record (the blanks padding a short record are not passed and never count).
enum class Scan { Ok, NotNumber, NotInteger, Range };
Scan scan_int(const char* f, i32 n, bool bz, i32& v);
Scan scan_real(const char* f, i32 n, i32 d, i32 k, bool bz, float& v);

}  // namespace edit
}  // namespace korvand
