// The staging mark a restored database may bring along.
#pragma once

#include "types/options.h"

namespace coralvane::wpcore {

// Removes the option row crlvn_is_staging_site when its value is "true",
// if IsStagingDevSite is on, the site path is set and the site has no
// ".coral-vane" file. True when the check ran against the database without
// a failed deletion; false when it did not run or could not connect.
bool MaybeRemoveStagingSiteFlag(types::Options options);

}  // namespace coralvane::wpcore
