/*
 * Shared test helpers built around one folder per test process. TestRoot creates that folder
 * lazily, and a static RootHolder removes it at exit, but only in the process that created it.
 * TempDirs made on other bases record their paths in a mutex-guarded list. The guard from
 * InstallTestChangeGuard reads the root and that list on every call, so it accepts a path inside
 * the root or inside any living extra TempDir. The rest runs the built program in a sandboxed
 * environment, reads and writes files, and checks output.
 */
#include "testutil.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "change_guard.h"
#include "platform/system.h"
#include "util/dir_entries.h"

namespace coralvane::testing {

namespace {

int processId() {
#ifdef _WIN32
  return ::_getpid();
#else
  return ::getpid();
#endif
}

// A new directory below base named prefix plus a random number.
fs::path makeUniqueDir(const fs::path& base, const std::string& prefix) {
  std::random_device rd;
  // A name that already exists makes create_directory return false, so another random name is
  // tried, up to 100 times. After that the result is an empty path, which TempDir treats as
  // nothing to register or remove.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / (prefix + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
  }
  ADD_FAILURE() << "cannot create a temporary directory below " << base;
  return {};
}

// Owns the test root; only the process that made it removes it, so a child
// that exits (death tests) leaves its parent's folders alone.
struct RootHolder {
  fs::path path;
  int owner = 0;
  ~RootHolder() {
    std::error_code ec;
    // A forked child, such as a death test, has another process id and so skips removal while its
    // exit runs destructors.
    if (!path.empty() && owner == processId()) fs::remove_all(path, ec);
  }
};

// Function-local statics are built on first use, whatever order the program initializes its files
// in.
std::mutex& extraRootsMutex() {
  static std::mutex m;
  return m;
}

// TempDirs made on other bases, which count as part of the test's root.
std::vector<fs::path>& extraRoots() {
  static std::vector<fs::path> roots;
  return roots;
}

}  // namespace

const fs::path& TestRoot() {
  // The lambda runs once per process; the name holds the pid, e.g. "coralvane-test-4211-3920013".
  static RootHolder holder = [] {
    RootHolder h;
    h.owner = processId();
    h.path = makeUniqueDir(fs::temp_directory_path(),
                           "coralvane-test-" + std::to_string(processId()) + "-");
    return h;
  }();
  return holder.path;
}

void InstallTestChangeGuard() {
  util::SetChangeGuard([](const std::string& path) -> Result<void> {
    // The list is copied under the lock, so the check itself runs without holding it.
    std::vector<fs::path> roots = {TestRoot()};
    {
      std::lock_guard<std::mutex> lock(extraRootsMutex());
      roots.insert(roots.end(), extraRoots().begin(), extraRoots().end());
    }
    auto inside = CheckInsideRoots(path, roots);
    // A refused path fails the running test and is also returned to the caller.
    if (!inside) ADD_FAILURE() << inside.error().message;
    return inside;
  });
}

TempDir::TempDir() : path_(makeUniqueDir(TestRoot(), "tmp-")) {}

TempDir::TempDir(const fs::path& base) : path_(makeUniqueDir(base, "coralvane-test-")) {
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lock(extraRootsMutex());
  // Registration lets the guard accept changes below this base while the object lives.
  extraRoots().push_back(path_);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(extraRootsMutex());
    auto& roots = extraRoots();
    // The path leaves the guard's list before its contents are deleted here.
    roots.erase(std::remove(roots.begin(), roots.end(), path_), roots.end());
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // An unset variable stays empty in saved_, so the destructor unsets it again instead of setting
  // it to an empty value.
  saved_ = platform::GetEnv(name_);
  if (value) {
    (void)platform::SetEnv(name_, *value);
  } else {
    platform::UnsetEnv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    (void)platform::SetEnv(name_, *saved_);
  } else {
    platform::UnsetEnv(name_);
  }
}

void WriteFile(const fs::path& path, const std::string& text) {
  // A bare relative name such as "a.txt" has no parent, so no directory is created.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f) << "cannot write " << path;
  f << text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // An unreadable file records a failure and gives an empty string.
  EXPECT_TRUE(f) << "cannot read " << path;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The seed is scaled and offset so that seed 0 starts from 1. A 32-bit xorshift then advances
  // the state, and each byte takes its low 8 bits.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string BuildPath(const std::string& path) {
  // The cross-build names its files by their Unix paths; wine serves the
  // Unix root as drive Z:.
  if (platform::IsWindows() && path.starts_with("/")) return "Z:" + path;
  return path;
}

std::string CoralvaneBinary() { return BuildPath(CORALVANE_BINARY); }

::testing::AssertionResult PlainLines(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Line feed and tab pass; "\r" (0x0d) or an escape (0x1b) fails.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      return ::testing::AssertionFailure()
             << "control byte 0x" << std::hex << int(c) << std::dec << " at offset " << i
             << " after \"" << text.substr(i > 40 ? i - 40 : 0, std::min<size_t>(i, 40)) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

CliSandbox::CliSandbox() {
  fs::create_directories(home());
  fs::create_directories(appData());
  fs::create_directories(workDir());
}

RunResult CliSandbox::Run(const std::vector<std::string>& args,
                          const std::optional<std::string>& input,
                          const std::map<std::string, std::optional<std::string>>& env) const {
  platform::ProcessOptions options = Command(args);
  options.input = input;
  return RunChecked(std::move(options), env);
}

platform::ProcessOptions CliSandbox::Command(
    const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& env) const {
  platform::ProcessOptions options;
  options.args.push_back(CoralvaneBinary());
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.workingDir = workDir().string();
  options.timeout = std::chrono::seconds(60);
  // The XDG and CRLVNCLI variables are removed so that the caller's settings cannot leak into the
  // program.
  options.env = {
      {"HOME", home().string()},
      {"APPDATA", appData().string()},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"XDG_CACHE_HOME", std::nullopt},
      {"CRLVNCLI_ALLOW_ROOT", std::string("1")},
      {"CRLVNCLI_DEBUG", std::nullopt},
      {"CRLVNCLI_QUIET", std::nullopt},
      {"CRLVNCLI_WORKING_PATH", std::nullopt},
      {"CRLVNCLI_CACHE_PATH", std::nullopt},
      {"CRLVNCLI_APPINFO", std::nullopt},
      // The program built for the tests moves and removes only below this.
      {"CORALVANE_TEST_ROOT", root_.str()},
  };
  // The caller's entries replace these defaults, CRLVNCLI_ALLOW_ROOT included.
  for (const auto& [k, v] : env) options.env[k] = v;
  return options;
}

RunResult RunChecked(platform::ProcessOptions options,
                     const std::map<std::string, std::optional<std::string>>& env) {
  for (const auto& [k, v] : env) options.env[k] = v;
  auto result = platform::RunProcess(options);
  RunResult r;
  // A program that could not be started gives exitCode -1 and empty output.
  if (!result) {
    ADD_FAILURE() << result.error().message;
    return r;
  }
  // After a time-out the exit code and partial output are still returned.
  EXPECT_FALSE(result->timedOut) << "coralvane did not finish in time";
  r.exitCode = result->exitCode;
  r.out = std::move(result->out);
  r.err = std::move(result->err);
  return r;
}

}  // namespace coralvane::testing
