#include "platform/win32.h"
// After windows.h, which it needs.
#include <fmt/format.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/command_line.h"
#include "platform/elevated_handover.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace coralvane::platform {

bool IsWindows() { return true; }

System CurrentSystem() { return System::Windows; }

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wide = Widen(name);
  // The size includes the terminating NUL; 0 with ERROR_ENVVAR_NOT_FOUND
  // is an unset variable, 0 otherwise an empty one.
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(size);
  return Narrow(value);
}

Result<void> SetEnv(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) {
    return fail(fmt::format("setenv {}: {}", name, std::strerror(EINVAL)));
  }
  const std::wstring wideName = Widen(name);
  const std::wstring wideValue = Widen(value);
  if (!::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str())) {
    return fail(fmt::format("setenv {}: {}", name, ErrorText(::GetLastError())));
  }
  // The C library keeps a copy of its own, which libraries read through
  // getenv; an empty value there would remove the variable.
  if (!value.empty()) ::_wputenv_s(wideName.c_str(), wideValue.c_str());
  return {};
}

void UnsetEnv(const std::string& name) {
  const std::wstring wide = Widen(name);
  ::SetEnvironmentVariableW(wide.c_str(), nullptr);
  ::_wputenv_s(wide.c_str(), L"");
}

std::string HomeDir() {
  if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) return *profile;
  auto drive = GetEnv("HOMEDRIVE");
  auto path = GetEnv("HOMEPATH");
  if (drive && path && !drive->empty() && !path->empty()) return *drive + *path;
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  return "";
}

namespace {

// A handle of the file for reading its attributes only, links followed.
struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileHandle(const std::string& path, DWORD flags) {
    handle = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  }
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
};

// File times count 100 ns steps from 1601; the stamp counts nanoseconds
// from 1970.
int64_t unixNanoseconds(FILETIME time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  constexpr int64_t kEpochDifference = 116444736000000000;
  return (ticks - kEpochDifference) * 100;
}

}  // namespace

Result<FileStamp> GetFileStamp(const std::string& path) {
  FileHandle file(path, 0);
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file.handle, &info)) {
    return fail(fmt::format("stat {}: {}", path, ErrorText(::GetLastError())));
  }
  return FileStamp{
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
      unixNanoseconds(info.ftLastWriteTime),
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Windows has neither permission bits beyond read-only nor numeric owners:
// files the program writes belong to the user who runs it, which is what
// the modes and owners ask for elsewhere.
Result<void> SetFileAccess(std::FILE*, const std::string&, unsigned, int, int) { return {}; }

Result<void> SetPathAccess(const std::string& path, unsigned, int, int) {
  // The open does not follow a link in the last element, so a link in the
  // key's place is seen as what it is.
  FileHandle file(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return fail(fmt::format("open {}: {}", path, ErrorText(error)),
                ErrnoOf(error) == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, ErrnoOf(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return fail(fmt::format("chmod {}: not a regular file", path), ErrorKind::Io);
  }
  return {};
}

Result<void> SyncFile(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0 || ::_commit(::_fileno(file)) != 0) {
    const int saved = errno;
    return fail(fmt::format("fsync {}: {}", path, std::strerror(saved)), ErrorKind::Io, saved);
  }
  return {};
}

Result<bool> IsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail("open process token: " + ErrorText(::GetLastError()));
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool read =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(token);
  if (!read) return fail("read token elevation: " + ErrorText(error));
  return elevation.TokenIsElevated != 0;
}

void ExitNow(int code) { ::_exit(code); }

Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail("GetModuleFileName: " + ErrorText(::GetLastError()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return Narrow(buffer);
    }
    if (buffer.size() >= 32768) return fail("GetModuleFileName: path too long");
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> ExecElevated(const std::string& executable, const std::vector<std::string>& args,
                          const std::vector<std::string>& keep) {
  std::map<std::string, std::string> env;
  for (const std::string& name : keep) {
    if (auto value = GetEnv(name)) env[name] = *value;
  }
  // The values go into a file of the user's own, never onto the command
  // line, which every process listing and audit log shows.
  auto launch = PrepareElevatedLaunch(executable, args, env);
  if (!launch) return wrap("hand over settings: ", launch.error());
  const ElevatedCommand& command = launch->command;
  const std::wstring file = Widen(command.file);
  const std::wstring parameters = Widen(command.parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    const DWORD error = ::GetLastError();
    // Declined or failed: no elevated copy will read the file.
    if (!launch->handoverFile.empty()) RemoveFile(launch->handoverFile);
    return fail(fmt::format("runas {}: {}", command.file, ErrorText(error)));
  }
  // The request was accepted: the elevated copy does the work from here,
  // and this process neither waits for it nor learns how it went.
  std::fflush(nullptr);
  ExitNow(0);
}

namespace {

HANDLE standardHandle(int fd) {
  switch (fd) {
    case 0:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return ::GetStdHandle(STD_ERROR_HANDLE);
    default:
      return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  }
}

}  // namespace

// A console is a stream whose console mode can be read; the NUL device
// passes the C library's isatty but has no mode.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  HANDLE handle = standardHandle(fd);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

Result<int> SetStandardOutputAside() {
  std::fflush(stdout);
  const int kept = ::_dup(1);
  if (kept < 0) return fail(fmt::format("dup: {}", std::strerror(errno)));
  if (::_dup2(2, 1) < 0) {
    const int error = errno;
    ::_close(kept);
    return fail(fmt::format("dup: {}", std::strerror(error)));
  }
  // Child programs write to the process's standard handle, not to the C
  // library's descriptor 1: point that handle at standard error as well.
  ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
  return kept;
}

Result<void> WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(text.size(), 1U << 30));
    const int written = ::_write(fd, text.data(), chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("write: {}", std::strerror(errno)));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::optional<ConsoleSize> GetConsoleSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return std::nullopt;
  }
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0) return std::nullopt;
  return ConsoleSize{columns, rows};
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

