// File-system calls that the standard library does not offer with the
// exact behaviour the program needs (open flags, permission bits, link
// checks without following).
#pragma once

#include <cstdio>
#include <string>

#include "base/result.h"

namespace coralvane::platform {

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

}  // namespace coralvane::platform
