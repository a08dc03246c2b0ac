/*
 * Turns a map of variables into the text of a handover file and back, and moves that text through
 * a private file. PrepareElevatedLaunch writes the file with WriteHandoverFile and puts only its
 * path on the elevated command line. The elevated copy reads it back with TakeHandoverFile, which
 * removes the file before decoding. EncodeHandover and DecodeHandover share the first line and the
 * %XX escape, so a value holding line breaks or percent signs comes back byte for byte.
 */
#include "platform/elevated_handover.h"

#include <fmt/format.h>

#include "platform/fs.h"

namespace coralvane::platform {
namespace {

constexpr std::string_view kFormatLine = "coralvane elevated handover 1";
// A handful of settings; anything near this size was not written here.
constexpr size_t kSizeLimit = 1 << 20;

// Gives the value of one hex digit in either case, or -1, which DecodeHandover takes as a bad
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Errors name the 1-based line where decoding stopped.
tl::unexpected<Error> invalid(size_t line, std::string_view reason) {
  return fail(fmt::format("line {}: {}", line, reason), ErrorKind::InvalidInput);
}

}  // namespace

std::string EncodeHandover(const std::map<std::string, std::string>& variables) {
  std::string text(kFormatLine);
  text += '\n';
  for (const auto& [name, value] : variables) {
    text += name;
    text += '=';
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      // Example: the value 50% followed by a line break is written as 50%25%0A; a raw line break
      // would end the entry's line early.
      if (c == '%' || byte < 0x20 || byte == 0x7f) {
        text += fmt::format("%{:02X}", byte);
      } else {
        text += c;
      }
    }
    text += '\n';
  }
  return text;
}

Result<std::map<std::string, std::string>> DecodeHandover(std::string_view text) {
  std::map<std::string, std::string> variables;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return invalid(number + 1, "no line end");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (++number == 1) {
      if (line != kFormatLine) return invalid(number, "not a handover file");
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return invalid(number, "no NAME=value");
    const std::string name(line.substr(0, eq));
    std::string value;
    for (size_t i = eq + 1; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      // EncodeHandover escapes every control byte, so one found raw is refused.
      if (byte < 0x20 || byte == 0x7f) return invalid(number, "control character");
      if (line[i] != '%') {
        value += line[i];
        continue;
      }
      // Two hex digits must follow inside the line: for "%4" at the end, i + 2 equals the line's
      // size.
      if (i + 2 >= line.size()) return invalid(number, "bad escape");
      const int high = hexValue(line[i + 1]);
      const int low = hexValue(line[i + 2]);
      if (high < 0 || low < 0) return invalid(number, "bad escape");
      value += static_cast<char>(high * 16 + low);
      i += 2;
    }
    // A repeated name fails instead of replacing the first value.
    if (!variables.emplace(name, std::move(value)).second) {
      return invalid(number, "repeated name " + name);
    }
  }
  // An empty text has no format line; a text of just that line gives an empty map.
  if (number == 0) return invalid(1, "not a handover file");
  return variables;
}

Result<std::string> WriteHandoverFile(const std::map<std::string, std::string>& variables,
                                      const std::string& dir) {
  return WritePrivateFile(dir, "coralvane-elevated-", EncodeHandover(variables));
}

Result<std::map<std::string, std::string>> TakeHandoverFile(const std::string& path,
                                                            const std::set<std::string>& accepted) {
  // Once read, the file is already removed, even when decoding or the name check below fails.
  auto text = ReadAndRemoveFile(path, kSizeLimit);
  if (!text) return tl::unexpected(text.error());
  auto variables = DecodeHandover(*text);
  if (!variables) return wrap(path + ": ", variables.error());
  // One unaccepted name fails the whole file; no partial map is returned.
  for (const auto& entry : *variables) {
    if (accepted.count(entry.first) == 0) {
      return fail(fmt::format("{}: unexpected variable {}", path, entry.first),
                  ErrorKind::InvalidInput);
    }
  }
  return variables;
}

Result<ElevatedLaunch> PrepareElevatedLaunch(const std::string& executable,
                                             const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& variables,
                                             const std::string& dir) {
  ElevatedLaunch launch;
  // With nothing to hand over no file is written, and handoverFile stays empty, so the caller has
  // nothing to clean up.
  if (variables.empty()) {
    launch.command = ElevatedCommandLine(executable, args);
    return launch;
  }
  auto path = WriteHandoverFile(variables, dir);
  if (!path) return tl::unexpected(path.error());
  launch.handoverFile = *path;
  // The command line carries only the path, set as kElevatedHandoverVar.
  launch.command = ElevatedCommandLine(executable, args, {{kElevatedHandoverVar, *path}});
  return launch;
}

}  // namespace coralvane::platform
