/*
 * Runs a program as a child on a fresh pseudo-terminal and collects everything the terminal shows.
 * The parent opens the master side, sets an 80x24 window, and builds the environment and argument
 * arrays. It then forks, and the child makes the slave its controlling terminal and its standard
 * streams before calling execve. The parent loops: it types the Typing text once its trigger
 * appears, and polls the master until a read ends or the deadline passes. Finally it reaps the
 * child and turns "\r\n" into "\n".
 */
#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "util/strings.h"

extern char** environ;

namespace coralvane::testing {

RunResult RunInTerminal(const platform::ProcessOptions& options, const Typing& typing) {
  RunResult result;
  // O_NOCTTY stops the master from becoming this process's controlling terminal, and O_CLOEXEC
  // closes it in the child at execve, so only the slave stays open there.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    if (master >= 0) ::close(master);
    return result;
  }
  // The slave's name is copied into a string before fork, because the child may make no such
  // library calls.
  const std::string slave = ::ptsname(master);
  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = 24;
  ::ioctl(master, TIOCSWINSZ, &size);

  // Everything the child needs is made before fork: the test program has
  // threads, and only async-signal-safe calls are allowed after it.
  std::map<std::string, std::string> variables;
  // The environment goes into a map so that options.env can replace a name (with a value) or
  // remove it (with no value). An entry without '=' is dropped.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : variables) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.args;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string dir = options.workingDir.empty() ? "." : options.workingDir;

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(master);
    return result;
  }
  if (pid == 0) {
    // A session of its own, whose controlling terminal the slave becomes.
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);
    // The child cannot report through the test framework, so 126 (bad slave or directory) and 127
    // (execve returned) show up only as exitCode.
    if (fd < 0) ::_exit(126);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // The descriptor is closed only when it is not itself one of the three standard streams it was
    // copied to.
    if (fd > 2) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  // A zero or negative timeout means the 60000 ms default.
  const auto deadline =
      std::chrono::steady_clock::now() +
      (options.timeout.count() > 0 ? options.timeout : std::chrono::milliseconds(60000));
  // Empty text counts as already typed, so nothing is written.
  bool typed = typing.text.empty();
  std::string shown;
  for (;;) {
    // The trigger is searched for in all output so far, so once it has appeared the text is
    // written on the next pass, even if the trigger arrived in pieces.
    if (!typed && (typing.after.empty() || shown.find(typing.after) != std::string::npos)) {
      [[maybe_unused]] ssize_t n = ::write(master, typing.text.data(), typing.text.size());
      typed = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the program did not finish in time; it showed:\n" << shown;
      break;
    }
    pollfd p{master, POLLIN, 0};
    // Each wait lasts at most 200 ms so that typing and the deadline are checked again; with 1500
    // ms left it waits 200, with 50 left it waits 50.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      shown.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // EIO: every copy of the slave is closed, the program ended
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // A child ended by a signal, including the SIGKILL above, gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = util::ReplaceAll(shown, "\r\n", "\n");
  return result;
}

}  // namespace coralvane::testing
