#include "cmd/console_reporter.h"

#include "util/console.h"

namespace coralvane::cmd {

Reporter consoleReporter(const types::Options& options, std::string prefix) {
  return Reporter{
      .prefix = std::move(prefix),
      .quiet = options.IsQuiet || util::IsQuietEnabled(),
      .write = [](std::string_view text) { util::WriteOut(text); },
  };
}

}  // namespace coralvane::cmd
