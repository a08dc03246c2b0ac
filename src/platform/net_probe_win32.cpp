/*
 * Windows versions of the local probes. Each entry point calls StartWinsock before its first
 * socket call. Socket closes its handle with closesocket when it leaves scope, so early returns
 * release it. InterfaceAddresses collects the unicast addresses of every adapter that
 * GetAdaptersAddresses lists. IsListenRefused asks for exclusive use of the address before it
 * binds. IsIPv4ConnectAccepted waits with select, where a refused connect shows up in the
 * exception set.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come before windows.h.
#include <iphlpapi.h>

#include <vector>

#include "platform/net_probe.h"
#include "platform/win32.h"

namespace coralvane::platform {

void StartWinsock();

namespace {

struct Socket {
  SOCKET s = INVALID_SOCKET;
  explicit Socket(int family) : s(::socket(family, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

bool validPort(int port) { return port >= 1 && port <= 65535; }

// Returns an empty string for other families or a failed conversion; InterfaceAddresses drops
// those results.
std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  } else if (address->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
  }
  return "";
}

}  // namespace

std::optional<bool> IsLoopbackAddress(const std::string& text) {
  StartWinsock();
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  return std::nullopt;
}

std::vector<std::string> InterfaceAddresses() {
  StartWinsock();
  std::vector<std::string> addresses;
  // Anycast, multicast and DNS-server entries are left out, so only the adapters' own unicast
  // addresses remain.
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // Starts at 16 KiB. On ERROR_BUFFER_OVERFLOW, the call writes the size it needs into size, so
  // the next pass resizes to that.
  ULONG size = 16 * 1024;
  std::vector<char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the call that sizes it and the one that
  // fills it.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // After four overflows, or any other error, the returned list is empty.
  if (result != NO_ERROR) return addresses;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      std::string text = addressText(unicast->Address.lpSockaddr);
      if (!text.empty()) addresses.push_back(std::move(text));
    }
  }
  return addresses;
}

bool IsListenRefused(const std::string& address, int port) {
  if (!validPort(port)) return false;
  StartWinsock();
  sockaddr_storage storage{};
  int length = 0;
  int family = AF_INET;
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (address.empty()) {
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(static_cast<u_short>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<u_short>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    family = AF_INET6;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<u_short>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  Socket listener(family);
  // A socket that cannot be made counts as refused.
  if (listener.s == INVALID_SOCKET) return true;
  // SO_REUSEADDR would let this bind succeed over a live listener on
  // Windows; exclusive use makes the probe see every holder.
  BOOL on = TRUE;
  ::setsockopt(listener.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
  // bind fails when another socket holds the port or when the address is not local; either failure
  // counts as refused.
  if (::bind(listener.s, reinterpret_cast<sockaddr*>(&storage), length) != 0) return true;
  return ::listen(listener.s, 1) != 0;
}

bool IsIPv4ConnectAccepted(const std::string& address, int port,
                           std::chrono::milliseconds timeout) {
  if (!validPort(port)) return false;
  StartWinsock();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return false;
  Socket s(AF_INET);
  if (s.s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  ::ioctlsocket(s.s, FIONBIO, &nonBlocking);
  if (::connect(s.s, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return true;
  // WSAEWOULDBLOCK is Winsock's sign that a non-blocking connect is under way; any other error
  // means failure.
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.s, &writable);
  FD_SET(s.s, &failed);
  // Splits the milliseconds into seconds and microseconds; for example, 2500 ms gives {2, 500000}.
  // Winsock's select ignores its first argument, hence the 0.
  timeval limit{static_cast<long>(timeout.count() / 1000),
                static_cast<long>((timeout.count() % 1000) * 1000)};
  // A refused connection is reported in the exception set, not as
  // writable.
  if (::select(0, nullptr, &writable, &failed, &limit) <= 0) return false;
  // A time-out or a select error has already returned false. Here the connection counts as
  // accepted only when the socket is writable and not in the failed set.
  return FD_ISSET(s.s, &writable) && !FD_ISSET(s.s, &failed);
}

}  // namespace coralvane::platform
