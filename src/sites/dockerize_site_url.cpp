#include "sites/dockerize_site_url.h"

#include <fmt/printf.h>

#include <algorithm>
#include <optional>

#include "dockerize/dockerize.h"
#include "dockerize/nginx_hosts.h"
#include "dockerize/prefixed.h"
#include "util/format.h"
#include "util/strings.h"

namespace coralvane::sites {
namespace {

// Example host shown in the missing-TLD message.
constexpr const char* kSampleHost = "mysite.local";

// The parts of an absolute URL "scheme://[userinfo@]host[:port][rest]".
struct ParsedUrl {
  std::string scheme;
  std::string userinfo;  // with its "@"
  std::string host;      // as written, IPv6 brackets kept
  std::string port;      // with its ":"; empty when none
  std::string path;
  std::string rest;  // "?query" and "#fragment" as written

  // The host without brackets.
  std::string hostname() const {
    // Brackets are stripped only when the host starts with '[': "[::1]" gives "::1". parseUrl
    // keeps the closing bracket for such hosts, so it is the last character.
    if (host.size() >= 2 && host.front() == '[') return host.substr(1, host.size() - 2);
    return host;
  }
  // Joins the parts in parse order, so a parsed URL rebuilds to its input except for the
  // lower-cased scheme.
  std::string text() const { return scheme + "://" + userinfo + host + port + path + rest; }
};

// Accepts letters, digits, every byte from 0x80 up (so UTF-8 names pass) and the RFC 3986
// unreserved and sub-delimiter punctuation; '%', '@', '[' and whitespace are refused.
bool hostCharAllowed(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  return std::string_view("-_.~!$&'()*+,;=").find(c) != std::string_view::npos;
}

std::optional<ParsedUrl> parseUrl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  ParsedUrl url;
  url.scheme = util::ToLower(text.substr(0, schemeEnd));
  for (char c : url.scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view rest = text.substr(schemeEnd + 3);
  size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  size_t queryStart = tail.find_first_of("?#");
  url.path = std::string(tail.substr(0, queryStart));
  if (queryStart != std::string_view::npos) url.rest = std::string(tail.substr(queryStart));
  if (url.path.find(' ') != std::string::npos) return std::nullopt;

  // The last '@' ends the userinfo, so "a@b@host" keeps "a@b@" as userinfo.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  for (char c : port.substr(port.empty() ? 0 : 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (!host.empty() && host.front() != '[') {
    for (char c : host) {
      if (!hostCharAllowed(c) && c != ':') return std::nullopt;
    }
  }
  url.host = std::string(host);
  url.port = std::string(port);
  return url;
}

std::string withScheme(const std::string& text) {
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) return text;
  return "https://" + text;
}

std::string separator() { return std::string(80, '-'); }

// The box shown for a host name whose top-level domain is not supported.
std::string unsupportedTldBox(const std::string& error, const std::string& hostname) {
  std::string base = hostname.substr(0, hostname.rfind('.'));
  std::vector<std::string> lines = {
      separator(),
      error,
      separator(),
      "Use one of these TLDs for automatic hosts file management:",
      fmt::sprintf("  .local  - Recommended (%s.local)", base),
      fmt::sprintf("  .test   - Testing (%s.test)", base),
      fmt::sprintf("  .docker - Docker (%s.docker)", base),
      "",
      fmt::sprintf("All supported: %s", util::Join(dockerize::SupportedTLDs(), ", ")),
      separator(),
  };
  return dockerize::Prefixed(util::Join(lines, "\n"));
}

}  // namespace

// Trims the text, adds a scheme, parses it, allows only an empty or "/" path, then validates the
// bracket-free host. The returned URL keeps the host's case, userinfo, port and query as typed. An
// unsupported TLD becomes the suggestion box, re-tagged InvalidInput.
Result<SiteUrl> resolveWpSiteURL(const std::string& text) {
  if (text.empty()) return SiteUrl{};
  std::string trimmed = withScheme(util::TrimSpace(text));
  std::optional<ParsedUrl> url = parseUrl(trimmed);
  if (!url) {
    return fail(dockerize::Prefixed("error: Invalid site URL format: " + trimmed),
                ErrorKind::InvalidInput);
  }
  if (!url->path.empty() && url->path != "/") {
    return fail(dockerize::Prefixed("error: URL must not contain a path: " + trimmed),
                ErrorKind::InvalidInput);
  }
  std::string hostname = url->hostname();
  if (auto valid = validateHostname(hostname); !valid) {
    if (valid.error().is(ErrorKind::Unsupported)) {
      return fail(unsupportedTldBox(valid.error().message, hostname), ErrorKind::InvalidInput);
    }
    return fail(dockerize::Prefixed(valid.error().message), ErrorKind::InvalidInput);
  }
  return SiteUrl{url->text(), hostname};
}

