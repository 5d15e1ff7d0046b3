// The numeric descriptors: rendering of I, F, E, D and G on output and the
// scanning of numeric fields on input.
//
// Output rounds half away from zero on the exact decimal expansion of the
// single-precision value. The common case of F (at most nine decimals, no scale
// factor) is done in 64-bit integer arithmetic on the binary value itself; the
// rest works on the exact decimal digits of the value.
#include "recio/edit.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace korvand::edit {

namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr u64 POW10[] = {1ull,       10ull,       100ull,       1000ull,       10000ull,      100000ull,
                         1000000ull, 10000000ull, 100000000ull, 1000000000ull, 10000000000ull};

// Room for the exact decimal digits of a float: at most 39 integer and 149
// fractional digits, leading zeros left out.
constexpr std::size_t DECIMAL_ROOM = 200;
// Room for a float printed in fixed point with all its fractional digits: 39
// integer digits, the point and 149 fractional digits.
constexpr std::size_t FIXED_TEXT_ROOM = 256;
// Room for the text of an F or E field before it is justified: a sign, at most
// 256 digits and a point, and an exponent of at most 255 digits with its letter
// and sign (widths and digit counts are at most 255).
constexpr std::size_t FIELD_TEXT_ROOM = 600;

void stars(char* out, i32 w) { std::memset(out, '*', static_cast<std::size_t>(w)); }

// "00" "01" ... "99": digits are written two at a time.
constexpr auto PAIRS = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The decimal digits of a (at least one: 0 is "0") written backwards from p,
// but never below lim; null when they do not fit.
inline char* digits_back(char* p, const char* lim, u64 a) {
  while (a > 0xffffffffu) {
    if (p == lim) return nullptr;
    *--p = static_cast<char>('0' + a % 10);
    a /= 10;
  }
  u32 x = static_cast<u32>(a);
  while (x >= 100) {
    if (p - lim < 2) return nullptr;
    const u32 r = x % 100;
    x /= 100;
    p -= 2;
    std::memcpy(p, PAIRS.data() + 2 * r, 2);
  }
  if (x >= 10) {
    if (p - lim < 2) return nullptr;
    p -= 2;
    std::memcpy(p, PAIRS.data() + 2 * x, 2);
  } else {
    if (p == lim) return nullptr;
    *--p = static_cast<char>('0' + x);
  }
  return p;
}

// Exactly n digits of x < 10^n, leading zeros included, written backwards from p.
inline char* digits_exact(char* p, u32 x, i32 n) {
  for (; n >= 2; n -= 2) {
    const u32 r = x % 100;
    x /= 100;
    p -= 2;
    std::memcpy(p, PAIRS.data() + 2 * r, 2);
  }
  if (n > 0) *--p = static_cast<char>('0' + x);
  return p;
}

// q = R / 10^d and r = R % 10^d, with the divisor a constant of each case.
inline void split(u64 R, i32 d, u64& q, u64& r) {
  switch (d) {
#define KORVAND_SPLIT(D) \
  case D:                \
    q = R / POW10[D];    \
    r = R % POW10[D];    \
    return;
    KORVAND_SPLIT(0)
    KORVAND_SPLIT(1)
    KORVAND_SPLIT(2)
    KORVAND_SPLIT(3)
    KORVAND_SPLIT(4)
    KORVAND_SPLIT(5)
    KORVAND_SPLIT(6)
    KORVAND_SPLIT(7)
    KORVAND_SPLIT(8)
    KORVAND_SPLIT(9)
#undef KORVAND_SPLIT
    default: {  // more digits than the table holds: one at a time
      q = R;
      r = 0;
      u64 unit = 1;
      for (i32 j = 0; j < d && q != 0; ++j, unit *= 10) {
        r += (q % 10) * unit;
        q /= 10;
      }
      return;
    }
  }
}

// Right-justifies text of len characters in w columns, or asterisks.
void justify(char* out, i32 w, const char* text, i32 len) {
  if (len > w) return stars(out, w);
  std::memset(out, ' ', static_cast<std::size_t>(w - len));
  std::memcpy(out + (w - len), text, static_cast<std::size_t>(len));
}

