#include "change_guard.h"

namespace coralvane::testing {

namespace fs = std::filesystem;

namespace {

// The path as the system will reach it: absolute, without "." and "..",
// the links of its parent resolved; the last element stays itself, since a
// link there is what gets replaced or removed, not what it points to.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return {};
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return {};
  return p.has_filename() ? parent / p.filename() : parent;
}

bool isBelow(const fs::path& path, const fs::path& root) {
  // Forward slashes on every system, as the program writes its paths.
  const std::string p = path.generic_string();
  std::string r = root.generic_string();
  if (r.empty()) return false;
  if (r.back() != '/') r += '/';
  return p.size() > r.size() && p.starts_with(r);
}

}  // namespace

Result<void> CheckInsideRoots(const std::string& path, const std::vector<fs::path>& roots) {
  const fs::path p = resolved(path);
  std::string names;
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (!ec && !p.empty() && isBelow(p, r)) return {};
    names += (names.empty() ? "" : ", ") + root.string();
  }
  return fail("change guard: refusing to change " + path +
              " outside the test's temporary folders (" + (names.empty() ? "none" : names) + ")");
}

}  // namespace coralvane::testing
