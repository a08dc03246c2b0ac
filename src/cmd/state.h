// The process-wide records every command reads and writes in place.
#pragma once

#include <string>
#include <vector>

#include "types/app_info.h"
#include "types/options.h"

namespace coralvane::cmd {

// The one Options record of this run; lives until the process ends.
types::Options& GetOptions();

// The build identity of this run; filled by Execute before any command runs.
types::AppInfo& GetAppInfo();

// The process argument list, program path first. Start-up fills it from the
// real arguments; the options file removes "--config" entries and appends
// its own options, and an elevated re-run forwards what is left.
std::vector<std::string>& GetProcessArgs();

// Prints the option dump (types::formatOptions) of this run's options on
// standard output.
void dumpOptions();

}  // namespace coralvane::cmd
