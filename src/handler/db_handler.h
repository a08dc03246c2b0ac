// The database handler: one connection to the target server and what is
// known about that server. The rewrites that depend on the server read its
// facts from the record, so they work the same on a record filled by hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/options.h"

namespace coralvane::handler {

struct DbHandler {
  types::Options Options;  // the handler's own copy, taken when it is created
  std::string Info;        // the server's full version string
  std::string Version;     // the plain version number, e.g. "10.6.12"
  bool IsMariaDb = false;
  bool IsConnected = false;
  int64_t MaxAllowedPacket = 0;  // 0 when unknown

  // True when the server's version supports the feature: "utf8mb4",
  // "collation", "set_charset" or "utf8mb4_520" (any letter case); any other
  // name is never supported.
  bool HasCapabilities(std::string_view name) const;

  // Rewrites the utf8mb4 collations and character sets the server does not
  // know, in one left-to-right pass over the whole statement (row values
  // included).
  void ReplaceTableCollations(std::string& query) const;
};

}  // namespace coralvane::handler
