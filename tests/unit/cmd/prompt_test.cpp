/*
 * Tests for the yes/no prompt, for duration formatting, and for the run-level wrappers that use
 * the process's own standard input and options. PromptTest feeds askYesNo from a pipe wrapped in a
 * LineReader and sends its output to a temporary file, so each test types input, asks, and then
 * compares everything written so far. The expected text fixes the prompt format: the question, a
 * countdown in parentheses whose wording and seconds come from the options, and a [y/N] or [Y/n]
 * suffix that shows the default. RunPromptTest runs each case in a death-test child whose stdin is
 * /dev/null and whose stdout is a file, then checks the exit code and the file.
 */
#include "cmd/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cmd/state.h"
#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A duration is split into hours, minutes and seconds, and zero parts are dropped: 3661 gives 1h
// 1m 1s, and 3660 gives 1h 1m. There is no day unit, so 90000 is 25h, and a negative input is
// printed as plain seconds.
TEST(FormatDuration, Table) {
  struct Case {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0s"},       {59, "59s"},        {60, "1m"},     {61, "1m 1s"},
      {180, "3m"},     {3599, "59m 59s"},  {3600, "1h"},   {3601, "1h 1s"},
      {3660, "1h 1m"}, {3661, "1h 1m 1s"}, {90000, "25h"}, {-5, "-5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.in), c.want) << c.in;
}

// A prompt fed through a pipe, with its output collected in a file.
class PromptTest : public ::testing::Test {
 protected:
  // Each test gets a fresh pipe. The write end plays the keyboard and the read end feeds the
  // LineReader.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    reader_ = std::make_unique<LineReader>(readEnd_);
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
  }
  // The write end is closed first. The reader is then released before the descriptor it reads from
  // is closed.
  void TearDown() override {
    closeInput();
    reader_.reset();
    ::close(readEnd_);
    std::fclose(out_);
  }

  void type(const std::string& text) {
    ASSERT_EQ(::write(writeEnd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Setting writeEnd_ to -1 means that after a test calls TearDown by hand, the later closeInput
  // calls do not close the same descriptor again.
  void closeInput() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    writeEnd_ = -1;
  }
  // The cases below show how the options are read. The first is the time-out in seconds, and a
  // value that is not a number falls back to settings.timeoutSeconds. Then come "true" for a yes
  // default, the countdown wording, and a hint line.
  Answer ask(const std::vector<std::string>& options = {}, PromptSettings settings = {}) {
    return askYesNo(*reader_, out_, settings, "Continue?", options);
  }
  // Reads from the start of the file, so every call returns the whole history rather than only the
  // latest prompt. Tests therefore often check only the end with ends_with.
  std::string output() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out_)) > 0) text.append(buffer, n);
    // The next prompt writes after what was read.
    std::fseek(out_, 0, SEEK_END);
    return text;
  }
  // The search restarts one character after each match, so overlapping matches are counted too.
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::unique_ptr<LineReader> reader_;
  std::FILE* out_ = nullptr;
};

// Only the terminal flag is set. The other settings keep their defaults, which give the 3m
// time-out seen in the expected text.
constexpr PromptSettings kTerminal{.terminal = true};

TEST_F(PromptTest, UnderstandsAnswersInAnyCaseAndSpacing) {
  struct Case {
    const char* line;
    Answer want;
  } cases[] = {{"y\n", Answer::yes},     {"Y\n", Answer::yes}, {" yes \n", Answer::yes},
               {"YES\r\n", Answer::yes}, {"n\n", Answer::no},  {"NO\n", Answer::no},
               {"\tno\n", Answer::no}};
  // Each case types one line and asks once, so every line is used up by its own prompt.
  // Surrounding spaces, a tab and a trailing CR are ignored, and case does not matter, in both
  // modes.
  for (bool terminal : {false, true}) {
    for (const auto& c : cases) {
      type(c.line);
      EXPECT_EQ(ask({}, {.terminal = terminal}), c.want) << c.line << terminal;
    }
  }
  std::string text = output();
  EXPECT_EQ(text.find("Invalid input"), std::string::npos);
  // Without a terminal nothing echoes the answer: the prompt ends its line.
  EXPECT_EQ(text.rfind("Continue? (auto-cancel in 3m) [y/N]: \nContinue? (auto-cancel in 3m)", 0),
            0u)
      << text;
}

