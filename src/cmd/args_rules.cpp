/*
 * Builds the positional-argument rules that commands store as their Args. Each returned closure
 * captures its bounds and checks how many words it is given. A count in range yields an empty
 * result and too many yields an error text. Too few, for the help variants, prints the command's
 * help and a notice to standard output, then ends the process with status 1.
 */
#include "cmd/args_rules.h"

#include <fmt/printf.h>

#include <cstdio>

#include "cmd/exit.h"
#include "cmd/help.h"

namespace coralvane::cmd {
namespace {

[[noreturn]] void missingArgument(const Command& cmd) {
  std::fputs(HelpString(cmd).c_str(), stdout);
  std::fputs("\nMissing required argument. See usage above.\n", stdout);
  Exit(1);
}

}  // namespace

ArgsRule exactArgsWithHelp(int count) {
  return [count](Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) < count) missingArgument(cmd);
    return {};
  };
}

ArgsRule exactArgs(int count) {
  return [count](Command&, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) != count) {
      return fail(fmt::sprintf("accepts %d arg(s), received %d", count, args.size()));
    }
    return {};
  };
}

ArgsRule rangeArgsWithHelp(int min, int max) {
  return [min, max](Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    int received = static_cast<int>(args.size());
    if (received < min) missingArgument(cmd);
    if (received > max) {
      return fail(
          fmt::sprintf("accepts between %d and %d arg(s), received %d", min, max, received));
    }
    return {};
  };
}

}  // namespace coralvane::cmd
