/*
 * Tests for runFuncWithSpinner, which runs a function on another thread while drawing spinner
 * frames after a message on standard output, and returns the two values of the function's pair.
 * CapturedStdout sends the stdout descriptor to a file so the drawn frames can be read back.
 * restore puts the saved descriptor back and returns the file's content.
 */
#include "cmd/spinner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/result.h"
#include "cmd/state.h"
#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Sends standard output to a file for the life of the object.
class CapturedStdout {
 public:
  // Flushes first so earlier buffered output does not end up in the file. The FILE is closed once
  // its descriptor has been copied onto stdout.
  explicit CapturedStdout(const std::string& path) : path_(path) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    std::FILE* f = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(f), STDOUT_FILENO);
    std::fclose(f);
  }
  ~CapturedStdout() { restore(); }
  // saved_ makes the restoring happen only once. Later calls, including the destructor's, only
  // read the file again.
  std::string restore() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    return ReadFile(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(Spinner, RunsTheFunctionAsideAndReturnsBothResults) {
  TempDir tmp;
  GetOptions().IsQuiet = false;
  CapturedStdout captured((tmp / "out").string());
  auto caller = std::this_thread::get_id();
  const std::string path = (tmp / "out").string();
  auto result = runFuncWithSpinner(
      [&] {
        // Until three frames are drawn, however slowly a busy machine lets
        // the spinner run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
          std::fflush(stdout);
          // Flushing before each read makes the spinner's buffered frames visible in the file.
          if (ReadFile(path).find("Counting lines -") != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The first value records whether the function ran on a thread other than the test's. The
        // Error is simply passed through as the second value.
        return std::pair<bool, Error>(std::this_thread::get_id() != caller, Error{"late"});
      },
      "Counting lines ");
  std::string out = captured.restore();
  EXPECT_TRUE(result.Value1) << "the function runs on a worker thread";
  EXPECT_EQ(result.Value2.message, "late");
  // Frames cycle | / - \ behind the message; a file, which is no terminal,
  // gets them without the erase sequences between them.
  EXPECT_NE(out.find("Counting lines |Counting lines /Counting lines -"), std::string::npos) << out;
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;
}

TEST(Spinner, QuietModeDrawsNoText) {
  TempDir tmp;
  // Quiet mode is switched on only for this call and reset afterwards, so later tests draw again.
  GetOptions().IsQuiet = true;
  CapturedStdout captured((tmp / "out").string());
  auto result = runFuncWithSpinner(
      [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return std::pair<int, std::string>(7, "");
      },
      "Counting lines ");
  std::string out = captured.restore();
  GetOptions().IsQuiet = false;
  EXPECT_EQ(result.Value1, 7);
  EXPECT_EQ(out.find("Counting"), std::string::npos) << out;
}

TEST(Spinner, FastFunctionStillReturns) {
  TempDir tmp;
  CapturedStdout captured((tmp / "out").string());
  // The function returns at once, and both of its values still come back unchanged.
  auto result = runFuncWithSpinner([] { return std::pair<int, int>(1, 2); }, "x");
  captured.restore();
  EXPECT_EQ(result.Value1, 1);
  EXPECT_EQ(result.Value2, 2);
}

}  // namespace
}  // namespace coralvane::cmd
