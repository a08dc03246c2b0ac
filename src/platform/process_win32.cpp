#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/win32.h"

namespace coralvane::platform {
namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE next = INVALID_HANDLE_VALUE) {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    h = next;
  }
  bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// One standard stream of the child that the parent feeds or reads: a named
// pipe whose parent end does overlapped I/O, so one thread can wait for
// all streams, the deadline included; the child's end is inheritable.
struct Channel {
  Handle parent;
  Handle child;
  Handle event;
  OVERLAPPED overlapped{};
  bool pending = false;
  char buffer[65536];
};

std::atomic<unsigned> channelCount{0};

Result<void> openChannel(Channel& c, bool childWrites) {
  const std::wstring name =
      Widen(fmt::format(R"(\\.\pipe\coralvane-{}-{})", ::GetCurrentProcessId(), channelCount++));
  c.parent.reset(::CreateNamedPipeW(name.c_str(),
                                    (childWrites ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                                        FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                    65536, 65536, 0, nullptr));
  if (!c.parent.valid()) return fail("pipe: " + ErrorText(::GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  c.child.reset(::CreateFileW(name.c_str(), childWrites ? GENERIC_WRITE : GENERIC_READ, 0, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  if (!c.child.valid()) return fail("pipe: " + ErrorText(::GetLastError()));
  c.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!c.event.valid()) return fail("pipe: " + ErrorText(::GetLastError()));
  c.overlapped.hEvent = c.event.h;
  return {};
}

Result<HANDLE> openNul(bool write, Handle& holder) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  holder.reset(::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr));
  if (!holder.valid()) return fail("open NUL: " + ErrorText(::GetLastError()));
  return holder.h;
}

// The parent's own stream, as an inheritable copy (a standard handle need
// not be inheritable); none when the parent has no such stream.
HANDLE inheritableCopy(DWORD which, Handle& holder) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  holder.reset(copy);
  return copy;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// This process's environment with the overrides applied, as the block
// CreateProcessW takes: sorted, names compared without letter case.
std::wstring environmentBlock(const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e; e += std::wcslen(e) + 1) {
      std::wstring_view entry(e);
      // Entries such as "=C:=C:\dir" (a drive's directory) start with "=".
      const size_t eq = entry.find(L'=', 1);
      const std::wstring_view name = entry.substr(0, eq);
      const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
        return sameName(Widen(o.first), name);
      });
      if (!replaced) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : overrides) {
    if (value) entries.push_back(Widen(name + "=" + *value));
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

bool isRegularFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The name as it is, when it has one of the extensions, else with each
// extension added in turn.
std::string withExtension(const std::string& base, const std::vector<std::string>& extensions) {
  const size_t dot = base.find_last_of('.');
  const size_t slash = base.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string ext = lower(base.substr(dot));
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end() &&
        isRegularFile(base)) {
      return base;
    }
  }
  for (const std::string& ext : extensions) {
    if (isRegularFile(base + ext)) return base + ext;
  }
  return "";
}

bool isBatchFile(const std::string& path) {
  const std::string name = lower(path);
  return name.ends_with(".bat") || name.ends_with(".cmd");
}

}  // namespace

std::string FindExecutable(const std::string& name) {
  if (name.empty()) return "";
  std::vector<std::string> extensions;
  for (const std::string& ext : split(GetEnv("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"), ';')) {
    extensions.push_back(lower(ext));
  }
  if (name.find_first_of("/\\:") != std::string::npos) return withExtension(name, extensions);
  for (std::string dir : split(GetEnv("PATH").value_or(""), ';')) {
    // PATH entries may be quoted when they hold a semicolon.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    const char last = dir.back();
    std::string found =
        withExtension(dir + (last == '\\' || last == '/' ? "" : "\\") + name, extensions);
    if (!found.empty()) return found;
  }
  return "";
}

