// Linked into the program as the end-to-end tests run it: its moves and
// removals may change only what lies below the folder named by
// CORALVANE_TEST_ROOT (nothing when it is unset). A path outside ends the
// program at once with a message, so the test fails instead of the machine
// being changed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "change_guard.h"
#include "util/dir_entries.h"

namespace {

[[maybe_unused]] const bool installed = [] {
  std::vector<std::filesystem::path> roots;
  if (const char* root = std::getenv("CORALVANE_TEST_ROOT"); root && *root) roots.push_back(root);
  coralvane::util::SetChangeGuard([roots](const std::string& path) -> coralvane::Result<void> {
    auto inside = coralvane::testing::CheckInsideRoots(path, roots);
    if (!inside) {
      std::fprintf(stderr, "%s\n", inside.error().message.c_str());
      std::abort();
    }
    return inside;
  });
  return true;
}();

}  // namespace
