/*
 * POSIX side of WakeableInput: a pipe is the wake-up channel, and Read polls the input together
 * with the pipe's read end, so a byte written by Wake ends the wait. The byte is never read out,
 * so after one Wake every later Read returns woken.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/input.h"

namespace coralvane::platform {

WakeableInput::WakeableInput(int fd) : fd_(fd) {
  // If pipe2 fails, both ends stay -1. poll ignores a negative descriptor, so waits then end only
  // through the input.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

WakeableInput::~WakeableInput() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

WakeableInput::Status WakeableInput::Read(std::string& buffer) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  const int n = ::poll(fds, 2, -1);
  if (n < 0) return errno == EINTR ? Status::retry : Status::end;
  if (fds[1].revents) return Status::woken;
  char chunk[4096];
  const ssize_t got = ::read(fd_, chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Status::retry;
  if (got <= 0) return Status::end;
  buffer.append(chunk, static_cast<size_t>(got));
  return Status::data;
}

void WakeableInput::Wake() {
  if (wake_[1] < 0) return;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
}

}  // namespace coralvane::platform
