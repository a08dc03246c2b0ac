/*
 * Answers questions about the local machine through the platform layer, adding port-range and
 * address checks around its calls.
 */
#include "util/net_probe.h"

#include <algorithm>

#include "platform/net_probe.h"

namespace coralvane::util {

bool IsIpExistsOnLocalDevice(const std::string& address) {
  std::optional<bool> loopback = platform::IsLoopbackAddress(address);
  if (!loopback) return false;
  if (*loopback) return true;
  // A non-loopback address is compared as exact text with every interface address, so the same
  // address written another way does not match.
  std::vector<std::string> local = platform::InterfaceAddresses();
  return std::find(local.begin(), local.end(), address) != local.end();
}

bool IsPortInUse(int port) { return platform::IsListenRefused("", port); }

bool IsIPPortInUse(const std::string& address, int port) {
  if (port < 1 || port > 65535) return false;
  // A text that is no address can never be listened on.
  if (!platform::IsLoopbackAddress(address)) return true;
  return platform::IsListenRefused(address, port);
}

bool CheckIPv4PortOpen(const std::string& address, int port, std::chrono::milliseconds timeout) {
  return platform::IsIPv4ConnectAccepted(address, port, timeout);
}

}  // namespace coralvane::util
