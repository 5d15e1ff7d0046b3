// The program: wires the process's console and arguments to run().
#include <string>
#include <vector>

#include "job/job.hpp"

int main(int argc, char** argv) {
  korvand::StdConsole console;
  std::vector<std::string> args(argv + 1, argv + argc);
  return korvand::run(console, args);
}
