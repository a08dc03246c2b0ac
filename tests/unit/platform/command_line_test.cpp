/*
 * Checks how command lines are built for Windows. QuoteWindowsArgument wraps one argument so the
 * standard argument splitter reads it back unchanged, and WindowsCommandLine joins quoted
 * arguments with blanks. EscapeForCommandInterpreter puts carets before cmd's special characters.
 * ElevatedCommandLine combines both into a cmd /C call, optionally setting variables first.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace coralvane::platform {
namespace {

TEST(QuoteWindowsArgument, GivesBackWhatTheSplitterReads) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  // Quotes are added only for a blank, a tab, a double quote or an empty argument. Inside them,
  // each quote gets a backslash and any backslashes right before a quote or the closing quote are
  // doubled. For example, the trailing backslash of the Program Files path becomes two;
  // backslashes elsewhere stay single.
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"--wp-site-url=https://a.test/?a=1&b=2", "--wp-site-url=https://a.test/?a=1&b=2"},
      {"Zürich ü", "\"Zürich ü\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteWindowsArgument(c.argument), c.quoted) << c.argument;
  }
  // Blanks separate the quoted arguments, and the empty last argument comes out as a pair of
  // quotes.
  EXPECT_EQ(WindowsCommandLine({"docker", "compose", "-f", "C:/a b/docker-compose.yml", ""}),
            "docker compose -f \"C:/a b/docker-compose.yml\" \"\"");
  // Docker Desktop's switch to Linux containers, as the process layer
  // hands it to the system.
  EXPECT_EQ(WindowsCommandLine(
                {"C:\\Program Files\\Docker\\Docker\\DockerCli.exe", "-SwitchLinuxEngine"}),
            "\"C:\\Program Files\\Docker\\Docker\\DockerCli.exe\" -SwitchLinuxEngine");
}

TEST(EscapeForCommandInterpreter, PutsACaretBeforeEverySpecialCharacter) {
  EXPECT_EQ(EscapeForCommandInterpreter("plain text"), "plain text");
  // Each of & | < > ^ ( ) % ! and " gets a caret, including the caret itself; blanks and letters
  // are left alone.
  EXPECT_EQ(EscapeForCommandInterpreter("a&b|c<d>e^f(g)h%PATH%i!j\"k"),
            "a^&b^|c^<d^>e^^f^(g^)h^%PATH^%i^!j^\"k");
}

TEST(ElevatedCommandLine, RunsTheProgramThroughTheInterpreterWithTheArgumentsIntact) {
  ElevatedCommand command = ElevatedCommandLine(
      "C:\\Program Files\\coralvane\\coralvane.exe",
      {"start", "--wp-site-url=https://a.test/?a=1&b=2", "two words", "%USERNAME%", "say \"x\""});
  // The program runs through cmd /C with the whole line in outer quotes. Each argument is first
  // quoted by the Windows rules and then caret-escaped, so its quotes become ^" and each % becomes
  // ^%, while the program path keeps plain quotes.
  EXPECT_EQ(command.file, "cmd");
  EXPECT_EQ(command.parameters,
            "/C \"\"C:\\Program Files\\coralvane\\coralvane.exe\" start "
            "--wp-site-url=https://a.test/?a=1^&b=2 ^\"two words^\" ^%USERNAME^% "
            "^\"say \\^\"x\\^\"^\"\"");

  // Variables the copy needs are set by the interpreter before it starts
  // the program; no blank may end up in a value.
  command = ElevatedCommandLine("C:\\c.exe", {"add"}, {{"CRLVNCLI_ELEVATED_X", "p&ss w%rd"}});
  EXPECT_EQ(command.parameters, "/C \"set CRLVNCLI_ELEVATED_X=p^&ss w^%rd&& \"C:\\c.exe\" add\"");
}

}  // namespace
}  // namespace coralvane::platform
