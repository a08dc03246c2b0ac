/*
 * Tests the site URL handling used by dockerize. resolveWpSiteURL turns what the user typed into a
 * URL and host name, or into an error ready to show. validateHostname checks a host. adjustSiteUrl
 * puts the HTTPS port into a URL. getSitePathFromUrl maps a URL to the site's directory. Errors
 * from resolveWpSiteURL carry the Dockerize prefix on every line, while those from
 * validateHostname start at error:.
 */
#include "sites/dockerize_site_url.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testutil.h"

namespace coralvane::sites {
namespace {

TEST(ResolveWpSiteURL, NormalisesUrlsAndHostNames) {
  struct Case {
    std::string typed;
    std::string url;
    std::string host;
  } cases[] = {
      {"my.site.local", "https://my.site.local", "my.site.local"},
      {"  my.site.local  ", "https://my.site.local", "my.site.local"},
      {"http://my.site.test", "http://my.site.test", "my.site.test"},
      {"https://my.site.local/", "https://my.site.local/", "my.site.local"},
      {"https://my.site.local:8443", "https://my.site.local:8443", "my.site.local"},
  };
  for (const auto& c : cases) {
    auto site = resolveWpSiteURL(c.typed);
    ASSERT_TRUE(site) << c.typed << ": " << site.error().message;
    EXPECT_EQ(site->url, c.url) << c.typed;
    EXPECT_EQ(site->hostname, c.host) << c.typed;
  }
  // Empty input is not an error: it resolves to an empty URL and an empty host.
  auto empty = resolveWpSiteURL("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->url, "");
  EXPECT_EQ(empty->hostname, "");
}

TEST(ResolveWpSiteURL, RefusesWithTheCommandsMessage) {
  // 63 characters is the longest label accepted; 64 is refused.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  struct Case {
    std::string typed;
    std::string message;
  } cases[] = {
      {"https://my.site.local/blog",
       "Dockerize: error: URL must not contain a path: https://my.site.local/blog"},
      {"my.site.local/wp-admin",
       "Dockerize: error: URL must not contain a path: https://my.site.local/wp-admin"},
      {"https://my site.local", "Dockerize: error: Invalid site URL format: https://my site.local"},
      {"https://my.site.local:80a",
       "Dockerize: error: Invalid site URL format: https://my.site.local:80a"},
      {"https://[::1", "Dockerize: error: Invalid site URL format: https://[::1"},
      {"localhost",
       "Dockerize: error: Hostname must include a TLD (e.g., mysite.local): localhost"},
      {"https://:8443", "Dockerize: error: Hostname cannot be empty"},
      {".my.local", "Dockerize: error: Hostname cannot start or end with a dot: .my.local"},
      {"my..local", "Dockerize: error: Invalid hostname label length: "},
      {label64 + ".local", "Dockerize: error: Invalid hostname label length: " + label64},
  };
  for (const auto& c : cases) {
    auto site = resolveWpSiteURL(c.typed);
    ASSERT_FALSE(site) << c.typed;
    EXPECT_EQ(site.error().message, c.message) << c.typed;
  }
  EXPECT_TRUE(resolveWpSiteURL(label63 + ".local"));
}

TEST(ResolveWpSiteURL, AnUnsupportedTldShowsTheSuggestionBox) {
  // A valid host with a TLD outside the supported list gives a box: the error between two rules,
  // suggested hosts with the TLD swapped, and the full list of supported TLDs.
  auto site = resolveWpSiteURL("https://shop.example.com");
  ASSERT_FALSE(site);
  const std::string rule = "Dockerize: " + std::string(80, '-');
  EXPECT_EQ(site.error().message,
            rule + "\n" + "Dockerize: error: Unsupported TLD: .com (hostname: shop.example.com)\n" +
                rule +
                "\n"
                "Dockerize: Use one of these TLDs for automatic hosts file management:\n"
                "Dockerize:   .local  - Recommended (shop.example.local)\n"
                "Dockerize:   .test   - Testing (shop.example.test)\n"
                "Dockerize:   .docker - Docker (shop.example.docker)\n"
                "Dockerize: \n"
                "Dockerize: All supported: local, test, example, invalid, host, lan, internal, "
                "home, docker\n" +
                rule);
}

TEST(ValidateHostname, LengthLimitsAndOrderOfChecks) {
  // 253 characters of valid labels pass; one more is too long.
  std::string host;
  while (host.size() < 247) host += std::string(61, 'a') + ".";
  // Chunks of 61 letters and a dot reach 248 characters after four rounds. Cutting to 247 drops
  // the trailing dot, and .local brings the total to 253 with every label at 61.
  host.resize(247);
  host += ".local";
  ASSERT_EQ(host.size(), 253u);
  EXPECT_TRUE(validateHostname(host)) << validateHostname(host).error().message;
  // The extra a makes the first label 62 characters, still valid, so only the total of 254 fails.
  EXPECT_EQ(validateHostname("a" + host).error().message,
            "error: Hostname too long (max 253 characters): a" + host);
  // The TLD comparison is exact.
  EXPECT_EQ(validateHostname("my.LOCAL").error().message,
            "error: Unsupported TLD: .LOCAL (hostname: my.LOCAL)");
  // Label length comes before the TLD.
  EXPECT_EQ(validateHostname("a..com").error().message, "error: Invalid hostname label length: ");
}

// Port 443 or 0 leaves no port in the URL. Any other port replaces an existing one and keeps a
// path after it. http URLs and text that is not a URL come back unchanged.
TEST(AdjustSiteUrl, AppliesTheHttpsPortOnlyToHttpsUrls) {
  struct Case {
    std::string url;
    int port;
    std::string expected;
  } cases[] = {
      {"https://my.site.local", 443, "https://my.site.local"},
      {"https://my.site.local", 0, "https://my.site.local"},
      {"https://my.site.local", 8443, "https://my.site.local:8443"},
      {"https://my.site.local:8443", 443, "https://my.site.local"},
      {"https://my.site.local:4444/", 8443, "https://my.site.local:8443/"},
      {"http://my.site.local", 8443, "http://my.site.local"},
      {"not a url", 8443, "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(adjustSiteUrl(c.url, c.port), c.expected) << c.url;
}

TEST(GetSitePathFromUrl, NamesTheSiteDirectoryBelowTheBase) {
  testing::TempDir dir;
  // Empty input, or a URL with an empty host, gives an empty path. Otherwise the path is base/<app
  // name>/sites/<host>, with scheme and port dropped.
  EXPECT_EQ(getSitePathFromUrl("", dir.str(), "coralvane"), "");
  EXPECT_EQ(getSitePathFromUrl("https://:443", dir.str(), "coralvane"), "");
  EXPECT_EQ(getSitePathFromUrl("my.site.local", dir.str(), "coralvane"),
            dir.str() + "/coralvane/sites/my.site.local");
  EXPECT_EQ(getSitePathFromUrl("http://my.site.local:8080", dir.str(), "coralvane"),
            dir.str() + "/coralvane/sites/my.site.local");
}

}  // namespace
}  // namespace coralvane::sites
