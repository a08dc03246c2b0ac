#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <string>

#include "platform/net.h"
#include "platform/win32.h"

namespace coralvane::platform {

// Winsock serves a process only after WSAStartup; the probes and the
// database client both need it, so it starts once and stays.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

namespace {

// The error of one non-blocking connect: 0 on success, else the Winsock
// error (WSAETIMEDOUT when the time runs out). A refused connection shows
// in the exception set.
int connectError(const addrinfo& address, std::chrono::milliseconds timeout) {
  SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  int error = 0;
  if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval limit{static_cast<long>(timeout.count() / 1000),
                    static_cast<long>((timeout.count() % 1000) * 1000)};
      const int ready = ::select(0, nullptr, &writable, &failed, &limit);
      if (ready <= 0) {
        error = WSAETIMEDOUT;
      } else if (FD_ISSET(s, &failed)) {
        int length = sizeof error;
        error = WSAECONNREFUSED;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      } else {
        error = 0;
      }
    }
  }
  ::closesocket(s);
  return error;
}

}  // namespace

bool IsTcpConnectionRefused(const std::string& host, int port, std::chrono::milliseconds timeout) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool refused = found != nullptr;
  for (addrinfo* a = found; a && refused; a = a->ai_next) {
    refused = connectError(*a, timeout) == WSAECONNREFUSED;
  }
  ::freeaddrinfo(found);
  return refused;
}

int WaitSocket(int socket, int events, int timeoutMs, int* ready) {
  StartWinsock();
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  // Windows refuses POLLPRI in the events asked; urgent data is read as
  // normal data there.
  if (events & (kSocketReadable | kSocketUrgent)) p.events |= POLLRDNORM;
  if (events & kSocketWritable) p.events |= POLLWRNORM;
  const int polled = ::WSAPoll(&p, 1, timeoutMs);
  int came = 0;
  if (p.revents & (POLLRDNORM | POLLRDBAND)) came |= kSocketReadable;
  if (p.revents & POLLWRNORM) came |= kSocketWritable;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) came |= kSocketReadable | kSocketWritable;
  *ready = came;
  if (polled < 0) errno = EIO;
  return polled;
}

}  // namespace coralvane::platform
