// The operating-system facilities the program needs, behind one header.
// POSIX implementations live in *_posix.cpp, Windows ones in *_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coralvane::platform {

// True on Windows builds; the logic asks this instead of testing macros.
bool IsWindows();

// The operating system the program was built for, for texts that name the
// user's own tools.
enum class System { Windows, MacOS, Linux, Other };
System CurrentSystem();

// The user's home directory: HOME, else the password database (on
// Windows: USERPROFILE, else HOMEDRIVE and HOMEPATH, else HOME). Empty when
// none knows it.
std::string HomeDir();

// The value of an environment variable, or nullopt when unset.
std::optional<std::string> GetEnv(const std::string& name);
// Sets (overwrites) an environment variable of this process.
Result<void> SetEnv(const std::string& name, const std::string& value);

// What tells one version of a file at a path from another: a file written
// again, or another file put in its place, changes at least one of them.
struct FileStamp {
  int64_t size = 0;
  int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
  uint64_t fileId = 0;     // the file's number on its device
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path (links followed). Fails with "stat PATH:
// reason".
Result<FileStamp> GetFileStamp(const std::string& path);

// Sets the permission bits of an open file and, for an id that is not -1,
// its owner or group. `path` only names the file in the errors: "chmod
// PATH: reason", "chown PATH: reason".
Result<void> SetFileAccess(std::FILE* file, const std::string& path, unsigned mode, int uid,
                           int gid);
// The same for the regular file at path, opened without following a
// symbolic link in its last element: a link there is refused, so a link
// planted in place of a key never hands another file to the user.
Result<void> SetPathAccess(const std::string& path, unsigned mode, int uid, int gid);
// Writes what the stream holds and has the system put the file's data on
// its disk. Fails with "fsync PATH: reason".
Result<void> SyncFile(std::FILE* file, const std::string& path);

// Whether this process runs with administrator rights (effective uid 0; on
// Windows the elevation state of the process token). Fails when the token
// cannot be read.
Result<bool> IsElevated();

// Ends the process at once with the code: no static destructors and no
// exit handlers run (other threads may still be running).
[[noreturn]] void ExitNow(int code);

// Path of the running executable.
Result<std::string> ExecutablePath();

// Replaces this process with an elevated copy of `executable` given `args`
// (without the program path); the copy also gets this process's values of
// the variables named in `keep`, which elevation would otherwise drop.
// Returns only on failure. POSIX: through sudo, which preserves those
// variables. Windows: the shell's "runas" verb runs the command
// interpreter with PrepareElevatedLaunch (elevated_handover.h), the
// variables in a private file whose path alone is on the command line, and
// this process ends with code 0 once the request is accepted.
Result<void> ExecElevated(const std::string& executable, const std::vector<std::string>& args,
                          const std::vector<std::string>& keep = {});
// Removes a variable from this process's environment.
void UnsetEnv(const std::string& name);

// Whether the stream (0, 1 or 2) is a terminal.
bool IsTerminal(int fd);

// Keeps standard output for one writer: what standard output was stays
// reachable under a new descriptor, which is returned, and descriptor 1
// then points where standard error does, so everything else written to
// standard output from here on (status lines, warnings, the output of
// child programs) goes to standard error. Fails with "dup: reason".
Result<int> SetStandardOutputAside();
// Writes the whole text to the descriptor. Fails with "write: reason".
Result<void> WriteAll(int fd, std::string_view text);
// Columns and rows of the terminal on standard output; nullopt when it is
// not a terminal.
struct ConsoleSize {
  int columns = 0;
  int rows = 0;
};
std::optional<ConsoleSize> GetConsoleSize();

// The program's arguments as UTF-8 text. POSIX: argv as it is. Windows:
// the wide command line, since argv there holds the system's code page,
// which loses every character it lacks.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Has the console on standard output interpret control sequences where
// that needs a switch (on Windows, virtual-terminal processing); elsewhere
// nothing to do. Fails when standard output is no console or refuses.
Result<void> EnableVirtualTerminal();

// The calendar fields of a point in time in UTC, and the point in time of
// calendar fields read as UTC.
std::tm UtcCalendar(std::time_t time);
std::time_t FromUtcCalendar(std::tm calendar);

// Whether a Unicode code point is a letter or a digit by the system's
// character tables; true when the system has none to ask.
bool IsLetterOrDigit(char32_t codePoint);

// Default path of the system hosts file, with forward slashes.
std::string DefaultHostsFilePath();

// Routes interrupt and termination requests (SIGINT, SIGTERM) to
// WaitForInterrupt instead of ending the process. Safe to call repeatedly.
Result<void> CatchInterrupts();
// Blocks until the next request caught by CatchInterrupts arrives.
void WaitForInterrupt();

}  // namespace coralvane::platform
