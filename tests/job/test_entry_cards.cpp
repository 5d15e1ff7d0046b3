// The frame of a run and the parameter cards: the console dialogue, the banner,
// the echo and the listing of the job parameters, the defaults, the fatal card
// errors and the exit statuses.
//
// The expected texts below were written from the record layouts (literal texts,
// blank counts and field widths), line by line, not taken from a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/job_runner.hpp"

namespace korvand {
namespace {

using testing::deck;
using testing::records;
using testing::run_deck;
using testing::ScriptedConsole;
using testing::TempDir;

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string i5(int v) {
  std::string s = std::to_string(v);
  return blanks(5 - static_cast<int>(s.size())) + s;
}
// A listing line: the carriage control and 8 blanks, a 44-character text, I5.
std::string item(const std::string& text, int v) { return blanks(9) + text + i5(v); }
std::string legend(const std::string& text) { return blanks(18) + text; }

const std::string TITLE = "TWENTY SUBJECTS RATE TEN STIMULI";

// The banner, as its layout reads, with a title padded to 80 columns.
std::vector<std::string> banner(const std::string& title) {
  return {"1",
          "",
          blanks(5) + "K O R V A N D - 3 at ORN",
          blanks(48) + "  *** EXTERNAL UNFOLDING ***   ",
          blanks(5) + " VERSION - 1.0 " + blanks(28) + "  ***         &          ***   ",
          blanks(5) + " FEBRUARY 1985" + blanks(29) + "  *** PROPERTY FITTING   ***   ",
          " ",
          " ",
          "",
          "",
          "",
          blanks(5) + "1 JOB TITLE: " + title + blanks(80 - static_cast<int>(title.size())),
          "",
          ""};
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Cards of a realistic job: 20 rows, 10 points, option sets from rows 1 and 5
// (IOPROW punched 0 5 3 9), 2 dimensions, all models, default NITER and CRIT,
// coordinates and predicted values stored on the report.
std::vector<std::string> parameter_cards() {
  return {"   20   10    2    0    5    3    9", "    2    4    0    0    1    1    1    1    0",
          "    1    1    0    2    0    1    1    1    2", "    0    0    0    1    2    0    0    0    0"};
}

TEST(ParameterCards, BannerEchoAndWholeListingOfARealisticJob) {
  TempDir dir;
  std::vector<std::string> cards{TITLE};
  for (auto& c : parameter_cards()) cards.push_back(c);
  // The deck ends after the parameter cards: the configuration's format card
  // is missing, so the run stops right after the listing with a READ error.
  const auto r = run_deck(dir, deck(cards));

  const std::vector<std::string> expected = concat({
      banner(TITLE),
      {blanks(5) + "ECHO OF PARAMETER CARDS:", "", "", blanks(5) + "2 " + "   20   10    2    0    5    3    9",
       blanks(5) + "3 " + "    2    4    0    0    1    1    1    1    0" + " .00000000",
       blanks(5) + "4 " + "    1    1    0    2    0    1    1    1    2",
       blanks(5) + "5 " + "    0    0    0    1    2    0    0    0    0", "", "", ""},
      {blanks(5) + "2 DATA SPECIFICATIONS:", "", item("NUMBER OF ROW POINTS (THESE ARE FITTED) IS  ", 20),
       item("NUMBER OF COLUMN POINTS (THESE ARE GIVEN) IS", 10),
       item("OPTION SET SELECTION:                       ", 2), legend("0 = ALL ROWS SAME OPTION SET       "),
       legend("1 = ALL ROWS DIFFERENT OPTION SETS "), legend("2 = SPECIFIED ROWS SAME OPTION SET "),
       blanks(9) + "OPTION SETS START WITH ROWS" + blanks(17) + i5(1) + i5(5), " ", "", ""},
      {blanks(5) + "3 ANALYSIS SPECIFICATIONS:", "", item("THE NUMBER OF DIMENSIONS IS                 ", 2),
       item("MAXIMUM NUMBER OF ANALYSES IN ANY OPTION SET", 4), item("PRELIMINARY TRANSFORMATION OF CONFIGURATION ", 0),
       legend("0 = REMAINS UNCHANGED              "), legend("1 = WEIGHTED                       "),
       legend("2 = ROTATED AND WEIGHTED           "), item("STANDARDIZE EXTERNAL DATA                   ", 0),
       legend("0 = YES (=1+2)                     "), legend("1 = CENTER ONLY                    "),
       legend("2 = NORMALIZE ONLY                 "), legend("3 = NONE OF THE ABOVE              ")},
      {blanks(9) + "MODELS:  0 = NOT APPLIED, 1 = APPLIED       ",
       item("             VECTOR MODEL                   ", 1), item("             UNFOLDING MODEL                ", 1),
       item("             WEIGHTED UNFOLDING MODEL       ", 1), item("             GENERAL UNFOLDING MODEL        ", 1),
       item("THE NUMBER OF NON-METRIC ITERATIONS IS      ", 50),
       blanks(9) + "THE CONVERGENCE CRITERION IS           " + "   .10E-04", "", "", ""},
      {blanks(5) + "4 PRINT/PLOT OPTIONS: 0 = NONE              ",
       "",
       item("PRINT INPUT:                                ", 1),
       legend("1 = TARGET CONFIGURATION           "),
       legend("2 = EXTERNAL DATA                  "),
       legend("3 = 1 & 2                          "),
       item("PRINT RESULTS ACROSS OPTION SETS            ", 1),
       legend("1 = COMPLETE RESULTS               "),
       legend("2 = FIT                            "),
       legend("3 = 2 & CRITERION-PREDICTED VALUES "),
       item("SELECTED RESULTS ACROSS ANALYSES            ", 0),
       item("SCATTER&TRANSFORMATION PLOT FOR N ROWS,  N =", 2),
       item("PAIRWISE PLOTS IDEAL POINTS/VECTORS,   DIM =", 0),
       item("HISTORY OF NON-METRIC REGRESSION            ", 1),
       item("STATISTICS FOR METRIC ANALYSES              ", 1),
       item("STORE OUTPUT:                               ", 1),
       legend("1 = COORDINATES                    "),
       legend("2 = LIKE 1 + WEIGHTS               "),
       legend("3 = LIKE 2 + ROTATION MATRICES     "),
       item("STORE OUTPUT:                               ", 2),
       legend("1 = PREDICTED VALUES               "),
       legend("2 = LIKE 1 + CRITERION             "),
       "",
       "",
       ""},
      {blanks(5) + "5 UNIT NUMBERS FOR INPUT/OUTPUT", "", item("THE CONFIGURATION WILL BE READ FROM UNIT    ", 5),
       item("THE EXTERNAL DATA WILL BE READ FROM UNIT    ", 5), item("THE OPTIONS WILL BE READ FROM UNIT          ", 5),
       item("UNIT NUMBER FOR SCRATCH FILE 1              ", 1), item("UNIT NUMBER FOR SCRATCH FILE 2              ", 2),
       item("OUTPUT UNIT FOR THE COORDINATES             ", 6), item("OUTPUT UNIT FOR THE WEIGHTS                 ", 0),
       item("OUTPUT UNIT FOR THE ROTATION MATRICES       ", 0), item("OUTPUT UNIT FOR PREDICTED&CRITERION VALUES  ", 6),
       ""},
      // A failed run's report ends with the error message, after a line of space.
      {"0READ error on unit 5 (" + dir.file("job.dat") + "), record 6: end of file"},
  });
  const auto got = records(r.report);
  ASSERT_EQ(got.size(), expected.size()) << r.report;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i + 1;
  // Every record, the last included, ends with CR LF.
  EXPECT_EQ(r.report.substr(r.report.size() - 2), "\r\n");

  EXPECT_EQ(r.status, EXIT_IO);
  // The console's last line is the same message.
  EXPECT_EQ(records(r.console).back(), expected.back().substr(1)) << r.console;
  EXPECT_EQ(r.err, "");
}

// The report of a refused job: the blocks up to the faulty one, then the
// fatal message; the console shows the stop line; the exit status is 1; the
// error stream has one line naming the fault, written before the stop line.
TEST(ParameterCards, FatalCardErrorsStopAfterTheirBlock) {
  const std::vector<std::string> fatal = {
      "", "", "",
      blanks(9) + "THE PROGRAM STOPS BECAUSE OF A FATAL ERROR " + "IN THE PARAMETER CARD JUST PRINTED.        ",
      blanks(9) + "CHECK NUMBER OF ROWS OR COLUMNS, OR UNIT " + "NUMBERS FOR 2 OBLIGATORY SCRATCH FILES.    "};
  struct Case {
    const char* what;
    std::string card2, card5;
    std::string reason;  // on the error stream, after "job refused: "
  };
  const Case cases[] = {
      {"no rows", "    0   10", "    0    0    0    1    2",
       "FATAL ERROR IN PARAMETER CARD 2, 0 rows and 10 columns (both must be at least 1)"},
      {"negative columns", "    5  -10", "    0    0    0    1    2",
       "FATAL ERROR IN PARAMETER CARD 2, 5 rows and -10 columns (both must be at least 1)"},
      {"scratch unit 11", "    5   10", "    0    0    0   11    2",
       "FATAL ERROR IN PARAMETER CARD 5, unit 11 for scratch file 1 (it must be 1 to 10)"},
      {"scratch unit 0", "    5   10", "    0    0    0    0    2",
       "FATAL ERROR IN PARAMETER CARD 5, unit 0 for scratch file 1 (it must be 1 to 10)"},
      {"second scratch unit 0", "    5   10", "    0    0    0    3    0",
       "FATAL ERROR IN PARAMETER CARD 5, unit 0 for scratch file 2 (it must be 1 to 10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto r = run_deck(dir, deck({TITLE, c.card2, "", "", c.card5, "(2F10.5)"}));
    EXPECT_EQ(r.status, EXIT_REFUSED);
    const auto got = records(r.report);
    ASSERT_GE(got.size(), fatal.size() + 1);
    // The message closes the report: first record "0", then the two lines.
    std::vector<std::string> tail(got.end() - 6, got.end());
    EXPECT_EQ(tail[1], "0");
    for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(tail[i], fatal[i - 1]) << i;
    const bool card2_fault = std::string(c.what).find("scratch") == std::string::npos;
    // A card 2 fault stops after the data block; a scratch fault after the units.
    EXPECT_EQ(r.report.find("3 ANALYSIS SPECIFICATIONS:") == std::string::npos, card2_fault);
    EXPECT_NE(r.report.find("ECHO OF PARAMETER CARDS:"), std::string::npos);
    const std::string stop = "Stop - Program terminated.\r\n";
    ASSERT_GE(r.console.size(), stop.size());
    EXPECT_EQ(r.console.substr(r.console.size() - stop.size()), stop);
    EXPECT_EQ(r.err, "job refused: " + c.reason + " - see the report\n");
  }
}

// The error line comes before the stop line, and the report is complete and
// in its place when the stop line is written.
TEST(ParameterCards, RefusalLineBeforeTheStopLine) {
  TempDir dir;
  dir.write("job.dat", deck({TITLE, "    0   10", "", "", "    0    0    0    1    2"}));
  struct Watching : ScriptedConsole {
    using ScriptedConsole::ScriptedConsole;
    const TempDir* dir = nullptr;
    std::string report_at_stop;
    void write(std::string_view bytes) override {
      if (bytes.find("Stop - Program terminated.") != std::string_view::npos) report_at_stop = dir->read("job.lst");
      ScriptedConsole::write(bytes);
    }
  } console({dir.file("job.dat"), dir.file("job.lst")});
  console.dir = &dir;
  EXPECT_EQ(run(console, {}).code, EXIT_REFUSED);
  ASSERT_EQ(console.err_at.size(), 1u);
  EXPECT_EQ(console.err_at[0], console.out.rfind("Stop - Program terminated."));
  EXPECT_NE(console.report_at_stop.find("THE PROGRAM STOPS BECAUSE OF A FATAL ERROR"), std::string::npos);
  EXPECT_EQ(console.report_at_stop, dir.read("job.lst"));
}

// Defaults and corrections as they show in the listing.
TEST(ParameterCards, DefaultsAndCorrections) {
  struct Case {
    const char* what;
    std::string card2, card3, card4, card5;
    std::vector<std::string> expect;  // records that must appear
    std::vector<std::string> absent;  // texts that must not
  };
  const Case cases[] = {
      {"all-blank card 3",
       "    3   10",
       "",
       "",
       "    0    0    0    1    2",
       {blanks(5) + "3 " + "    0    0    0    0    0    0    0    0    0 .00000000",
        item("THE NUMBER OF DIMENSIONS IS                 ", 2),
        item("MAXIMUM NUMBER OF ANALYSES IN ANY OPTION SET", 4),
        item("             VECTOR MODEL                   ", 0),
        item("THE NUMBER OF NON-METRIC ITERATIONS IS      ", 50),
        blanks(9) + "THE CONVERGENCE CRITERION IS              .10E-04"},
       {}},
      {"CRIT punched 1 without a point",
       "    3   10",
       "    2    4    0    0    1    0    0    0    0         1",
       "",
       "    0    0    0    1    2",
       {blanks(9) + "THE CONVERGENCE CRITERION IS              .10E-07"},
       {}},
      {"MAXANA 5 and model flags 2",
       "    3   10",
       "    2    5    0    0    2    1    2    1",
       "",
       "    0    0    0    1    2",
       {item("MAXIMUM NUMBER OF ANALYSES IN ANY OPTION SET", 4),
        item("             VECTOR MODEL                   ", 0),
        item("             UNFOLDING MODEL                ", 1),
        item("             WEIGHTED UNFOLDING MODEL       ", 0),
        item("             GENERAL UNFOLDING MODEL        ", 1)},
       {}},
      {"MAXANA -1",
       "    3   10",
       "    2   -1",
       "",
       "    0    0    0    1    2",
       {item("MAXIMUM NUMBER OF ANALYSES IN ANY OPTION SET", 4)},
       {}},
      {"IOPSEL 3 lists as 0",
       "    3   10    3    0    2",
       "",
       "",
       "    0    0    0    1    2",
       {item("OPTION SET SELECTION:                       ", 0)},
       {"OPTION SETS START WITH ROWS"}},
      {"ITRANS -1 stays",
       "    3   10",
       "    2    4   -1",
       "",
       "    0    0    0    1    2",
       {item("PRELIMINARY TRANSFORMATION OF CONFIGURATION ", -1)},
       {"*** WARNING ***"}},
      {"units default to IN and IOUT",
       "    3   10",
       "",
       "    0    0    0    0    0    0    0    3    1",
       "   -3    0    0    1    2    0    0    0    0",
       {item("THE CONFIGURATION WILL BE READ FROM UNIT    ", 5),
        item("OUTPUT UNIT FOR THE COORDINATES             ", 6),
        item("OUTPUT UNIT FOR THE WEIGHTS                 ", 6),
        item("OUTPUT UNIT FOR THE ROTATION MATRICES       ", 6),
        item("OUTPUT UNIT FOR PREDICTED&CRITERION VALUES  ", 6)},
       {}},
      // NDIM 3, NCOL 8: ITRANS 2 needs 7 points and stays.
      {"NDIM 3 and NCOL 8 keep ITRANS 2",
       "    3    8",
       "    3    4    2",
       "",
       "    0    0    0    1    2",
       {item("PRELIMINARY TRANSFORMATION OF CONFIGURATION ", 2)},
       {"*** WARNING ***"}},
      // NCOL below NDIM + 2: no transformation of either kind.
      {"too few points for ITRANS 1",
       "    3    3",
       "    2    4    1",
       "",
       "    0    0    0    1    2",
       {blanks(5) + "*** WARNING *** THE PRELIMINARY TRANSFORMATION WILL NOT BE PERFORMED, BECAUSE THE     "},
       {}},
      // NDIM 1 with ITRANS 2: the warning, and the transformation is off.
      {"NDIM 1 with ITRANS 2",
       "    3   10",
       "    1    4    2",
       "",
       "    0    0    0    1    2",
       {"0", blanks(5) + "*** WARNING *** THE PRELIMINARY TRANSFORMATION WILL NOT BE PERFORMED, BECAUSE THE     ",
        "0" + blanks(20) + "NUMBER OF TARGET POINTS IS NOT SUFFICIENT."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // No configuration follows: the run ends with the READ error after the listing.
    const auto r = run_deck(dir, deck({TITLE, c.card2, c.card3, c.card4, c.card5}));
    const auto got = records(r.report);
    for (const auto& e : c.expect)
      EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << "missing: [" << e << "]";
    for (const auto& a : c.absent) EXPECT_EQ(r.report.find(a), std::string::npos) << a;
  }
}

TEST(ParameterCards, OptionSetRowsAreCorrected) {
  TempDir dir;
  const auto r =
      run_deck(dir, deck({TITLE, "   20   10    2    0    5    3    9", "", "", "    0    0    0    1    2"}));
  const auto got = records(r.report);
  const std::string line = blanks(9) + "OPTION SETS START WITH ROWS" + blanks(17) + i5(1) + i5(5);
  EXPECT_NE(std::find(got.begin(), got.end(), line), got.end());
}

}  // namespace
}  // namespace korvand

namespace korvand {
namespace {

// A job too large for the work array: the listing, then the refusal; exit 1.
// NROW 600 of the largest worked job needs 54956 + 100 * 99 = 64856 words
// (each further row adds 2 + NDIM words to each of the 16 analysis columns of
// the stores, and 3 to the work vectors).
TEST(StoragePlan, AJobTooLargeIsRefusedWithItsSize) {
  TempDir dir;
  const auto r = run_deck(dir, deck({TITLE, "  600   40", "    4    4    2    0    1    1    1    1",
                                     "    0    0    1    0    4", "    0    0    0    1    2"}));
  EXPECT_EQ(r.status, EXIT_REFUSED);
  const auto got = records(r.report);
  ASSERT_GE(got.size(), 4u);
  const std::vector<std::string> tail(got.end() - 4, got.end());
  EXPECT_EQ(tail[0], "0TOO MUCH CORE REQUESTED FOR THIS JOB,    64856 WORDS");
  EXPECT_EQ(tail[1], "");
  EXPECT_EQ(tail[2], " EXECUTION OF THE PROGRAM HAS BEEN TERMINATED");
  EXPECT_EQ(tail[3], " ARRAY <IARRAY> WILL HAVE TO BE INCREASED BEYOND 63K");
  EXPECT_EQ(r.console.substr(r.console.size() - 28), "Stop - Program terminated.\r\n");
  EXPECT_EQ(r.err,
            "job refused: JOB TOO LARGE, 64856 words needed, 63000 available (--words 64856 gives the work array that "
            "size) - see the report\n");
}

// A job of exactly 63000 words runs to its end: NROW 2314, NCOL 8, NDIM 2,
// MAXANA 3, all models, stores for every row (IPRANA -1) but no listing of them.
TEST(StoragePlan, AJobOfExactly63000WordsRuns) {
  JobParams job;
  job.NROW = 2314;
  job.NCOL = 8;
  job.NDIM = 2;
  job.MAXANA = 3;
  job.IPRANA = -1;
  job.MODEL = {1, 1, 1, 1};
  ASSERT_EQ(plan_storage(job).NTOTAL, 63000);

  std::vector<std::string> cards{TITLE,
                                 " 2314    8",
                                 "    2    3    0    0    1    1    1    1",
                                 "    0    0   -1",
                                 "    0    0    0    1    2",
                                 "(2F5.1)"};
  const char* points[] = {"  1.0  0.0", "  0.7  0.7", "  0.0  1.0", " -0.7  0.7",
                          " -1.0  0.0", " -0.7 -0.7", "  0.0 -1.0", "  0.7 -0.7"};
  for (const char* p : points) cards.push_back(p);
  cards.push_back("(8F2.0)");
  for (int row = 0; row < 2314; ++row) {
    std::string c;
    for (int col = 0; col < 8; ++col) c += " " + std::to_string((row * 7 + col * col * 3 + row / 9) % 9 + 1);
    cards.push_back(c);
  }
  cards.push_back("VM  UM  WM");
  TempDir dir;
  const auto r = run_deck(dir, deck(cards));
  EXPECT_EQ(r.status, EXIT_DONE) << r.console;
  EXPECT_EQ(r.report.find("TOO MUCH CORE"), std::string::npos);
  EXPECT_NE(r.report.find("MODEL '  WM  ' N = 2314"), std::string::npos);
}

}  // namespace
}  // namespace korvand
