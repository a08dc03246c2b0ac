// Turns a backup's database dump into plain SQL that any MySQL client can
// import: placeholders resolved, URLs replaced, NULL and binary tokens made
// SQL, and view clauses that another server may reject removed.
#pragma once

#include <string>

#include "types/metadata.h"
#include "base/result.h"

namespace coralvane::handler {

// The option values normalization reads.
struct NormalizeSettings {
  std::string SiteUrl;   // new site URL; trimmed here
  std::string HomeUrl;   // new home URL; trimmed here
  std::string DbPrefix;  // the prefix option; trimmed, empty means the backup's
  bool IsQuiet = false;  // no progress or completion lines
};

// Streams the dump at inputPath into outputPath (created or truncated) one
// line at a time; memory grows only with the longest line, never with the
// file. Fails with "failed to open input file: ...", "failed to create
// output file: ...", "error reading from input file: ..." or "failed to
// write to output file: ..."; the output then holds what was written so far.
Result<void> NormalizeDbFile(const std::string& inputPath, const std::string& outputPath,
                             const types::Metadata& metadata, const NormalizeSettings& settings);

}  // namespace coralvane::handler
