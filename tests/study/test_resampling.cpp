// korvand-study --bootstrap and --permutations: the study's results file and
// table carry the regions and p-values, the same for the same seed, and a
// wrong count is refused before anything is made.
#include <nlohmann/json.hpp>

#include "study/study_fixture.hpp"

namespace korvand::study_test {
namespace {

const std::string EXAMPLES = std::string(KORVAND_SOURCE_DIR) + "/examples/study/";

// The options in `more` go after the fixed ones, so a test states just what it varies. Nothing is
// checked here: each caller looks at the status before it reads a file under `out`.
ProgramRun study(const TempDir& dir, const std::string& out, const std::vector<std::string>& more) {
  std::vector<std::string> args = {"--stimuli",   EXAMPLES + "products.csv",
                                   "--data",      EXAMPLES + "liking.csv",
                                   "--direction", "high",
                                   "--analyses",  "VM,UM",
                                   "--out",       out};
  args.insert(args.end(), more.begin(), more.end());
  return run_study_program(dir, args);
}

TEST(StudyResampling, RegionsAndPValuesInTheStudy) {
  TempDir dir;
  // 200 resamples clear the minimum of 40 at level 0.95 that WrongCountsRefused meets with 5.
  const std::vector<std::string> opts = {"--bootstrap", "200", "--permutations", "99", "--seed", "5"};
  const ProgramRun a = study(dir, "a", opts);
  ASSERT_EQ(a.status, 0) << a.err;
  const ProgramRun b = study(dir, "b", opts);
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string ja = read_file(dir.file("a/results.json"));
  // The files are compared whole, so besides equal draws this needs a results file free of
  // whatever differs between the runs, such as the folder name, "a" or "b".
  EXPECT_EQ(ja, read_file(dir.file("b/results.json")));
  const auto j = nlohmann::json::parse(ja);
  int regions = 0;
  for (const auto& row : j["rows"])
    for (const auto& an : row["analyses"]) {
      // The key must be there even when its value is null. The assertion ends the test if it is
      // missing, because operator[] on a const json object may not be given an absent key.
      ASSERT_TRUE(an.contains("confidence"));
      EXPECT_GT(an["p_permutation"].get<double>(), 0.0);
      // An analysis may have no region. Those with one are counted, since otherwise a file with
      // null everywhere would pass.
      if (an["confidence"].is_null()) continue;
      ++regions;
      EXPECT_EQ(an["confidence"]["seed"].get<int>(), 5);
      EXPECT_EQ(an["confidence"]["B"].get<int>(), 200);
      EXPECT_TRUE(an["confidence"].contains(an["model"] == "vector" ? "angles" : "ellipses"));
    }
  EXPECT_GT(regions, 0);
  const std::string table = read_file(dir.file("a/table.csv"));
  // Lines end in CR LF, so the header is the text before the first '\r'. The commas at both ends
  // make the match one of whole, adjacent column names.
  EXPECT_NE(table.substr(0, table.find('\r')).find(",p,p_permutation,versus,"), std::string::npos);
}

TEST(StudyResampling, WithSegments) {
  // The segments' mean rows are resampled as rows; the table has both sides' columns in their places.
  TempDir dir;
  const ProgramRun a = study(dir, "a", {"--segments", "2", "--bootstrap", "200", "--permutations", "99"});
  ASSERT_EQ(a.status, 0) << a.err;
  const auto j = nlohmann::json::parse(read_file(dir.file("a/results.json")));
  int means = 0;
  for (const auto& row : j["rows"]) {
    // Rows of the data are passed over; just the segments' mean rows are checked, and `means` must
    // reach the 2 asked for.
    if (!row["is_segment"].get<bool>()) continue;
    ++means;
    for (const auto& an : row["analyses"]) {
      EXPECT_GT(an["p_permutation"].get<double>(), 0.0);
      // Null is accepted here, as the key alone is required.
      EXPECT_TRUE(an.contains("confidence"));
    }
  }
  EXPECT_EQ(means, 2);
  const std::string table = read_file(dir.file("a/table.csv"));
  const std::string header = table.substr(0, table.find('\r'));
  EXPECT_EQ(header.rfind("row,name,segment,segment_name,is_segment,position,", 0), 0u) << header;
  EXPECT_NE(header.find(",p,p_permutation,versus,"), std::string::npos) << header;
}

TEST(StudyResampling, WrongCountsRefused) {
  TempDir dir;
  const ProgramRun r = study(dir, "s", {"--bootstrap", "5"});
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.err.find("--bootstrap 5: at level 0.95 the bootstrap needs at least 40 resamples"), std::string::npos)
      << r.err;
  // --level without --bootstrap is refused too. Both runs name the folder "s", so the one check at
  // the end covers both.
  const ProgramRun s = study(dir, "s", {"--level", "0.9"});
  EXPECT_EQ(s.status, 64);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s")));
}

}  // namespace
}  // namespace korvand::study_test
