/*
 * Stores text values as files named "cache-<group hash>-<key hash>" in one cache directory, which
 * is found from environment variables and created on first use. GetOptions completes an Options
 * record (key MD5, a 12-character hash of the group's letters and digits, the default expiry, the
 * full path). Set, Get and Delete each call it first and then work only on that path. Get judges
 * freshness by the file's modification time against Expiry and removes a stale file. Cleanup walks
 * the directory on its own, without creating it, and every removal goes through removeEntry, which
 * skips protected paths.
 */
#include "cache/cache.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/fs.h"
#include "platform/system.h"
#include "util/debug.h"
#include "util/hash.h"
#include "util/path.h"
#include "util/protected_path.h"
#include "util/strings.h"

namespace coralvane::cache {

namespace fs = std::filesystem;

namespace {

// One day in seconds (24 × 3600), used when Options::Expiry is 0.
constexpr double kDefaultExpiry = 86400;

// A missing variable and a blank one both give an empty string, so callers test only for
// emptiness.
std::string fromEnv(const char* name) {
  return util::TrimSpace(platform::GetEnv(name).value_or(""));
}

// The cache directory without creating it: the published cache folder,
// else the working directory's "cache".
Result<std::string> cacheDir() {
  // An explicit cache path wins over the working directory, and a value of only whitespace counts
  // as unset.
  if (std::string cache = fromEnv("CRLVNCLI_CACHE_PATH"); !cache.empty()) {
    return util::NormalizePath(cache);
  }
  std::string working = fromEnv("CRLVNCLI_WORKING_PATH");
  if (working.empty()) return fail("failed to get value for CRLVNCLI_WORKING_PATH");
  return util::NormalizePath(working + "/cache");
}

// ASCII is checked directly; every other code point goes to the platform's Unicode classification.
bool isLetterOrDigit(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  return platform::IsLetterOrDigit(cp);
}

// The group name reduced to its Unicode letters and digits; bytes that are
// not valid UTF-8 are dropped.
std::string lettersAndDigits(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A continuation byte or 0xF8 and above gives 0, which marks the byte invalid.
    size_t n = b < 0x80             ? 1
               : (b & 0xE0) == 0xC0 ? 2
               : (b & 0xF0) == 0xE0 ? 3
               : (b & 0xF8) == 0xF0 ? 4
                                    : 0;
    // The lead byte's payload bits. When n is 0 the value is never used, because valid is false.
    char32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    // A sequence cut short by the end of the text is invalid.
    bool valid = n > 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      // Each following byte must be 10xxxxxx, and its low six bits are shifted onto the code
      // point.
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point each length may encode, so overlong forms such as C0 80 are
    // rejected. Values above 0x10FFFF and UTF-16 surrogates are rejected as well.
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    // Only the one bad byte is skipped, so decoding resumes at the very next byte.
    if (!valid) {
      ++i;
      continue;
    }
    // The original bytes are copied, not re-encoded. Example: "my-group 2" becomes "mygroup2".
    if (isLetterOrDigit(cp)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// A protected path is only logged and reported as success, so Delete and Cleanup carry on. With an
// error_code, fs::remove treats a missing file as no error.
Result<void> removeEntry(const std::string& path) {
  if (util::IsProtectedPath(path)) {
    util::Debugf("cache.removeEntry: refusing to remove protected path %s", util::Quote(path));
    return {};
  }
  std::error_code ec;
  fs::remove(platform::FsPath(path), ec);
  if (ec) return fail(fmt::format("remove {}: {}", path, ec.message()));
  return {};
}

}  // namespace

Result<std::string> GetPath() {
  auto dir = cacheDir();
  if (!dir) return dir;
  // The directory is created only when missing. A failure to set its mode afterwards is not
  // reported.
  if (!util::IsDirExists(*dir)) {
    std::error_code ec;
    fs::create_directories(platform::FsPath(*dir), ec);
    if (ec) return fail(fmt::format("mkdir {}: {}", *dir, ec.message()));
    (void)platform::SetMode(*dir, 0755);
  }
  return dir;
}

Result<Options> GetOptions(const std::string& key, Options options) {
  // A KeyHash the caller already set is kept, so an entry can be addressed without knowing its
  // key.
  if (options.KeyHash.empty()) options.KeyHash = util::MD5Hash(key);
  std::string group = options.Group.empty() ? "config" : options.Group;
  // The group becomes the first 12 hex digits of the MD5 of its letters and digits, so "my-group"
  // and "mygroup" share files. Passing a completed record back in hashes the hash again, which
  // gives another path.
  options.Group = util::MD5Hash(lettersAndDigits(group)).substr(0, 12);
  // Only 0 means the default. A negative Expiry is kept, and then every Get finds the entry stale.
  if (options.Expiry == 0) options.Expiry = kDefaultExpiry;
  auto dir = GetPath();
  if (!dir) return tl::unexpected(dir.error());
  options.CacheFile = util::NormalizePath(*dir + "/cache-" + options.Group + "-" + options.KeyHash);
  return options;
}

Result<void> Set(const std::string& key, const std::string& value, Options options) {
  auto completed = GetOptions(key, std::move(options));
  if (!completed) return tl::unexpected(completed.error());
  const std::string& path = completed->CacheFile;
  // An existing entry is truncated and overwritten; its age restarts from this write.
  std::ofstream out(platform::FsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) return fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  (void)platform::SetMode(path, 0644);
  out.write(value.data(), static_cast<std::streamsize>(value.size()));
  out.close();
  // Closing flushes the stream, so this check catches both write and flush failures.
  if (!out) return fail(fmt::format("write {}: failed", path));
  return {};
}

Result<std::string> Get(const std::string& key, Options options) {
  auto completed = GetOptions(key, std::move(options));
  if (!completed) return tl::unexpected(completed.error());
  const std::string& path = completed->CacheFile;

  std::error_code ec;
  // A missing file sets ec; it then counts as not fresh, and no removal is attempted.
  auto modified = fs::last_write_time(platform::FsPath(path), ec);
  bool fresh = false;
  if (!ec) {
    std::chrono::duration<double> age = fs::file_time_type::clock::now() - modified;
    // Fresh only while the age is strictly below Expiry. Example: with Expiry 86400, a file
    // written 90000 s ago is stale.
    fresh = completed->Expiry > age.count();
  }
  if (!fresh) {
    // The result of the removal is ignored; the caller gets "cache expired" either way.
    if (!ec) (void)removeEntry(path);
    return fail("cache expired");
  }

  std::ifstream in(platform::FsPath(path), std::ios::binary);
  if (!in) return fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() is checked, because reading to the end sets eof and fail as a matter of course.
  if (in.bad()) return fail(fmt::format("read {}: failed", path));
  return value;
}

Result<void> Delete(const std::string& key, Options options) {
  auto completed = GetOptions(key, std::move(options));
  if (!completed) return tl::unexpected(completed.error());
  return removeEntry(completed->CacheFile);
}

Result<void> Cleanup(double days) {
  // cacheDir rather than GetPath, so cleanup never creates the directory.
  auto dir = cacheDir();
  if (!dir) return tl::unexpected(dir.error());
  if (util::IsDirEmpty(*dir)) return {};

  // Example: days 7 puts the threshold 604800 s before now. Files modified at or after the
  // threshold are kept.
  auto threshold =
      fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                             std::chrono::duration<double>(days * 86400));
  std::error_code ec;
  fs::recursive_directory_iterator it(platform::FsPath(*dir), ec);
  if (ec) return fail(fmt::format("walk {}: {}", *dir, ec.message()));
  // increment(ec) reports walk errors without throwing. They are checked at the top of each pass
  // and again after the loop, because the last increment can fail too.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("walk {}: {}", *dir, ec.message()));
    const fs::directory_entry& entry = *it;
    std::error_code statError;
    // Directories are skipped. If this stat fails, the entry is treated as a file and goes on to
    // the name check.
    if (entry.is_directory(statError)) continue;
    if (!platform::PathString(entry.path().filename()).starts_with("cache-")) continue;
    auto modified = entry.last_write_time(statError);
    if (statError)
      return fail(
          fmt::format("stat {}: {}", platform::PathString(entry.path()), statError.message()));
    if (modified >= threshold) continue;
    // The first failed removal stops the walk. Files already removed stay removed.
    CV_TRY(removeEntry(platform::PathString(entry.path())));
  }
  if (ec) return fail(fmt::format("walk {}: {}", *dir, ec.message()));
  return {};
}

}  // namespace coralvane::cache