// A non-negative finite float as m * 2^q with m odd (m = 0 for zero).
void binary(float v, u32& m, i32& q) {
  const u32 b = std::bit_cast<u32>(v) & 0x7fffffffu;
  const u32 E = b >> 23;
  const u32 mant = b & 0x7fffffu;
  if (E == 0) {
    m = mant;
    q = -149;
  } else {
    m = mant | 0x800000u;
    q = static_cast<i32>(E) - 150;
  }
  if (m == 0) {
    q = 0;
    return;
  }
  const int tz = std::countr_zero(m);
  m >>= tz;
  q += tz;
}

// The exact decimal expansion of |v|: |v| = 0.D1 D2 ... Dn x 10^e, D1 != 0.
// Zero has n = 0. A float has at most 39 integer and 149 fractional digits.
struct Decimal {
  char dig[DECIMAL_ROOM];
  i32 n = 0;
  i32 e = 0;
  char at(i32 i) const { return (i >= 0 && i < n) ? dig[i] : '0'; }
};

void exact_decimal(float v, Decimal& x) {
  u32 m;
  i32 q;
  binary(v, m, q);
  x.n = 0;
  x.e = 0;
  if (m == 0) return;
  // With -q fractional digits the fixed-point text is the exact value: nothing is rounded.
  char buf[FIXED_TEXT_ROOM];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(std::fabs(v)), std::chars_format::fixed, q < 0 ? -q : 0);
  i32 intlen = -1;
  i32 all = 0;
  bool leading = true;
  i32 lz = 0;
  for (const char* p = buf; p != r.ptr; ++p) {
    if (*p == '.') {
      intlen = all;
      continue;
    }
    ++all;
    if (leading && *p == '0') {
      ++lz;
      continue;
    }
    leading = false;
    x.dig[x.n++] = *p;
  }
  if (intlen < 0) intlen = all;
  while (x.n > 0 && x.dig[x.n - 1] == '0') --x.n;
  x.e = intlen - lz;
}

// Keeps N significant digits, rounding half away from zero (a dropped first
// digit of 5 or more carries, whatever follows it).
void round_sig(Decimal& x, i32 N) {
  if (N >= x.n) return;
  if (N < 0) {
    x.n = 0;
    return;
  }
  const bool up = x.dig[N] >= '5';
  x.n = N;
  if (up) {
    i32 i = N - 1;
    while (i >= 0 && x.dig[i] == '9') --i;
    if (i < 0) {
      x.dig[0] = '1';
      x.n = 1;
      x.e += 1;
    } else {
      x.dig[i] += 1;
      x.n = i + 1;
    }
  }
  while (x.n > 0 && x.dig[x.n - 1] == '0') --x.n;
}

// F text from the exact digits, for scale factors and more than nine decimals.
void put_fixed_slow(char* out, i32 w, i32 d, i32 k, float v, bool neg, bool plus) {
  Decimal x;
  exact_decimal(v, x);
  if (x.n > 0) {
    x.e += k;
    round_sig(x, x.e + d);
  }
  const i32 intdig = (x.n > 0 && x.e > 0) ? x.e : 0;
  const i32 len = ((neg || plus) ? 1 : 0) + (intdig > 0 ? intdig : (d == 0 ? 1 : 0)) + 1 + d;
  if (len > w) return stars(out, w);
  char text[FIELD_TEXT_ROOM];
  i32 t = 0;
  if (neg)
    text[t++] = '-';
  else if (plus)
    text[t++] = '+';
  if (intdig > 0) {
    for (i32 i = 0; i < intdig; ++i) text[t++] = x.at(i);
  } else if (d == 0) {
    text[t++] = '0';
  }
  text[t++] = '.';
  for (i32 j = 0; j < d; ++j) text[t++] = x.n > 0 ? x.at(x.e + j) : '0';
  justify(out, w, text, t);
}

}  // namespace

