// The program: wires the process's console and arguments to run().
#include <csignal>
#include <string>
#include <vector>

#include "job/job.hpp"

int main(int argc, char** argv) {
  // A console that goes away (the program's output piped into a reader that
  // stops early) is a failed console write, which the run outlives: the
  // signal would kill it with its files half written.
  std::signal(SIGPIPE, SIG_IGN);
  korvand::StdConsole console;
  std::vector<std::string> args(argv + 1, argv + argc);
  return korvand::run(console, args);
}
