// The configurations the study builds itself: the principal components of a
// profile, classical scaling of dissimilarities, and the internal map of the
// data, each checked against R; the refusals of bad profiles and tables end to
// end; a study of a profile reproduced from its stimuli.csv.
//
// The reference values are R's, committed in reference/configuration_reference.json
// and made by reference/configuration_reference.R (prcomp, summary(prcomp), cor,
// cmdscale) from examples/profile/ and reference/dissimilarities.csv; run it
// from the repository's top folder to make them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "study/study.hpp"
#include "study/study_fixture.hpp"

namespace korvand::study {
namespace {

using korvand::study_test::run_study_program;
using korvand::testing::read_file;
using korvand::testing::TempDir;

const std::string SOURCE = KORVAND_SOURCE_DIR;
const std::string PROFILE = SOURCE + "/examples/profile/profile.csv";
const std::string LIKING = SOURCE + "/examples/profile/liking.csv";
const std::string DISSIMILARITIES = SOURCE + "/tests/study/reference/dissimilarities.csv";

const nlohmann::json& reference() {
  static const nlohmann::json r =
      nlohmann::json::parse(read_file(SOURCE + "/tests/study/reference/configuration_reference.json"));
  return r;
}

// R's matrix (a list of rows) against ours (row after row), within 1e-9 of
// each column's largest magnitude: relative, and meaningful for values near 0.
void expect_matrix(const nlohmann::json& want, const std::vector<double>& got, std::size_t cols, const char* what) {
  ASSERT_EQ(want.size() * cols, got.size()) << what;
  for (std::size_t c = 0; c < cols; ++c) {
    double scale = 0;
    for (const auto& row : want) scale = std::max(scale, std::abs(row[c].get<double>()));
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[i * cols + c], want[i][c].get<double>(), 1e-9 * scale) << what << " [" << i << "," << c << "]";
  }
}

void expect_list(const nlohmann::json& want, const std::vector<double>& got, double tolerance, const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  double scale = 0;
  for (const auto& v : want) scale = std::max(scale, std::abs(v.get<double>()));
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k].get<double>(), tolerance * scale) << what << " [" << k << "]";
}

std::vector<double> correlations(const BuiltConfiguration& b) {
  std::vector<double> c;
  for (const auto& a : b.attributes) c.insert(c.end(), a.correlations.begin(), a.correlations.end());
  return c;
}

TEST(ConfigurationAgainstR, ProfileComponentsBothForms) {
  for (const bool standardized : {true, false}) {
    SCOPED_TRACE(standardized ? "standardized" : "covariance");
    const nlohmann::json& want = reference()[standardized ? "profile_standardized" : "profile_covariance"];
    Settings s;
    s.profile = PROFILE;
    s.profile_standardized = standardized;
    const BuiltConfiguration b = profile_configuration(read_csv(PROFILE, {}), s);
    ASSERT_EQ(b.config.NCOL(), 8);
    EXPECT_EQ(b.config.names.front(), "Alder Farm");
    expect_matrix(want["scores"], b.points, 2, "scores");
    expect_list(want["shares"], b.shares, 1e-9, "shares");
    // summary(prcomp) rounds its proportions to five decimals.
    for (std::size_t k = 0; k < b.shares.size(); ++k)
      EXPECT_NEAR(b.shares[k], want["summary_shares"][k].get<double>(), 5.000001e-6) << k;
    expect_matrix(want["correlations"], correlations(b), 2, "correlations");
    // The deck's points are the doubles rounded once to single precision.
    for (std::size_t k = 0; k < b.points.size(); ++k) EXPECT_EQ(b.config.X[k], static_cast<float>(b.points[k]));
    char pc1[40];
    std::snprintf(pc1, sizeof pc1, "PC1 (%.1f %%)", 100 * want["shares"][0].get<double>());
    EXPECT_EQ(b.config.dimension_names.front(), pc1);
  }
}

