/*
 * Holds each process-wide record as a function-local static. Each is created on first use and
 * shared by every caller, so reads and writes happen in place without depending on global
 * initialisation order.
 */
#include "cmd/state.h"

#include <cstdio>

#include "cmd/flag_values.h"
#include "types/option_dump.h"

namespace coralvane::cmd {

types::Options& GetOptions() {
  static types::Options options;
  return options;
}

types::AppInfo& GetAppInfo() {
  static types::AppInfo info;
  return info;
}

std::vector<std::string>& GetProcessArgs() {
  static std::vector<std::string> args;
  return args;
}

FlagValues& GetFlagValues() {
  static FlagValues values;
  return values;
}

void dumpOptions() {
  std::fputs(types::formatOptions(GetOptions()).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace coralvane::cmd