Result<void> EnableVirtualTerminal() {
  // The program writes UTF-8; the console shows it as such only when told.
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(out, &mode)) return fail("console mode: " + ErrorText(::GetLastError()));
  if (!::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return fail("console mode: " + ErrorText(::GetLastError()));
  }
  return {};
}

std::tm UtcCalendar(std::time_t time) {
  std::tm calendar{};
  ::gmtime_s(&calendar, &time);
  return calendar;
}

std::time_t FromUtcCalendar(std::tm calendar) { return ::_mkgmtime(&calendar); }

bool IsLetterOrDigit(char32_t codePoint) {
  // The system's tables classify UTF-16 units: a character outside the
  // basic plane has no answer there.
  if (codePoint > 0xFFFF) return true;
  const wchar_t unit = static_cast<wchar_t>(codePoint);
  WORD type = 0;
  if (!::GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return true;
  return (type & (C1_ALPHA | C1_DIGIT)) != 0;
}

std::string DefaultHostsFilePath() {
  std::string root = GetEnv("SystemRoot").value_or("");
  if (root.empty()) root = "C:\\Windows";
  std::string path = root + "\\System32\\drivers\\etc\\hosts";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

namespace {

// Set by the console's control handler, which runs on a thread of its own.
HANDLE interruptEvent = nullptr;

BOOL WINAPI onControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      ::SetEvent(interruptEvent);
      // A closing console ends the process when the handler returns; give
      // the watcher the time it takes to run the exit hooks.
      if (type == CTRL_CLOSE_EVENT) ::Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Result<void> CatchInterrupts() {
  static std::mutex mutex;
  static bool installed = false;
  std::lock_guard lock(mutex);
  if (installed) return {};
  interruptEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (interruptEvent == nullptr) return fail("CreateEvent: " + ErrorText(::GetLastError()));
  if (!::SetConsoleCtrlHandler(onControl, TRUE)) {
    return fail("SetConsoleCtrlHandler: " + ErrorText(::GetLastError()));
  }
  installed = true;
  return {};
}

void WaitForInterrupt() {
  for (;;) {
    if (interruptEvent != nullptr &&
        ::WaitForSingleObject(interruptEvent, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
    // Not installed: nothing will ever arrive.
    ::Sleep(INFINITE);
  }
}

}  // namespace coralvane::platform
