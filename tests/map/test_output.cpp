// korvand-map's output folder and its messages: a folder it did not write is
// refused unless --force, and then no file of the user's is deleted; a
// symbolic link to a folder is followed; an output that is the results file
// is a usage error before anything is written; values quoted in messages are
// cut short and their control characters escaped; an overlong string is
// refused while reading, not held.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

namespace fs = std::filesystem;

Json small_doc() {
  std::vector<RowSpec> rows(2);
  rows[0].analyses.push_back({1, "UM", "unfolding", {0.2, 0.1}});
  rows[1].analyses.push_back({1, "UM", "unfolding", {-0.3, 0.4}});
  return results_doc({{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, {}, rows);
}

struct MapRun {
  int status;
  std::string err;
};

MapRun map_run(const TempDir& dir, const std::string& args) {
  const int status = shell("cd '" + dir.path().string() + "' && " + KORVAND_MAP_BINARY + " " + args + " > '" +
                           dir.file("out.txt") + "' 2> '" + dir.file("err.txt") + "'");
  return {status, dir.read("err.txt")};
}

TEST(OutputFolder, AnotherFolderIsRefusedUnlessForcedAndKeepsItsFiles) {
  TempDir dir;
  dir.write("results.json", small_doc().dump());
  fs::create_directories(dir.file("site/maps"));
  dir.write("site/index.html", "<p>my own page</p>");
  dir.write("site/maps/photo.svg", "<svg/>");
  const MapRun refused = map_run(dir, "results.json --out site");
  EXPECT_EQ(refused.status, 73);
  EXPECT_NE(refused.err.find("site: is a folder that is not empty and was not written by korvand-map"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos);
  EXPECT_EQ(dir.read("site/index.html"), "<p>my own page</p>");
  EXPECT_EQ(dir.read("site/maps/photo.svg"), "<svg/>");
  EXPECT_FALSE(dir.exists("site/.korvand-map"));

  // --force: the page of the same name is replaced, the user's picture stays.
  ASSERT_EQ(map_run(dir, "results.json --out site --force").status, 0) << dir.read("err.txt");
  EXPECT_NE(dir.read("site/index.html").find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_EQ(dir.read("site/maps/photo.svg"), "<svg/>");
  EXPECT_TRUE(dir.exists("site/maps/joint-p1-d1-d2.svg"));

  // The folder is ours now: drawn again without --force; the maps of the
  // earlier run not drawn again go, the user's picture still stays.
  ASSERT_EQ(map_run(dir, "results.json --out site --dims 1").status, 0) << dir.read("err.txt");
  EXPECT_FALSE(dir.exists("site/maps/joint-p1-d1-d2.svg"));
  EXPECT_TRUE(dir.exists("site/maps/joint-p1-d1.svg"));
  EXPECT_EQ(dir.read("site/maps/photo.svg"), "<svg/>");
  // An empty folder needs no --force.
  fs::create_directories(dir.file("empty"));
  EXPECT_EQ(map_run(dir, "results.json --out empty").status, 0) << dir.read("err.txt");
}

// A marker that names files outside the maps (or outside the folder) does not
// make korvand-map delete them.
TEST(OutputFolder, AForgedMarkerDeletesNothingElse) {
  TempDir dir;
  dir.write("results.json", small_doc().dump());
  fs::create_directories(dir.file("site"));
  dir.write("keep.txt", "mine");
  dir.write("site/notes.txt", "mine too");
  dir.write("site/.korvand-map",
            "korvand-map: the files below were written by korvand-map\n../keep.txt\nnotes.txt\n/etc/hostname\n");
  ASSERT_EQ(map_run(dir, "results.json --out site").status, 0) << dir.read("err.txt");
  EXPECT_EQ(dir.read("keep.txt"), "mine");
  EXPECT_EQ(dir.read("site/notes.txt"), "mine too");
}

TEST(OutputFolder, SymbolicLinks) {
  TempDir dir;
  dir.write("results.json", small_doc().dump());
  fs::create_directories(dir.file("real"));
  fs::create_directory_symlink(dir.file("real"), dir.file("link"));
  ASSERT_EQ(map_run(dir, "results.json --out link").status, 0) << dir.read("err.txt");
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_TRUE(dir.exists("real/index.html"));
  EXPECT_TRUE(dir.exists("real/maps/joint-p1-d1-d2.svg"));
  // A link to nothing, or to a file, is refused saying so.
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  dir.write("plain", "x");
  fs::create_symlink(dir.file("plain"), dir.file("to-file"));
  for (const char* out : {"dangling", "to-file"}) {
    const MapRun r = map_run(dir, std::string("results.json --out ") + out);
    EXPECT_EQ(r.status, 73) << out;
    EXPECT_NE(r.err.find("is a symbolic link to"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_EQ(dir.read("plain"), "x");
}

// The results file read from the folder written to, as index.html or as one
// of the maps, directly, through ./ or through a link: a usage error, and the
// file is untouched.
TEST(OutputFolder, AnOutputNamingTheInputIsAUsageError) {
  TempDir dir;
  const std::string text = small_doc().dump();
  fs::create_directories(dir.file("site/maps"));
  dir.write("site/.korvand-map", "korvand-map: the files below were written by korvand-map\nindex.html\n");
  dir.write("site/index.html", text);
  dir.write("site/maps/joint-p1-d1-d2.svg", text);
  fs::create_symlink(dir.file("site/index.html"), dir.file("link.json"));
  const std::string cases[] = {"site/index.html --out site", "./site/index.html --out ./site/", "link.json --out site",
                               "site/maps/joint-p1-d1-d2.svg --out site/maps/.."};
  for (const auto& c : cases) {
    const MapRun r = map_run(dir, c);
    EXPECT_EQ(r.status, 64) << c;
    EXPECT_NE(r.err.find("is the results file read"), std::string::npos) << c << ": " << r.err;
    EXPECT_EQ(dir.read("site/index.html"), text) << c;
    EXPECT_EQ(dir.read("site/maps/joint-p1-d1-d2.svg"), text) << c;
  }
}

// Values quoted in messages: at most 80 characters, then an ellipsis and the
// length; control characters escaped, never sent raw.
TEST(Messages, QuotedValuesAreShortAndEscaped) {
  TempDir dir;
  Json doc = small_doc();
  const std::string version = "\x1b[31m" + std::string(300, 'v');
  doc["program"]["version"] = version;
  dir.write("results.json", doc.dump());
  const MapRun r = map_run(dir, "results.json --out site");
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  // \x1b, then 79 more characters ("[31m" and 75 v's), then the ellipsis and the length.
  const std::string shown =
      "\"\\x1b[31m" + std::string(75, 'v') + "... (" + std::to_string(version.size()) + " bytes)\"";
  EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 300u);
  EXPECT_FALSE(dir.exists("site"));
}

// A string longer than the reader takes is refused where it is, without
// holding it: the message names the file and the line.
TEST(Messages, AnOverlongStringIsRefused) {
  TempDir dir;
  Json doc = small_doc();
  doc["job"]["title"] = std::string(3 << 20, 't');
  dir.write("results.json", doc.dump(1));
  const MapRun r = map_run(dir, "results.json --out site");
  EXPECT_EQ(r.status, 65);
  EXPECT_NE(r.err.find("results.json: line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a string longer than 1048576 bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("site"));
}

// Running out of memory while reading is said as such, naming the file, with
// its own exit status (71), not as a failure to write. The address space is
// limited with ulimit (which the sanitizers' own reservations do not allow);
// the same limit lets a small file through, so the failure is the big row's.
#if defined(__SANITIZE_ADDRESS__)
#define KORVAND_MAP_NO_ULIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAND_MAP_NO_ULIMIT 1
#endif
#endif
TEST(Messages, OutOfMemoryIsSaidAsSuch) {
#ifdef KORVAND_MAP_NO_ULIMIT
  GTEST_SKIP() << "the address space cannot be limited under the address sanitizer";
#endif
  TempDir dir;
  dir.write("small.json", small_doc().dump());
  // Four rows of 900,000 values each, under the reader's bound on one row,
  // and more than the limit together while they are read.
  std::vector<RowSpec> rows(4);
  for (auto& row : rows) row.analyses.push_back({1, "UM", "unfolding", {0.2, 0.1}});
  Json doc = results_doc({{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, {}, rows);
  for (auto& row : doc["rows"]) row["padding"] = std::vector<double>(900000, 0.5);
  dir.write("big.json", doc.dump());
  // At most 100 MB of address space.
  auto limited = [&](const std::string& args) {
    const int status = shell("cd '" + dir.path().string() + "' && ulimit -v 100000 && " + KORVAND_MAP_BINARY + " " +
                             args + " 2> '" + dir.file("err.txt") + "'");
    return MapRun{status, dir.read("err.txt")};
  };
  const MapRun ok = limited("small.json --out a");
  ASSERT_EQ(ok.status, 0) << ok.err;
  const MapRun r = limited("big.json --out b");
  EXPECT_EQ(r.status, 71) << r.err;
  EXPECT_NE(r.err.find("big.json: out of memory while reading it"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("b"));
}

}  // namespace
}  // namespace korvand::map::testing
