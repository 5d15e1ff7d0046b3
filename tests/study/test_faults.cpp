// Faults around a study run end to end: outputs that would replace an input,
// inputs that are no regular files, names kept exactly as written, values the
// fits cannot square, an engine run that fails inside the study, and the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "study/study.hpp"
#include "study/study_fixture.hpp"

namespace korvand::study {
namespace {

using korvand::study_test::entries;
using korvand::study_test::run_program;
using korvand::study_test::run_study_program;
using korvand::testing::read_file;
using korvand::testing::TempDir;

std::string example(const std::string& name) {
  return read_file(std::string(KORVAND_SOURCE_DIR) + "/examples/study/" + name);
}

void put_examples(const TempDir& dir) {
  dir.write("products.csv", example("products.csv"));
  dir.write("liking.csv", example("liking.csv"));
}

std::vector<std::string> study_args(std::vector<std::string> more, const std::string& data = "liking.csv") {
  std::vector<std::string> a{"--stimuli", "products.csv", "--data", data, "--direction", "high", "--out", "study"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

TEST(Faults, AnOutputNamingAnInputIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  put_examples(dir);
  ASSERT_EQ(::symlink("liking.csv", dir.file("link.csv").c_str()), 0);
  ASSERT_EQ(::link(dir.file("products.csv").c_str(), dir.file("hard.csv").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {study_args({"--log", "liking.csv"}),
       "--log liking.csv is the input file liking.csv, which writing it would replace; name another file"},
      {study_args({"--log", "./liking.csv"}),
       "--log ./liking.csv is the input file liking.csv, which writing it would replace; name another file"},
      {study_args({"--log", "link.csv"}),
       "--log link.csv is the input file liking.csv, which writing it would replace; name another file"},
      {study_args({"--log", "hard.csv"}),
       "--log hard.csv is the input file products.csv, which writing it would replace; name another file"},
      {{"--stimuli", "products.csv", "--data", "liking.csv", "--direction", "low", "--out", "products.csv", "--force"},
       "--out products.csv is the input file products.csv, which writing it would replace; name another file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const auto r = run_study_program(dir, c.args);
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_EQ(r.err, "korvand-study: " + c.err + "\n");
    EXPECT_EQ(dir.read("liking.csv"), example("liking.csv"));
    EXPECT_EQ(dir.read("products.csv"), example("products.csv"));
    EXPECT_FALSE(dir.exists("study"));
    EXPECT_TRUE(entries(dir.path(), ".").empty());
  }
}

TEST(Faults, InputsThatAreNoRegularFiles) {
  TempDir dir;
  put_examples(dir);
  std::filesystem::create_directory(dir.path() / "folder");
  struct Case {
    std::string data;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"folder", EXIT_NOINPUT, "korvand-study: folder: cannot be read: it is a folder, not a CSV file\n"},
      {"/dev/zero", EXIT_DATA,
       "korvand-study: /dev/zero, line 1: character 1 is a NUL byte: the file is not a CSV text file\n"},
      {"/dev/null", EXIT_DATA, "korvand-study: /dev/null: the file is empty: a header line is needed\n"},
      // A file name reaches the terminal with its control characters escaped.
      {"a\x1b[2Jb.csv", EXIT_NOINPUT, "korvand-study: a\\x1b[2Jb.csv: cannot be read: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto r = run_study_program(dir, study_args({}, c.data));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(dir.exists("study"));
  }
  // Random bytes end at once with a fault of the file, whatever it is.
  const auto r = run_study_program(dir, study_args({}, "/dev/urandom"));
  EXPECT_EQ(r.status, EXIT_DATA);
  EXPECT_EQ(r.err.rfind("korvand-study: /dev/urandom", 0), 0u) << r.err;
  EXPECT_LT(r.err.size(), 600u) << r.err;

  // A pipe is read like a file: the whole study runs from it.
  ASSERT_EQ(::mkfifo(dir.file("pipe.csv").c_str(), 0600), 0);
  const auto p = run_program(dir, "/bin/sh",
                             {"-c",
                              "cat liking.csv > pipe.csv & exec \"$0\" --stimuli products.csv --data pipe.csv "
                              "--direction high --out study",
                              KORVAND_STUDY_BINARY});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(dir.exists("study/results.json"));
}

TEST(Faults, NamesAreKeptAsWrittenAndMatchedWithoutTheirBlanks) {
  TempDir dir;
  put_examples(dir);
  std::string products = example("products.csv");
  products.replace(products.find("Birchvale"), 9, "Birchvale ");  // a trailing blank, unquoted
  dir.write("products.csv", products);
  std::string liking = example("liking.csv");
  liking.replace(liking.find("P03"), 3, "\"P03 \"");
  dir.write("liking.csv", liking);  // "Birchvale" without the blank in its header
  const auto r = run_study_program(dir, study_args({}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stimuli = dir.read("study/names/stimuli.txt");
  EXPECT_NE(stimuli.find("\nBirchvale \n"), std::string::npos) << stimuli;
  EXPECT_NE(dir.read("study/names/rows.txt").find("\nP03 \n"), std::string::npos);
  EXPECT_NE(dir.read("study/results.json").find("\"P03 \""), std::string::npos);
  EXPECT_NE(dir.read("study/table.csv").find(",\"P03 \","), std::string::npos);  // quoted: it has blanks

  // Two names of one file that differ only in blanks are one name twice.
  std::string twice = example("products.csv");
  twice.replace(twice.find("Cedar Hill"), 10, " Birchvale");
  dir.write("twice.csv", twice);
  const auto t = run_study_program(
      dir, {"--stimuli", "twice.csv", "--data", "liking.csv", "--direction", "high", "--out", "study2"});
  EXPECT_EQ(t.status, EXIT_DATA);
  EXPECT_EQ(t.err,
            "korvand-study: twice.csv, line 4, column 1: the stimulus name \" Birchvale\" is used twice (first on line "
            "3 as \"Birchvale\": names that differ only in blanks around them are the same)\n");
}

TEST(Faults, ValuesAndNamesRefusedWhereTheyAre) {
  TempDir dir;
  put_examples(dir);
  const std::string products = example("products.csv");
  struct Case {
    const char* what;
    std::string from, to;
    std::string err;
  };
  // In 2 dimensions the bound is sqrt(FLT_MAX / 2) / 2 = 6.5219088e18 (FLT_MAX = 3.40282347e38).
  const Case cases[] = {
      {"a coordinate whose square the fits cannot hold", "Alder Farm,1.60", "Alder Farm,1e19",
       "products.csv, line 2, column 2 (\"sweet vs sour\"): \"1e19\" is too large for the fits: in 2 dimensions a "
       "coordinate may be at most 6.52190880E+18 in magnitude, so that a point's squared distance from the centre "
       "fits in single precision; give the coordinates in a smaller unit"},
      {"a name that is no UTF-8", "Alder Farm",
       "Alder\xFF"
       "Farm",
       "products.csv, line 2, column 1: the stimulus name \"Alder\\xffFarm\" is not valid UTF-8: its byte 6 is 0xFF; "
       "save the file as CSV in UTF-8"},
      {"an escape sequence in a name", "Alder Farm", "Alder\x1b[31mFarm",
       "products.csv, line 2, column 1: the stimulus name \"Alder\\x1b[31mFarm\" holds a line break or another "
       "control character; names are kept one per line"},
      {"a long cell", "Alder Farm,1.60", "Alder Farm,1" + std::string(200, '0') + "x",
       "products.csv, line 2, column 2 (\"sweet vs sour\"): \"1" + std::string(79, '0') +
           "...\" (202 bytes) is not a number"},
      {"a byte-order mark inside", "Birchvale",
       "\xEF\xBB\xBF"
       "Birchvale",
       "products.csv, line 3: character 1 is a byte-order mark (EF BB BF), which belongs only at the very start of "
       "a file (were files joined together?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = products;
    p.replace(p.find(c.from), c.from.size(), c.to);
    dir.write("products.csv", p);
    const auto r = run_study_program(dir, study_args({}));
    EXPECT_EQ(r.status, EXIT_DATA);
    EXPECT_EQ(r.err, "korvand-study: " + c.err + "\n");
    EXPECT_FALSE(dir.exists("study"));
  }
  // Just below the bound the study runs.
  std::string p = products;
  p.replace(p.find("Alder Farm,1.60"), 15, "Alder Farm,6.5e18");
  dir.write("products.csv", p);
  const auto r = run_study_program(dir, study_args({}));
  EXPECT_EQ(r.status, 0) << r.err;
}

// The engine's report cannot be written (a file-size limit, as a full disk):
// the engine's message is passed on, each of its lines, with the system's
// reason, naming the study's own folder, never the hidden one it is built in;
// nothing is left behind. The log holds what korvand's console shows for the
// same job (the study's deck and names, run alone under the same limit).
TEST(Faults, AFailingEngineRunInsideTheStudyAndItsLog) {
  TempDir dir;
  put_examples(dir);
  auto limited = [&](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> a{"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"", program};
    a.insert(a.end(), args.begin(), args.end());
    return run_program(dir, "/bin/sh", a);
  };
  const auto r = limited(KORVAND_STUDY_BINARY, study_args({"--log", "engine.log"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("korvand-study: the engine stopped with status 2 on the study of products.csv and liking.csv "
                        "(its deck study/job.dat):\n"
                        "  WRITE error on unit 6 (study/report.lst): cannot write the file: File too large\n",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.find(".partial-"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("study"));
  EXPECT_TRUE(entries(dir.path(), ".").empty());
  const std::string log = dir.read("engine.log");

  // A log that cannot be written: the reason, and no study is left behind.
  const auto full = run_study_program(dir, study_args({"--log", "/dev/full"}));
  EXPECT_EQ(full.status, EXIT_CANTCREATE);
  EXPECT_EQ(full.err, "korvand-study: cannot write the log /dev/full: No space left on device\n");
  EXPECT_FALSE(dir.exists("study"));
  EXPECT_TRUE(entries(dir.path(), ".").empty());

  // On success the log is the engine's console text: its banner and its end.
  const auto ok = run_study_program(dir, study_args({"--log", "ok.log"}));
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(dir.read("ok.log"), "KORVAND3 at ORN, ASSUMING A CO-PROCESSOR\r\nStop - Program terminated.\r\n");

  // The same job run by korvand alone, on the files in the study's place.
  const auto alone =
      limited(KORVAND_BINARY,
              {"-i", "study/job.dat", "-o", "study/report.lst", "--results", "study/results.json", "--table",
               "study/table.csv", "--row-names", "study/names/rows.txt", "--stimulus-names", "study/names/stimuli.txt",
               "--dimension-names", "study/names/dimensions.txt", "--direction", "high"});
  EXPECT_EQ(alone.status, 2) << alone.err;
  EXPECT_NE(alone.out.find("WRITE error on unit 6 (study/report.lst)"), std::string::npos) << alone.out;
  EXPECT_EQ(log, alone.out);
}

// A job the engine refuses after the study's own checks passed: the
// transformation is computed from the complete rows, and every row misses a
// cell. The study ends with the engine's status and its reason (not the
// report's last lines, nor a pointer to a report it does not keep), leaves
// nothing behind, and the log holds the engine's console: its banner and the
// reason.
TEST(Faults, AJobTheEngineRefusesEndsTheStudyWithItsReason) {
  TempDir dir;
  put_examples(dir);
  // Row r (1 ..) loses the cell of stimulus 1 + (r - 1) % 8.
  std::istringstream in(example("liking.csv"));
  std::string holes, line;
  int row = 0;
  for (; std::getline(in, line); ++row) {
    if (row > 0) {
      std::size_t from = 0;
      for (int k = 0; k <= (row - 1) % 8; ++k) from = line.find(',', from) + 1;
      line.erase(from, line.find(',', from) == std::string::npos ? std::string::npos : line.find(',', from) - from);
    }
    holes += line + '\n';
  }
  ASSERT_EQ(row, 13);
  dir.write("holes.csv", holes);
  const auto r = run_study_program(
      dir, study_args({"--missing", "available", "--transform", "weighted", "--log", "engine.log"}, "holes.csv"));
  EXPECT_EQ(r.status, 1);
  const std::string why =
      "job refused: the preliminary transformation (ITRANS 1 on card 3) is computed from the "
      "complete rows of the data, and every one of the 12 rows has missing cells "
      "(--missing-value); set ITRANS to 0 or give complete rows";
  const std::string stopped =
      "korvand-study: the engine stopped with status 1 on the study of products.csv and "
      "holes.csv (its deck study/job.dat):\n";
  const auto at = r.err.find(stopped);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at), stopped + "  " + why + "\n");
  EXPECT_EQ(r.err.find("see the report"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("engine.log"), "KORVAND3 at ORN, ASSUMING A CO-PROCESSOR\r\n" + why + "\r\n");
  EXPECT_FALSE(dir.exists("study"));
  EXPECT_TRUE(entries(dir.path(), ".").empty());
}

TEST(Faults, OneDimensionLeavesOutTheWeightedModelByDefault) {
  TempDir dir;
  put_examples(dir);
  const auto r = run_study_program(dir, study_args({"--dims", "1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("korvand-study: note: WM is left out of the default analyses (WM: in 1 dimension the "
                       "weighted unfolding model is the unfolding model)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("analyses VM UM;"), std::string::npos) << r.out;
  // Asked for, it runs.
  const auto w = run_study_program(dir, study_args({"--dims", "1", "--analyses", "UM,WM", "--force"}));
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.out.find("analyses UM WM;"), std::string::npos) << w.out;
}

// Running out of memory while a file is read is said as such, naming the
// file, with its own exit status (71). The address space is limited with
// ulimit, which the address sanitizer's own reservations do not allow; the
// same limit lets the example study through, so the failure is the big file's.
#if defined(__SANITIZE_ADDRESS__)
#define KORVAND_STUDY_NO_ULIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAND_STUDY_NO_ULIMIT 1
#endif
#endif

TEST(Faults, OutOfMemoryIsSaidAsSuchNamingTheFile) {
#ifdef KORVAND_STUDY_NO_ULIMIT
  GTEST_SKIP() << "the address space cannot be limited under the address sanitizer";
#endif
  TempDir dir;
  put_examples(dir);
  // 100 stimuli and 99,999 rows of them: within every limit of a CSV file,
  // and some 10 million cells, more than 120 MB of address space holds.
  std::string stimuli = "name,d1,d2\n", head = "row";
  for (int i = 1; i <= 100; ++i) {
    stimuli += "S" + std::to_string(i) + "," + std::to_string(i % 7) + "," + std::to_string(i % 5) + "\n";
    head += ",S" + std::to_string(i);
  }
  std::string data = head + "\n", line;
  for (int i = 1; i <= 100; ++i) line += ",1";
  data.reserve(data.size() + 99999 * (line.size() + 8));
  for (int r = 1; r <= 99999; ++r) data += "R" + std::to_string(r) + line + "\n";
  dir.write("many.csv", stimuli);
  dir.write("big.csv", data);
  auto limited = [&](const std::string& args) {
    return run_program(dir, "/bin/sh", {"-c", "ulimit -v 120000; exec \"$0\" " + args, KORVAND_STUDY_BINARY});
  };
  const auto ok = limited("--stimuli products.csv --data liking.csv --direction high --out small");
  ASSERT_EQ(ok.status, 0) << ok.err;
  const auto r = limited("--stimuli many.csv --data big.csv --direction high --out big");
  EXPECT_EQ(r.status, EXIT_NOMEM) << r.err;
  EXPECT_EQ(r.err, "korvand-study: big.csv: out of memory while reading it\n");
  EXPECT_FALSE(dir.exists("big"));
  EXPECT_TRUE(entries(dir.path(), ".").empty());
}

// What the engine says on its error stream reaches the study's: a 2 x 2
// design (each squared coordinate equals the coordinate) leaves the unfolding
// models without a determined point, which the count of such analyses says.
TEST(Faults, TheEnginesWarningsReachTheStudysErrorStream) {
  TempDir dir;
  dir.write("design.csv", "product,a,b\nP1,0,0\nP2,0,1\nP3,1,0\nP4,1,1\nP5,0,0\nP6,0,1\nP7,1,0\nP8,1,1\n");
  dir.write("ranks.csv", "p,P1,P2,P3,P4,P5,P6,P7,P8\nC1,3,5,2,7,4,6,1,8\nC2,8,6,7,2,5,4,3,1\n");
  const auto r = run_study_program(dir, {"--stimuli", "design.csv", "--data", "ranks.csv", "--direction", "low",
                                         "--analyses", "VM,UM,WM", "--out", "study"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "korvand-study: warning: 4 analyses are not estimable (the model's design has lower rank than its number "
            "of coefficients), so their points are not determined; see the report\n");
}

}  // namespace
}  // namespace korvand::study
