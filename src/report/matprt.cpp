// MATPRT: the matrix printer. Lists rows 1..NR, columns 1..NC of a
// column-major matrix in bands of ten columns, each band headed by its column
// numbers, so that a wide matrix is read band by band with all its rows.
#include <array>
#include <cstddef>

#include "report/report.hpp"

namespace korvand {

void MATPRT(Io& io, Vec<const float> A, i32 NR, i32 NC, i32 LDA, i32 IUNIT, i32 LABEL) {
  // Column numbers of a band; a narrower band ends its record after its last number.
  static const Format HEAD = parse_format(R"("0", 9X, 10I9)");
  static const Format BLANK = parse_format(R"(" ")");
  // One row of a band: its label and up to ten values.
  static const Format ROW = parse_format(R"(" ", I10, 2X, 10F9.3)");

  // Number of bands and width of the last one (NC 25: 10, 10, 5; NC 0: none).
  i32 NB = NC / 10;
  i32 LAST = NC - 10 * NB;
  if (LAST <= 0) {
    LAST = 10;
    NB = NB - 1;
  }
  NB = NB + 1;

  std::array<i32, 10> cols{};
  for (i32 b = 1; b <= NB; ++b) {
    const i32 J1 = 10 * (b - 1) + 1;
    const i32 width = b == NB ? LAST : 10;
    for (i32 k = 0; k < width; ++k) cols[static_cast<std::size_t>(k)] = J1 + k;
    io.write(IUNIT, HEAD, Vec<const i32>(cols.data(), width));
    io.write(IUNIT, BLANK);
    for (i32 i = 1; i <= NR; ++i) {
      const i32 label = LABEL == 0 ? i : LABEL;
      // A(i, J1) .. A(i, J1 + width - 1), LDA apart; the last one is touched
      // through the view so that a short array is caught in debug builds.
      const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(J1 - 1) * LDA + i;
      const std::ptrdiff_t last = first + static_cast<std::ptrdiff_t>(width - 1) * LDA;
      (void)A(static_cast<i32>(last));
      io.write(IUNIT, ROW, label, Strided<const float>{&A(static_cast<i32>(first)), width, LDA});
    }
  }
}

}  // namespace korvand
