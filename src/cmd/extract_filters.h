// The section filters of extract and restore: which index entries the
// --only-* and --skip-* flags let through.
#pragma once

#include <array>
#include <string_view>

#include "types/metadata.h"
#include "types/options.h"

namespace coralvane::cmd {

// The WordPress drop-in files: single files directly in wp-content.
inline constexpr std::array<std::string_view, 8> kDropInFileNames = {
    "object-cache.php", "advanced-cache.php", "db.php",        "db-error.php",
    "install.php",      "maintenance.php",    "php-error.php", "fatal-error-handler.php"};

// Whether any "only" filter is set (a boolean, or a non-empty OnlyFile).
bool IsHasOnly(const types::FilterIsOnlyOptions& only);

// Whether the file name is one of the WordPress drop-in files.
bool IsDropInFileName(std::string_view name);

// True when at least one set skip filter matches the entry.
bool isFilterSkipParts(const types::Options& options, const types::Metadata& metadata,
                       const types::FileEntry& entry);

// True when every set "only" filter matches the entry (so also when none is
// set); false as soon as one set filter does not match.
bool isFilterOnlyParts(const types::Options& options, const types::Metadata& metadata,
                       const types::FileEntry& entry);

}  // namespace coralvane::cmd
