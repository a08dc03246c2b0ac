// The command tree: commands with their texts, groups and flags, bound to
// the command-line parser. Help output is built from this model, never from
// the parser's own formatter.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace coralvane::cmd {

// Strings: a text flag that may be given several times, each use adding one
// text.
enum class FlagKind { Bool, String, Int, Strings };

// One flag of a command. Its value lives in a storage place shared by every
// flag that binds the same setting.
struct Flag {
  std::string Name;
  std::string Shorthand;
  FlagKind Kind = FlagKind::String;
  std::string Usage;
  // The default as help shows it; empty shows none.
  std::string DefValue;
  bool Hidden = false;
  // The values the flag takes when they are a fixed set (shell completion
  // offers them); empty for free text.
  std::vector<std::string> Values;
  // Inherited by every command below the one that declares it.
  bool Persistent = false;
  CLI::Option* option = nullptr;
  // The storage place, by kind; exactly one is set.
  bool* boolPlace = nullptr;
  std::string* stringPlace = nullptr;
  int* intPlace = nullptr;
  std::vector<std::string>* stringsPlace = nullptr;

  // "bool", "string" or "int"; a Strings flag shows as "string", the type
  // of each use.
  std::string TypeName() const;
  // Whether the command line (or the options file) gave the flag a value.
  bool Changed() const;
  // Sets the value from text through the flag's own parser and marks the
  // flag as changed (a Strings flag then holds that one text). A refused
  // text leaves the value and the mark alone and returns the parser's
  // complaint.
  Result<void> Set(const std::string& value);
};

struct Command;
// A pre-run or run: the command and its positional arguments.
using RunFunc = std::function<void(Command&, const std::vector<std::string>&)>;
// A positional-argument rule; an error is reported as a framework error.
using ArgsRule = std::function<Result<void>(Command&, const std::vector<std::string>&)>;

// One help group of sub-commands.
struct CommandGroup {
  std::string ID;
  std::string Title;
};

struct Command {
  std::string Use;
  std::vector<std::string> Aliases;
  std::string Short;
  std::string Long;
  std::string Example;
  std::string GroupID;
  std::map<std::string, std::string> Annotations;
  bool Hidden = false;
  // Null accepts any number of arguments.
  ArgsRule Args;
  // Runs before the command's own pre-run for this command and every
  // command below it.
  RunFunc PersistentPreRun;
  RunFunc PreRun;
  // Null when the command only groups sub-commands.
  RunFunc Run;
  // The positional arguments the command takes when they are a fixed set
  // (shell completion offers them).
  std::vector<std::string> ArgValues;
  // Root only: the help groups in display order.
  std::vector<CommandGroup> Groups;

  Command* Parent = nullptr;
  // Sub-commands in registration order.
  std::vector<std::unique_ptr<Command>> Commands;
  // Flags declared on this command, in definition order.
  std::vector<std::unique_ptr<Flag>> Flags;
  CLI::App* app = nullptr;
  // Positional arguments as parsed.
  std::vector<std::string> Positionals;

  // The first word of the use line.
  std::string Name() const;
  // The names from the root down to this command, joined with blanks.
  std::string CommandPath() const;
  // The command path, the rest of the use line, and " [flags]" when the
  // command has flags and the use line does not mention them.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(Run); }
  bool IsHelpCommand() const;
  // Shown in listings: not hidden, not the help command, and runnable or
  // holding a shown sub-command.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  Command* Root();

  // Every flag the command accepts: its own, then the persistent flags of
  // its ancestors, nearest first.
  std::vector<Flag*> AllFlags() const;
  // The flags declared on this command.
  std::vector<Flag*> LocalFlags() const;
  // Looks a flag up by long name among AllFlags; null when absent.
  Flag* Lookup(const std::string& name) const;
};

// Adds a sub-command under `parent` and binds it to the parser.
Command* AddCommand(Command& parent, std::unique_ptr<Command> child);

// Declares a flag on the command, bound to `value`; the current content of
// `value` is the default. `defText` is the default as help shows it.
Flag* AddBoolFlag(Command& cmd, const std::string& name, const std::string& shorthand, bool& value,
                  const std::string& usage);
Flag* AddStringFlag(Command& cmd, const std::string& name, const std::string& shorthand,
                    std::string& value, const std::string& defText, const std::string& usage);
// A check of a text flag's value: empty accepts it, anything else says
// which values the flag takes, as in "use yes or no".
using ValueCheck = std::function<std::string(const std::string& value)>;
// Makes the flag refuse values the check does not accept, on the command
// line ("invalid argument "X" for "--name" flag: what it takes") and
// through Set.
// Returns the flag.
Flag* SetValueCheck(Flag* flag, ValueCheck check);

Flag* AddIntFlag(Command& cmd, const std::string& name, const std::string& shorthand, int& value,
                 const std::string& defText, const std::string& usage);
// A text flag that may be repeated: every use appends its text, in the order
// given; "--name=" appends an empty text.
Flag* AddStringsFlag(Command& cmd, const std::string& name, const std::string& shorthand,
                     std::vector<std::string>& values, const std::string& usage);

// Creates the root command and its parser.
std::unique_ptr<Command> NewRootCommand(const std::string& use);

// What the command line asked for after parsing.
struct ParseOutcome {
  Command* command = nullptr;
  // Set when parsing failed: the framework's error text.
  std::string error;
  // The error is a word that names no command (a mistyped command).
  bool unknownCommand = false;
};

// The shown sub-commands of `cmd` whose name is within two edits of the
// word or starts with it (letter case aside), in registration order.
std::vector<std::string> SuggestCommands(const Command& cmd, const std::string& word);

// Parses the arguments (without the program path) into the tree.
ParseOutcome ParseCommandLine(Command& root, const std::vector<std::string>& args);

}  // namespace coralvane::cmd
