// A TCP listener on a local address and port, held while the object lives,
// so a test can make a port busy for the code under test.
#pragma once

#include <string>

namespace coralvane::testing {

class LoopbackListener {
 public:
  // Listens on address:port (IPv4); ok() tells whether that worked.
  LoopbackListener(const std::string& address, int port);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace coralvane::testing
