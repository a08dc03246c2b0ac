// The restore step that checks the database settings and completes the
// site URLs from the target database.
#pragma once

#include "base/result.h"
#include "types/options.h"

namespace coralvane::restore {

// Requires DbName, DbUser, DbPassword and DbHost, in this order ("parseWpConfig:
// failed to parse Database Name", ... User, Password, Host); a host of the
// form "host:/path" becomes the host, and the path becomes DbSocketPath
// when a socket exists there. When SiteUrl or HomeUrl is still empty,
// connects (failure: "parseWpConfig: " and the error) and fills each from
// the site's options table when the value found there is not empty.
Result<void> registerDbOptions(types::Options& options);

}  // namespace coralvane::restore