// Rules are checked in order and the first broken one is reported. "mysite" fails for a missing
// TLD, "a..local" for an empty label, and "a.xyz" for its TLD unless SupportedTLDs lists it. 253
// and 63 are the DNS name and label limits.
Result<void> validateHostname(const std::string& hostname) {
  if (hostname.empty()) return fail("error: Hostname cannot be empty", ErrorKind::InvalidInput);
  if (hostname.size() > 253) {
    return fail("error: Hostname too long (max 253 characters): " + hostname,
                ErrorKind::InvalidInput);
  }
  if (hostname.front() == '.' || hostname.back() == '.') {
    return fail("error: Hostname cannot start or end with a dot: " + hostname,
                ErrorKind::InvalidInput);
  }
  std::vector<std::string> labels = util::Split(hostname, ".");
  if (labels.size() < 2) {
    return fail(
        fmt::sprintf("error: Hostname must include a TLD (e.g., %s): %s", kSampleHost, hostname),
        ErrorKind::InvalidInput);
  }
  for (const std::string& label : labels) {
    if (label.empty() || label.size() > 63) {
      return fail("error: Invalid hostname label length: " + label, ErrorKind::InvalidInput);
    }
  }
  const auto& tlds = dockerize::SupportedTLDs();
  if (std::find(tlds.begin(), tlds.end(), labels.back()) == tlds.end()) {
    return fail(fmt::sprintf("error: Unsupported TLD: .%s (hostname: %s)", labels.back(), hostname),
                ErrorKind::Unsupported);
  }
  return {};
}

// The host is lower-cased before the label check, so "My-Site.local" passes as "my-site.local".
// Empty labels pass here, bracketed IPv6 hosts fail because ':' is refused, and the path is not
// checked.
Result<std::string> newSiteUrl(const std::string& text) {
  if (text.empty()) return text;
  std::string trimmed = withScheme(util::TrimSpace(text));
  std::optional<ParsedUrl> url = parseUrl(trimmed);
  if (!url) {
    return fail(dockerize::Prefixed("error: Invalid site URL format: " + trimmed),
                ErrorKind::InvalidInput);
  }
  url->host = util::ToLower(url->host);
  // The name becomes a folder, container and database names and a DNS
  // name, so only what every one of them takes is accepted.
  for (const std::string& label : util::Split(url->hostname(), ".")) {
    auto allowed = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    if (!std::all_of(label.begin(), label.end(), allowed) ||
        (!label.empty() && (label.front() == '-' || label.back() == '-'))) {
      return fail(util::StringWithPrefix(
                      "Dockerize",
                      fmt::sprintf("error: Invalid hostname: %s (each label may hold only "
                                   "letters, digits and hyphens, and may not begin or end with "
                                   "a hyphen)",
                                   url->hostname())),
                  ErrorKind::InvalidInput);
    }
  }
  return url->text();
}

std::string lowercaseHost(const std::string& text) {
  if (util::TrimSpace(text).empty()) return text;
  std::optional<ParsedUrl> url = parseUrl(withScheme(util::TrimSpace(text)));
  if (!url) return text;
  const std::string lower = util::ToLower(url->host);
  if (lower == url->host) return text;
  url->host = lower;
  const std::string result = url->text();
  // A bare host name stays bare.
  if (!util::Contains(text, "://")) return result.substr(result.find("://") + 3);
  return result;
}

std::string getSitePathFromUrl(const std::string& text, const std::string& baseDir,
                               const std::string& appName) {
  if (text.empty()) return "";
  // The text is not trimmed here, and the path is built from the bracket-free host.
  std::optional<ParsedUrl> url = parseUrl(withScheme(text));
  if (!url || url->hostname().empty()) return "";
  return dockerize::GetSitePath(url->hostname(), baseDir, appName);
}

std::string adjustSiteUrl(const std::string& url, int httpsPort) {
  std::optional<ParsedUrl> parsed = parseUrl(url);
  if (!parsed || parsed->scheme != "https") return url;
  parsed->port = httpsPort != 0 && httpsPort != 443 ? ":" + std::to_string(httpsPort) : "";
  return parsed->text();
}

}  // namespace coralvane::sites