TEST_F(PromptTest, OnATerminalInvalidLinesAskAgainAndUnreadInputStays) {
  // The three invalid lines each print the error and ask again, and "y" answers this first ask.
  // The "n" stays in the reader and answers the second ask.
  type("ja\nyes please\nok\ny\nn\n");
  EXPECT_EQ(ask({}, kTerminal), Answer::yes);
  EXPECT_EQ(output(),
            "Continue? (auto-cancel in 3m) [y/N]: Invalid input, please enter 'y' or 'n'\n"
            "Continue? (auto-cancel in 3m) [y/N]: Invalid input, please enter 'y' or 'n'\n"
            "Continue? (auto-cancel in 3m) [y/N]: Invalid input, please enter 'y' or 'n'\n"
            "Continue? (auto-cancel in 3m) [y/N]: ");
  EXPECT_EQ(ask({}, kTerminal), Answer::no);
}

TEST_F(PromptTest, OnATerminalElevenInvalidLinesAnswerNo) {
  for (int i = 0; i < 11; ++i) type("ja\n");
  // The default is yes here, yet eleven invalid lines end in no rather than the default, after the
  // closing remark.
  EXPECT_EQ(ask({"default", "true"}, kTerminal), Answer::no);
  std::string text = output();
  EXPECT_EQ(count(text, "Invalid input, please enter 'y' or 'n'\n"), 11u);
  EXPECT_EQ(count(text, "[Y/n]: "), 11u);
  EXPECT_TRUE(text.ends_with("\nAh man.. how hard is it to enter 'y' or 'n'?\n")) << text;
}

// The default the suffix shows is what an empty line takes on a terminal.
TEST_F(PromptTest, OnATerminalAnEmptyLineTakesTheShownDefault) {
  struct Case {
    std::vector<std::string> options;
    const char* suffix;
    Answer want;
  } cases[] = {
      {{}, "[y/N]: ", Answer::no},
      {{"default", "false"}, "[y/N]: ", Answer::no},
      {{"default", "true"}, "[Y/n]: ", Answer::yes},
      {{"default", "true", "going on in"}, "(going on in 3m) [Y/n]: ", Answer::yes},
  };
  for (const auto& c : cases) {
    // A line of spaces only counts as empty.
    type("  \n");
    EXPECT_EQ(ask(c.options, kTerminal), c.want) << c.suffix;
    std::string text = output();
    EXPECT_TRUE(text.ends_with(c.suffix)) << text;
    EXPECT_EQ(text.find("Invalid input"), std::string::npos) << text;
  }
}

// Nobody can answer: the end of the input anywhere, and without a terminal
// any line that is no answer. The question is asked once, never again.
TEST_F(PromptTest, WhatCannotBeAnsweredEndsAtOnceUnanswered) {
  struct Case {
    const char* name;
    const char* typed;  // then the input ends
    bool terminal;
    const char* output;
  } cases[] = {
      {"end of input", "", false, "Continue? (auto-cancel in 3m) [Y/n]: \n"},
      {"end of input on a terminal", "", true, "Continue? (auto-cancel in 3m) [Y/n]: \n"},
      {"end after an invalid line on a terminal", "ja\n", true,
       "Continue? (auto-cancel in 3m) [Y/n]: Invalid input, please enter 'y' or 'n'\n"
       "Continue? (auto-cancel in 3m) [Y/n]: \n"},
      {"empty line in a pipe", "\ny\n", false, "Continue? (auto-cancel in 3m) [Y/n]: \n"},
      {"invalid line in a pipe", "ja\ny\n", false,
       "Continue? (auto-cancel in 3m) [Y/n]: Invalid input, please enter 'y' or 'n'\n"},
  };
  // Each case starts over: TearDown closes the old pipe and SetUp opens a new one, which leaves
  // the fixture's own final TearDown with open descriptors to close.
  for (const auto& c : cases) {
    // A fresh input per case: each one ends it.
    TearDown();
    SetUp();
    type(c.typed);
    // Closing the write end is what lets the reader see the end of the input.
    closeInput();
    // Every case defaults to yes, and still the result is unanswered. End of input is not treated
    // as a time-out, and without a terminal an empty or invalid line ends the prompt without
    // asking again.
    EXPECT_EQ(ask({"default", "true", "auto-cancel in"}, {.terminal = c.terminal}),
              Answer::unanswered)
        << c.name;
    EXPECT_EQ(output(), c.output) << c.name;
  }
}

