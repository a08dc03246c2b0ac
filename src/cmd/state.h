// The process-wide records every command reads and writes in place.
#pragma once

#include "types/app_info.h"
#include "types/options.h"

namespace coralvane::cmd {

// The one Options record of this run; lives until the process ends.
types::Options& GetOptions();

// The build identity of this run; filled by Execute before any command runs.
types::AppInfo& GetAppInfo();

}  // namespace coralvane::cmd
