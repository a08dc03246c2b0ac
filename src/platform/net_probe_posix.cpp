/*
 * POSIX probes of local ports and addresses. Each probe uses a short-lived socket held in Socket,
 * which closes the descriptor when it leaves scope, so every early return releases it.
 * IsListenRefused builds an IPv4 or IPv6 address from the text, or the IPv4 wildcard when the text
 * is empty. It reports a refusal when making the socket, binding or listening fails.
 * IsIPv4ConnectAccepted makes a non-blocking connect and waits for it with poll.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net_probe.h"

namespace coralvane::platform {
namespace {

struct Socket {
  int fd = -1;
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
  explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

bool validPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace

std::optional<bool> IsLoopbackAddress(const std::string& text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  return std::nullopt;
}

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // Some interfaces carry no address; their entries are skipped.
    if (it->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (it->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addresses.emplace_back(text);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) addresses.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

bool IsListenRefused(const std::string& address, int port) {
  if (!validPort(port)) return false;
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  // Both views alias the same storage. The text's family decides which view is filled, and length
  // tells bind which one it is.
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (address.empty()) {
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    family = AF_INET6;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  Socket listener(family);
  // A socket that cannot be made counts as refused.
  if (listener.fd < 0) return true;
  // As a server would open it: a port whose last connections linger in
  // TIME_WAIT is free.
  int on = 1;
  ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // bind fails with EADDRINUSE when something holds the port, and with EADDRNOTAVAIL when the
  // address is not one of this host's.
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return true;
  return ::listen(listener.fd, 1) != 0;
}

bool IsIPv4ConnectAccepted(const std::string& address, int port,
                           std::chrono::milliseconds timeout) {
  if (!validPort(port)) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return false;
  Socket s(AF_INET);
  if (s.fd < 0) return false;
  ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
  // A connect that completes at once counts as accepted.
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
  // SO_ERROR is 0 only when the connection was made; when nothing listens, it holds ECONNREFUSED.
  return error == 0;
}

}  // namespace coralvane::platform
