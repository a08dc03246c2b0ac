// The restore step that checks the database settings and completes the
// site URLs from the target database.
#pragma once

#include <string>

#include "base/result.h"
#include "types/options.h"

namespace coralvane::restore {

// The code of registerDbOptions' error for a setting that is missing.
inline constexpr int kMissingDbSetting = 1;

// Requires DbName, DbUser, DbPassword and DbHost, in this order; a missing
// one fails (kind InvalidInput, code kMissingDbSetting) with "error: DB_NAME
// is not set in CONFIG; give it with --db-name" (and so on). A host of the
// form "host:/path" becomes the host, and the path becomes DbSocketPath
// when a socket exists there. When SiteUrl or HomeUrl is still empty,
// connects (a failure is the handler's error, unchanged) and fills each
// from the site's options table when the value found there is not empty.
Result<void> registerDbOptions(types::Options& options, const std::string& configPath);

}  // namespace coralvane::restore
