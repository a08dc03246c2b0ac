#include "cmd/console_reporter.h"

#include <utility>

#include "cmd/json_output.h"
#include "cmd/spinner.h"
#include "util/console.h"

namespace coralvane::cmd {

Reporter consoleReporter(const types::Options& options, std::string prefix) {
  // A --json run says nothing but its document; notices still reach
  // standard error, where its other output goes.
  if (IsJsonOutput()) {
    return Reporter{.prefix = std::move(prefix), .quiet = true, .write = [](std::string_view text) {
                      util::WriteOut(text);
                    }};
  }
  return Reporter{
      .prefix = std::move(prefix),
      .quiet = options.IsQuiet || util::IsQuietEnabled(),
      .write = [](std::string_view text) { util::WriteOut(text); },
      .spinner =
          [](std::string_view message, const std::function<void()>& step) {
            runFuncWithSpinner(
                [&] {
                  step();
                  return std::pair<bool, bool>(true, true);
                },
                std::string(message));
          },
  };
}

}  // namespace coralvane::cmd
