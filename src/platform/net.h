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

// Events of a socket, as bits.
inline constexpr int kSocketReadable = 1;
inline constexpr int kSocketWritable = 2;
inline constexpr int kSocketUrgent = 4;  // out-of-band data
// Waits up to timeoutMs (negative: without limit) until the socket is ready
// for one of the events asked. Returns the system's count: 1 when ready,
// with the events that came in *ready (a closed or failed socket reads as
// readable and writable, so its user finds out on its next call), 0 on
// time-out, -1 on failure with errno set (EINTR when a signal came).
int WaitSocket(int socket, int events, int timeoutMs, int* ready);

}  // namespace coralvane::platform
