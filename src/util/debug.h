// Debug lines: only when CRLVNCLI_DEBUG is exactly "1", on standard error,
// each beginning with "[DEBUG] ".
#pragma once

#include <string>
#include <string_view>

#include <fmt/printf.h>

namespace coralvane::util {

// Whether debug output is on (read from the environment on every call, so
// a later change of the variable takes effect).
bool IsDebugEnabled();

// Writes one debug line; adds the line feed when the text has none.
void WriteDebugLine(std::string_view text);

// printf-style debug line. Use Quote() for the %q form.
template <typename... T>
void Debugf(std::string_view format, const T&... args) {
  if (!IsDebugEnabled()) return;
  WriteDebugLine(fmt::sprintf(format, args...));
}

// "[DEBUG]" followed by the values separated by blanks.
template <typename... T>
void Debug(const T&... args) {
  if (!IsDebugEnabled()) return;
  std::string line;
  ((line += line.empty() ? "" : " ", line += fmt::format("{}", args)), ...);
  WriteDebugLine(line);
}

// A text in double quotes with escapes, the way "%q" prints it: \" \\ and
// \a \b \f \n \r \t \v, other control characters and invalid UTF-8 bytes as
// \xNN, printable Unicode kept as it is.
std::string Quote(std::string_view text);

}  // namespace coralvane::util