// The "y" left without a line feed when the pipe closes is read as a final line.
TEST_F(PromptTest, FinalLineWithoutLineFeedCounts) {
  type("ja\ny");
  closeInput();
  EXPECT_EQ(ask({}, kTerminal), Answer::yes);
}

// Nothing is typed and there is no terminal, so the 1-second time-out decides. A no default prints
// "Input timed out", while a yes default prints no time-out line.
TEST_F(PromptTest, TimeOutReturnsTheDefault) {
  EXPECT_EQ(ask({"1"}), Answer::no);
  EXPECT_EQ(output(), "Continue? (auto-cancel in 1s) [y/N]: \nInput timed out after 1s.\n");

  EXPECT_EQ(ask({"1", "true"}), Answer::yes);
  EXPECT_EQ(output(),
            "Continue? (auto-cancel in 1s) [y/N]: \nInput timed out after 1s.\n"
            "Continue? (auto-proceed in 1s) [Y/n]: \n");

  // With "default" as the first option the time-out comes from settings. A negative value is
  // printed as given and the default still answers.
  EXPECT_EQ(ask({"default", "true", "going on in"}, {.timeoutSeconds = -1}), Answer::yes);
  EXPECT_TRUE(output().ends_with("Continue? (going on in -1s) [Y/n]: \n"));
  // "not a number" takes the settings time-out of -3, and the default answer is no.
  EXPECT_EQ(ask({"not a number"}, {.timeoutSeconds = -3}), Answer::no);
  EXPECT_TRUE(output().ends_with("(auto-cancel in -3s) [y/N]: \nInput timed out after -3s.\n"));

  // A question that must not answer itself says how to answer in advance;
  // the line is never shown when the time-out answers yes.
  EXPECT_EQ(ask({"default", "false", "auto-cancel in", "Use --yes."}, {.timeoutSeconds = -1}),
            Answer::no);
  EXPECT_TRUE(output().ends_with("[y/N]: \nInput timed out after -1s.\nUse --yes.\n"));
  EXPECT_EQ(ask({"default", "true", "auto-proceed in", "Use --yes."}, {.timeoutSeconds = -1}),
            Answer::yes);
  EXPECT_TRUE(output().ends_with("(auto-proceed in -1s) [Y/n]: \n"));
}

// The first ask times out. The "y" typed afterwards sits in the pipe for 300 ms, and the second
// ask must not take it, since a taken "y" would answer yes.
TEST_F(PromptTest, LateLineDoesNotAnswerTheNextPrompt) {
  EXPECT_EQ(ask({"1"}), Answer::no);
  // Typed after the prompt ended: dropped, not kept for the next one.
  type("y\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Types the "n" 200 ms into the second prompt's wait, so it arrives while that prompt is
  // reading.
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    type("n\n");
  });
  EXPECT_EQ(ask({"10"}), Answer::no);
  typist.join();
  EXPECT_EQ(output().find("Invalid input"), std::string::npos);
}

TEST_F(PromptTest, YesAnswersWithoutPrinting) {
  // With confirmYes set, the answer is yes before anything is printed.
  EXPECT_EQ(ask({}, {.confirmYes = true}), Answer::yes);
  EXPECT_EQ(output(), "");
}

// The run-level prompts read the process's standard input and options.
class RunPromptTest : public ::testing::Test {
 protected:
  // Stdin is switched to /dev/null, so nothing can ever be typed in the child. Stdout goes to the
  // file the parent reads after the child exits.
  static void prepare(const std::string& out) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    if (!std::freopen(out.c_str(), "w", stdout)) std::abort();
  }
  // Prints a refusal as the commands do; exits 3 for a cancellation, 1 for
  // another error and 42 for a go-ahead.
  [[noreturn]] static void checkOutputDir() {
    // confirmOutputDir reads the global options that the child set just before.
    auto r = confirmOutputDir(GetOptions());
    if (!r) std::printf("%s\n", r.error().message.c_str());
    std::fflush(stdout);
    // _Exit skips exit handlers and the framework's teardown in the child. stdout was flushed just
    // before so the file is complete.
    std::_Exit(r ? 42 : r.error().is(ErrorKind::Cancelled) ? 3 : 1);
  }
  TempDir tmp_;
};