Result<ProcessResult> RunProcess(const ProcessOptions& options) {
  if (options.args.empty()) return fail("run process: no program given");
  const std::string& program = options.args[0];
  std::string resolved = FindExecutable(program);
  if (resolved.empty()) {
    return fail(fmt::format("{}: executable file not found in $PATH", program),
                ErrorKind::NotFound);
  }
  // The system would run a batch file through the command interpreter,
  // which reads its arguments by rules of its own.
  if (isBatchFile(resolved)) {
    return fail(fmt::format("{}: failed to start: {} is a batch file, which runs only in a shell",
                            program, resolved));
  }
  if (!options.workingDir.empty()) {
    const DWORD attributes = ::GetFileAttributesW(Widen(options.workingDir).c_str());
    int error = 0;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = ErrnoOf(::GetLastError());
      if (error == 0) error = EIO;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = ENOTDIR;
    }
    if (error != 0) {
      return fail(fmt::format("{}: working directory {}: {}", program, options.workingDir,
                              std::strerror(error)),
                  error == ENOENT || error == ENOTDIR ? ErrorKind::NotFound : ErrorKind::Io, error);
    }
  }

  const bool feedInput = options.input.has_value();
  Channel in, out, err;
  Handle nulIn, nulOut, nulErr, ownIn, ownOut, ownErr;
  HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
  if (feedInput) {
    CV_TRY(openChannel(in, false));
    childIn = in.child.h;
  } else if (options.stdinMode == Stream::inherit) {
    childIn = inheritableCopy(STD_INPUT_HANDLE, ownIn);
  } else {
    CV_ASSIGN(childIn, openNul(false, nulIn));
  }
  auto route = [&](Stream mode, Channel& c, Handle& nul, Handle& own, DWORD which,
                   HANDLE& target) -> Result<void> {
    if (mode == Stream::capture) {
      CV_TRY(openChannel(c, true));
      target = c.child.h;
    } else if (mode == Stream::inherit) {
      target = inheritableCopy(which, own);
    } else {
      CV_ASSIGN(target, openNul(true, nul));
    }
    return {};
  };
  CV_TRY(route(options.stdoutMode, out, nulOut, ownOut, STD_OUTPUT_HANDLE, childOut));
  CV_TRY(route(options.stderrMode, err, nulErr, ownErr, STD_ERROR_HANDLE, childErr));

  // The child inherits its three streams and nothing else that this
  // process may hold open.
  std::vector<HANDLE> inherited;
  for (HANDLE h : {childIn, childOut, childErr}) {
    if (h != nullptr && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);
    }
  }
  SIZE_T attributeSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<char> attributeBuffer(attributeSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  bool haveAttributes = ::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) &&
                        ::UpdateProcThreadAttribute(
                            attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                            inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childIn;
  startup.StartupInfo.hStdOutput = childOut;
  startup.StartupInfo.hStdError = childErr;
  if (haveAttributes) startup.lpAttributeList = attributes;

  std::wstring commandLine = Widen(WindowsCommandLine(options.args));
  const std::wstring application = Widen(resolved);
  const std::wstring directory = Widen(options.workingDir);
  std::wstring environment;
  if (!options.env.empty()) environment = environmentBlock(options.env);
  PROCESS_INFORMATION started{};
  const DWORD flags =
      CREATE_UNICODE_ENVIRONMENT | (haveAttributes ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL created = ::CreateProcessW(
      application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
      environment.empty() ? nullptr : environment.data(),
      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &started);
  const DWORD createError = ::GetLastError();
  if (haveAttributes) ::DeleteProcThreadAttributeList(attributes);
  if (!created) {
    return fail(fmt::format("{}: failed to start: {}", program, ErrorText(createError)));
  }
  Handle process(started.hProcess);
  ::CloseHandle(started.hThread);
  // The parent keeps only its own ends of the pipes, so each one ends when
  // the child (and whatever inherited it) closes its end.
  in.child.reset();
  out.child.reset();
  err.child.reset();

  ProcessResult result;
  const std::string inputText = options.input.value_or("");
  size_t written = 0;
  if (feedInput && inputText.empty()) in.parent.reset();

  using Clock = std::chrono::steady_clock;
  const bool limited = options.timeout.count() > 0;
  const auto deadline = Clock::now() + options.timeout;
  bool killed = false;

  // Starts the next read or write of a channel; false when it has ended.
  auto start = [&](Channel& c) -> bool {
    ::ResetEvent(c.event.h);
    BOOL done;
    if (&c == &in) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(inputText.size() - written, 1 << 20));
      done = ::WriteFile(c.parent.h, inputText.data() + written, chunk, nullptr, &c.overlapped);
    } else {
      done = ::ReadFile(c.parent.h, c.buffer, sizeof c.buffer, nullptr, &c.overlapped);
    }
    if (done || ::GetLastError() == ERROR_IO_PENDING) {
      c.pending = true;
      return true;
    }
    return false;
  };
  // Takes the result of a finished read or write; false when the channel
  // has ended (the child closed its end, or all input is written).
  auto finish = [&](Channel& c) -> bool {
    c.pending = false;
    DWORD count = 0;
    if (!::GetOverlappedResult(c.parent.h, &c.overlapped, &count, FALSE)) return false;
    if (&c == &in) {
      written += count;
      return written < inputText.size();
    }
    if (count == 0) return true;
    (&c == &out ? result.out : result.err).append(c.buffer, count);
    return true;
  };
  auto cancel = [](Channel& c) {
    if (!c.pending) return;
    DWORD count = 0;
    ::CancelIoEx(c.parent.h, &c.overlapped);
    ::GetOverlappedResult(c.parent.h, &c.overlapped, &count, TRUE);
    c.pending = false;
  };

  std::vector<Channel*> active;
  for (Channel* c : {&in, &out, &err}) {
    if (c->parent.valid()) {
      if (start(*c)) {
        active.push_back(c);
      } else {
        c->parent.reset();
      }
    }
  }
  while (!active.empty()) {
    std::vector<HANDLE> events;
    for (Channel* c : active) events.push_back(c->event.h);
    DWORD waitMs = INFINITE;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    }
    const DWORD waited =
        ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, waitMs);
    if (waited == WAIT_TIMEOUT) {
      ::TerminateProcess(process.h, 1);
      killed = true;
      break;
    }
    if (waited < WAIT_OBJECT_0 || waited >= WAIT_OBJECT_0 + events.size()) {
      const DWORD error = ::GetLastError();
      ::TerminateProcess(process.h, 1);
      for (Channel* c : active) cancel(*c);
      ::WaitForSingleObject(process.h, INFINITE);
      return fail(fmt::format("{}: poll: {}", program, ErrorText(error)), ErrorKind::Io,
                  ErrnoOf(error));
    }
    Channel* ready = active[waited - WAIT_OBJECT_0];
    if (!finish(*ready) || !start(*ready)) {
      ready->parent.reset();
      active.erase(active.begin() + (waited - WAIT_OBJECT_0));
    }
  }
  for (Channel* c : active) cancel(*c);

  if (limited && !killed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    if (::WaitForSingleObject(process.h, waitMs) == WAIT_TIMEOUT) {
      ::TerminateProcess(process.h, 1);
      killed = true;
    }
  }
  ::WaitForSingleObject(process.h, INFINITE);
  result.timedOut = killed;
  DWORD code = 0;
  if (!killed && ::GetExitCodeProcess(process.h, &code)) result.exitCode = static_cast<int>(code);
  return result;
}

}  // namespace coralvane::platform
