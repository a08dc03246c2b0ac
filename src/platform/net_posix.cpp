/*
 * POSIX network probes. IsTcpConnectionRefused resolves the host and tries each address with a
 * non-blocking connect bounded by the time-out. It stops at the first address whose answer is
 * anything but ECONNREFUSED. WaitSocket translates the platform-neutral event bits into poll flags
 * and back.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/net.h"

namespace coralvane::platform {

namespace {

// The error of one non-blocking connect: 0 on success, else errno
// (ETIMEDOUT when the time runs out).
int connectError(const addrinfo& address, std::chrono::milliseconds timeout) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    address.ai_protocol);
  if (fd < 0) return errno;
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A poll time-out and a poll failure both count as ETIMEDOUT. Otherwise SO_ERROR holds the
      // connect's outcome, which is 0 on success.
      int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      socklen_t length = sizeof error;
      if (ready <= 0) {
        error = ETIMEDOUT;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
      }
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

bool IsTcpConnectionRefused(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  // An empty address list gives false, so a true answer needs at least one refusal.
  bool refused = found != nullptr;
  for (addrinfo* a = found; a && refused; a = a->ai_next) {
    refused = connectError(*a, timeout) == ECONNREFUSED;
  }
  ::freeaddrinfo(found);
  return refused;
}

int WaitSocket(int socket, int events, int timeoutMs, int* ready) {
  short asked = 0;
  if (events & kSocketReadable) asked |= POLLIN;
  if (events & kSocketWritable) asked |= POLLOUT;
  if (events & kSocketUrgent) asked |= POLLPRI;
  pollfd p{socket, asked, 0};
  const int polled = ::poll(&p, 1, timeoutMs);
  int came = 0;
  if (p.revents & POLLIN) came |= kSocketReadable;
  if (p.revents & POLLOUT) came |= kSocketWritable;
  if (p.revents & POLLPRI) came |= kSocketUrgent;
  // Hang-up, error and an invalid descriptor all show as both readable and writable.
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) came |= kSocketReadable | kSocketWritable;
  *ready = came;
  return polled;
}

}  // namespace coralvane::platform
