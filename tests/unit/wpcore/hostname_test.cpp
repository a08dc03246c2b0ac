#include "wpcore/hostname.h"

#include <gtest/gtest.h>

namespace coralvane::wpcore {
namespace {

TEST(ParseHostnameFromUrl, HostWithoutPortOrBrackets) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://example.com", "example.com"},
      {"https://example.com:8443/blog/?p=1#top", "example.com"},
      {"http://user:secret@shop.example.com:80/", "shop.example.com"},
      {"http://[::1]:8080/wp", "::1"},
      {"HTTPS://Example.COM", "Example.COM"},
      {"example.com", ""},  // no scheme, no host
      {"example.com/path", ""},
      {"mailto:admin@example.com", ""},
      {"", ""},
      {":8080", ":8080"},  // not a URL: unchanged
      {"http://[::1", "http://[::1"},
      {"http://exa\nmple.com", "http://exa\nmple.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHostnameFromUrl(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace coralvane::wpcore
