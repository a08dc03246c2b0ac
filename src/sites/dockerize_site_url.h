// Site names and URLs of the Docker commands: the text the user typed
// turned into the site URL and host name, the host names accepted, the
// site directory of a URL and the HTTPS port applied to a URL.
#pragma once

#include <string>

#include "base/result.h"

namespace coralvane::sites {

struct SiteUrl {
  std::string url;       // canonical, "https://" added when no scheme was given
  std::string hostname;  // without port and IPv6 brackets
};

// Fails with the message the command ends with: "error: Invalid site URL
// format: %s", "error: URL must not contain a path: %s", the host name
// error, or, for an unsupported top-level domain, a box suggesting the
// supported ones (every line prefixed "Dockerize: "). An empty text gives
// an empty URL and host name.
Result<SiteUrl> resolveWpSiteURL(const std::string& text);

// The first rule a host name breaks, or success: empty, longer than 253,
// a leading or trailing dot, fewer than two labels, a label empty or longer
// than 63, a last label outside SupportedTLDs (kind Unsupported; the rest
// InvalidInput).
Result<void> validateHostname(const std::string& hostname);

// The text typed for a new site (`add`) with its host name in lower case,
// after the host-name rules: each label only letters, digits and hyphens,
// no hyphen at either end. Fails with "error: Invalid hostname: %s (...)"
// (prefixed) or the URL format message; every other rule is
// resolveWpSiteURL's. An empty text stays empty.
Result<std::string> newSiteUrl(const std::string& text);

// The text with the host of the URL it holds in lower case; a text that
// is not a URL comes back unchanged.
std::string lowercaseHost(const std::string& text);

// The site directory for the URL's host below the environment base
// (DockerizeWorkingDir); empty for an empty text or one without a host.
std::string getSitePathFromUrl(const std::string& text, const std::string& baseDir,
                               const std::string& appName);

// An https URL with the port after its host (none for 0 and 443); any
// other URL unchanged.
std::string adjustSiteUrl(const std::string& url, int httpsPort);

}  // namespace coralvane::sites
