#include <io.h>

#include "platform/input.h"
#include "platform/win32.h"

namespace coralvane::platform {

namespace {

// Whether the console's queue holds a key press; the other events (focus,
// mouse, key releases) are taken off it, so they do not wake every wait.
bool consoleHasKey(HANDLE console) {
  DWORD count = 0;
  if (!::GetNumberOfConsoleInputEvents(console, &count) || count == 0) return false;
  INPUT_RECORD records[64];
  DWORD got = 0;
  if (!::PeekConsoleInputW(console, records, count < 64 ? count : 64, &got)) return false;
  for (DWORD i = 0; i < got; ++i) {
    if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) return true;
  }
  ::ReadConsoleInputW(console, records, got, &got);
  return false;
}

}  // namespace

WakeableInput::WakeableInput(int fd) : fd_(fd) {
  wake_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WakeableInput::~WakeableInput() {
  if (wake_ != nullptr) ::CloseHandle(static_cast<HANDLE>(wake_));
}

WakeableInput::Status WakeableInput::Read(std::string& buffer) {
  HANDLE input = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return Status::end;
  HANDLE wake = static_cast<HANDLE>(wake_);
  if (wake != nullptr && ::WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return Status::woken;
  const DWORD type = ::GetFileType(input);
  DWORD mode = 0;
  if (type == FILE_TYPE_CHAR && ::GetConsoleMode(input, &mode)) {
    // A console handle is signalled while events wait in its queue; the
    // read below takes a whole line once a key was pressed.
    HANDLE both[2] = {wake, input};
    const DWORD count = wake != nullptr ? 2 : 1;
    const DWORD waited =
        ::WaitForMultipleObjects(count, wake != nullptr ? both : both + 1, FALSE, INFINITE);
    if (wake != nullptr && waited == WAIT_OBJECT_0) return Status::woken;
    if (waited == WAIT_FAILED) return Status::end;
    if (!consoleHasKey(input)) return Status::retry;
    wchar_t chunk[1024];
    DWORD got = 0;
    if (!::ReadConsoleW(input, chunk, 1024, &got, nullptr)) return Status::end;
    // Ctrl-Z at the start of a line is the console's end of input.
    if (got == 0 || (got >= 1 && chunk[0] == 0x1A)) return Status::end;
    buffer += Narrow(std::wstring_view(chunk, got));
    return Status::data;
  }
  if (type == FILE_TYPE_PIPE) {
    // A pipe cannot be waited for: look, and sleep on the wake-up event
    // while it is empty.
    DWORD available = 0;
    if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return Status::end;
    if (available == 0) {
      if (wake != nullptr) {
        return ::WaitForSingleObject(wake, 20) == WAIT_OBJECT_0 ? Status::woken : Status::retry;
      }
      ::Sleep(20);
      return Status::retry;
    }
  }
  char chunk[4096];
  DWORD got = 0;
  if (!::ReadFile(input, chunk, sizeof chunk, &got, nullptr) || got == 0) return Status::end;
  buffer.append(chunk, got);
  return Status::data;
}

void WakeableInput::Wake() {
  if (wake_ != nullptr) ::SetEvent(static_cast<HANDLE>(wake_));
}

}  // namespace coralvane::platform
