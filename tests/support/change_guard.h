// Confinement of the moves and removals under test: every path they are
// about to change must lie below one of a few temporary roots.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace coralvane::testing {

// Succeeds when `path`, made absolute with the links of its existing parent
// directories resolved, lies strictly below one of the roots; otherwise
// fails with "change guard: refusing to change <path> outside the test's
// temporary folders (<roots>)".
Result<void> CheckInsideRoots(const std::string& path,
                              const std::vector<std::filesystem::path>& roots);

}  // namespace coralvane::testing
