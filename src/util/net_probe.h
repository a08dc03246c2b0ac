// Network probes of the local machine: whether an address is local and
// whether a port can be listened on or connected to.
#pragma once

#include <chrono>
#include <string>

namespace coralvane::util {

// False when the text is no IP address; true for every loopback address
// (127.0.0.0/8 and ::1); otherwise whether a network interface carries
// exactly this address.
bool IsIpExistsOnLocalDevice(const std::string& address);

// Whether a TCP listener on the port on all interfaces cannot be opened;
// false for ports outside 1-65535.
bool IsPortInUse(int port);

// Whether a TCP listener on address:port cannot be opened; false for ports
// outside 1-65535.
bool IsIPPortInUse(const std::string& address, int port);

// Whether a TCP connection over IPv4 to address:port is accepted within
// the time-out.
bool CheckIPv4PortOpen(const std::string& address, int port, std::chrono::milliseconds timeout);

}  // namespace coralvane::util
