// Names files (--row-names, --stimulus-names): one name a line, as editors
// and spreadsheets save them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job.hpp"
#include "support/scripted.hpp"

namespace korvand {
namespace {

using korvand::testing::TempDir;

TEST(NamesFile, OneNameALine) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"LF", "Apple\nPear\n", {"Apple", "Pear"}},
      {"CR LF, no line end at the end", "Apple\r\nPear", {"Apple", "Pear"}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "Apple\nPear\n",
       {"Apple", "Pear"}},
      {"blanks around a name dropped, inside kept", "  Granny Smith \t\nPear\n", {"Granny Smith", "Pear"}},
      {"empty lines at the end", "Apple\nPear\n\n \r\n", {"Apple", "Pear"}},
      {"text as it is", "\"Ä, b\";c\n", {"\"Ä, b\";c"}},
      {"an empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("names.txt", c.bytes);
    std::vector<std::string> names;
    std::string problem;
    EXPECT_TRUE(read_names(dir.file("names.txt"), names, problem)) << problem;
    EXPECT_EQ(names, c.names);
  }
}

// An empty line before a name would shift every name after it to the wrong
// row; a file that cannot be read says why.
TEST(NamesFile, FaultsAreNamed) {
  TempDir dir;
  dir.write("gap.txt", "a\nb\n\r\n\nc\n");
  std::vector<std::string> names;
  std::string problem;
  EXPECT_FALSE(read_names(dir.file("gap.txt"), names, problem));
  EXPECT_EQ(problem, "line 3 is empty, and a name follows on line 5 (one name a line, none empty)");
  EXPECT_FALSE(read_names(dir.file("missing.txt"), names, problem));
  EXPECT_EQ(problem, "cannot be read: No such file or directory");
}

// Names go into the UTF-8 results file: a byte that is no UTF-8 is refused
// where it is, and a valid name of several bytes a character is kept.
TEST(NamesFile, NamesAreUtf8) {
  TempDir dir;
  struct Case {
    std::string text, problem;
  };
  const Case cases[] = {
      {"caf\xC3\xA9\nP\xFF\n", "line 2, column 2: the name is not valid UTF-8 (the byte 0xFF)"},
      {"\xEF\xBB\xBF"
       "ab\xC0\xAF\n",
       "line 1, column 6: the name is not valid UTF-8 (the byte 0xC0)"},                         // overlong '/'
      {"a\n  \xED\xA0\x80\n", "line 2, column 3: the name is not valid UTF-8 (the byte 0xED)"},  // a surrogate
      {"x\xE2\x82\n", "line 1, column 2: the name is not valid UTF-8 (the byte 0xE2)"},          // cut short
  };
  for (const auto& c : cases) {
    dir.write("n.txt", c.text);
    std::vector<std::string> names;
    std::string problem;
    EXPECT_FALSE(read_names(dir.file("n.txt"), names, problem));
    EXPECT_EQ(problem, c.problem);
  }
  dir.write("ok.txt", "caf\xC3\xA9\n\xF0\x9F\x8D\x90\n");
  std::vector<std::string> names;
  std::string problem;
  EXPECT_TRUE(read_names(dir.file("ok.txt"), names, problem)) << problem;
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xC3\xA9", "\xF0\x9F\x8D\x90"}));
}

}  // namespace
}  // namespace korvand
