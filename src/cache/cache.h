// Named text values with an age limit, one file each in the cache folder.
#pragma once

#include <string>

#include "base/result.h"

namespace coralvane::cache {

// Where and how long an entry lives; GetOptions fills the missing parts.
struct Options {
  // MD5 of the key; computed from the key when empty.
  std::string KeyHash;
  // The group name; replaced by its 12-digit hash once computed.
  std::string Group;
  // Maximum age in seconds; 0 means one day.
  double Expiry = 0;
  // The entry's full path, computed.
  std::string CacheFile;
};

// Completes the record for the key: hash, group hash, expiry and path.
// Fails when the cache directory is unknown or cannot be created.
Result<Options> GetOptions(const std::string& key, Options options = {});

// The cache directory (CRLVNCLI_CACHE_PATH, else the working directory +
// "/cache"), created with 0755 when missing. Fails when both variables are
// blank or the directory cannot be created.
Result<std::string> GetPath();

// Stores the value (file created or truncated, 0644).
Result<void> Set(const std::string& key, const std::string& value, Options options = {});

// The stored value when it is younger than Expiry; a missing or stale entry
// is removed (unless protected) and gives "cache expired".
Result<std::string> Get(const std::string& key, Options options = {});

// Removes the entry's file unless its path is protected; a missing file is
// not an error.
Result<void> Delete(const std::string& key, Options options = {});

// Removes every "cache-" file below the cache directory modified more than
// `days` days ago. Stops at and returns the first failure.
Result<void> Cleanup(double days);

}  // namespace coralvane::cache