void put_int(char* out, i32 w, i32 m, i32 v, bool plus) {
  const bool neg = v < 0;
  const u64 a = neg ? static_cast<u64>(-static_cast<std::int64_t>(v)) : static_cast<u64>(v);
  // The digits go straight into the field, from its right end; the count is
  // known once they are written.
  char* p = out + w;
  i32 nd = 0;
  // Iw.0 shows a zero as blanks only.
  if (!(a == 0 && m == 0)) {
    char* q = digits_back(p, out, a);
    if (!q) return stars(out, w);
    nd = static_cast<i32>(p - q);
    p = q;
  }
  const i32 total = (m > nd ? m : nd);
  const i32 len = total + ((neg || (plus && total > 0)) ? 1 : 0);
  if (len > w) return stars(out, w);
  for (i32 i = nd; i < total; ++i) *--p = '0';
  if (neg)
    *--p = '-';
  else if (plus && total > 0)
    *--p = '+';
  blanks(out, static_cast<i32>(p - out));
}

void put_fixed(char* out, i32 w, i32 d, i32 k, float v, bool plus) {
  if (!std::isfinite(v)) return stars(out, w);
  // A negative value keeps its minus even when it rounds to zero; -0.0 has none.
  const bool neg = v < 0.0f;
  if (k != 0 || d > 9) return put_fixed_slow(out, w, d, k, v, neg, plus);
  u32 m;
  i32 q;
  binary(v, m, q);
  u64 R = 0;  // round(|v| * 10^d), half away from zero
  if (m != 0) {
    if (q >= 0) {
      if (q > 40) return put_fixed_slow(out, w, d, k, v, neg, plus);
      const u64 iv = static_cast<u64>(m) << q;
      if (iv > std::numeric_limits<u64>::max() / POW10[d]) return put_fixed_slow(out, w, d, k, v, neg, plus);
      R = iv * POW10[d];
    } else {
      const i32 s = -q;
      const u64 N = static_cast<u64>(m) * POW10[d];  // below 2^54
      R = s >= 62 ? 0 : (N + (1ull << (s - 1))) >> s;
    }
  }
  u64 ip = 0, fp = 0;
  split(R, d, ip, fp);
  // The text goes straight into the field, from its right end: the fraction,
  // the point, the integer digits (or a lone 0 for Fw.0), the sign.
  const bool sign = neg || plus;
  const char* lim = out + (sign ? 1 : 0);
  if (d + 1 > w - (sign ? 1 : 0)) return stars(out, w);
  // fp < 10^d <= 10^9: it fits 32 bits.
  char* p = digits_exact(out + w, static_cast<u32>(fp), d);
  *--p = '.';
  if (ip > 0) {
    p = digits_back(p, lim, ip);
    if (!p) return stars(out, w);
  } else if (d == 0) {
    if (p == lim) return stars(out, w);
    *--p = '0';
  }
  if (neg)
    *--p = '-';
  else if (plus)
    *--p = '+';
  blanks(out, static_cast<i32>(p - out));
}

void put_exp(char* out, i32 w, i32 d, i32 e, char letter, i32 k, float v, bool plus) {
  if (!std::isfinite(v)) return stars(out, w);
  const bool neg = v < 0.0f;
  // With kP the fraction gets k digits before the point (k > 0) or -k zeros after it.
  const i32 N = k > 0 ? d + 1 : d + k;
  if (N <= 0 || (k > 0 && k > d + 1)) return stars(out, w);
  Decimal x;
  exact_decimal(v, x);
  i32 ex = 0;
  if (x.n > 0) {
    round_sig(x, N);
    ex = x.e - k;
  }
  char text[FIELD_TEXT_ROOM];
  i32 t = 0;
  if (neg)
    text[t++] = '-';
  else if (plus)
    text[t++] = '+';
  i32 i = 0;
  if (k > 0) {
    for (; i < k; ++i) text[t++] = x.at(i);
    text[t++] = '.';
    for (; i < N; ++i) text[t++] = x.at(i);
  } else {
    text[t++] = '.';
    for (i32 z = 0; z < -k; ++z) text[t++] = '0';
    for (; i < N; ++i) text[t++] = x.at(i);
  }
  const i32 a = ex < 0 ? -ex : ex;
  const char sign = ex < 0 ? '-' : '+';
  i32 digits;
  if (e > 0) {
    digits = e;
    i32 lim = 1;
    for (i32 j = 0; j < e && lim <= a; ++j) lim *= 10;
    if (a >= lim) return stars(out, w);
    text[t++] = letter;
  } else if (a <= 99) {
    digits = 2;
    text[t++] = letter;
  } else if (a <= 999) {
    digits = 3;  // three exponent digits take the place of the letter
  } else {
    return stars(out, w);
  }
  text[t++] = sign;
  i32 b = a;
  for (i32 j = digits - 1; j >= 0; --j) {
    text[t + j] = static_cast<char>('0' + b % 10);
    b /= 10;
  }
  t += digits;
  justify(out, w, text, t);
}

