// Network probes.
#pragma once

#include <chrono>
#include <string>

namespace coralvane::platform {

// True when every address the host resolves to refuses a TCP connection
// on the port (nothing listens there); false when one accepts, when the
// attempt times out or fails otherwise, or when the name does not resolve.
bool IsTcpConnectionRefused(const std::string& host, int port,
                            std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace coralvane::platform
