// How korvand-map ends on each kind of failure: the status and the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "map/failure.hpp"
#include "map/map.hpp"

namespace korvand::map {
namespace {

// Each case wraps an exception in a pointer without throwing it, passes it to failure_of and
// compares the status and message that come back.
TEST(Failure, StatusAndMessageOfEachKind) {
  struct Case {
    const char* what;
    // An exception_ptr can hold a thrown value of any type, so the table can include the plain int
    // 42 beside the standard exceptions.
    std::exception_ptr e;
    int status;
    // Left empty where the full text depends on the standard library, as with what() of a
    // filesystem_error; then only the start of the message is checked.
    std::string message;
  };
  const Case cases[] = {
      {"a request the file cannot meet",
       std::make_exception_ptr(MapError(MapErrorKind::request, "r.json: no analysis")), 64, "r.json: no analysis"},
      {"a results file that cannot be used", std::make_exception_ptr(MapError(MapErrorKind::input, "r.json: bad")), 65,
       "r.json: bad"},
      {"an output that cannot be written",
       std::make_exception_ptr(MapError(MapErrorKind::output, "out: cannot create")), 73, "out: cannot create"},
      {"memory that ran out while reading", std::make_exception_ptr(MapError(MapErrorKind::memory, "r.json: memory")),
       71, "r.json: memory"},
      {"memory that ran out while drawing", std::make_exception_ptr(std::bad_alloc()), 71,
       "r.json: out of memory while drawing its pictures"},
      // Not the output's fault: the program's own.
      {"a plain exception", std::make_exception_ptr(std::logic_error("index out of range")), 70,
       "internal error: index out of range"},
      {"a file system error outside the output's checks",
       std::make_exception_ptr(std::filesystem::filesystem_error("boom", std::make_error_code(std::errc::io_error))),
       70, ""},
      {"something that is no exception", std::make_exception_ptr(42), 70, "internal error: an unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file name given here must appear in the bad_alloc message, since that exception carries
    // no name itself; a MapError's own text is expected back unchanged.
    const Failure f = failure_of(c.e, "r.json");
    EXPECT_EQ(f.status, c.status);
    if (!c.message.empty())
      EXPECT_EQ(f.message, c.message);
    else
      EXPECT_EQ(f.message.rfind("internal error: ", 0), 0u) << f.message;
  }
}

}  // namespace
}  // namespace korvand::map