void put_general(char* out, i32 w, i32 d, i32 e, i32 k, float v, bool plus) {
  if (!std::isfinite(v)) return stars(out, w);
  const i32 trail = e > 0 ? e + 2 : 4;
  if (v == 0.0f) {
    if (w - trail < 1) return stars(out, w);
    put_fixed(out, w - trail, d > 0 ? d - 1 : 0, 0, v, plus);
    std::memset(out + (w - trail), ' ', static_cast<std::size_t>(trail));
    return;
  }
  Decimal x;
  exact_decimal(v, x);
  round_sig(x, d);
  // 0.1 <= |v| < 10^d after rounding to d digits: fixed point, blanks for the exponent.
  if (x.e >= 0 && x.e <= d && w - trail >= 1) {
    put_fixed(out, w - trail, d - x.e, 0, v, plus);
    std::memset(out + (w - trail), ' ', static_cast<std::size_t>(trail));
    return;
  }
  put_exp(out, w, d, e, 'E', k, v, plus);
}

namespace {

// The longest numeric input field that is scanned; a longer one is refused as
// not a number (not an integer).
constexpr i32 MAX_FIELD = 500;
// Room for a field's characters once its blanks are removed or made zeros.
constexpr std::size_t FIELD_ROOM = 512;
// Room for the significant digits of a mantissa (at most MAX_FIELD of them).
constexpr std::size_t MANTISSA_ROOM = 520;
// Room for those digits followed by "e" and a decimal exponent.
constexpr std::size_t NUMBER_ROOM = 560;
static_assert(FIELD_ROOM >= MAX_FIELD && MANTISSA_ROOM >= MAX_FIELD && NUMBER_ROOM >= MANTISSA_ROOM + 16);

// Removes the blanks of a field, or under BZ turns into zeros those that follow
// its first non-blank character. Leading blanks are never significant: a value
// is right-justified in its field, so "   -5" under BZ is -5, not "000-5".
i32 clean(const char* f, i32 n, bool bz, char* buf) {
  i32 i = 0;
  if (bz)
    while (i < n && f[i] == ' ') ++i;
  i32 bn = 0;
  for (; i < n; ++i) {
    const char c = f[i];
    if (c == ' ') {
      if (bz) buf[bn++] = '0';
    } else {
      buf[bn++] = c;
    }
  }
  return bn;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a numeric field is once opened: its characters with the blanks dealt
// with (BN, BZ), and its sign, read; the digits start at buf[i].
struct Opened {
  char buf[FIELD_ROOM];
  i32 n = 0;  // characters in buf
  i32 i = 0;  // the first after the sign
  bool neg = false;
};

// The opening that integer and real fields share. False: the field is longer
// than MAX_FIELD characters and is not scanned.
bool open_field(const char* f, i32 n, bool bz, Opened& o) {
  if (n > MAX_FIELD) return false;
  o.n = clean(f, n, bz, o.buf);
  if (o.n > 0 && (o.buf[0] == '+' || o.buf[0] == '-')) {
    o.neg = o.buf[0] == '-';
    o.i = 1;
  }
  return true;
}

}  // namespace

Scan scan_int(const char* f, i32 n, bool bz, i32& v) {
  Opened o;
  if (!open_field(f, n, bz, o)) return Scan::NotInteger;
  v = 0;
  const char* buf = o.buf;
  const i32 bn = o.n;
  if (bn == 0) return Scan::Ok;
  const bool neg = o.neg;
  i32 i = o.i;
  if (i == bn) return Scan::NotInteger;
  std::int64_t a = 0;
  for (; i < bn; ++i) {
    if (!is_digit(buf[i])) return Scan::NotInteger;
    a = a * 10 + (buf[i] - '0');
    if (a > 2147483648LL) a = 2147483649LL;  // stays beyond the range, never overflows
  }
  if (neg) a = -a;
  if (a > std::numeric_limits<i32>::max() || a < std::numeric_limits<i32>::min()) return Scan::Range;
  v = static_cast<i32>(a);
  return Scan::Ok;
}

Scan scan_real(const char* f, i32 n, i32 d, i32 k, bool bz, float& v) {
  Opened o;
  if (!open_field(f, n, bz, o)) return Scan::NotNumber;
  v = 0.0f;
  const char* buf = o.buf;
  const i32 bn = o.n;
  if (bn == 0) return Scan::Ok;
  const bool neg = o.neg;
  i32 i = o.i;
  // Mantissa: its significant digits as an integer, and the digits after the point.
  char M[MANTISSA_ROOM];
  i32 mn = 0;
  i32 ndig = 0;
  i32 frac = 0;
  bool point = false;
  for (; i < bn; ++i) {
    const char c = buf[i];
    if (is_digit(c)) {
      ++ndig;
      if (point) ++frac;
      if (mn > 0 || c != '0') M[mn++] = c;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (ndig == 0) return Scan::NotNumber;
  bool has_exp = false;
  i32 expv = 0;
  if (i < bn) {
    const char c = buf[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
    } else if (c != '+' && c != '-') {
      return Scan::NotNumber;
    }
    bool eneg = false;
    if (i < bn && (buf[i] == '+' || buf[i] == '-')) {
      eneg = buf[i] == '-';
      ++i;
    }
    i32 edig = 0;
    for (; i < bn && is_digit(buf[i]); ++i) {
      ++edig;
      expv = expv * 10 + (buf[i] - '0');
      if (expv > 100000) expv = 100000;
    }
    if (edig == 0 || i != bn) return Scan::NotNumber;
    if (eneg) expv = -expv;
    has_exp = true;
  }
  if (mn == 0) {
    v = neg ? -0.0f : 0.0f;
    return Scan::Ok;
  }
  // Without a point the last d digits are the fraction; a scale factor applies only without exponent.
  i32 exp10 = expv - (point ? frac : d) - (has_exp ? 0 : k);
  const i32 magnitude = mn + exp10;  // the value lies in [10^(magnitude-1), 10^magnitude)
  if (magnitude > 39) return Scan::Range;
  if (magnitude < -60) {
    v = neg ? -0.0f : 0.0f;
    return Scan::Ok;
  }
  // Few digits and a small power of ten: both are exact floats, and one IEEE
  // multiplication or division rounds the exact quotient correctly.
  if (mn <= 7 && exp10 >= -10 && exp10 <= 10) {
    static constexpr float P10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    i32 mi = 0;
    for (i32 j = 0; j < mn; ++j) mi = mi * 10 + (M[j] - '0');
    const float fm = static_cast<float>(mi);
    const float x = exp10 < 0 ? fm / P10[-exp10] : fm * P10[exp10];
    v = neg ? -x : x;
    return Scan::Ok;
  }
  char num[NUMBER_ROOM];
  std::memcpy(num, M, static_cast<std::size_t>(mn));
  i32 t = mn;
  num[t++] = 'e';
  const auto er = std::to_chars(num + t, num + sizeof num, exp10);
  t = static_cast<i32>(er.ptr - num);
  float x = 0.0f;
  const auto r = std::from_chars(num, num + t, x);
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return Scan::Range;
    // Below the smallest subnormal: the nearest single-precision value.
    double dx = 0.0;
    const auto rd = std::from_chars(num, num + t, dx);
    x = rd.ec == std::errc() ? static_cast<float>(dx) : 0.0f;
  } else if (r.ec != std::errc() || r.ptr != num + t) {
    return Scan::NotNumber;
  }
  if (!std::isfinite(x)) return Scan::Range;
  v = neg ? -x : x;
  return Scan::Ok;
}

}  // namespace korvand::edit
