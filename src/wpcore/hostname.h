// Host names of site URLs.
#pragma once

#include <string>
#include <string_view>

namespace coralvane::wpcore {

// The host of a URL without its port (and without the brackets of an IPv6
// address). A text without a scheme has no host and gives ""; a text that
// is not a URL at all (control characters, an empty scheme, an unclosed
// IPv6 bracket) comes back unchanged.
std::string ParseHostnameFromUrl(std::string_view url);

}  // namespace coralvane::wpcore
