// Reading an input stream on a thread that another thread can wake.
#pragma once

#include <string>

namespace coralvane::platform {

// The descriptor of standard input.
inline constexpr int kStandardInput = 0;

// Reads a descriptor in chunks; each wait for data can be cut short by
// Wake from another thread.
class WakeableInput {
 public:
  // Makes the wake-up channel; without one, waits end only with the input.
  explicit WakeableInput(int fd);
  ~WakeableInput();
  WakeableInput(const WakeableInput&) = delete;
  WakeableInput& operator=(const WakeableInput&) = delete;

  enum class Status {
    data,   // a chunk was appended to the buffer
    end,    // the input ended or failed
    woken,  // Wake was called
    retry,  // a signal interrupted the wait or the read
  };
  // Waits until the input has data, ends, or Wake is called, and appends
  // what one read gives to buffer.
  Status Read(std::string& buffer);
  // Ends the current wait (or the next one).
  void Wake();

 private:
  int fd_;
#ifdef _WIN32
  void* wake_ = nullptr;  // a manual-reset event: once woken, every wait ends
#else
  int wake_[2] = {-1, -1};
#endif
};

}  // namespace coralvane::platform
