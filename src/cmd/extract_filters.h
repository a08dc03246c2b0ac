// The section filters of extract and restore: which index entries the
// --only-* and --skip-* flags let through.
//
// Several "only" section flags select the union of their sections; the
// --only-file texts narrow that to entries whose mapped path contains one of
// them. Skip filters win over "only" filters. The database dump (the entry
// whose path is the metadata's DbFile) is a section of its own: only
// --only-dbfile and --skip-dbfile decide on it, so it is extracted exactly
// when a restore imports it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "types/metadata.h"
#include "types/options.h"

namespace coralvane::cmd {

// The WordPress drop-in files: single files directly in wp-content.
inline constexpr std::array<std::string_view, 8> kDropInFileNames = {
    "object-cache.php", "advanced-cache.php", "db.php",        "db-error.php",
    "install.php",      "maintenance.php",    "php-error.php", "fatal-error-handler.php"};

// Whether any "only" filter is set (a boolean, or a non-empty OnlyFile text).
bool IsHasOnly(const types::FilterIsOnlyOptions& only);

// The set filters as flags, for messages: "--only-plugins --skip-file=cache".
std::string DescribeFilters(const types::Options& options);

// Whether the file name is one of the WordPress drop-in files.
bool IsDropInFileName(std::string_view name);

// True when at least one set skip filter matches the entry: a skip section
// holding it, or a --skip-file text in its mapped path. The dump is skipped
// by --skip-dbfile alone.
bool isFilterSkipParts(const types::Options& options, const types::Metadata& metadata,
                       const types::FileEntry& entry);

// True when no "only" filter is set, or when the entry is in one of the
// sections whose "only" flag is set (any section when none is) and its
// mapped path contains one of the --only-file texts (when any is given).
// The dump passes exactly when no "only" filter is set or --only-dbfile is.
bool isFilterOnlyParts(const types::Options& options, const types::Metadata& metadata,
                       const types::FileEntry& entry);

}  // namespace coralvane::cmd
