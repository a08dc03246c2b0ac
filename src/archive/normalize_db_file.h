// The dump normaliser as the commands call it, with the run's options.
#pragma once

#include <string>

#include "base/reporter.h"
#include "base/result.h"
#include "handler/search_replace.h"
#include "types/metadata.h"
#include "types/options.h"

namespace coralvane::archive {

// Normalizes the dump at input into output with the run's site URL, home
// URL, table prefix and URL forms; progress and the completion status go
// to the reporter. Returns what the rows still hold of the old host names;
// fails as handler::NormalizeDbFile does.
Result<handler::LeftoverUrls> normalizeDbFile(const std::string& input, const std::string& output,
                                              const types::Metadata& metadata,
                                              const types::Options& options,
                                              const Reporter& reporter);

}  // namespace coralvane::archive
