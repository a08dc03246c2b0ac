/*
 * Builds handler::NormalizeSettings from the process-wide options and passes them, with the paths
 * and metadata, to handler::NormalizeDbFile, returning its result unchanged.
 */
#include "cmd/normalize_db_file.h"

#include "cmd/state.h"
#include "handler/normalize_db.h"
#include "util/console.h"

namespace coralvane::cmd {

Result<void> normalizeDbFile(const std::string& input, const std::string& output,
                             const types::Metadata& metadata) {
  const types::Options& options = GetOptions();
  handler::NormalizeSettings settings{
      .SiteUrl = options.SiteUrl,
      .HomeUrl = options.HomeUrl,
      .DbPrefix = options.DbPrefix,
      .IsQuiet = options.IsQuiet || util::IsQuietEnabled(),
  };
  return handler::NormalizeDbFile(input, output, metadata, settings);
}

}  // namespace coralvane::cmd
