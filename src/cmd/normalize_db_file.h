// The dump normaliser as the commands call it, with the run's options.
#pragma once

#include <string>

#include "types/metadata.h"
#include "base/result.h"

namespace coralvane::cmd {

// Normalizes the dump at input into output using the process-wide options
// (site URL, home URL, table prefix, quiet). Fails as
// handler::NormalizeDbFile does.
Result<void> normalizeDbFile(const std::string& input, const std::string& output,
                             const types::Metadata& metadata);

}  // namespace coralvane::cmd
