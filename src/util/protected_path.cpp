/*
 * Builds the lists of locations that moves and removals must leave alone, and tests paths against
 * them. PosixProtectedPaths and WindowsProtectedPaths fill fixed lists from the values they are
 * given. CurrentProtectedPaths picks one of them for the running platform, feeding it the home
 * directory and environment variables. IsProtectedPathIn passes both the path and every entry
 * through comparable, so case and trailing slashes never affect a match on any platform.
 * IsProtectedPath builds the lists afresh on each call.
 */
#include "util/protected_path.h"

#include <algorithm>
#include <cctype>

#include "platform/system.h"
#include "util/path.h"

namespace coralvane::util {

namespace {

// Lower-cases after NormalizePath and drops trailing slashes, but keeps a lone "/" so the root
// still compares equal to "/".
std::string comparable(std::string_view path) {
  std::string out = NormalizePath(std::string(path));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// An empty value stands for an unset variable and yields the fallback.
std::string orDefault(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value;
}

// The drive of a Windows path ("C:"), or "C:/" when it names none.
std::string driveOf(const std::string& path) {
  // For example, "D:\\Win" gives "D:", so onDrive("Users") builds "D:/Users".
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "C:/";
}

}  // namespace

ProtectedPaths PosixProtectedPaths(const std::string& home) {
  ProtectedPaths lists;
  // Exact entries guard only the folder itself, so /var/www/site or /tmp/x may still be removed.
  lists.exact = {"/",        "..",   "/.dockerenv", "/root", "/home", "/var", "/var/www",
                 "/var/log", "/tmp", "/media",      "/mnt",  "/opt",  "/run"};
  lists.tree = {"/sbin",         "/bin",      "/boot",          "/dev",
                "/etc",          "/lib",      "/lib64",         "/proc",
                "/srv",          "/sys",      "/usr/lib",       "/usr/lib64",
                "/usr/bin",      "/usr/sbin", "/usr/local/bin", "/usr/local/sbin",
                "/usr/local/lib"};
  // Home is exact only: the directory itself is guarded, its contents are not.
  if (!home.empty()) lists.exact.push_back(home);
  return lists;
}

ProtectedPaths WindowsProtectedPaths(const std::string& systemRoot, const std::string& programFiles,
                                     const std::string& programFilesX86,
                                     const std::string& programData, const std::string& home) {
  const std::string s = orDefault(systemRoot, "C:\\Windows");
  // The drive comes from SystemRoot, so the Users, Boot and file entries follow the system drive
  // rather than assuming C:.
  const std::string d = driveOf(s);
  auto onDrive = [&](const char* name) { return d + "/" + name; };
  ProtectedPaths lists;
  lists.exact = {"/",
                 "..",
                 "/.dockerenv",
                 d,
                 onDrive("Users"),
                 onDrive("Users/default"),
                 onDrive("Users/public"),
                 onDrive("Boot"),
                 onDrive("Recovery"),
                 onDrive("EFI")};
  if (!home.empty()) lists.exact.push_back(home);
  // A tree entry also matches its own path, because the check in IsProtectedPathIn appends "/" to
  // both sides.
  lists.tree = {s,
                orDefault(programFiles, "C:\\Program Files"),
                orDefault(programFilesX86, "C:\\Program Files (x86)"),
                orDefault(programData, "C:\\ProgramData"),
                onDrive("Boot"),
                onDrive("Recovery"),
                onDrive("EFI")};
  // These names are matched only at the root of the system drive.
  for (const char* name : {"pagefile.sys", "hiberfil.sys", "swapfile.sys", "bootmgr", "bootnxt",
                           "ntldr", "ntdetect.com", "io.sys", "msdos.sys"}) {
    lists.file.push_back(onDrive(name));
  }
  return lists;
}

ProtectedPaths CurrentProtectedPaths() {
  const std::string home = platform::HomeDir();
  // Every platform other than Windows gets the POSIX lists.
  if (!platform::IsWindows()) return PosixProtectedPaths(home);
  // An unset variable becomes "", which WindowsProtectedPaths replaces with its default.
  auto env = [](const char* name) { return platform::GetEnv(name).value_or(""); };
  return WindowsProtectedPaths(env("SystemRoot"), env("ProgramFiles"), env("ProgramFiles(x86)"),
                               env("ProgramData"), home);
}

bool IsProtectedPathIn(std::string_view path, const ProtectedPaths& lists) {
  const std::string p = comparable(path);
  for (const auto& entry : lists.exact) {
    if (p == comparable(entry)) return true;
  }
  // Appending "/" to both sides keeps prefixes from matching across names: "/binaries/" does not
  // start with "/bin/", but "/bin/" and "/bin/sh/" both do.
  const std::string below = p + "/";
  for (const auto& entry : lists.tree) {
    if (below.starts_with(comparable(entry) + "/")) return true;
  }
  for (const auto& entry : lists.file) {
    if (p == comparable(entry)) return true;
  }
  return false;
}

bool IsProtectedPath(std::string_view path) {
  // The environment and home directory are read again on every call.
  return IsProtectedPathIn(path, CurrentProtectedPaths());
}

}  // namespace coralvane::util
