/*
 * Asks yes/no questions on a terminal or pipe, with a time limit, and ends the run when nobody
 * answers. LineReader hands each request to a background thread that reads standard input, so a
 * prompt can stop waiting without leaving a blocked read behind. askYesNo turns the reader's
 * lines, ends and timeouts into an Answer. isConfirm, confirmedOrExit and cancelledOrContinue
 * build on it through answeredOrExit with the run's options. confirmFromTerminal and
 * confirmOutputDir wrap the same prompt for callers that take a callback.
 */
#include "cmd/prompt.h"

#include <fmt/printf.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/output_dir.h"
#include "cmd/exit.h"
#include "cmd/state.h"
#include "platform/input.h"
#include "platform/system.h"
#include "util/console.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::cmd {

// Shared by the caller of ReadLine and the reader thread; mutex guards requested, waiting,
// stopping and delivered, while buffer and atEnd are used only on the thread.
struct LineReader::State {
  explicit State(int fd) : input(fd) {}
  platform::WakeableInput input;
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
  bool waiting = false;
  bool stopping = false;
  std::optional<ReadResult> delivered;
  std::string buffer;  // read but not yet handed out; only the thread uses it
  bool atEnd = false;
  std::thread thread;

  // Blocks for the next line of the input (or its end, or a stop request).
  ReadResult next() {
    for (;;) {
      // A complete line already buffered is handed out before reading more, so one read holding
      // several lines serves several requests; "ab\r\ncd" gives "ab" and keeps "cd".
      if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
        ReadResult r{Status::line, buffer.substr(0, nl)};
        buffer.erase(0, nl + 1);
        if (!r.line.empty() && r.line.back() == '\r') r.line.pop_back();
        return r;
      }
      // At the end of input a last line without a line feed still counts as a line; only an empty
      // buffer reports the end.
      if (atEnd) {
        if (buffer.empty()) return {Status::end, ""};
        ReadResult r{Status::line, std::move(buffer)};
        buffer.clear();
        return r;
      }
      switch (input.Read(buffer)) {
        // Wake from the destructor interrupts a blocked read and surfaces as an end, which run
        // then drops because stopping is set.
        case platform::WakeableInput::Status::woken:
          return {Status::end, ""};
        case platform::WakeableInput::Status::end:
          atEnd = true;
          break;
        case platform::WakeableInput::Status::data:
        case platform::WakeableInput::Status::retry:
          break;
      }
    }
  }

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // The thread sleeps until ReadLine asks for a line or the destructor asks it to stop.
        changed.wait(lock, [&] { return requested || stopping; });
        if (stopping) return;
      }
      // Reads without holding the lock, so ReadLine can time out and return while this read is
      // still blocked.
      ReadResult result = next();
      std::lock_guard lock(mutex);
      // Stopping is checked again because the destructor may have run while next() was blocked.
      if (stopping) return;
      requested = false;
      // A terminal may deliver more after an end of input; a pipe never will.
      if (result.status == Status::end) atEnd = false;
      // Nobody waits any more: the line was typed for a prompt that is over.
      if (waiting) {
        delivered = std::move(result);
        changed.notify_all();
      }
    }
  }
};

// The thread gets the raw State pointer; the destructor joins it before state_ is freed, so the
// pointer outlives every use.
LineReader::LineReader(int fd) : state_(std::make_unique<State>(fd)) {
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

LineReader::~LineReader() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the lock so run cannot miss it between its check and its wait.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->input.Wake();
  if (state_->thread.joinable()) state_->thread.join();
}

LineReader::ReadResult LineReader::ReadLine(std::chrono::milliseconds limit) {
  // A zero or negative limit times out before any request is made, so no line is consumed.
  if (limit.count() <= 0) return {Status::timeout, ""};
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.waiting = true;
  // Clears any stale result so the wait below only ends on a line delivered during this call.
  s.delivered.reset();
  // An earlier request that timed out may still be pending on the thread; it is not re-signalled,
  // and its line answers this call because waiting is set again.
  if (!s.requested) {
    s.requested = true;
    s.changed.notify_all();
  }
  bool got = s.changed.wait_for(lock, limit, [&] { return s.delivered.has_value(); });
  s.waiting = false;
  if (!got) return {Status::timeout, ""};
  ReadResult result = std::move(*s.delivered);
  s.delivered.reset();
  return result;
}

// Created on the first prompt; the function-local static is initialised once even when several
// threads call it.
LineReader& StdinReader() {
  // Never destroyed: its thread may stay blocked on standard input until
  // the process ends.
  static auto* reader = new LineReader(platform::kStandardInput);
  return *reader;
}

// 3725 gives h=1, m=(3725-3600)/60=2, r=5, so "1h 2m 5s"; 3605 gives m=0, so "1h 5s".
std::string formatDuration(int64_t seconds) {
  if (seconds < 60) return fmt::sprintf("%ds", seconds);
  if (seconds < 3600) {
    int64_t m = seconds / 60;
    int64_t r = seconds % 60;
    return r > 0 ? fmt::sprintf("%dm %ds", m, r) : fmt::sprintf("%dm", m);
  }
  int64_t h = seconds / 3600;
  int64_t m = (seconds - 3600 * h) / 60;
  int64_t r = seconds % 60;
  if (m != 0 && r != 0) return fmt::sprintf("%dh %dm %ds", h, m, r);
  if (m != 0) return fmt::sprintf("%dh %dm", h, m);
  if (r != 0) return fmt::sprintf("%dh %ds", h, r);
  return fmt::sprintf("%dh", h);
}

