// TCP probes of local addresses and ports, and the addresses the network
// interfaces carry.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace coralvane::platform {

// Whether the text, an IPv4 or IPv6 address, is a loopback address (all
// of 127.0.0.0/8, and ::1); nullopt when it is no address.
std::optional<bool> IsLoopbackAddress(const std::string& text);

// The addresses of all network interfaces as text (IPv4 dotted, IPv6 in
// its short form without zone); empty when they cannot be listed.
std::vector<std::string> InterfaceAddresses();

// Whether a TCP listener on address:port can NOT be opened (something
// holds the port, or the address is not local). An empty address means all
// interfaces. The listener is closed at once. False for ports outside
// 1-65535 and for an address that does not parse.
bool IsListenRefused(const std::string& address, int port);

// Whether a TCP connection over IPv4 to address:port is accepted within the
// time-out; the connection is closed at once.
bool IsIPv4ConnectAccepted(const std::string& address, int port, std::chrono::milliseconds timeout);

}  // namespace coralvane::platform
