// Every built-in record layout of the program parses: a typo in a layout fails
// here, not in a user's run. The layouts are taken from the sources themselves
// (each is a raw string literal handed to parse_format), so a new one is
// checked as soon as it is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "recio/recio.hpp"
#include "support/scripted.hpp"

namespace korvand {
namespace {

TEST(BuiltinLayouts, EveryLayoutInTheSourcesParses) {
  const std::filesystem::path src = std::filesystem::path(KORVAND_SOURCE_DIR) / "src";
  // parse_format( R"delim( ... )delim" )
  const std::regex literal(R"re(parse_format\(\s*R"([^(\s]*)\(([\s\S]*?)\)\1")re");
  const std::regex call(R"re(\bparse_format\()re");
  int calls = 0, parsed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (entry.path().extension() != ".cpp") continue;
    if (entry.path().parent_path().filename() == "recio") continue;  // the parser itself
    const std::string text = testing::read_file(entry.path().string());
    calls +=
        static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), call), std::sregex_iterator()));
    for (auto m = std::sregex_iterator(text.begin(), text.end(), literal); m != std::sregex_iterator(); ++m) {
      const std::string layout = (*m)[2].str();
      ++parsed;
      EXPECT_NO_THROW(parse_format(layout)) << entry.path().filename() << ": " << layout;
    }
  }
  // Every call hands its layout over as a raw string literal, so none escapes the check.
  EXPECT_EQ(parsed, calls);
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace korvand
