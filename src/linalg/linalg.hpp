// Linear algebra that fitting and the transformation share: the status the
// decompositions report.
#pragma once

namespace korvand {

// Whether a decomposition converged within its allowed passes.
enum class Convergence { ok, no_convergence };

}  // namespace korvand
