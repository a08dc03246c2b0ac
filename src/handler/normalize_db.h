// Turns a backup's database dump into plain SQL that any MySQL client can
// import: placeholders resolved, URLs replaced, NULL and binary tokens made
// SQL, and view clauses that another server may reject removed.
#pragma once

#include <string>

#include "base/reporter.h"
#include "base/result.h"
#include "handler/search_replace.h"
#include "types/metadata.h"

namespace coralvane::handler {

// The option values normalization reads.
struct NormalizeSettings {
  std::string SiteUrl;      // new site URL; trimmed here
  std::string HomeUrl;      // new home URL; trimmed here
  std::string DbPrefix;     // the prefix option; trimmed, empty means the backup's
  bool IsUrlForms = false;  // replace the old URLs' other forms too
};

// Streams the dump at inputPath into outputPath one line at a time; memory
// grows only with the longest line, never with the file. The output is
// written under a temporary name beside outputPath and renamed over it at
// the end, so outputPath holds either its old content or the whole result.
// Progress lines and the completion status go to the reporter (quiet
// silences them, and the debug line about skipped rows with them). Fails
// with "failed to open input file: ...", "failed to create output file:
// ...", "error reading from input file: ..." or "failed to write to output
// file: ..." (also when the final write or the rename fails). Returns what
// the rows still hold of the old host names.
Result<LeftoverUrls> NormalizeDbFile(const std::string& inputPath, const std::string& outputPath,
                                     const types::Metadata& metadata,
                                     const NormalizeSettings& settings, const Reporter& reporter);

}  // namespace coralvane::handler
