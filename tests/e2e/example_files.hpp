// The example decks and the golden reports of the whole-job tests.
#pragma once

#include <string>

#include "support/scripted.hpp"

namespace korvand::e2e_test {

// The bytes of examples/<name>.
inline std::string example(const std::string& name) {
  return korvand::testing::read_file(std::string(KORVAND_SOURCE_DIR) + "/examples/" + name);
}
// The bytes of tests/e2e/golden/<name>.
inline std::string golden(const std::string& name) {
  return korvand::testing::read_file(std::string(KORVAND_SOURCE_DIR) + "/tests/e2e/golden/" + name);
}

}  // namespace korvand::e2e_test
