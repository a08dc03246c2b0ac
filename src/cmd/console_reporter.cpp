#include "cmd/console_reporter.h"

#include <utility>

#include "cmd/json_output.h"
#include "cmd/spinner.h"
#include "util/console.h"
#include "util/strings.h"

namespace coralvane::cmd {

Reporter consoleReporter(const types::Options& options, std::string prefix) {
  // A --json run says nothing but its document; notices still reach
  // standard error, where its other output goes.
  if (IsJsonOutput()) {
    return Reporter{.prefix = std::move(prefix), .quiet = true, .write = [](std::string_view text) {
                      util::WriteOut(text);
                    }};
  }
  const bool quiet = options.IsQuiet || util::IsQuietEnabled();
  const bool terminal = util::StandardOutputMode().terminal;
  return Reporter{
      .prefix = std::move(prefix),
      .quiet = quiet,
      .write = [](std::string_view text) { util::WriteOut(text); },
      .spinner =
          [terminal, quiet](std::string_view message, const std::function<void()>& step) {
            if (!terminal) {
              // No frames in a pipe or a file: the step's name, once.
              if (!quiet) util::PrintLine(util::TrimSpace(message));
              step();
              return;
            }
            runFuncWithSpinner(
                [&] {
                  step();
                  return std::pair<bool, bool>(true, true);
                },
                std::string(message));
          },
      .terminal = terminal,
  };
}

}  // namespace coralvane::cmd
