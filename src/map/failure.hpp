// How korvand-map ends when drawing fails: the exit status and the line for
// standard error, from the exception that ended the drawing.
#pragma once

#include <exception>
#include <string>

namespace korvand::map {

struct Failure {
  int status;
  std::string message;  // without the program's name
};

// A MapError ends by its kind (request: usage, input: data, output: cannot
// create, memory); memory that runs out elsewhere is memory too; any other
// failure is the program's own fault, never blamed on the output.
Failure failure_of(std::exception_ptr e, const std::string& results_path);

}  // namespace korvand::map
