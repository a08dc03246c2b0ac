#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace coralvane::platform {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() { closeBoth(); }
  void closeBoth() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

Result<void> makePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

std::vector<std::string> childEnvironment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> result;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (overrides.count(name)) continue;
    result.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// A child that exits without reading its input must not end this process
// through SIGPIPE: the signal is blocked for the write and a pending one
// caused by it is consumed; the write then fails with EPIPE.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, previous;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
  ssize_t w = ::write(fd, data, size);
  if (w < 0 && errno == EPIPE) {
    int saved = errno;
    struct timespec zero {};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
    errno = saved;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return w;
}

// Waits for the child; with a deadline, kills it once the deadline passes
// (its outputs may be closed while it still runs).
int waitChild(pid_t pid, bool limited, std::chrono::steady_clock::time_point deadline,
              bool& killed) {
  int status = 0;
  while (limited && !killed) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    ::usleep(10000);
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Spawn file actions and attributes, released however RunProcess ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool hasActions = false;
  bool hasAttr = false;
  ~SpawnSetup() {
    if (hasActions) posix_spawn_file_actions_destroy(&actions);
    if (hasAttr) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string FindExecutable(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry means the working directory.
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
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
  // The child changes into the directory after it has been created, and a
  // failure there would read like a missing program: test it here.
  if (!options.workingDir.empty()) {
    struct stat st;
    if (::stat(options.workingDir.c_str(), &st) != 0) {
      const int saved = errno;
      return fail(fmt::format("{}: working directory {}: {}", program, options.workingDir,
                              std::strerror(saved)),
                  saved == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, saved);
    }
    if (!S_ISDIR(st.st_mode)) {
      return fail(fmt::format("{}: working directory {}: {}", program, options.workingDir,
                              std::strerror(ENOTDIR)),
                  ErrorKind::NotFound, ENOTDIR);
    }
  }

  Pipe in, out, err;
  bool feedInput = options.input.has_value();
  if (feedInput) CV_TRY(makePipe(in));
  if (options.stdoutMode == Stream::capture) CV_TRY(makePipe(out));
  if (options.stderrMode == Stream::capture) CV_TRY(makePipe(err));

  // Every step can fail (no memory, a bad descriptor); the first failure
  // is kept and the child is not started.
  SpawnSetup setup;
  int setupError = 0;
  auto step = [&setupError](int rc) {
    if (setupError == 0) setupError = rc;
  };
  step(posix_spawn_file_actions_init(&setup.actions));
  setup.hasActions = setupError == 0;
  step(posix_spawnattr_init(&setup.attr));
  setup.hasAttr = setupError == 0;
  posix_spawn_file_actions_t* actions = &setup.actions;
  if (setupError == 0) {
    if (feedInput) {
      step(posix_spawn_file_actions_adddup2(actions, in.read, STDIN_FILENO));
    } else if (options.stdinMode != Stream::inherit) {
      step(posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    }
    auto routeOutput = [&](Stream mode, Pipe& p, int fd) {
      if (mode == Stream::capture) {
        step(posix_spawn_file_actions_adddup2(actions, p.write, fd));
      } else if (mode == Stream::null) {
        step(posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0));
      }
    };
    routeOutput(options.stdoutMode, out, STDOUT_FILENO);
    routeOutput(options.stderrMode, err, STDERR_FILENO);
    if (!options.workingDir.empty()) {
      step(posix_spawn_file_actions_addchdir_np(actions, options.workingDir.c_str()));
    }

    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    step(posix_spawnattr_setsigdefault(&setup.attr, &defaults));
    step(posix_spawnattr_setsigmask(&setup.attr, &none));
    step(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }
  if (setupError != 0) {
    return fail(fmt::format("{}: failed to prepare start: {}", program, std::strerror(setupError)));
  }

  std::vector<std::string> envStrings = childEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = options.args;
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved.c_str(), actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return fail(fmt::format("{}: failed to start: {}", program, std::strerror(rc)));

  // The parent keeps only its own ends of the pipes.
  if (in.read >= 0) {
    ::close(in.read);
    in.read = -1;
  }
  if (out.write >= 0) {
    ::close(out.write);
    out.write = -1;
  }
  if (err.write >= 0) {
    ::close(err.write);
    err.write = -1;
  }

  ProcessResult result;
  size_t written = 0;
  const std::string inputText = options.input.value_or("");
  if (feedInput && inputText.empty()) {
    ::close(in.write);
    in.write = -1;
  }
  if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + options.timeout;
  bool killed = false;
  char buffer[65536];
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    std::vector<pollfd> fds;
    if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
    if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
    int waitMs = -1;
    if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int n = ::poll(fds.data(), fds.size(), waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing was polled, so trying again would fail the same way forever.
      const int saved = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return fail(fmt::format("{}: poll: {}", program, std::strerror(saved)), ErrorKind::Io, saved);
    }
    if (n == 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in.write) {
        ssize_t w =
            writeNoSigpipe(in.write, inputText.data() + written, inputText.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = inputText.size();
        if (written >= inputText.size()) {
          ::close(in.write);
          in.write = -1;
        }
        continue;
      }
      ssize_t r = ::read(p.fd, buffer, sizeof buffer);
      if (r > 0) {
        (p.fd == out.read ? result.out : result.err).append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        if (p.fd == out.read) {
          ::close(out.read);
          out.read = -1;
        } else {
          ::close(err.read);
          err.read = -1;
        }
      }
    }
  }

  int status = waitChild(pid, options.timeout.count() > 0, deadline, killed);
  result.timedOut = killed;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace coralvane::platform