TEST(ConfigurationAgainstR, ClassicalScalingOfFullTableAndLowerTriangle) {
  const nlohmann::json& want = reference()["cmdscale"];
  Settings s;
  const BuiltConfiguration full = dissimilarity_configuration(read_csv(DISSIMILARITIES, {}), s);
  expect_matrix(want["points"], full.points, 2, "points");
  expect_list(want["eigenvalues"], full.eigenvalues, 1e-9, "eigenvalues");
  // Shares among the positive eigenvalues; the negative mass of all of them,
  // from R's eigenvalues (R's near-zero one is rounding and counts as none).
  double positive = 0, negative = 0;
  for (const auto& e : want["eigenvalues"]) {
    const double v = e.get<double>();
    if (std::abs(v) < 1e-12) continue;
    (v > 0 ? positive : negative) += std::abs(v);
  }
  EXPECT_NEAR(full.shares[0], want["eigenvalues"][0].get<double>() / positive, 1e-12);
  EXPECT_NEAR(full.shares[1], want["eigenvalues"][1].get<double>() / positive, 1e-12);
  EXPECT_EQ(full.shares[3], 0.0);
  EXPECT_NEAR(full.negative_share, negative / (positive + negative), 1e-12);
  EXPECT_EQ(full.config.dimension_names[0].rfind("Dim1 (", 0), 0u);

  // The same table as a lower triangle, the diagonal left empty.
  const std::string text = read_file(DISSIMILARITIES);
  std::string lower;
  std::size_t at = 0;
  for (int line = 0; at < text.size(); ++line) {
    const std::size_t end = text.find('\n', at);
    std::string l = text.substr(at, end - at);
    if (line > 0) {
      std::size_t cut = 0;
      for (int k = 0; k < line; ++k) cut = l.find(',', cut) + 1;
      l = l.substr(0, cut - 1);
      for (int k = line; k <= 6; ++k) l += ",";
    }
    lower += l + "\n";
    at = end + 1;
  }
  const BuiltConfiguration tri = dissimilarity_configuration(parse_csv(lower, "lower.csv", {}), s);
  EXPECT_EQ(tri.points, full.points);
}

TEST(ConfigurationAgainstR, InternalMapOfTheData) {
  Settings s;
  s.internal = true;
  s.data = LIKING;
  s.direction = Direction::HIGH;
  const StudyInputs in = read_study_inputs(s);
  ASSERT_TRUE(in.built);
  const nlohmann::json& want = reference()["internal"];
  expect_matrix(want["scores"], in.built->points, 2, "scores");
  expect_list(want["shares"], in.built->shares, 1e-9, "shares");
  EXPECT_EQ(in.config.names, in.built->config.names);
  EXPECT_EQ(in.data.NROW(), 12);
  EXPECT_TRUE(in.built->attributes.empty());
}

TEST(ProfileConfiguration, ReplicatesAreAveragedAndConstantsDroppedOnRequest) {
  // Two replicates a stimulus, whose means are the one-line profile's; a
  // constant attribute left out with a note gives the profile without it.
  const std::string means = "p,a,b,c\nS1,1,2,5\nS2,3,1,5\nS3,2,4,5\nS4,5,3,5\n";
  const std::string reps =
      "p,a,b,c\nS1,0.5,2,5\nS2,2,1.5,5\nS1,1.5,2,5\nS3,2,4,5\nS4,6,2,5\nS3,2,4,5\nS2,4,0.5,5\nS4,4,4,5\n";
  const std::string two = "p,a,b\nS1,1,2\nS2,3,1\nS3,2,4\nS4,5,3\n";
  Settings s;
  s.drop_constant = true;
  const BuiltConfiguration m = profile_configuration(parse_csv(means, "means.csv", {}), s);
  const BuiltConfiguration r = profile_configuration(parse_csv(reps, "reps.csv", {}), s);
  const BuiltConfiguration t = profile_configuration(parse_csv(two, "two.csv", {}), s);
  EXPECT_EQ(r.config.names, (std::vector<std::string>{"S1", "S2", "S3", "S4"}));
  for (std::size_t k = 0; k < m.points.size(); ++k) {
    EXPECT_NEAR(r.points[k], m.points[k], 1e-12);
    EXPECT_NEAR(t.points[k], m.points[k], 1e-12);
  }
  ASSERT_EQ(m.notes.size(), 1u);
  EXPECT_EQ(m.notes[0], "the attribute \"c\" (means.csv, column 4) is constant and is left out of the components");
  ASSERT_EQ(m.attributes.size(), 2u);
  // Two standardized attributes: the correlation matrix [1 r; r 1] has the
  // eigenvalues 1 + |r| and 1 - |r|, so the shares are (1 +- |r|)/2. By hand,
  // a = 1 3 2 5 and b = 2 1 4 3 have the deviations -1.75 .25 -.75 2.25 and
  // -.5 -1.5 1.5 .5: r = 0.5 / sqrt(8.75 * 5).
  const double r_ab = 0.5 / std::sqrt(8.75 * 5);
  EXPECT_NEAR(m.shares[0], (1 + r_ab) / 2, 1e-12);
  EXPECT_NEAR(m.shares[1], (1 - r_ab) / 2, 1e-12);
}

