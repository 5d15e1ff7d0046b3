/*
 * Rethrows the stored exception so that ordinary handlers can sort it by type into an exit status
 * and a message. The handler for bad_alloc has to stand before the one for std::exception, its
 * base, or running out of memory would be reported as an internal error.
 */
#include "map/failure.hpp"

#include <new>
#include <stdexcept>

#include "exits.hpp"
#include "map/map.hpp"
#include "map/quote.hpp"

namespace korvand::map {

Failure failure_of(std::exception_ptr e, const std::string& results_path) {
  try {
    std::rethrow_exception(e);
  } catch (const MapError& m) {
    switch (m.kind()) {
      case MapErrorKind::request: return {EXIT_USAGE, m.what()};
      case MapErrorKind::output: return {EXIT_CANTCREATE, m.what()};
      case MapErrorKind::memory: return {EXIT_NOMEM, m.what()};
      case MapErrorKind::input: return {EXIT_DATA, m.what()};
    }
    // Reached only when the kind matches none of the cases above.
    return {EXIT_SOFTWARE, std::string("internal error: ") + m.what()};
  } catch (const std::bad_alloc&) {
    // Drawing a file read whole: the pictures of too many rows.
    return {EXIT_NOMEM, shown(results_path) + ": out of memory while drawing its pictures"};
  } catch (const std::exception& x) {
    return {EXIT_SOFTWARE, std::string("internal error: ") + x.what()};
  } catch (...) {
    return {EXIT_SOFTWARE, "internal error: an unknown exception"};
  }
}

}  // namespace korvand::map
