/*
 * Implements the platform header on POSIX systems as thin wrappers over system calls, turning each
 * failure into a Result whose message names the call, and the path where there is one, with
 * strerror's text. Most functions stand alone. The one piece of shared state is the interrupt
 * self-pipe: CatchInterrupts must create it and hook SIGINT and SIGTERM to it before
 * WaitForInterrupt can ever return. SetFileAccess and SetPathAccess share one helper that changes
 * the mode first and the ownership only when an id is given.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/system.h"

namespace coralvane::platform {

bool IsWindows() { return false; }

System CurrentSystem() {
#if defined(__APPLE__)
  return System::MacOS;
#elif defined(__linux__)
  return System::Linux;
#else
  return System::Other;
#endif
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, and 16384 bytes is used then; a nonzero
  // return from getpwuid_r, or no entry for the uid, falls through to the empty string.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

Result<void> SetEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return fail(fmt::format("setenv {}: {}", name, std::strerror(errno)));
  }
  return {};
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

Result<FileStamp> GetFileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(fmt::format("stat {}: {}", path, std::strerror(errno)));
  }
  // Seconds and nanoseconds fold into one count, e.g. 2 s and 500 ns give 2'000'000'500.
  return FileStamp{static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<uint64_t>(st.st_ino)};
}

namespace {

Result<void> setAccess(int fd, const std::string& path, unsigned mode, int uid, int gid) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // errno is saved before formatting, which may change it, so the Result carries the code of the
    // failed call.
    const int saved = errno;
    return fail(fmt::format("chmod {}: {}", path, std::strerror(saved)), ErrorKind::Io, saved);
  }
  // With both ids -1 no chown is attempted; when only one is -1, fchown leaves that id unchanged.
  if (uid == -1 && gid == -1) return {};
  if (::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    const int saved = errno;
    return fail(fmt::format("chown {}: {}", path, std::strerror(saved)), ErrorKind::Io, saved);
  }
  return {};
}

}  // namespace

Result<void> SetFileAccess(std::FILE* file, const std::string& path, unsigned mode, int uid,
                           int gid) {
  return setAccess(::fileno(file), path, mode, uid, gid);
}

Result<void> SetPathAccess(const std::string& path, unsigned mode, int uid, int gid) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    return fail(fmt::format("open {}: {}", path, std::strerror(saved)),
                saved == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, saved);
  }
  struct stat st {};
  Result<void> result;
  // The check runs on the opened descriptor, so the file checked is the file changed; directories,
  // devices and FIFOs are refused, and the descriptor is closed on every path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = fail(fmt::format("chmod {}: not a regular file", path), ErrorKind::Io);
  } else {
    result = setAccess(fd, path, mode, uid, gid);
  }
  ::close(fd);
  return result;
}

Result<void> SyncFile(std::FILE* file, const std::string& path) {
  // The flush comes first so bytes still in the stdio buffer reach the descriptor before fsync;
  // errno is that of whichever call failed.
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
    const int saved = errno;
    return fail(fmt::format("fsync {}: {}", path, std::strerror(saved)), ErrorKind::Io, saved);
  }
  return {};
}

Result<bool> IsElevated() { return ::geteuid() == 0; }

void ExitNow(int code) { ::_exit(code); }

Result<std::string> ExecutablePath() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(fmt::format("readlink /proc/self/exe: {}", std::strerror(errno)));
  // readlink truncates silently and adds no terminator, so a result that fills the whole buffer
  // may be cut short and is refused.
  if (static_cast<size_t>(n) >= buffer.size())
    return fail("readlink /proc/self/exe: path too long");
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

Result<void> ExecElevated(const std::string& executable, const std::vector<std::string>& args,
                          const std::vector<std::string>& keep) {
  std::vector<std::string> strings;
  // Three extra slots: "sudo", the optional preserve option and the executable. E.g. keep {A, B},
  // args {x} gives: sudo --preserve-env=A,B EXE x.
  strings.reserve(args.size() + 3);
  strings.push_back("sudo");
  if (!keep.empty()) {
    std::string names;
    for (const std::string& name : keep) names += (names.empty() ? "" : ",") + name;
    strings.push_back("--preserve-env=" + names);
  }
  strings.push_back(executable);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The argv pointers point into `strings`, which must outlive the execvp call; execvp looks sudo
  // up on PATH.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  ::execvp("sudo", argv.data());
  // Reached only when the exec itself fails.
  return fail(fmt::format("exec sudo: {}", std::strerror(errno)));
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Result<int> SetStandardOutputAside() {
  // Text still buffered for stdout is flushed to the original destination before descriptor 1 is
  // redirected.
  std::fflush(stdout);
  // The copy is placed at 3 or above, so it never lands on 0 to 2, and close-on-exec keeps child
  // programs from inheriting it.
  const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return fail(fmt::format("dup: {}", std::strerror(errno)));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int error = errno;
    ::close(kept);
    return fail(fmt::format("dup: {}", std::strerror(error)));
  }
  return kept;
}

Result<void> WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      // A write interrupted by a signal is retried; a partial write advances the view, so the loop
      // ends only when every byte is written or an error occurs.
      if (errno == EINTR) continue;
      return fail(fmt::format("write: {}", std::strerror(errno)));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::optional<ConsoleSize> GetConsoleSize() {
  if (!IsTerminal(STDOUT_FILENO)) return std::nullopt;
  struct winsize ws {};
  // Some pseudo-terminals report 0 x 0; that size is no use to anyone.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  // Only the column count is checked, so rows may still be 0.
  return ConsoleSize{ws.ws_col, ws.ws_row};
}

std::tm UtcCalendar(std::time_t time) {
  std::tm calendar{};
  ::gmtime_r(&time, &calendar);
  return calendar;
}

std::time_t FromUtcCalendar(std::tm calendar) { return ::timegm(&calendar); }

bool IsLetterOrDigit(char32_t codePoint) {
  // The locale is created once per process and never freed; when C.UTF-8 is unavailable every code
  // point counts as a letter or digit.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return true;
  return iswalnum_l(static_cast<wint_t>(codePoint), utf8) != 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A terminal interprets control sequences without being asked.
Result<void> EnableVirtualTerminal() { return {}; }

std::string DefaultHostsFilePath() { return "/etc/hosts"; }

namespace {

// Self-pipe: the handler may only write(2); the watcher reads the other end.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  // errno is restored so the interrupted code sees its own value; a failed write on a full pipe is
  // ignored, since an unread byte already wakes the watcher.
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(interruptPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

Result<void> CatchInterrupts() {
  static std::mutex mutex;
  static bool installed = false;
  // The lock and flag make repeated or concurrent calls install once; only a full success sets the
  // flag.
  std::lock_guard lock(mutex);
  if (installed) return {};
  if (::pipe2(interruptPipe, O_CLOEXEC) != 0) {
    return fail(fmt::format("pipe: {}", std::strerror(errno)));
  }
  // A burst of signals must never block the handler.
  ::fcntl(interruptPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, calls interrupted by the handler resume where the system allows it, instead
  // of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) {
    if (::sigaction(sig, &action, nullptr) != 0) {
      return fail(fmt::format("sigaction: {}", std::strerror(errno)));
    }
  }
  installed = true;
  return {};
}

void WaitForInterrupt() {
  char byte;
  for (;;) {
    // Each byte read is one caught signal, so two quick interrupts make two later calls return at
    // once.
    ssize_t n = ::read(interruptPipe[0], &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    // Not installed (or the pipe broke): nothing will ever arrive.
    ::pause();
  }
}

}  // namespace coralvane::platform