TEST(ProfileConfiguration, NamesThatAreNotUtf8AreRefusedWhereTheyAre) {
  // A Latin-1 export: "s\xfc\xdf" is not UTF-8. Like every other name of a
  // study, an attribute's is refused at input, naming its place and the byte.
  Settings s;
  try {
    profile_configuration(parse_csv("p,s\xfc\xdf,b\nS1,1,2\nS2,3,1\nS3,2,4\n", "latin.csv", {}), s);
    FAIL() << "a name that is not UTF-8 was accepted";
  } catch (const StudyError& e) {
    EXPECT_EQ(e.status, EXIT_DATA);
    EXPECT_EQ(std::string(e.what()),
              "latin.csv, line 1, column 2: the attribute name \"s\\xfc\\xdf\" is not valid UTF-8: its byte 2 is "
              "0xFC; save the file as CSV in UTF-8");
  }
}

// Refusals, end to end: the message, exit 65, and no study folder.
struct Refusal {
  const char* what;
  const char* option;  // --profile or --dissimilarities
  std::string file;
  std::vector<std::string> extra;
  const char* message;
};

TEST(ConfigurationRefusals, EachNamesThePlaceAndLeavesNoFolder) {
  const std::string diss = read_file(DISSIMILARITIES);
  auto replace = [](std::string t, const std::string& from, const std::string& to) {
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::vector<Refusal> cases = {
      {"missing",
       "--profile",
       "p,a,b\nS1,1,2\nS2,,1\nS3,2,4\n",
       {"--dims", "1"},
       "profile.csv, line 3, column 2 (\"a\"): the value is missing (an empty cell)"},
      {"not a number",
       "--profile",
       "p,a,b\nS1,1,2\nS2,x3,1\nS3,2,4\n",
       {"--dims", "1"},
       "profile.csv, line 3, column 2 (\"a\"): \"x3\" is not a number"},
      {"constant",
       "--profile",
       "p,a,b,c\nS1,1,2,7\nS2,3,1,7\nS3,2,4,7\nS4,2,4,7\n",
       {},
       "profile.csv, line 1, column 4 (\"c\"): the attribute is constant: every stimulus has the mean 7"},
      {"no header",
       "--profile",
       "S1,1,2\nS2,3,1\nS3,2,4\n",
       {"--dims", "1"},
       "profile.csv, line 1: the first line holds only numbers after the name: the file needs a header line naming "
       "the attributes"},
      {"too few stimuli",
       "--profile",
       "p,a,b,c\nS1,1,2,3\nS2,3,1,2\n",
       {},
       "profile.csv: a configuration of 2 dimensions needs at least 3 stimuli; the file has 2 stimuli"},
      {"too many dimensions",
       "--profile",
       "p,a,b\nS1,1,2\nS2,3,1\nS3,2,4\nS4,2,5\n",
       {"--dims", "3"},
       "profile.csv: --dims 3 asks for more components than there are attributes (2)"},
      {"asymmetric",
       "--dissimilarities",
       replace(diss, "Dill,10,6", "Dill,10,6.5"),
       {},
       "diss.csv, line 5, column 3 (\"Basil\"): 6.5 differs from 6 at line 3, column 5 (\"Dill\")"},
      {"negative",
       "--dissimilarities",
       replace(replace(diss, "Amber,0,4", "Amber,0,-4"), "Basil,4,0", "Basil,-4,0"),
       {},
       "diss.csv, line 2, column 3 (\"Basil\"): the dissimilarity -4 is negative"},
      {"diagonal",
       "--dissimilarities",
       replace(diss, "Clove,5,5,0", "Clove,5,5,1"),
       {},
       "diss.csv, line 4, column 4 (\"Clove\"): the dissimilarity of \"Clove\" with itself is 1: the diagonal must be "
       "0"},
      {"missing cell",
       "--dissimilarities",
       replace(diss, "Elder,9,7,4", "Elder,9,,4"),
       {},
       "diss.csv, line 6, column 3 (\"Basil\"): the value is missing (an empty cell)"},
      {"eigenvalue not positive",
       "--dissimilarities",
       diss,
       {"--dims", "4"},
       "diss.csv: eigenvalue 4 of the scaling is zero"},
  };
  const std::string liking = "panelist,S1,S2,S3,S4\nP1,1,2,3,4\nP2,4,1,2,3\nP3,2,4,1,3\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const bool profile = std::string(c.option) == "--profile";
    const std::string name = profile ? "profile.csv" : "diss.csv";
    dir.write(name, c.file);
    dir.write("liking.csv",
              profile ? liking : "panelist,Amber,Basil,Clove,Dill,Elder,Fennel\nP1,1,2,3,4,5,6\nP2,6,5,4,3,2,1\n");
    std::vector<std::string> args = {c.option, name, "--data", "liking.csv", "--direction", "high", "--out", "st"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = run_study_program(dir, args);
    EXPECT_EQ(run.status, EXIT_DATA) << run.err;
    EXPECT_NE(run.err.find(std::string("korvand-study: ") + c.message), std::string::npos) << run.err;
    EXPECT_FALSE(dir.exists("st"));
    EXPECT_EQ(korvand::study_test::entries(dir.path(), ".st").size(), 0u);
  }
}

TEST(ConfigurationRefusals, OneSourceOfTheConfiguration) {
  TempDir dir;
  dir.write("profile.csv", read_file(PROFILE));
  dir.write("liking.csv", read_file(LIKING));
  const auto both = run_study_program(
      dir, {"--profile", "profile.csv", "--internal", "--data", "liking.csv", "--direction", "high", "--out", "st"});
  EXPECT_EQ(both.status, EXIT_USAGE);
  EXPECT_NE(both.err.find("--internal"), std::string::npos) << both.err;
  // The profile's own options without a profile are a mistake, not ignored.
  const auto stray = run_study_program(
      dir, {"--internal", "--profile-scale", "none", "--data", "liking.csv", "--direction", "high", "--out", "st"});
  EXPECT_EQ(stray.status, EXIT_USAGE);
  EXPECT_NE(stray.err.find("--profile-scale requires --profile"), std::string::npos) << stray.err;
  EXPECT_FALSE(dir.exists("st"));
}

// A whole study from the profile: its stimuli.csv, given as --stimuli with the
// same data, writes the same deck and report; the results carry the
// configuration's source, shares and attributes, and the maps their arrows.
TEST(ProfileStudy, StimuliFileReproducesTheReport) {
  TempDir dir;
  dir.write("profile.csv", read_file(PROFILE));
  dir.write("liking.csv", read_file(LIKING));
  const auto a = run_study_program(
      dir, {"--profile", "profile.csv", "--data", "liking.csv", "--direction", "high", "--out", "st"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_TRUE(dir.exists("st/stimuli.csv"));
  const auto b = run_study_program(
      dir, {"--stimuli", "st/stimuli.csv", "--data", "liking.csv", "--direction", "high", "--out", "again"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(dir.read("st/report.lst"), dir.read("again/report.lst"));
  EXPECT_EQ(dir.read("st/job.dat"), dir.read("again/job.dat"));

  const auto results = nlohmann::json::parse(dir.read("st/results.json"));
  const auto& conf = results["study"]["configuration"];
  EXPECT_EQ(conf["source"], "profile");
  EXPECT_EQ(conf["scale"], "standardized");
  ASSERT_EQ(conf["attributes"].size(), 6u);
  EXPECT_EQ(conf["attributes"][0]["name"], "sweet");
  const auto& want = reference()["profile_standardized"];
  EXPECT_NEAR(conf["shares"][0].get<double>(), want["shares"][0].get<double>(), 1e-12);
  EXPECT_NEAR(conf["attributes"][0]["correlations"][1].get<double>(), want["correlations"][0][1].get<double>(), 1e-12);
  const auto& names = results["configuration"]["dimension_names"];
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].get<std::string>().rfind("PC1 (", 0), 0u);
  // Every joint map shows the six attributes as arrows.
  const std::string joint = dir.read("st/maps/joint-p1-d1-d2.svg");
  std::size_t arrows = 0;
  for (std::size_t at = joint.find("class=\"attribute\""); at != std::string::npos;
       at = joint.find("class=\"attribute\"", at + 1))
    ++arrows;
  EXPECT_EQ(arrows, 6u);
  // The header of stimuli.csv names the same dimensions.
  EXPECT_EQ(dir.read("st/stimuli.csv").substr(0, dir.read("st/stimuli.csv").find('\n')),
            "name," + names[0].get<std::string>() + "," + names[1].get<std::string>());
}

TEST(ProfileStudy, EveryKindOfConfigurationMakesACompleteStudy) {
  TempDir dir;
  dir.write("profile.csv", read_file(PROFILE));
  dir.write("liking.csv", read_file(LIKING));
  dir.write("diss.csv", read_file(DISSIMILARITIES));
  dir.write("six.csv",
            "panelist,Fennel,Elder,Dill,Clove,Basil,Amber\nP1,1,2,3,4,5,6\nP2,6,5,4,3,2,1\nP3,2,1,6,5,3,4\n");
  struct Kind {
    std::vector<std::string> args;
    const char* page;
    bool arrows;
  };
  const std::vector<Kind> kinds = {
      {{"--profile", "profile.csv", "--no-attributes", "--data", "liking.csv"},
       "principal components of the profile",
       false},
      {{"--profile", "profile.csv", "--profile-scale", "none", "--data", "liking.csv"},
       "attributes centred only: the covariance matrix",
       true},
      {{"--dissimilarities", "diss.csv", "--data", "six.csv"}, "classical scaling of the dissimilarities", false},
      {{"--internal", "--data", "liking.csv"}, "An internal preference map", false},
  };
  int k = 0;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.page);
    const std::string out = "st" + std::to_string(++k);
    std::vector<std::string> args = kind.args;
    args.insert(args.end(), {"--direction", "high", "--out", out});
    const auto run = run_study_program(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(dir.exists(out + "/stimuli.csv"));
    const std::string page = dir.read(out + "/index.html");
    EXPECT_NE(page.find(kind.page), std::string::npos);
    EXPECT_EQ(dir.read(out + "/maps/joint-p1-d1-d2.svg").find("class=\"attribute\"") != std::string::npos, kind.arrows);
  }
  // The six stimuli of the scaling in the data's order, which differs from
  // the table's: matched by name.
  EXPECT_EQ(dir.read("st3/names/stimuli.txt"), "Amber\nBasil\nClove\nDill\nElder\nFennel\n");
}

}  // namespace
}  // namespace korvand::study
