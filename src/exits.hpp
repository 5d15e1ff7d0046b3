// The exit statuses of the three programs, one name for each number.
//
// korvand ends with DONE, REFUSED, IO, INTERNAL or USAGE. korvand-study adds
// DATA, NOINPUT, NOMEM and CANTCREATE and passes a failed engine run's own
// status on. korvand-map ends with DONE, USAGE, DATA, SOFTWARE, NOMEM or
// CANTCREATE. A signal ends any of them with 128 + its number.
#pragma once

namespace korvand {

inline constexpr int EXIT_DONE = 0;  // the job ran to its end (warnings or not)
inline constexpr int EXIT_REFUSED =
    1;  // a fatal card error or a job too large for the work array (the reason on standard error)
inline constexpr int EXIT_IO = 2;           // a run-time error of the record layer (input, format, file)
inline constexpr int EXIT_INTERNAL = 3;     // the engine: anything else (a fault of the program itself)
inline constexpr int EXIT_USAGE = 64;       // the command line is wrong: no file is created or changed
inline constexpr int EXIT_DATA = 65;        // an input file (CSV, results file) or the study it asks for is unusable
inline constexpr int EXIT_NOINPUT = 66;     // an input file cannot be read
inline constexpr int EXIT_SOFTWARE = 70;    // korvand-map: a fault of the program itself
inline constexpr int EXIT_NOMEM = 71;       // memory ran out (the message says while doing what)
inline constexpr int EXIT_CANTCREATE = 73;  // an output (folder or file) cannot be made or is refused

}  // namespace korvand