namespace {

constexpr int kMaxInvalidAnswers = 11;

// "+30" gives 30, "-5" gives -5, while "", "+" or "30s" give nothing, because the whole text must
// be consumed.
std::optional<int> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Flushes at once so the question is visible before the blocking read.
void emit(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

PromptSettings settingsOf(const types::Options& options) {
  return {options.PromptTimeout, options.IsConfirmYes,
          platform::IsTerminal(platform::kStandardInput)};
}

// A prompt on standard input and output; unanswered ends the run.
bool answeredOrExit(const PromptSettings& settings, std::string_view question,
                    const std::vector<std::string>& options) {
  Answer answer = askYesNo(StdinReader(), stdout, settings, question, options);
  if (answer == Answer::unanswered) exitWithError(kNeedsConfirmation);
  return answer == Answer::yes;
}

}  // namespace

Answer askYesNo(LineReader& input, std::FILE* output, const PromptSettings& settings,
                std::string_view question, const std::vector<std::string>& options) {
  if (settings.confirmYes) return Answer::yes;

  // A zero or negative number from the options makes every read time out at once, so the default
  // answer is returned.
  int limit = settings.timeoutSeconds;
  if (!options.empty() && options[0] != "default") {
    if (auto parsed = parseDecimal(options[0])) limit = *parsed;
  }
  bool fallback = options.size() > 1 && options[1] == "true";
  std::string label = fallback ? "auto-proceed in" : "auto-cancel in";
  if (options.size() > 2) label = options[2];

  const Answer byDefault = fallback ? Answer::yes : Answer::no;
  std::string limitText = formatDuration(limit);
  // With options {"30", "true"} the prompt reads "QUESTION (auto-proceed in 30s) [Y/n]: ".
  std::string prompt =
      fmt::sprintf("%s (%s %s) %s: ", question, label, limitText, fallback ? "[Y/n]" : "[y/N]");
  emit(output, prompt);
  for (int invalid = 0;;) {
    // Each attempt gets the full limit again, so an invalid answer restarts the clock.
    auto read = input.ReadLine(std::chrono::seconds(limit));
    if (read.status == LineReader::Status::timeout) {
      emit(output, "\n");
      if (!fallback) {
        emit(output, fmt::sprintf("Input timed out after %s.\n", limitText));
        if (options.size() > 3 && !options[3].empty()) emit(output, options[3] + "\n");
      }
      return byDefault;
    }
    if (read.status == LineReader::Status::end) {
      // Nobody is left to answer: asking again would only repeat the question.
      emit(output, "\n");
      return Answer::unanswered;
    }
    std::string answer = util::ToLower(util::TrimSpace(read.line));
    const bool yes = answer == "y" || answer == "yes";
    const bool no = answer == "n" || answer == "no";
    // A terminal echoes the answer and its line feed; other input does not.
    if (!settings.terminal && (yes || no || answer.empty())) emit(output, "\n");
    if (yes) return Answer::yes;
    if (no) return Answer::no;
    if (answer.empty()) return settings.terminal ? byDefault : Answer::unanswered;
    emit(output, "Invalid input, please enter 'y' or 'n'\n");
    // A pipe or a file cannot correct itself.
    if (!settings.terminal) return Answer::unanswered;
    // The eleventh invalid answer on a terminal ends with no instead of asking again.
    if (++invalid >= kMaxInvalidAnswers) {
      emit(output, "\nAh man.. how hard is it to enter 'y' or 'n'?\n");
      return Answer::no;
    }
    emit(output, prompt);
  }
}

bool isConfirm(std::string_view question, const std::vector<std::string>& options) {
  PromptSettings settings = settingsOf(GetOptions());
  // Returning here avoids calling StdinReader, so --yes never starts the reader thread.
  if (settings.confirmYes) return true;
  return answeredOrExit(settings, question, options);
}

void confirmedOrExit(std::string_view question, const std::vector<std::string>& options) {
  if (!isConfirm(question, options)) exitWithError("Cancelled.");
}

void cancelledOrContinue(std::string_view question, const std::vector<std::string>& options) {
  std::vector<std::string> merged = {"default", "true", "auto-proceed in"};
  // {"60"} becomes {"60", "true", "auto-proceed in"}; any text beyond the third is dropped.
  for (size_t i = 0; i < options.size() && i < merged.size(); ++i) merged[i] = options[i];
  confirmedOrExit(question, merged);
}

std::function<bool(std::string_view question)> confirmFromTerminal(const types::Options& options) {
  PromptSettings settings = settingsOf(options);
  // The settings are copied into the callback when it is made, so later changes to the options do
  // not reach it.
  return [settings](std::string_view question) { return answeredOrExit(settings, question, {}); };
}

Result<void> confirmOutputDir(const types::Options& options) {
  Reporter console;
  console.write = [](std::string_view text) { util::WriteOut(text); };
  console.terminal = util::StandardOutputMode().terminal;
  return archive::ConfirmOutputDir(options, console, confirmFromTerminal(options));
}

}  // namespace coralvane::cmd
