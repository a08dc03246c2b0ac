/*
 * Opens an IPv4 TCP socket, binds it to the given address and port and listens with a backlog of
 * 16, keeping the descriptor until destruction. Each failing step stores a message in error_ and
 * leaves fd_ at -1, so ok() reports false and the destructor closes nothing.
 */
#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace coralvane::testing {

LoopbackListener::LoopbackListener(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + address;
    return;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
      ::listen(fd, 16) != 0) {
    error_ = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace coralvane::testing
