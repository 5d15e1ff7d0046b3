// The first stage of the analysis: the configuration's format card, the
// configuration itself, its centring and listing, the provisional scratch
// records and the cleared stores.
#include <vector>

#include "driver/stages.hpp"
#include "fit/fit.hpp"
#include "report/report.hpp"

namespace korvand::stages {

std::vector<float> read_configuration(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s,
                                      CodeRecords& codes) {
  static const Format ECHO =
      parse_format(R"("0", /, /, 5X, "THE CONFIGURATION WILL BE READ", " WITH FORMAT ", 20A4, /, (" ", 4X, 20A4))");
  static const Format CENTRE = parse_format(
      R"(" ", 4X, "THE TARGET CONFIGURATION WILL BE CENTERED:", 1X, "MEAN ORIGINAL DIMENSION", I5, F11.3)");
  static const Format HEAD = parse_format(
      R"~("0", /, /, 5X, "TARGET CONFIGURATION (CENTERED)", /, " ", 4X, "-------------------------------")~");

  const i32 NCOL = job.NCOL, NDIM = job.NDIM;
  const Mat<float> XCONF = s.XCONF;

  std::array<Word, 20> CARD;
  const Format FMT = read_format_card(io, job.IN, CARD, "configuration");
  io.write(job.IOUT, ECHO, CARD);

  // One READ for the whole configuration, point after point: the item list has
  // one strided entry per point (all NDIM coordinates of point I). It is built
  // once per job, so the format alone decides how the values fall on records.
  std::vector<Item> items;
  items.reserve(static_cast<std::size_t>(NCOL));
  for (i32 I = 1; I <= NCOL; ++I) items.push_back(in_item(Strided<float>{&XCONF(I, 1), NDIM, XCONF.ld()}));
  io.read_items(job.IUCONF, FMT, items);

  // Centre each dimension on its mean; the means are reported, and kept for
  // the results in the configuration's own units.
  std::vector<float> centre(static_cast<std::size_t>(NDIM));
  for (i32 J = 1; J <= NDIM; ++J) {
    float sum = 0.0f;
    for (i32 I = 1; I <= NCOL; ++I) sum += XCONF(I, J);
    const float mean = sum / static_cast<float>(NCOL);
    for (i32 I = 1; I <= NCOL; ++I) XCONF(I, J) -= mean;
    io.write(job.IOUT, CENTRE, J, mean);
    centre[static_cast<std::size_t>(J) - 1] = mean;
  }

  if (job.IPRIN == 1 || job.IPRIN == 3) {
    io.write(job.IOUT, HEAD);
    MATPRT(io, XCONF.flat(), NCOL, NDIM, XCONF.ld(), job.IOUT, 0);
  }

  // Provisional records on both scratch files; the data pass and the option
  // pass write over them from the first record.
  io.rewind(Scratch::ONE);
  codes.rewind();
  for (i32 I = 1; I <= NCOL; ++I) s.WORK1(I) = I;
  io.write_unf(Scratch::ONE, s.WORK1);
  for (i32 J = 1; J <= job.MAXANA; ++J) s.KODES(J) = J;
  codes.write(s.KODES);
  io.rewind(Scratch::ONE);
  codes.rewind();

  RZERO(s.CPROD.flat(), plan.NCPROD * plan.NCPROD);
  RZERO(s.ALLWT.flat(), plan.NROWST * plan.NDANA);
  RZERO(s.ALLCO.flat(), plan.NROWST * plan.NDANA);
  RZERO(s.ALLROT.flat(), plan.NROTST * plan.NDANA);
  return centre;
}

}  // namespace korvand::stages