TEST_F(RunPromptTest, DeclinedConfirmationCancels) {
  std::string out = (tmp_ / "out").string();
  // A -1 time-out with a no default prints "Cancelled." confirmedOrExit then ends the child with
  // code 1, so _Exit(42) is never reached.
  EXPECT_EXIT(
      {
        prepare(out);
        GetOptions().IsConfirmYes = false;
        confirmedOrExit("Are you sure you want to clean up cache files?", {"-1"});
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadFile(out),
            "Are you sure you want to clean up cache files? (auto-cancel in -1s) [y/N]: \n"
            "Input timed out after -1s.\nCancelled.\n");
}

TEST_F(RunPromptTest, CancelledOrContinueProceedsOnTimeOut) {
  std::string out = (tmp_ / "out").string();
  // Same time-out, but cancelledOrContinue defaults to yes, so it returns and the child reaches
  // _Exit(42).
  EXPECT_EXIT(
      {
        prepare(out);
        GetOptions().IsConfirmYes = false;
        cancelledOrContinue("Go?", {"-1"});
        std::fflush(stdout);
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_EQ(ReadFile(out), "Go? (auto-proceed in -1s) [Y/n]: \n");
}

// Standard input at its end: the run stops at the first question with
// how to answer it in advance, whatever the question's default.
TEST_F(RunPromptTest, UnansweredConfirmationEndsTheRun) {
  std::string out = (tmp_ / "out").string();
  // No time-out is given, so the 3m default is shown. Stdin at its end leaves the question
  // unanswered, and both helpers exit with 1 and print the --yes hint.
  for (bool proceeds : {false, true}) {
    EXPECT_EXIT(
        {
          prepare(out);
          GetOptions().IsConfirmYes = false;
          if (proceeds) {
            cancelledOrContinue("Go?");
          } else {
            confirmedOrExit("Go?");
          }
          std::_Exit(42);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(out), std::string("Go? (") + (proceeds ? "auto-proceed" : "auto-cancel") +
                                 " in 3m) " + (proceeds ? "[Y/n]" : "[y/N]") +
                                 ": \nthis needs confirmation: re-run with --yes\n");
  }
}

TEST_F(RunPromptTest, OutputDirChecks) {
  testing::WriteFile(tmp_ / "file", "x");
  std::filesystem::create_directories(tmp_ / "empty");
  testing::WriteFile(tmp_ / "full" / "a", "x");
  std::string out = (tmp_ / "out").string();

  // OutputDir naming a plain file is refused with an error that is not a cancellation, so the exit
  // code is 1.
  EXPECT_EXIT(
      {
        prepare(out);
        GetOptions().OutputDir = (tmp_ / "file").string();
        checkOutputDir();
      },
      ::testing::ExitedWithCode(1), "");
  // A file is no terminal: no control sequences.
  EXPECT_EQ(ReadFile(out), "The output directoy is exists and is not a directory\n");

  // A missing directory and an empty one both go ahead without a question.
  for (auto dir : {"missing", "empty"}) {
    EXPECT_EXIT(
        {
          prepare(out);
          GetOptions().OutputDir = (tmp_ / dir).string();
          checkOutputDir();
        },
        ::testing::ExitedWithCode(42), "");
  }

  std::string full = (tmp_ / "full").string();
  // A non-empty directory with IsOverwrite asks before removing it. The -1 time-out takes the no
  // default, which is a cancellation, so the exit code is 3.
  EXPECT_EXIT(
      {
        prepare(out);
        GetOptions().OutputDir = full;
        GetOptions().IsOverwrite = true;
        GetOptions().PromptTimeout = -1;
        checkOutputDir();
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(ReadFile(out), "The \"" + full +
                               "\" directory is not empty. Continuing will remove the directory "
                               "and its content.\nDo you want to continue? (auto-cancel in -1s) "
                               "[y/N]: \nInput timed out after -1s.\nCancelled.\n");

  // Options changed in earlier children never reach the parent, so IsOverwrite is not set here.
  // IsConfirmYes alone lets the non-empty directory through.
  EXPECT_EXIT(
      {
        prepare(out);
        GetOptions().OutputDir = full;
        GetOptions().IsConfirmYes = true;
        checkOutputDir();
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace coralvane::cmd
