// The mkcert tool: finding or fetching it, its local certificate authority
// and the certificates it issues.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "dockerize/db_session.h"

namespace coralvane::dockerize {

inline constexpr const char* kMkcertVersion = "v1.4.4";
inline constexpr const char* kMkcertReleaseURL =
    "https://github.com/FiloSottile/mkcert/releases/download";

// The release asset of the pinned version for an operating system
// ("windows", "linux", "darwin") and architecture ("amd64", "arm64",
// "arm", "386"); empty when there is none.
std::string getMkcertBinaryName(std::string_view os, std::string_view arch);
// The asset name for the running program.
std::string currentMkcertBinaryName();
// The operating system and architecture of the running program.
std::string currentOS();
std::string currentArch();

// The known SHA-256 digest (lower-case hex) of an asset of the pinned
// release; nullopt for an asset without one, which is never used.
std::optional<std::string> KnownMkcertDigest(std::string_view asset);

struct SemVersion {
  int Major = 0;
  int Minor = 0;
  int Patch = 0;
};
// "v1.2.3" or "1.2.3": exactly three integer parts.
std::optional<SemVersion> parseVersion(std::string_view text);
// Whether found is not lower than minimum; false when either does not parse.
bool isVersionCompatible(std::string_view found, std::string_view minimum);

// "mkcert -version" of the mkcert on PATH, trimmed; empty when missing or
// failing.
std::string getSystemMkcertVersion();
// Copies a system mkcert of the pinned version or newer to dest.
Result<void> copySystemMkcert(const std::string& dest);

// One download of url into dest, checked against the digest: written to
// dest + ".tmp" and renamed into place only when the digest matches.
// The request names the program by the user agent given.
Result<void> attemptDownload(const std::string& url, const std::string& dest,
                             const std::string& expectedSha256, const std::string& agent);
// Up to ten attempts, waiting 2 x k seconds after failed attempt k.
Result<void> downloadWithRetries(const std::string& url, const std::string& dest,
                                 const std::string& expectedSha256, const std::string& agent,
                                 const Sleeper& sleep);

// The tool's path when the file exists.
Result<std::string> ensureMkcert(const std::string& path);
// Whether caDir/rootCA.pem verifies against the system's trusted roots.
bool isCAInstalled(const std::string& toolPath, const std::string& caDir);

struct InstallCANotifications {
  std::function<bool()> Ask;  // the confirmation question; yes or no
  std::function<void()> Skipped;
  std::function<void()> Installing;
  std::function<void()> Done;
};
// Installs mkcert's CA into the system's trust store after the user agreed.
// Returns true when a CA is there (trusted, or made earlier), else the
// answer. After a no nothing is installed: the CA files appear with the
// first certificate mkcert issues.
Result<bool> InstallMkcertCA(const std::string& toolPath, const std::string& caDir,
                             const InstallCANotifications& notify);

}  // namespace coralvane::dockerize
