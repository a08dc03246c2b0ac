// Command lines for Windows, where a program receives one string and its
// C library splits it into arguments. Pure text functions, so every
// platform's tests check them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace coralvane::platform {

// One argument quoted so that the usual splitting (CommandLineToArgvW and
// the C library's) gives it back unchanged: bare when it has no blank,
// tab, line break or double quote and is not empty, else in double quotes
// with backslashes doubled before a quote and at the end.
std::string QuoteWindowsArgument(std::string_view argument);

// The arguments, each quoted, joined with single blanks.
std::string WindowsCommandLine(const std::vector<std::string>& args);

// Text quoted for the command interpreter: every character it treats
// specially (quotes, ( ) % ! ^ < > & |) gets a caret, so it reaches the
// program as written. Used on text that QuoteWindowsArgument produced.
std::string EscapeForCommandInterpreter(std::string_view text);

// What the elevated re-run hands the shell: the program "cmd" with these
// parameters.
struct ElevatedCommand {
  std::string file;        // "cmd"
  std::string parameters;  // "/C " and the command line
};

// The command line of the elevated copy: executable in double quotes, then
// each argument quoted for the program and the interpreter. Variables in
// `env` are set by the interpreter first (the elevated copy starts with a
// fresh environment). The whole line is wrapped in one more pair of
// quotes, which "cmd /C" removes. Line breaks cannot pass through the
// interpreter; an argument holding one is cut there by it.
ElevatedCommand ElevatedCommandLine(const std::string& executable,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {});

}  // namespace coralvane::platform
