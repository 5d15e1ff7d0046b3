// The second stage of the analysis: the external data, row by row (read,
// list, standardize, screen for zero variance, accumulate the cross products,
// keep on scratch file 1), then the preliminary transformation and the radius
// of the configuration.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/missing.hpp"
#include "driver/stages.hpp"
#include "report/report.hpp"
#include "transform/transform.hpp"

namespace korvand::stages {

DataPass read_data(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s) {
  static const Format ECHO =
      parse_format(R"("0", /, /, 5X, "THE EXTERNAL DATA WILL BE READ", " WITH FORMAT ", 20A4, /, (" ", 4X, 20A4))");
  static const Format HEAD = parse_format(
      R"("0", /, /, 5X, I5, " ROWS OF THE EXTERNAL DATA", /, " ", 4X, "-------------------------------", /, " ", 9X, 10I9)");
  static const Format ROW = parse_format(R"(" ", 5X, I5, 2X, 10F9.3, /, (" ", 12X, 10F9.3))");
  static const Format ZEROVAR = parse_format(
      R"("0", /, /, 5X, "ROW", I5, " WILL BE OMITTED FROM THE ANALYSIS ", "SINCE IT HAS ZERO VARIANCE", /, /)");
  static const Format AFTER = parse_format(
      R"("0", /, /, 5X, "TARGET CONFIGURATION AFTER TRANSFORMATION", /, " ", 4X, "-----------------------------------------")");
  static constexpr std::array<i32, 10> COLUMNS = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

  const i32 NROW = job.NROW, NCOL = job.NCOL, NDIM = job.NDIM, IPRIN = job.IPRIN;
  const i32 IST = standardization(job.ISTAND);
  const Vec<float> YRAW = s.YRAW, YSTD = s.YSTD;
  const Mat<float> CPROD = s.CPROD;

  std::array<Word, 20> CARD;
  const Format FMT = read_format_card(io, job.IN, CARD, "external data");
  io.write(job.IOUT, ECHO, CARD);

  i32 NPRT = 0;
  if (IPRIN == 0 || IPRIN == 1) NPRT = std::min(NROW, 10);
  if (IPRIN == 2 || IPRIN == 3) NPRT = NROW;
  io.write(job.IOUT, HEAD, NPRT, Vec<const i32>(COLUMNS.data(), std::min(NCOL, 10)));

  const bool list_all = IPRIN == 2 || IPRIN == 3;
  // A job with a missing-value code: the cells present of a row with missing
  // ones, gathered for its standardization and zero-variance rule.
  RowCells cells;
  std::vector<float> gathered, gathered_std;
  if (job.HASMIS) {
    gathered.resize(static_cast<std::size_t>(NCOL));
    gathered_std.resize(static_cast<std::size_t>(NCOL));
  }
  i32 complete = 0;
  for (i32 L = 1; L <= NROW; ++L) {
    io.read(job.IUDATA, FMT, YRAW);
    if (list_all || L <= 10) io.write(job.IOUT, ROW, L, YRAW);

    if (job.HASMIS) {
      cells.classify(YRAW, job.XMISS);
      if (!cells.missing.empty()) {
        // The zero-variance rule over the cells present (none or one present:
        // no variance). The row takes no part in the preliminary
        // transformation, whose cross products need every cell.
        const i32 n = cells.count();
        for (i32 k = 0; k < n; ++k)
          gathered[static_cast<std::size_t>(k)] = YRAW(cells.present[static_cast<std::size_t>(k)]);
        const RowSums sums =
            n > 0 ? centre_row(Vec<const float>(gathered.data(), n), Vec<float>(gathered_std.data(), n), IST)
                  : RowSums{};
        if (sums.VAR == 0.0) io.write(job.IOUT, ZEROVAR, L);
        io.write_unf(Scratch::ONE, YRAW);
        continue;
      }
    }
    ++complete;

    const RowSums sums = centre_row(YRAW, YSTD, IST);
    if (sums.VAR == 0.0) {
      io.write(job.IOUT, ZEROVAR, L);
    } else {
      if (IST != 1 && IST != 3) normalize_row(YSTD, sums.SS);
      if (job.ITRANS > 0) {
        for (i32 J = 1; J <= NCOL; ++J) {
          const float yj = YSTD(J);
          for (i32 I = 1; I <= NCOL; ++I) CPROD(I, J) += YSTD(I) * yj;
        }
      }
    }
    // Record L of scratch file 1 is always row L, also for a row left out.
    io.write_unf(Scratch::ONE, YRAW);
  }

  io.rewind(Scratch::ONE);
  for (i32 J = 1; J <= NDIM; ++J) s.WDIM(J) = 1.0f;
  // The transformation rests on the complete rows; without any there is
  // nothing to compute it from, and the job cannot be run as it is asked.
  if (job.ITRANS > 0 && complete == 0)
    throw JobRefused{"the preliminary transformation (ITRANS " + std::to_string(job.ITRANS) +
                     " on card 3) is computed from the complete rows of the data, and every one of the " +
                     std::to_string(NROW) +
                     " rows has missing cells (--missing-value); set ITRANS to 0 or give complete rows"};

  DataPass pass;
  if (job.ITRANS > 0) {
    // The transformation works in the slices of the model of its quadratic
    // terms and of the model of its linear terms.
    constexpr std::size_t Q = slot(TRANSFORM_QUADRATIC), L = slot(TRANSFORM_LINEAR);
    pass.transformation = PRETRA(s.XCONF, CPROD, s.DES[Q], s.GINV[Q], s.DES[L], s.GINV[L], s.SVEC[Q], s.SVEC[L],
                                 s.WORKP, s.WDIM, job.ITRANS, NCOL, NDIM, plan.NPAR[Q], plan.NPAR[L]);
    write_transformation(io, job.IOUT, pass.transformation);
    io.write(job.IOUT, AFTER);
    MATPRT(io, s.XCONF.flat(), NCOL, NDIM, s.XCONF.ld(), job.IOUT, 0);
  }

  // The radius of the configuration as analysed: its point farthest from the origin.
  float largest = 0.0f;
  for (i32 I = 1; I <= NCOL; ++I) {
    float sq = 0.0f;
    for (i32 J = 1; J <= NDIM; ++J) sq += s.XCONF(I, J) * s.XCONF(I, J);
    if (sq > largest) largest = sq;
  }
  pass.RMAX = std::sqrt(largest);
  return pass;
}

}  // namespace korvand::stages
