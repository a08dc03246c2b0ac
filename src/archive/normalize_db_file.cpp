/*
 * Copies the run's site URL, home URL, table prefix and URL-forms switch from the options into
 * handler settings. It then hands the dump to the handler normaliser and returns its leftover-URL
 * counts or its failure unchanged.
 */
#include "archive/normalize_db_file.h"

#include "handler/normalize_db.h"

namespace coralvane::archive {

Result<handler::LeftoverUrls> normalizeDbFile(const std::string& input, const std::string& output,
                                              const types::Metadata& metadata,
                                              const types::Options& options,
                                              const Reporter& reporter) {
  handler::NormalizeSettings settings{
      .SiteUrl = options.SiteUrl,
      .HomeUrl = options.HomeUrl,
      .DbPrefix = options.DbPrefix,
      .IsUrlForms = options.IsUrlForms,
  };
  return handler::NormalizeDbFile(input, output, metadata, settings, reporter);
}

}  // namespace coralvane::archive
