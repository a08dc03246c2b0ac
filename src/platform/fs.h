// File-system calls that the standard library does not offer with the
// exact behaviour the program needs (open flags, permission bits, link
// checks without following).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace coralvane::platform {

// Paths are UTF-8 text inside the program. The standard library reads a
// narrow string as the system's code page where that is not UTF-8
// (Windows), so every conversion between text and std::filesystem::path
// goes through these two: FsPath reads the text as UTF-8, PathString
// writes it (with the system's separators; GenericPathString with
// forward slashes).
std::filesystem::path FsPath(std::string_view path);
std::string PathString(const std::filesystem::path& path);
std::string GenericPathString(const std::filesystem::path& path);

// Whether a failed rename failed because source and target lie on
// different file systems (or drives), where only a copy can move a file.
bool IsCrossDeviceError(const std::error_code& error);

// Renames a file, replacing one at the target as POSIX rename does (the C
// library's rename on Windows refuses an existing target). Fails with the
// system's reason (kind Io, code errno).
Result<void> RenameFile(const std::string& from, const std::string& to);

// std::fopen and std::remove for UTF-8 paths.
std::FILE* OpenFile(const std::string& path, const char* mode);
int RemoveFile(const std::string& path);

// Opens a file as a stdio stream, closed on exec. Writing creates or
// truncates it with the permission bits given (less the umask); with
// followLinks false a last path element that is a symbolic link is
// refused. Fails with "open PATH: reason" (kind Io, code errno).
Result<std::FILE*> OpenStream(const std::string& path, bool write, bool followLinks,
                              int permissions);

// Makes one directory with 0755 less the umask. Fails with the system's
// reason (kind Io, code errno; EEXIST when something is there).
Result<void> MakeDir(const std::string& path);

// What a path names, without following a last symbolic link.
enum class EntryType { missing, directory, link, other };
// Fails with the system's reason for anything but a missing entry (kind
// Io, code errno).
Result<EntryType> LinkType(const std::string& path);

// Sets the permission bits of a path, or of an open stream. Fails with the
// system's reason (kind Io, code errno).
Result<void> SetMode(const std::string& path, int mode);
Result<void> SetMode(std::FILE* stream, int mode);

// Creates an empty file named prefix + six random characters + suffix in
// the system's temporary folder, and returns its path.
Result<std::string> MakeTempFile(const std::string& prefix, const std::string& suffix);

// Writes `content` to a new file named prefix + random characters in `dir`
// (the user's temporary folder when empty) and returns its path. The file
// is created new, never one already there, and only its owner can open it
// (POSIX: mode 0600; Windows: an access list of the user and the
// administrators alone, nothing inherited). Fails with the system's reason
// (kind Io).
Result<std::string> WritePrivateFile(const std::string& dir, const std::string& prefix,
                                     std::string_view content);

// Reads the regular file at path and removes it. A link, a folder or a file
// with more than one name is refused and left alone; a plain file is
// removed also when it is too large to read (more than `limit` bytes, kind
// InvalidInput). Fails with "open PATH: reason" and the like (kind Io,
// NotFound when nothing is there).
Result<std::string> ReadAndRemoveFile(const std::string& path, size_t limit);

}  // namespace coralvane::platform
