#include "testutil.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace coralvane::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("coralvane-test-" + std::to_string(::getpid()) + "-" +
                             std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary directory";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f) << "cannot write " << path;
  f << text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f) << "cannot read " << path;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string CoralvaneBinary() { return CORALVANE_BINARY; }

CliSandbox::CliSandbox() {
  fs::create_directories(home());
  fs::create_directories(appData());
  fs::create_directories(workDir());
}

RunResult CliSandbox::Run(const std::vector<std::string>& args,
                          const std::optional<std::string>& input,
                          const std::map<std::string, std::optional<std::string>>& env) const {
  platform::ProcessOptions options;
  options.args.push_back(CoralvaneBinary());
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.input = input;
  options.workingDir = workDir().string();
  options.timeout = std::chrono::seconds(60);
  options.env = {
      {"HOME", home().string()},
      {"APPDATA", appData().string()},
      {"CRLVNCLI_ALLOW_ROOT", std::string("1")},
      {"CRLVNCLI_DEBUG", std::nullopt},
      {"CRLVNCLI_QUIET", std::nullopt},
      {"CRLVNCLI_WORKING_PATH", std::nullopt},
      {"CRLVNCLI_APPINFO", std::nullopt},
  };
  for (const auto& [k, v] : env) options.env[k] = v;
  auto result = platform::RunProcess(options);
  RunResult r;
  if (!result) {
    ADD_FAILURE() << result.error().message;
    return r;
  }
  EXPECT_FALSE(result->timedOut) << "coralvane did not finish in time";
  r.exitCode = result->exitCode;
  r.out = std::move(result->out);
  r.err = std::move(result->err);
  return r;
}

}  // namespace coralvane::testing
