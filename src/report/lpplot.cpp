// LPPLOT: the line-printer plot. A framed grid of 56 lines by 71 positions in
// which both axes share one range of values; every point is one character that
// tells its series (and in the numbered mode its number), and a position hit
// twice shows "M".
//
// Cost: the order by height is the Shell sort below; after it the lines are
// drawn in one sweep down the sorted points, so the grid costs 56 x 71 and each
// point is placed once. Nothing is allocated: the line buffer lives on the stack.
#include <array>
#include <cmath>
#include <cstddef>

#include "report/report.hpp"

namespace korvand {

namespace {

constexpr i32 NLINES = 56;
constexpr i32 NPOS = 71;
constexpr i32 NTICK = 10;

constexpr Word BLANK{"    "};
constexpr Word STAR{"*   "};
constexpr Word DEE{"D   "};
constexpr Word EMM{"M   "};
// Numbered mode: the last digit of a first-series point, and the letter of a
// second-series point by (k - NSPLIT) modulo 10.
constexpr std::array<Word, 10> DIGITS{Word{"0   "}, Word{"1   "}, Word{"2   "}, Word{"3   "}, Word{"4   "},
                                      Word{"5   "}, Word{"6   "}, Word{"7   "}, Word{"8   "}, Word{"9   "}};
constexpr std::array<Word, 10> LETTERS{Word{"J   "}, Word{"A   "}, Word{"B   "}, Word{"C   "}, Word{"D   "},
                                       Word{"E   "}, Word{"F   "}, Word{"G   "}, Word{"H   "}, Word{"I   "}};

Word symbol_of(i32 k, i32 NSPLIT, i32 MODE) {
  if (MODE == 0) return STAR;
  if (MODE < 0) return k <= NSPLIT ? STAR : DEE;
  if (k <= NSPLIT) return DIGITS[static_cast<std::size_t>(k % 10)];
  const i32 r = (k - NSPLIT) % 10;
  return LETTERS[static_cast<std::size_t>(r < 0 ? r + 10 : r)];
}

// INT(v) for a grid position: truncation toward zero, kept inside 1..NPOS. The
// scale puts every point inside; the clamp only guards against rounding at the
// edges and against values that are not numbers.
i32 grid_position(float v) {
  if (!(v >= 1.0f)) return 1;
  if (v >= static_cast<float>(NPOS)) return NPOS;
  return static_cast<i32>(v);
}

// The moves of Shell's method on a list of heights and the point numbers that
// go with them. The point moving down a gapped chain is held aside while the
// higher ones move up behind it: the same order as swapping it down step by
// step.
template <class Height>
void shell_moves(Height& H, Vec<i32> INDEX, i32 NPT) {
  for (i32 gap = NPT / 2; gap >= 1; gap /= 2) {
    for (i32 j = 1; j <= NPT - gap; ++j) {
      const i32 t = INDEX(j + gap);
      const float yt = H.get(j + gap);
      i32 i = j;
      for (; i >= 1 && H.get(i) < yt; i -= gap) {
        INDEX(i + gap) = INDEX(i);
        H.set(i + gap, H.get(i));
      }
      INDEX(i + gap) = t;
      H.set(i + gap, yt);
    }
  }
}

// INDEX(1..NPT) = the points by height, highest first.
void shell_order(Vec<const float> YP, Vec<i32> INDEX, i32 NPT) {
  for (i32 k = 1; k <= NPT; ++k) INDEX(k) = k;
  // Heights moved along with the point numbers in a list on the stack, so that
  // a comparison reads one value instead of a number and then its height.
  constexpr i32 HELD = 1024;
  if (NPT <= HELD) {
    struct Held {
      std::array<float, HELD> h;
      float get(i32 i) const { return h[static_cast<std::size_t>(i - 1)]; }
      void set(i32 i, float v) { h[static_cast<std::size_t>(i - 1)] = v; }
    } H;
    for (i32 k = 1; k <= NPT; ++k) H.set(k, YP(k));
    shell_moves(H, INDEX, NPT);
    return;
  }
  // Longer lists: the heights are looked up through the point numbers.
  struct Looked {
    Vec<const float> YP;
    Vec<i32> INDEX;
    float get(i32 i) const { return YP(INDEX(i)); }
    void set(i32, float) {}
  } H{YP, INDEX};
  shell_moves(H, INDEX, NPT);
}

}  // namespace

void LPPLOT(Io& io, Vec<const float> XP, Vec<const float> YP, Vec<i32> INDEX, i32 NPT, i32 NSPLIT, i32 MODE, i32 IUNIT,
            i32 IORIG) {
  static const Format FRAME = parse_format(R"(16X, ".--", 10("+------"), "+---.")");
  static const Format GRID = parse_format(R"(8X, F7.3, 1X, "I", 2X, 71A1, 3X, "I")");
  static const Format LABELS = parse_format(R"(15X, 11F7.3)");

  // Order by height, highest first: Shell's method with a halving gap; equal
  // heights are never swapped.
  shell_order(YP, INDEX, NPT);

  // Extents; with IORIG 1 the origin is drawn into the plotted region. Without
  // points the plot is empty and every value is 0.
  float XMIN = 0.0f, XMAX = 0.0f, YMIN = 0.0f, YMAX = 0.0f;
  if (NPT >= 1) {
    XMIN = XMAX = XP(1);
    for (i32 k = 2; k <= NPT; ++k) {
      if (XP(k) > XMAX) XMAX = XP(k);
      if (XP(k) < XMIN) XMIN = XP(k);
    }
    YMAX = YP(INDEX(1));
    YMIN = YP(INDEX(NPT));
  }
  if (IORIG == 1) {
    if (XMIN > 0.0f) XMIN = 0.0f;
    if (XMAX < 0.0f) XMAX = 0.0f;
    if (YMAX < 0.0f) YMAX = 0.0f;
    if (YMIN > 0.0f) YMIN = 0.0f;
  }
  float XRANGE = XMAX - XMIN;
  const float YRANGE = YMAX - YMIN;

  // One common range: a narrower horizontal extent is widened equally on both sides.
  if (YRANGE > XRANGE) {
    XMIN = XMIN - (YRANGE - XRANGE) / 2.0f;
    XRANGE = YRANGE;
  }
  const float R = XRANGE;

  float XSTEP = R / (static_cast<float>(NTICK) * 7.0f);
  // A common range of 0 (all points at one place) has no sound grid: the frame,
  // 56 empty lines and the labels are still written, so the report keeps its
  // shape, and nothing is divided by the zero step.
  const bool sound = R > 0.0f && std::isfinite(R) && XSTEP > 0.0f;
  if (!sound) XSTEP = 0.0f;
  const float YSTEP = static_cast<float>(NPOS) * XSTEP / static_cast<float>(NLINES);
  const float HALF = YSTEP / 2.0f;
  const float YTOP = (YMIN + YMAX + R) / 2.0f;

  io.write(IUNIT, FRAME);

  i32 IXORG = 0;
  if (IORIG == 1 && sound) IXORG = grid_position((0.0f - XMIN) / XSTEP + 1.0f);

  // The line is blanked once; afterwards only the cells marked on a line are
  // blanked again before the next one. A marked cell never turns blank, so
  // each position is listed at most once.
  std::array<Word, NPOS> LINE;
  LINE.fill(BLANK);
  std::array<i32, NPOS> marked;
  std::size_t nmarked = 0;
  float YROW = YTOP + YSTEP;
  i32 p = 1;
  for (i32 line = 1; line <= NLINES; ++line) {
    YROW = YROW - YSTEP;
    for (std::size_t m = 0; m < nmarked; ++m) LINE[static_cast<std::size_t>(marked[m])] = BLANK;
    nmarked = 0;
    if (sound) {
      if (IORIG == 1 && YROW - HALF <= 0.0f && YROW + HALF > 0.0f) {
        LINE[static_cast<std::size_t>(IXORG - 1)] = STAR;
        marked[nmarked++] = IXORG - 1;
      }
      // The first point examined on a line is taken at a distance up to HALF
      // below the line value, every further one only below HALF.
      if (p <= NPT && YROW - YP(INDEX(p)) <= HALF) {
        do {
          const i32 k = INDEX(p);
          const i32 IPOS = grid_position((XP(k) - XMIN) / XSTEP + 1.0f);
          Word& cell = LINE[static_cast<std::size_t>(IPOS - 1)];
          if (cell == BLANK) {
            cell = symbol_of(k, NSPLIT, MODE);
            marked[nmarked++] = IPOS - 1;
          } else {
            cell = EMM;
          }
          ++p;
        } while (p <= NPT && YROW - YP(INDEX(p)) < HALF);
      }
    }
    io.write(IUNIT, GRID, YROW, LINE);
  }

  io.write(IUNIT, FRAME);

  // Values at the left edges of the eleven tick positions.
  std::array<float, NTICK + 1> XLAB;
  XLAB[0] = XMIN;
  for (std::size_t k = 1; k <= static_cast<std::size_t>(NTICK); ++k) XLAB[k] = XLAB[k - 1] + XSTEP * 7.0f;
  io.write(IUNIT, LABELS, Vec<const float>(XLAB.data(), NTICK + 1));
}

}  // namespace korvand
