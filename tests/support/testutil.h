// Shared test helpers: a private temporary directory per test, all of them
// below one root per test program that the code under test may not move or
// remove anything outside of, and a runner for the built program with its
// own HOME, APPDATA and working directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"

#ifdef _WIN32
// The POSIX calls with which tests set and clear variables, for the
// Windows build.
inline int setenv(const char* name, const char* value, int) {
  return coralvane::platform::SetEnv(name, value) ? 0 : -1;
}
inline int unsetenv(const char* name) {
  coralvane::platform::UnsetEnv(name);
  return 0;
}
#endif

namespace coralvane::testing {

namespace fs = std::filesystem;

// The folder, created on first use below the system's temporary folder and
// removed when the test program ends, that holds every TempDir.
const fs::path& TestRoot();

// Confines util's moves and removals to TestRoot() and the TempDirs made on
// other bases: a path outside is refused and fails the running test. Test
// programs install it before any test runs.
void InstallTestChangeGuard();

// A fresh directory removed again when the object goes away.
class TempDir {
 public:
  // Below TestRoot().
  TempDir();
  // Below `base` instead, for a test that needs another file system; the
  // moves and removals under test may change what is inside it while it
  // lives.
  explicit TempDir(const fs::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // With forward slashes, as the program writes paths on every system.
  std::string str() const { return path_.generic_string(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets an environment variable for the object's lifetime, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Writes text to a file, creating its parent directories.
void WriteFile(const fs::path& path, const std::string& text);
// Reads a whole file; fails the test when it cannot be read.
std::string ReadFile(const fs::path& path);
// Bytes that compression cannot shrink, the same for the same seed.
std::string Noise(size_t size, uint32_t seed);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program with the options' environment, each entry of env replacing
// or (with no value) removing one of it; a failure to start or a time-out
// fails the test.
RunResult RunChecked(platform::ProcessOptions options,
                     const std::map<std::string, std::optional<std::string>>& env = {});

// A sandbox for running the program: HOME, APPDATA and the current
// directory all live below one temporary directory.
class CliSandbox {
 public:
  CliSandbox();

  fs::path home() const { return root_.path() / "home"; }
  fs::path appData() const { return root_.path() / "appdata"; }
  fs::path workDir() const { return root_.path() / "work"; }
  // The default working directory of the program in this sandbox.
  fs::path appDir() const { return appData() / "coralvane"; }

  // Runs the program with the arguments; input, when given, is its standard
  // input (otherwise /dev/null). CRLVNCLI_ALLOW_ROOT=1 is set unless env
  // overrides it.
  RunResult Run(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt,
                const std::map<std::string, std::optional<std::string>>& env = {}) const;
  // What Run starts, for another way of running it (RunInTerminal).
  platform::ProcessOptions Command(
      const std::vector<std::string>& args,
      const std::map<std::string, std::optional<std::string>>& env = {}) const;

 private:
  TempDir root_;
};

// Whether the text is plain lines, as a pipe or a file should get them: no
// byte below 0x20 other than line feed and tab, no DEL. The failure names
// the first other byte and where it is.
::testing::AssertionResult PlainLines(const std::string& text);

// Path of the built program.
std::string CoralvaneBinary();

// A path the build wrote into the tests, as the running system names it.
std::string BuildPath(const std::string& path);

}  // namespace coralvane::testing
