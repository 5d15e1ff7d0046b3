// Parameter cards 2 to 5: reading, echo, defaults, listing, the fatal checks and
// the adjustment of the transformation to the number of column points.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "job/job.hpp"

namespace korvand {

namespace {

const Format& card_format() {
  static const Format f = parse_format(R"(9I5, F10.8)");
  return f;
}

// The common message of both fatal card errors.
void write_fatal(Io& io, i32 IOUT) {
  static const Format FATAL = parse_format(
      R"("0", /, /, /, 9X, "THE PROGRAM STOPS BECAUSE OF A FATAL ERROR ", "IN THE PARAMETER CARD JUST PRINTED.        ", /, " ", 8X, "CHECK NUMBER OF ROWS OR COLUMNS, OR UNIT ", "NUMBERS FOR 2 OBLIGATORY SCRATCH FILES.    ")");
  io.write(IOUT, FATAL);
}

// The echo of the four cards as read, before any default.
void echo_cards(Io& io, i32 IOUT, const ParameterCards& c) {
  static const Format ECHO_HEAD = parse_format(R"(" ", 4X, "ECHO OF PARAMETER CARDS:", /, /)");
  static const Format ECHO = parse_format(
      R"(" ", 4X, "2 ", 7I5, /, " ", 4X, "3 ", 9I5, F10.8, /, " ", 4X, "4 ", 9I5, /, " ", 4X, "5 ", 9I5, /, /, /)");
  io.write(IOUT, ECHO_HEAD);
  io.write(IOUT, ECHO, Vec<const i32>(c.card2.data(), 7), Vec<const i32>(c.card3.data(), 9), c.crit,
           Vec<const i32>(c.card4.data(), 9), Vec<const i32>(c.card5.data(), 9));
}

// The fields as punched.
void take_fields(const ParameterCards& c, JobParams& job) {
  job.NROW = c.card2[0];
  job.NCOL = c.card2[1];
  job.IOPSEL = c.card2[2];
  for (std::size_t k = 0; k < 4; ++k) job.IOPROW[k] = c.card2[3 + k];
  job.NDIM = c.card3[0];
  job.MAXANA = c.card3[1];
  job.ITRANS = c.card3[2];
  job.ISTAND = c.card3[3];
  // Each model's flag from its field of card 3; a model without one is not
  // applied.
  for (const ModelFacts& f : MODEL_TABLE)
    job.MODEL[static_cast<std::size_t>(f.IMOD - 1)] =
        f.card_field != 0 ? c.card3[static_cast<std::size_t>(f.card_field - 1)] : 0;
  job.NITER = c.card3[8];
  job.CRIT = c.crit;
  job.IPRIN = c.card4[0];
  job.IPRRES = c.card4[1];
  job.IPRANA = c.card4[2];
  job.NSCAT = c.card4[3];
  job.IPLDIM = c.card4[4];
  job.IPRHIS = c.card4[5];
  job.IPRSTA = c.card4[6];
  job.ISTCO = c.card4[7];
  job.ISTPR = c.card4[8];
  job.IUCONF = c.card5[0];
  job.IUDATA = c.card5[1];
  job.IUOPT = c.card5[2];
  job.IUSCR1 = c.card5[3];
  job.IUSCR2 = c.card5[4];
  job.IUCOOR = c.card5[5];
  job.IUWGT = c.card5[6];
  job.IUROT = c.card5[7];
  job.IUPRED = c.card5[8];
}

// Defaults and corrections, in their order; then the number of option sets.
void apply_defaults(JobParams& job) {
  const i32 IOUT = job.IOUT;
  if (job.IOPSEL > 2) job.IOPSEL = 0;
  job.IOPROW[0] = 1;
  if (job.IOPSEL == 2) {
    for (std::size_t k = 1; k < 4; ++k)
      if (job.IOPROW[k] <= job.IOPROW[k - 1]) job.IOPROW[k] = job.NROW + 1;
  }
  if (job.IUDATA <= 0) job.IUDATA = job.IN;
  if (job.IUCONF <= 0) job.IUCONF = job.IN;
  if (job.IUOPT <= 0) job.IUOPT = job.IN;
  if (job.IUCOOR <= 0 && job.ISTCO > 0) job.IUCOOR = IOUT;
  if (job.IUWGT <= 0 && job.ISTCO > 1) job.IUWGT = IOUT;
  if (job.IUROT <= 0 && job.ISTCO > 2) job.IUROT = IOUT;
  if (job.IUPRED <= 0 && job.ISTPR > 0) job.IUPRED = IOUT;
  if (job.NDIM <= 0) job.NDIM = 2;
  if (job.MAXANA <= 0 || job.MAXANA > CARD_POSITIONS) job.MAXANA = CARD_POSITIONS;
  if (job.NITER <= 0) job.NITER = 50;
  if (job.CRIT < 1.0E-10f) job.CRIT = 0.00001f;
  if (job.ITRANS > 2) job.ITRANS = 0;
  for (auto& m : job.MODEL)
    if (m != 1) m = 0;

  job.NSETS = 1;
  for (std::size_t k = 1; k < 4; ++k)
    if (job.IOPROW[k] != job.NROW + 1) ++job.NSETS;
}

// 1. The data block, then its fatal check. False after a fatal error, which
// `fatal` then names in one line.
bool list_data_block(Io& io, const JobParams& job, std::string& fatal) {
  static const Format DATSPC = parse_format(
      R"(" ", 4X, "2 DATA SPECIFICATIONS:", /, /, " ", 8X, "NUMBER OF ROW POINTS (THESE ARE FITTED) IS  ", I5, /, " ", 8X, "NUMBER OF COLUMN POINTS (THESE ARE GIVEN) IS", I5, /, " ", 8X, "OPTION SET SELECTION:                       ", I5, /, " ", 8X, "         0 = ALL ROWS SAME OPTION SET       ", /, " ", 8X, "         1 = ALL ROWS DIFFERENT OPTION SETS ", /, " ", 8X, "         2 = SPECIFIED ROWS SAME OPTION SET ")");
  static const Format SETROW = parse_format(R"(" ", 8X, "OPTION SETS START WITH ROWS", 17X, 4I5)");
  static const Format GAP = parse_format(R"(" ", /, /)");
  const i32 IOUT = job.IOUT;
  io.write(IOUT, DATSPC, job.NROW, job.NCOL, job.IOPSEL);
  if (job.IOPSEL == 2) io.write(IOUT, SETROW, Vec<const i32>(job.IOPROW.data(), job.NSETS));
  io.write(IOUT, GAP);

  // Every later stage needs positive numbers of rows and columns: a negative
  // count is refused like zero.
  if (job.NROW <= 0 || job.NCOL <= 0) {
    write_fatal(io, IOUT);
    fatal = "FATAL ERROR IN PARAMETER CARD 2, " + std::to_string(job.NROW) + " rows and " + std::to_string(job.NCOL) +
            " columns (both must be at least 1)";
    return false;
  }
  return true;
}

// 2. The analysis block and the models.

// The width of the listing's column of model names, before the flags.
constexpr std::size_t MODEL_COLUMN = 31;
static_assert(
    [] {
      for (const ModelFacts& f : MODEL_TABLE)
        if (f.report.size() > MODEL_COLUMN) return false;
      return true;
    }(),
    "a model's report name fits the listing's column of model names");

void list_analysis_block(Io& io, const JobParams& job) {
  static const Format ANASPC = parse_format(
      R"(" ", 4X, "3 ANALYSIS SPECIFICATIONS:", /, /, " ", 8X, "THE NUMBER OF DIMENSIONS IS                 ", I5, /, " ", 8X, "MAXIMUM NUMBER OF ANALYSES IN ANY OPTION SET", I5, /, " ", 8X, "PRELIMINARY TRANSFORMATION OF CONFIGURATION ", I5, /, " ", 8X, "         0 = REMAINS UNCHANGED              ", /, " ", 8X, "         1 = WEIGHTED                       ", /, " ", 8X, "         2 = ROTATED AND WEIGHTED           ", /, " ", 8X, "STANDARDIZE EXTERNAL DATA                   ", I5, /, " ", 8X, "         0 = YES (=1+2)                     ", /, " ", 8X, "         1 = CENTER ONLY                    ")");
  static const Format ANASP2 = parse_format(
      R"(" ", 8X, "         2 = NORMALIZE ONLY                 ", /, " ", 8X, "         3 = NONE OF THE ABOVE              ")");
  static const Format MODELS_HEAD = parse_format(R"(" ", 8X, "MODELS:  0 = NOT APPLIED, 1 = APPLIED       ")");
  // A model's flag beside its report name, in the column of names.
  static const Format MODEL_FLAG = parse_format(R"(" ", 8X, "             ", A, I5)");
  static const Format ITERATIONS = parse_format(
      R"(" ", 8X, "THE NUMBER OF NON-METRIC ITERATIONS IS      ", I5, /, " ", 8X, "THE CONVERGENCE CRITERION IS           ", E10.2, /, /, /)");
  const i32 IOUT = job.IOUT;
  io.write(IOUT, ANASPC, job.NDIM, job.MAXANA, job.ITRANS, job.ISTAND);
  io.write(IOUT, ANASP2);
  io.write(IOUT, MODELS_HEAD);
  // The models in the order card 3 punches their flags (V, U, W, G: from the
  // smallest of the nested chain up); a model without a place on the card is
  // never applied by a deck and is not listed.
  for_each_card_model([&](const ModelFacts& f) {
    std::string column(f.report);
    column.resize(MODEL_COLUMN, ' ');
    io.write(IOUT, MODEL_FLAG, ConstText{column.data(), static_cast<i32>(column.size())},
             job.MODEL[static_cast<std::size_t>(f.IMOD - 1)]);
  });
  io.write(IOUT, ITERATIONS, job.NITER, job.CRIT);
}

// 3. Print and plot options.
void list_print_options(Io& io, const JobParams& job) {
  static const Format PRTOP1 = parse_format(
      R"(" ", 4X, "4 PRINT/PLOT OPTIONS: 0 = NONE              ", /, /, " ", 8X, "PRINT INPUT:                                ", I5, /, " ", 8X, "         1 = TARGET CONFIGURATION           ", /, " ", 8X, "         2 = EXTERNAL DATA                  ", /, " ", 8X, "         3 = 1 & 2                          ", /, " ", 8X, "PRINT RESULTS ACROSS OPTION SETS            ", I5, /, " ", 8X, "         1 = COMPLETE RESULTS               ", /, " ", 8X, "         2 = FIT                            ", /, " ", 8X, "         3 = 2 & CRITERION-PREDICTED VALUES ", /, " ", 8X, "SELECTED RESULTS ACROSS ANALYSES            ", I5)");
  static const Format PRTOP2 = parse_format(
      R"(" ", 8X, "SCATTER&TRANSFORMATION PLOT FOR N ROWS,  N =", I5, /, " ", 8X, "PAIRWISE PLOTS IDEAL POINTS/VECTORS,   DIM =", I5)");
  static const Format PRTOP3 = parse_format(
      R"(" ", 8X, "HISTORY OF NON-METRIC REGRESSION            ", I5, /, " ", 8X, "STATISTICS FOR METRIC ANALYSES              ", I5, /, " ", 8X, "STORE OUTPUT:                               ", I5, /, " ", 8X, "         1 = COORDINATES                    ", /, " ", 8X, "         2 = LIKE 1 + WEIGHTS               ", /, " ", 8X, "         3 = LIKE 2 + ROTATION MATRICES     ", /, " ", 8X, "STORE OUTPUT:                               ", I5, /, " ", 8X, "         1 = PREDICTED VALUES               ", /, " ", 8X, "         2 = LIKE 1 + CRITERION             ", /, /, /)");
  const i32 IOUT = job.IOUT;
  io.write(IOUT, PRTOP1, job.IPRIN, job.IPRRES, job.IPRANA);
  io.write(IOUT, PRTOP2, job.NSCAT, job.IPLDIM);
  io.write(IOUT, PRTOP3, job.IPRHIS, job.IPRSTA, job.ISTCO, job.ISTPR);
}

// 4. Unit numbers, then the fatal checks of the scratch units. False after a
// fatal error, which `fatal` then names in one line.
bool list_units(Io& io, const JobParams& job, std::string& fatal) {
  static const Format UNITS = parse_format(
      R"(" ", 4X, "5 UNIT NUMBERS FOR INPUT/OUTPUT", /, /, " ", 8X, "THE CONFIGURATION WILL BE READ FROM UNIT    ", I5, /, " ", 8X, "THE EXTERNAL DATA WILL BE READ FROM UNIT    ", I5, /, " ", 8X, "THE OPTIONS WILL BE READ FROM UNIT          ", I5, /, " ", 8X, "UNIT NUMBER FOR SCRATCH FILE 1              ", I5, /, " ", 8X, "UNIT NUMBER FOR SCRATCH FILE 2              ", I5, /, " ", 8X, "OUTPUT UNIT FOR THE COORDINATES             ", I5, /, " ", 8X, "OUTPUT UNIT FOR THE WEIGHTS                 ", I5, /, " ", 8X, "OUTPUT UNIT FOR THE ROTATION MATRICES       ", I5, /, " ", 8X, "OUTPUT UNIT FOR PREDICTED&CRITERION VALUES  ", I5, /)");
  const i32 IOUT = job.IOUT;
  io.write(IOUT, UNITS, job.IUCONF, job.IUDATA, job.IUOPT, job.IUSCR1, job.IUSCR2, job.IUCOOR, job.IUWGT, job.IUROT,
           job.IUPRED);

  // The scratch files are connections of their own, apart from the numbered
  // units, so a scratch number equal to 5, 6, the other scratch unit or another
  // unit of card 5 can neither replace nor mix with that unit's file. Only the
  // range is checked, as the message says.
  for (const auto& [n, unit] : {std::pair{1, job.IUSCR1}, std::pair{2, job.IUSCR2}}) {
    if (unit < 1 || unit > 10) {
      write_fatal(io, IOUT);
      fatal = "FATAL ERROR IN PARAMETER CARD 5, unit " + std::to_string(unit) + " for scratch file " +
              std::to_string(n) + " (it must be 1 to 10)";
      return false;
    }
  }
  return true;
}

}  // namespace

ParameterCards read_parameter_cards(Io& io, i32 IN) {
  const Format& f = card_format();
  ParameterCards c;
  io.read(IN, f, Vec<i32>(c.card2.data(), 7));
  io.read(IN, f, Vec<i32>(c.card3.data(), 9), c.crit);
  io.read(IN, f, Vec<i32>(c.card4.data(), 9));
  io.read(IN, f, Vec<i32>(c.card5.data(), 9));
  return c;
}

void write_banner(Io& io, const JobParams& job) {
  static const Format BANNER = parse_format(
      R"("1", /, /, 5X, "K O R V A N D - 3 at ORN", /, " ", 47X, "  *** EXTERNAL UNFOLDING ***   ", /, 5X, " VERSION - 1.0 ", 28X, "  ***         &          ***   ", /, 5X, " FEBRUARY 1985", 29X, "  *** PROPERTY FITTING   ***   ", /, " ", /, " ", /, /, /, /, " ", 4X, "1 JOB TITLE: ", 20A4, /, /)");
  io.write(job.IOUT, BANNER, job.TITLE);
}

bool set_job_parameters(Io& io, const ParameterCards& c, JobParams& job, std::string& fatal) {
  echo_cards(io, job.IOUT, c);
  take_fields(c, job);
  apply_defaults(job);
  if (!list_data_block(io, job, fatal)) return false;
  list_analysis_block(io, job);
  list_print_options(io, job);
  return list_units(io, job, fatal);
}

void adjust_to_column_points(Io& io, JobParams& job) {
  static const Format NOTRAN = parse_format(
      R"("0", /, /, /, 5X, "*** WARNING *** THE PRELIMINARY TRANSFORMAT", "ION WILL NOT BE PERFORMED, BECAUSE THE     ", /, "0", 20X, "NUMBER OF TARGET POINTS IS NOT SUFFICIENT.")");
  // The transformation needs enough column points.
  i32 T = job.ITRANS;
  if (job.NCOL < job.NDIM + 2) T = 0;
  const std::int64_t nd = job.NDIM;  // a five-column field squared does not fit 32 bits
  if (job.NCOL < nd * (nd + 1) / 2 + 1 && job.ITRANS == 2) T = 0;
  // A model that needs more dimensions than the job has is not fitted (the
  // general model's rotation needs two).
  for (const ModelFacts& f : MODEL_TABLE)
    if (job.NDIM < f.least_dimensions) job.MODEL[static_cast<std::size_t>(f.IMOD - 1)] = 0;
  if (job.NDIM == 1 && job.ITRANS == 2) T = 0;
  if (T != job.ITRANS) {
    io.write(job.IOUT, NOTRAN);
    job.ITRANS = T;
  }
}

}  // namespace korvand
