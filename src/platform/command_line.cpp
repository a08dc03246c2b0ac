#include "platform/command_line.h"

namespace coralvane::platform {

std::string QuoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one
    // needs a second, and the quote its own.
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows: the trailing backslashes are doubled too.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string WindowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(arg);
  }
  return line;
}

std::string EscapeForCommandInterpreter(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (char c : text) {
    // With every quote escaped the interpreter never enters its quoted
    // mode, so the caret works everywhere; a caret before "%" keeps
    // "%NAME%" from being expanded.
    if (std::string_view("\"()%!^<>&|").find(c) != std::string_view::npos) escaped += '^';
    escaped += c;
  }
  return escaped;
}

ElevatedCommand ElevatedCommandLine(const std::string& executable,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) {
  std::string line;
  for (const auto& [name, value] : env) {
    // No blank before "&&": it would become part of the value.
    line += "set " + EscapeForCommandInterpreter(name + "=" + value) + "&& ";
  }
  line += "\"" + executable + "\"";
  for (const std::string& arg : args) {
    line += ' ';
    line += EscapeForCommandInterpreter(QuoteWindowsArgument(arg));
  }
  return {"cmd", "/C \"" + line + "\""};
}

}  // namespace coralvane::platform
