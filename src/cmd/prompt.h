// The yes/no confirmation prompt with a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "types/options.h"

namespace coralvane::cmd {

// Reads lines of one input on a thread of its own, one line per request.
// A line that completes after its reader stopped waiting is dropped, so it
// never answers a later prompt; unread input stays for the next request.
class LineReader {
 public:
  enum class Status { line, end, timeout };
  struct ReadResult {
    Status status = Status::timeout;
    std::string line;  // without the line feed; empty unless Status::line
  };

  // Takes no ownership of fd.
  explicit LineReader(int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or end of input, or timeout when `limit` passes first
  // (at once when it is zero or negative). A final line without a line
  // feed counts as a line.
  ReadResult ReadLine(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The reader on standard input shared by every prompt of the process.
LineReader& StdinReader();

// What the prompt takes from the options of the run and from its input.
struct PromptSettings {
  int timeoutSeconds = 180;
  bool confirmYes = false;
  // The input is a terminal, where somebody can correct an answer.
  bool terminal = false;
};

// How a prompt ended.
enum class Answer { yes, no, unanswered };

// What a prompt that nobody answered ends the run with (exit code 1).
inline constexpr std::string_view kNeedsConfirmation = "this needs confirmation: re-run with --yes";

// The prompt itself over any input and output: `options` are up to four
// texts: a time limit in seconds ("default" keeps the settings' one), "true"
// when a time-out answers yes, a label replacing "auto-cancel in" /
// "auto-proceed in", and a line printed after "Input timed out after ..."
// when a time-out answers no (how to answer in advance). The question ends
// with "[y/N]" or, when a time-out answers yes, "[Y/n]". The end of the
// input answers nothing (unanswered). On a terminal an empty line takes
// that default and an invalid answer asks again, eleven times at most
// (then no); elsewhere (a pipe, a file) a line that is neither yes nor no
// answers nothing.
Answer askYesNo(LineReader& input, std::FILE* output, const PromptSettings& settings,
                std::string_view question, const std::vector<std::string>& options = {});

// askYesNo on standard input and output with the run's --yes and
// --prompt-timeout; a prompt left unanswered ends the run with
// kNeedsConfirmation and exit code 1.
bool isConfirm(std::string_view question, const std::vector<std::string>& options = {});

// isConfirm; a no ends the run with "Cancelled." and exit code 1.
void confirmedOrExit(std::string_view question, const std::vector<std::string>& options = {});

// confirmedOrExit whose time-out answers yes: the options start as
// ("default", "true", "auto-proceed in") and each given one replaces the
// one at its position.
void cancelledOrContinue(std::string_view question, const std::vector<std::string>& options = {});

// The terminal's answer to a question, with the run's time-out and --yes;
// what engines are handed as their confirmation. Unanswered, it ends the
// run as isConfirm does.
std::function<bool(std::string_view question)> confirmFromTerminal(const types::Options& options);

// archive::ConfirmOutputDir with the terminal: fails with "The output
// directoy is exists and is not a directory" when OutputDir is something
// else, and asks (time-out answers no, --yes answers yes) when it holds
// anything; a no fails with "Cancelled." (ErrorKind::Cancelled).
Result<void> confirmOutputDir(const types::Options& options);

// "59s", "1m", "1m 1s", "1h", "1h 1m", "1h 1s", "1h 1m 1s".
std::string formatDuration(int64_t seconds);

}  // namespace coralvane::cmd
