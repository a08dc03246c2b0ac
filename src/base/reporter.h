// How long-running library code (extraction, normalisation, import) tells
// the user what it does without printing itself: the command level hands
// in a Reporter with its own prefix ("Extract", "Restore") and output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace coralvane {

struct Reporter {
  // Prefix of status lines and notices, joined as prefix + ": " + text.
  std::string prefix;
  // Silences progress and status lines; notices and the outcome still
  // appear.
  bool quiet = false;
  // Where the text goes; the whole text of one call in one write. Empty
  // means nowhere, so a default Reporter is silent.
  std::function<void(std::string_view)> write;
  // Shows that a slow step is running while it runs (the console's
  // spinner). Empty: the step just runs.
  std::function<void(std::string_view message, const std::function<void()>& step)> spinner = {};
  // The output is a terminal: progress is redrawn in place with control
  // sequences. Otherwise (a pipe, a file, a test's string) nothing here
  // writes a control sequence, and progress shows only the finished state
  // of a step, as one plain line.
  bool terminal = false;

  // On a terminal, redraws the progress line in place: erase the line, then
  // the text, no line feed. Silenced by quiet; nothing elsewhere.
  void Progress(std::string_view text) const {
    if (quiet || !write || !terminal) return;
    write(std::string("\r\033[2K") + std::string(text));
  }
  // Ends a progress line drawn before (its last state stays visible).
  void EndProgress() const {
    if (quiet || !write || !terminal) return;
    write("\n");
  }
  // On a terminal, erases the line the cursor is on (what a spinner or a
  // progress line left there).
  void ClearLine() const {
    if (!write || !terminal) return;
    write("\r\033[2K");
  }
  // Runs the step, with the spinner and message while it runs.
  void WithSpinner(std::string_view message, const std::function<void()>& step) const {
    if (spinner) {
      spinner(message, step);
    } else {
      step();
    }
  }
  // One status line "prefix: text". Silenced by quiet.
  void Status(std::string_view text) const {
    if (quiet) return;
    Notice(text);
  }
  // The run's final result line: quiet mode keeps it.
  void Outcome(std::string_view text) const { Notice(text); }
  // One line that quiet mode does not silence ("Warning: ...").
  void Notice(std::string_view text) const {
    if (!write) return;
    std::string line = prefix.empty() ? std::string(text) : prefix + ": " + std::string(text);
    line += '\n';
    write(line);
  }
};

}  // namespace coralvane
