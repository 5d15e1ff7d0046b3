// Outputs named by a symbolic link: the link stays, and the file it names is
// the one replaced, or made when it does not exist yet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "recio_fixture.hpp"

namespace korvand {
namespace {

namespace fs = std::filesystem;
using rtest::Dir;
using rtest::Script;

std::string link_text(const fs::path& p) {
  std::error_code ec;
  const fs::path t = fs::read_symlink(p, ec);
  return ec ? std::string("(not a link)") : t.string();
}

// Writes `bytes` on unit 8 connected to `name` and closes it.
void write_through(const std::string& name, const std::string& bytes) {
  Script con;
  Io io(con, {});
  io.connect_output(8, name);
  io.write_bytes(8, bytes);
  io.close_all();
}

TEST(OutputLinks, TheFileTheLinkNamesIsReplacedAndTheLinkStays) {
  Dir d;
  fs::create_directory(d.path() / "real");
  d.write("real/target.txt", "old");
  ::chmod(d.file("real/target.txt").c_str(), 0640);
  // A chain of two links, the second one relative to its own folder.
  fs::create_symlink("target.txt", d.path() / "real" / "inner");
  fs::create_symlink("real/inner", d.path() / "out.txt");
  write_through(d.file("out.txt"), "new\r\n");
  EXPECT_EQ(link_text(d.path() / "out.txt"), "real/inner");
  EXPECT_EQ(link_text(d.path() / "real" / "inner"), "target.txt");
  EXPECT_EQ(d.read("real/target.txt"), "new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(d.file("real/target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing else is left in either folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path() / "real"), fs::directory_iterator()), 2);
}

// A dangling link is an output still to be made: the file it names is made
// (read from the link's folder when the link is relative), as a shell's
// redirection through the link would.
TEST(OutputLinks, ADanglingLinkHasItsFileMade) {
  Dir d;
  fs::create_directory(d.path() / "links");
  fs::create_symlink("../made.txt", d.path() / "links" / "out.txt");
  write_through(d.file("links/out.txt"), "made\r\n");
  EXPECT_EQ(link_text(d.path() / "links" / "out.txt"), "../made.txt");
  EXPECT_EQ(d.read("made.txt"), "made\r\n");
}

TEST(OutputLinks, ALinkIntoNoFolderOrALoopIsAnOpenError) {
  Dir d;
  fs::create_symlink("nowhere/x.txt", d.path() / "lost.txt");
  fs::create_symlink("b.txt", d.path() / "a.txt");
  fs::create_symlink("a.txt", d.path() / "b.txt");
  struct Case {
    std::string name, part;
  };
  for (const Case& c : {Case{"lost.txt", "nowhere/x.txt, which the symbolic link names: No such file or directory"},
                        Case{"a.txt", "the symbolic links of the name go round in a loop"}}) {
    Script con;
    Io io(con, {});
    try {
      io.connect_output(8, d.file(c.name));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RecioError& e) {
      EXPECT_NE(std::string(e.what()).find("OPEN error on unit 8"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
    }
    EXPECT_EQ(link_text(d.path() / c.name), c.name == "lost.txt" ? "nowhere/x.txt" : "b.txt");
  }
  EXPECT_FALSE(fs::exists(d.path() / "nowhere"));
}

}  // namespace
}  // namespace korvand
