// Bad input end to end: korvand-study run as a program on broken CSV files and
// wrong command lines. Each fault has its exact message and exit status, and
// the study folder is absent afterwards (or, when it was there, untouched),
// with nothing half-made beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "study/study.hpp"
#include "study/study_fixture.hpp"

namespace korvand::study {
namespace {

using korvand::study_test::entries;
using korvand::study_test::run_study_program;
using korvand::testing::read_file;
using korvand::testing::TempDir;

// Reads a file of examples/study in the source tree and returns its text. The tests edit that text
// in memory and write it to a temporary directory, so the examples themselves stay as they are.
std::string example(const std::string& name) {
  return read_file(std::string(KORVAND_SOURCE_DIR) + "/examples/study/" + name);
}

// The text with line n (1-based) replaced; an empty replacement removes it.
std::string with_line(const std::string& text, int n, const std::string& line, bool remove = false) {
  // Copies the text line by line and treats line n apart. It is the remove flag that drops the
  // line: an empty replacement with remove left false writes a blank line instead. When n lies
  // past the last line, the text comes back unchanged.
  std::string out;
  int k = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline ends at the last character. For "a\nb" the second line has at
    // = 2 and end = 2, the copy takes "b", and at becomes 3, which ends the loop. With npos kept,
    // end + 1 would wrap to 0 and the loop would start over.
    if (end == std::string::npos) end = text.size() - 1;
    if (k == n) {
      // The replacement gets its own newline, so callers pass the line without one.
      if (!remove) out += line + "\n";
    } else {
      // The + 1 takes the newline along with the line, so untouched lines are copied byte for
      // byte.
      out += text.substr(at, end - at + 1);
    }
    at = end + 1;
    ++k;
  }
  return out;
}

// Every line of a CSV text with its last n cells removed.
std::string without_last_columns(const std::string& text, int n = 1) {
  // Works on bare commas and knows nothing of quoting, so it suits tables whose last cells hold no
  // quoted comma. The text has to end in a newline, since the search for the next line starts one
  // past the newline found.
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // Each pass cuts at the last comma: "P01,9,9,8" with n = 2 becomes "P01,9". A line that has
    // run out of commas stays whole, because rfind then gives npos and substr keeps everything, so
    // the name in the first cell survives.
    for (int k = 0; k < n; ++k) line = line.substr(0, line.rfind(','));
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// The first n lines of a text.
std::string first_lines(const std::string& text, int n) {
  // Each step moves to the character after the next newline, so the header counts as a line: n = 6
  // on the products gives the header and five stimuli. The text must have at least n newlines,
  // because a failed search would put the position back to 0.
  std::size_t at = 0;
  for (int k = 0; k < n; ++k) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

// A complete, valid command line, to which cases add their options. The file names are relative
// because run_program changes to the temporary directory first. It names no analyses, so the
// program picks its defaults.
const std::vector<std::string> BASE{"--stimuli",   "products.csv", "--data", "liking.csv",
                                    "--direction", "high",         "--out",  "study"};

// Appends to a copy, so BASE stays the same for the next case. Cases that need another direction
// or output folder write out their whole argument list instead of giving an option of BASE a
// second time.
std::vector<std::string> args_with(std::vector<std::string> more) {
  std::vector<std::string> a = BASE;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Writes a pair of files for each case, runs the program on them and compares status and messages
// exactly. Most cases start from the valid example pair and spoil one line, so the message
// expected can only come from that change. The cases with too few stimuli shorten both files
// alike, and the absent input is a fault of the arguments, with both files intact.
TEST(BadInput, EveryFaultOfTheFilesEndToEnd) {
  const std::string P = example("products.csv"), L = example("liking.csv");
  // The ending for a gap in the stimuli file, which offers no --missing option: a stimulus without
  // a coordinate can't be placed. Gaps in the data get the longer ending below, with the two
  // choices of --missing. That one also says the cell is the only one missing, so a case using it
  // may blank just one cell.
  const std::string missing =
      "; missing values are refused: the models need a value for every stimulus, so fill it in or leave the row out\n";
  // A cell of the data: the others counted, and the two ways on.
  const std::string missing_cell =
      "; it is the only missing cell; missing values are refused: give --missing available to fit each row on the "
      "stimuli it has, or --missing drop-rows to leave the incomplete rows out, or fill them in\n";
  // One fault: the label for the failure trace, the text of both input files, the arguments, and
  // the exit status and standard error expected.
  struct Case {
    const char* what;
    std::string products, liking;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"no header in the stimuli", with_line(P, 1, "", true), L, BASE, EXIT_DATA,
       "korvand-study: products.csv, line 1: the first line holds only numbers after the name: the file needs a "
       "header line naming the dimensions (for example: name,dim1,dim2)\n"},
      {"no header in the data", P, with_line(L, 1, "", true), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 1: the first line holds only numbers after the name: the file needs a header "
       "line naming the stimuli (for example: panelist,Apple,Pear)\n"},
      {"a short line", P, with_line(L, 4, "P03,7,8,9,8,6,5,4"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 4: the line has 8 cells, the header (line 1) has 9: column 9 (\"Hollins\") "
       "and after are missing; the separator was taken to be ',', give --separator if that is wrong\n"},
      {"a decimal comma in a comma file", P, with_line(L, 3, "P02,8,9,8,6,4,5,5,6,5"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 3: the line has 10 cells, the header (line 1) has 9: column 10 has no header "
       "(cells are separated by ','; a number with a decimal comma must be quoted, or the file saved with ';' between "
       "cells); the separator was taken to be ',', give --separator if that is wrong\n"},
      {"an empty cell", P, with_line(L, 3, "P02,8,9,,6,4,5,5,6"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 3, column 4 (\"Cedar Hill\"): the value is missing (an empty cell)" +
           missing_cell},
      {"NA", P, with_line(L, 13, "P12,6,7,7,7,8,8,7,NA"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 13, column 9 (\"Hollins\"): the value is missing (\"NA\")" + missing_cell},
      {"n/a", P, with_line(L, 2, "P01,n/a,9,8,5,4,5,6,8"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 2, column 2 (\"Alder Farm\"): the value is missing (\"n/a\")" + missing_cell},
      {"-", with_line(P, 5, "Dunmore,-,1.00"), L, BASE, EXIT_DATA,
       "korvand-study: products.csv, line 5, column 2 (\"sweet vs sour\"): the value is missing (\"-\")" + missing},
      {"text in a number", P, with_line(L, 5, "P04,5,6,7,nine,8,7,5,5"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 5, column 5 (\"Dunmore\"): \"nine\" is not a number\n"},
      {"a decimal comma where points are read", with_line(P, 2, "Alder Farm,\"1,60\",0.30"), L, BASE, EXIT_DATA,
       "korvand-study: products.csv, line 2, column 2 (\"sweet vs sour\"): \"1,60\" is not a number (the decimal "
       "mark is '.'; give --decimal , if the file writes ',')\n"},
      {"a row named twice", P, with_line(L, 7, "P01,5,4,5,6,8,9,9,7"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 7, column 1: the row name \"P01\" is used twice (first on line 2)\n"},
      {"a stimulus named twice", with_line(P, 9, "Birchvale,1.40,-0.90"), L, BASE, EXIT_DATA,
       "korvand-study: products.csv, line 9, column 1: the stimulus name \"Birchvale\" is used twice (first on line "
       "3)\n"},
      {"a stimulus column twice", P,
       with_line(L, 1, "panelist,Alder Farm,Birchvale,Cedar Hill,Dunmore,Elmstead,Fernlow,Birchvale,Hollins"), BASE,
       EXIT_DATA,
       "korvand-study: liking.csv, line 1, column 8: the stimulus name \"Birchvale\" is used twice (first on column "
       "3)\n"},
      {"a stimulus the configuration lacks", P,
       with_line(L, 1, "panelist,Alder Farm,Birchvale,Cedar Hill,Dunmore,Elmstead,Fernlow,Glenbrook,Ivybank"), BASE,
       EXIT_DATA, "korvand-study: liking.csv, line 1, column 9: the stimulus \"Ivybank\" is not in products.csv\n"},
      {"a stimulus the data lack", P, without_last_columns(L), BASE, EXIT_DATA,
       "korvand-study: liking.csv: the stimulus \"Hollins\" of products.csv has no column here; every stimulus needs "
       "a value in every row (or give --missing available to fit each row on the stimuli it has)\n"},
      {"a nameless row", P, with_line(L, 4, ",7,8,9,8,6,5,4,4"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 4, column 1: the row name is empty: every row needs a name\n"},
      // Five stimuli (Alder Farm .. Elmstead) and the data for them.
      {"too few stimuli for the model", first_lines(P, 6), without_last_columns(L, 3),
       args_with({"--analyses", "VM,GM"}), EXIT_DATA,
       "korvand-study: too few stimuli for GM: the general unfolding model in 2 dimensions has 6 regression "
       "coefficients and needs at least 6 stimuli; products.csv has 5\n"},
      {"too few stimuli for the transformation", first_lines(P, 4), without_last_columns(L, 5),
       args_with({"--analyses", "VM", "--transform", "weighted"}), EXIT_DATA,
       "korvand-study: too few stimuli for --transform weighted: it needs at least 4 stimuli in 2 dimensions; "
       "products.csv has 3\n"},
      {"a value too large", P, with_line(L, 2, "P01,9,1e39,8,5,4,5,6,8"), BASE, EXIT_DATA,
       "korvand-study: liking.csv, line 2, column 3 (\"Birchvale\"): \"1e39\" does not fit in single precision (the "
       "largest value is 3.40282347E+38)\n"},
      {"a value too close to zero", with_line(P, 3, "Birchvale,1e-40,1.30"), L, BASE, EXIT_DATA,
       "korvand-study: products.csv, line 3, column 2 (\"sweet vs sour\"): \"1e-40\" is too close to zero for single "
       "precision (the smallest value kept exactly is 1.17549435E-38; write 0 for zero)\n"},
      {"broken quoting", with_line(P, 4, "Cedar \"Hill\",-0.20,1.60"), L, BASE, EXIT_DATA,
       "korvand-study: products.csv, line 4: the quoting is broken at character 7: a quote inside a cell that does "
       "not begin with one, or text (a blank too) before an opening or after a closing quote (a quote inside a quoted "
       "cell is written twice)\n"},
      {"more dimensions than the file has", P, L, args_with({"--dims", "3"}), EXIT_DATA,
       "korvand-study: products.csv: --dims 3 asks for more dimensions than the file has (2)\n"},
      {"an input that is not there",
       P,
       L,
       {"--stimuli", "nothing.csv", "--data", "liking.csv", "--direction", "low", "--out", "study"},
       EXIT_NOINPUT,
       "korvand-study: nothing.csv: cannot be read: No such file or directory\n"},
  };
  // Every case has its own temporary directory, so a folder left behind by one can't hide or cause
  // a failure in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("products.csv", c.products);
    dir.write("liking.csv", c.liking);
    const auto r = run_study_program(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    // Equality, not a search: a second message or a stray warning fails the case too.
    EXPECT_EQ(r.err, c.err);
    // The closing summary goes to standard output, so a refused run must leave that stream empty.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists("study"));
    // Looks for hidden entries beside the output folder, which would be left-overs of a study
    // begun and given up. The prefix passes over the inputs and the stdout.txt and stderr.txt that
    // run_program writes into the same directory.
    EXPECT_TRUE(entries(dir.path(), ".study").empty());
  }
}

// Checks data files laid out the other way round, with a stimulus on each line and the rows of the
// study as columns, and written with ';' between cells and a decimal comma. Each case spoils this
// table or its options and expects a refusal; at the end the unspoilt table must make a study.
TEST(BadInput, TransposedTablesAndEuropeanFiles) {
  const std::string P = example("products.csv");
  const std::string profile =
      "product;sweet;sour\nAlder Farm;1,5;2\nBirchvale;3;4\nCedar Hill;5;6\nDunmore;1;2\nElmstead;2;1\n"
      "Fernlow;3;3\nGlenbrook;4;4\nHollins;5;5\n";
  // Here the products stay fixed, so a case holds just the data text and the options added to
  // BASE.
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> more;
    int status;
    std::string err;
  };
  // Transposing swaps the roles in the messages: a repeated stimulus is now found in column 1 of a
  // line, a lacking one has "no line" instead of "no column", and a missing value is labelled with
  // the row's name from the header. The last case leaves out --transpose, so the header cell
  // "sweet" is taken for a stimulus and is not found among the products.
  const Case cases[] = {
      {"a stimulus on two lines",
       with_line(profile, 5, "Birchvale;1;2"),
       {"--transpose"},
       EXIT_DATA,
       "korvand-study: liking.csv, line 5, column 1: the stimulus name \"Birchvale\" is used twice (first on line "
       "3)\n"},
      {"a stimulus without a line",
       with_line(profile, 9, "", true),
       {"--transpose"},
       EXIT_DATA,
       "korvand-study: liking.csv: the stimulus \"Hollins\" of products.csv has no line here; every stimulus needs a "
       "value in every row (or give --missing available to fit each row on the stimuli it has)\n"},
      {"no header",
       with_line(profile, 1, "", true),
       {"--transpose"},
       EXIT_DATA,
       "korvand-study: liking.csv, line 1: the first line is the stimulus \"Alder Farm\": the file needs a header "
       "line naming the rows (for example: product,Sweet,Sour)\n"},
      {"a missing value under a row's name",
       with_line(profile, 4, "Cedar Hill;;6"),
       {"--transpose"},
       EXIT_DATA,
       "korvand-study: liking.csv, line 4, column 2 (\"sweet\"): the value is missing (an empty cell)"
       "; it is the only missing cell; missing values are refused: give --missing available to fit each row on the "
       "stimuli it has, or --missing drop-rows to leave the incomplete rows out, or fill them in\n"},
      {"decimal point said, comma written",
       profile,
       {"--transpose", "--decimal", "."},
       EXIT_DATA,
       "korvand-study: liking.csv, line 2, column 2 (\"sweet\"): \"1,5\" is not a number (the decimal mark is '.'; "
       "give --decimal , if the file writes ',')\n"},
      {"both decimal marks",
       with_line(profile, 3, "Birchvale;3.5;4"),
       {"--transpose"},
       EXIT_DATA,
       "korvand-study: liking.csv: numbers are written both with a decimal point (line 3: \"3.5\") and with a "
       "decimal comma (line 2: \"1,5\"); say which is meant with --decimal . or --decimal ,\n"},
      {"not transposed",
       profile,
       {},
       EXIT_DATA,
       "korvand-study: liking.csv, line 1, column 2: the stimulus \"sweet\" is not in products.csv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("products.csv", P);
    dir.write("liking.csv", c.data);
    const auto r = run_study_program(dir, args_with(c.more));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(dir.exists("study"));
    EXPECT_TRUE(entries(dir.path(), ".study").empty());
  }
  // The good profile itself makes a study.
  TempDir dir;
  dir.write("products.csv", P);
  dir.write("liking.csv", profile);
  // Neither --separator nor --decimal is given, so this run also shows that the program works out
  // ';' and the decimal comma from the file.
  const auto r = run_study_program(dir, args_with({"--transpose", "--analyses", "VM"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // The counts prove the table was turned: its eight lines became the stimuli and its two columns
  // the rows.
  EXPECT_EQ(
      r.out,
      "korvand-study: study: 2 rows, 8 stimuli, 2 dimensions, analyses VM; the report is report.lst, the maps are in "
      "index.html\n");
}

// Covers conditions that are reported but do not stop the study: the status stays 0, the note goes
// to standard error, and the study is still written.
TEST(BadInput, NotesOnAStudyThatRuns) {
  // A row without variance is named; the engine leaves it out.
  TempDir dir;
  dir.write("products.csv", example("products.csv"));
  dir.write("liking.csv", with_line(example("liking.csv"), 6, "P05,5,5,5,5,5,5,5,5"));
  auto r = run_study_program(dir, BASE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "korvand-study: note: 1 row has the same value for every stimulus and will be left out of the analysis: "
            "P05\n");
  // The note comes from the study program, this line from the engine's report. Checking both ties
  // the warning to what the analysis really did with the row.
  EXPECT_NE(dir.read("study/report.lst").find("ROW    5 WILL BE OMITTED FROM THE ANALYSIS SINCE IT HAS ZERO VARIANCE"),
            std::string::npos);
  // The default analyses drop a model the stimuli cannot carry, and say so.
  TempDir five;
  // The same five stimuli as in the case above that asks for GM by name and is refused. BASE asks
  // for no analyses, so here GM is dropped from the defaults with a note and the other models run.
  five.write("products.csv", first_lines(example("products.csv"), 6));
  five.write("liking.csv", without_last_columns(example("liking.csv"), 3));
  r = run_study_program(five, BASE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "korvand-study: note: GM is left out of the default analyses (too few stimuli for GM: the general "
            "unfolding model in 2 dimensions has 6 regression coefficients and needs at least 6 stimuli; products.csv "
            "has 5)\n");
  // The summary must list the analyses really run, so GM is absent from it, while the row count
  // stays at 12 because only columns were cut.
  EXPECT_EQ(r.out,
            "korvand-study: study: 12 rows, 5 stimuli, 2 dimensions, analyses VM UM WM; the report is report.lst, the "
            "maps are in "
            "index.html\n");
}

// Gives valid input files and a faulty command line in each case, so the refusal can only come
// from the arguments. All of them end in the same status, which is why the cases carry none.
TEST(BadInput, TheCommandLine) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  // Stands before the message when an option is unknown or its value is malformed. A missing
  // --direction or --out, or options that don't fit together, get their own message without it.
  const std::string usage =
      "usage: korvand-study --stimuli FILE --data FILE --direction high|low --out DIR [options]\n";
  // The case with nothing but "--direction up" also fixes an order: the bad value is reported, not
  // the absence of --stimuli, --data and --out. For --map-position 3 the limit comes from the
  // analyses asked for, two in that case.
  const Case cases[] = {
      {"no direction",
       {"--stimuli", "products.csv", "--data", "liking.csv", "--out", "study"},
       "korvand-study: say which values are preferred: --direction high (the larger the better, e.g. 9 = like "
       "extremely; a property's vector points to increasing values)\n"
       "korvand-study: or --direction low (the smaller the better, e.g. rank 1 = the favourite: the classic "
       "reading); ideal and anti-ideal points trade places between the two.\n"},
      {"an unknown option", args_with({"--colour"}),
       usage + "korvand-study: The following argument was not expected: --colour\n"},
      {"a wrong direction", {"--direction", "up"}, usage + "korvand-study: --direction: up not in {high,low}\n"},
      {"a wrong purpose", args_with({"--purpose", "liking"}),
       usage + "korvand-study: --purpose: liking not in {preference,property}\n"},
      {"a wrong analysis code", args_with({"--analyses", "VM,XM"}),
       usage + "korvand-study: --analyses: \"XM\" is not an analysis code: a model letter (V vector, U unfolding, W "
               "weighted unfolding, G general unfolding) and a regression letter (M metric, P non-metric primary, S "
               "non-metric secondary), e.g. VM,UM,WM,GP\n"},
      {"five analyses", args_with({"--analyses", "VM,UM,WM,GM,GP"}),
       usage + "korvand-study: --analyses: 5 codes given; an option card holds at most four\n"},
      {"no study folder",
       {"--stimuli", "products.csv", "--data", "liking.csv", "--direction", "low"},
       "korvand-study: --out DIR is required: the folder of the study\n"},
      {"a preference map of an analysis not asked for", args_with({"--analyses", "VM,UM", "--map-position", "3"}),
       "korvand-study: --map-position 3: the study has 2 analyses (VM UM)\n"},
      {"a log inside the study folder", args_with({"--log", "study/engine.log"}),
       "korvand-study: --log study/engine.log lies in the study folder; write the log elsewhere\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("products.csv", example("products.csv"));
    dir.write("liking.csv", example("liking.csv"));
    const auto r = run_study_program(dir, c.args);
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(dir.exists("study"));
  }
  // The directory is empty, so the help must work without any input file, and its text belongs on
  // standard output with status 0.
  TempDir dir;
  const auto help = run_study_program(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--direction"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status: 0 done;"), std::string::npos);
}

// Goes through what may happen to an output folder that is already there. The runs share one
// directory and build on each other: notes.txt must survive each refusal until the complete
// --force run takes it away, so the order of the steps matters.
TEST(BadInput, AnExistingStudyFolder) {
  TempDir dir;
  dir.write("products.csv", example("products.csv"));
  dir.write("liking.csv", example("liking.csv"));
  std::filesystem::create_directory(dir.path() / "study");
  dir.write("study/notes.txt", "mine");

  // Not empty: refused, untouched.
  auto r = run_study_program(dir, BASE);
  EXPECT_EQ(r.status, EXIT_CANTCREATE);
  EXPECT_EQ(r.err, "korvand-study: study exists and is not empty: give --force to replace it, or another --out\n");
  // With no prefix, entries lists the whole folder, so this also fails if the refused run added
  // anything to it.
  EXPECT_EQ(korvand::study_test::entries(dir.path() / "study"), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(dir.read("study/notes.txt"), "mine");

  // A bad input with --force leaves it untouched too.
  dir.write("bad.csv", with_line(example("liking.csv"), 2, "P01,9,9,8,5,4,5,6,NA"));
  // The NA in the last cell makes the data unusable. With --force given, notes.txt can survive
  // only if the input is checked before the old folder is touched.
  r = run_study_program(
      dir, {"--stimuli", "products.csv", "--data", "bad.csv", "--direction", "high", "--out", "study", "--force"});
  EXPECT_EQ(r.status, EXIT_DATA);
  EXPECT_EQ(dir.read("study/notes.txt"), "mine");

  // The inputs inside it are never deleted by --force.
  dir.write("study/liking.csv", example("liking.csv"));
  // The folder is written "study/" with a slash here, so the input has to be recognized as lying
  // inside it whatever the spelling. The message repeats both paths as they were given.
  r = run_study_program(dir, {"--stimuli", "products.csv", "--data", "study/liking.csv", "--direction", "high", "--out",
                              "study/", "--force"});
  EXPECT_EQ(r.status, EXIT_CANTCREATE);
  EXPECT_EQ(r.err,
            "korvand-study: study/ holds the input file study/liking.csv, which replacing the folder would delete; "
            "choose another --out\n");
  EXPECT_TRUE(dir.exists("study/liking.csv"));
  // Puts the folder back to holding notes.txt alone before the run that may replace it.
  std::filesystem::remove(dir.path() / "study/liking.csv");

  // --force replaces it by a complete study.
  r = run_study_program(dir, args_with({"--force"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // The old file must be gone: --force replaces the folder and does not merge the new study into
  // it.
  EXPECT_FALSE(dir.exists("study/notes.txt"));
  EXPECT_TRUE(dir.exists("study/job.dat"));
  EXPECT_TRUE(dir.exists("study/report.lst"));
  EXPECT_TRUE(dir.exists("study/names/rows.txt"));
  // A successful run has to clear away its working entries as well, not just a refused one.
  EXPECT_TRUE(entries(dir.path(), ".study").empty());

  // Never the folder the study is run in, or one above it.
  for (const char* out : {".", ".."}) {
    // run_program starts the program inside the temporary directory, so "." is that directory and
    // ".." its parent. --force is given to show that it does not lift this refusal.
    r = run_study_program(
        dir, {"--stimuli", "products.csv", "--data", "liking.csv", "--direction", "low", "--out", out, "--force"});
    EXPECT_EQ(r.status, EXIT_CANTCREATE);
    EXPECT_EQ(r.err,
              std::string("korvand-study: ") + out + " is the current folder or lies above it; choose another --out\n");
  }
  EXPECT_TRUE(dir.exists("products.csv"));

  // An empty folder is taken as it is; a file of that name is not.
  TempDir other;
  other.write("products.csv", example("products.csv"));
  other.write("liking.csv", example("liking.csv"));
  std::filesystem::create_directory(other.path() / "study");
  // BASE has no --force, so an empty folder must be accepted without it.
  EXPECT_EQ(run_study_program(other, BASE).status, 0);
  EXPECT_TRUE(other.exists("study/report.lst"));
  other.write("file", "x");
  // --force covers folders only: a plain file under the output name is refused, and its content
  // must still be there afterwards.
  r = run_study_program(
      other, {"--stimuli", "products.csv", "--data", "liking.csv", "--direction", "low", "--out", "file", "--force"});
  EXPECT_EQ(r.status, EXIT_CANTCREATE);
  EXPECT_EQ(r.err, "korvand-study: file exists and is not a folder\n");
  EXPECT_EQ(other.read("file"), "x");
}

}  // namespace
}  // namespace korvand::study
