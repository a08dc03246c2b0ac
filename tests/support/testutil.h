// Shared test helpers: a private temporary directory per test and a runner
// for the built program with its own HOME, APPDATA and working directory.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace coralvane::testing {

namespace fs = std::filesystem;

// A fresh directory removed again when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Writes text to a file, creating its parent directories.
void WriteFile(const fs::path& path, const std::string& text);
// Reads a whole file; fails the test when it cannot be read.
std::string ReadFile(const fs::path& path);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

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

 private:
  TempDir root_;
};

// Path of the built program.
std::string CoralvaneBinary();

}  // namespace coralvane::testing
