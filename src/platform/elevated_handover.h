// What the elevated copy of the program is handed besides its arguments.
// Elevation gives it a fresh environment, and on Windows the only way in
// is the command interpreter's line, which every process listing shows: so
// the values travel in a file that only the user can read, and the line
// carries just that file's path.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/command_line.h"

namespace coralvane::platform {

// The variable that names the file.
inline constexpr const char* kElevatedHandoverVar = "CRLVNCLI_ELEVATED_HANDOVER";

// The file's text: a first line naming the format, then one line
// "NAME=value" per variable, the value with "%", control characters and
// DEL written as "%XX" (so line breaks stay inside it).
std::string EncodeHandover(const std::map<std::string, std::string>& variables);
// The variables of such a text. Fails (kind InvalidInput) on another first
// line, a line without "=", an empty or repeated name, or a bad escape.
Result<std::map<std::string, std::string>> DecodeHandover(std::string_view text);

// Writes the variables to a new private file (WritePrivateFile) in `dir`,
// the user's temporary folder when empty, and returns its path.
Result<std::string> WriteHandoverFile(const std::map<std::string, std::string>& variables,
                                      const std::string& dir = "");

// Reads the file and removes it at once (ReadAndRemoveFile), then decodes
// it. Fails (kind InvalidInput) when it names a variable that `accepted`
// does not hold: a file that does is not one this program wrote.
Result<std::map<std::string, std::string>> TakeHandoverFile(const std::string& path,
                                                            const std::set<std::string>& accepted);

// The elevated run's command as the shell gets it: with variables to hand
// over, their file is written and the command line sets only
// kElevatedHandoverVar to its path; `handoverFile` is then that path (the
// caller removes it when the command is never run), else empty.
struct ElevatedLaunch {
  ElevatedCommand command;
  std::string handoverFile;
};
Result<ElevatedLaunch> PrepareElevatedLaunch(const std::string& executable,
                                             const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& variables,
                                             const std::string& dir = "");

}  // namespace coralvane::platform
