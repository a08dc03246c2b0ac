#include "cmd/command.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "util/strings.h"

namespace coralvane::cmd {
namespace {

std::string optionNames(const std::string& name, const std::string& shorthand) {
  std::string names = "--" + name;
  if (!shorthand.empty()) names += ",-" + shorthand;
  return names;
}

const std::string kInvalidArgument = "invalid argument \"";

// Parts a value check's refusal: what comes after it says what the flag
// takes.
const std::string kTakes = "\x1e";

// Stands for the empty value of "--name=" on a yes/no flag, which the parser
// would otherwise read as a bare "--name" (yes). No typed text holds it.
const std::string kEmptyValue = "\x1f";

// The only texts a yes/no flag takes as its value; "yes", "on" or an empty
// value are refused like any other malformed value.
std::string checkBoolText(std::string& value) {
  static const char* const texts[] = {"1", "t", "T", "TRUE",  "true",  "True",
                                      "0", "f", "F", "FALSE", "false", "False"};
  for (const char* text : texts) {
    if (value == text) return "";
  }
  return kInvalidArgument + (value == kEmptyValue ? std::string() : value) + "\"";
}

std::unique_ptr<Flag> newFlag(const std::string& name, const std::string& shorthand, FlagKind kind,
                              const std::string& usage, const std::string& defValue) {
  auto flag = std::make_unique<Flag>();
  flag->Name = name;
  flag->Shorthand = shorthand;
  flag->Kind = kind;
  flag->Usage = usage;
  flag->DefValue = defValue;
  return flag;
}

Flag* addFlag(Command& cmd, std::unique_ptr<Flag> flag) {
  // The last value on the line wins, and aliases bound to one place take
  // effect in the order they are given, not in the order they are declared.
  flag->option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  flag->option->trigger_on_parse();
  cmd.Flags.push_back(std::move(flag));
  return cmd.Flags.back().get();
}

void bindParser(Command& cmd, CLI::App* app, bool positionals) {
  cmd.app = app;
  app->set_help_flag();
  // Flags not known to a sub-command are offered to its parents, which is
  // how the root's persistent flags reach every command.
  app->fallthrough();
  // Once one sub-command is chosen, later words are its arguments, never a
  // second command.
  app->require_subcommand(0, 1);
  if (positionals) app->add_option("args", cmd.Positionals);
}

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string unknownCommand(const Command& cmd, const std::string& word) {
  std::string text = "unknown command \"" + word + "\" for \"" + cmd.CommandPath() + "\"";
  std::vector<std::string> suggestions = SuggestCommands(cmd, word);
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const auto& name : suggestions) text += "\t" + name + "\n";
  }
  return text;
}

std::string unknownFlag(const std::string& word) {
  if (word.rfind("--", 0) == 0) return "unknown flag: " + word.substr(0, word.find('='));
  return std::string("unknown shorthand flag: '") + word[1] + "' in " + word;
}

// "Could not convert: --name = value" and "--name: 1 required TYPE missing"
// are the parser's texts; the name and value are cut out of them.
std::string translateParseError(const CLI::ParseError& error) {
  std::string text = error.what();
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    const std::string marker = "Could not convert: ";
    auto at = text.find(marker);
    auto eq = text.find(" = ");
    if (at != std::string::npos && eq != std::string::npos) {
      std::string name = text.substr(at + marker.size(), eq - at - marker.size());
      std::string value = text.substr(eq + 3);
      return "invalid argument \"" + value + "\" for \"" + name + "\" flag";
    }
  }
  // A text refused by the flag's check: "--name: invalid argument ...",
  // perhaps followed by what the flag takes.
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    auto colon = text.find(": ");
    if (colon != std::string::npos && text.find(kInvalidArgument, colon) == colon + 2) {
      std::string refused = text.substr(colon + 2);
      std::string takes;
      if (size_t mark = refused.rfind(kTakes); mark != std::string::npos) {
        takes = ": " + refused.substr(mark + kTakes.size());
        refused.resize(mark);
      }
      return refused + " for \"" + text.substr(0, colon) + "\" flag" + takes;
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
      text.find(" required ") != std::string::npos) {
    return "flag needs an argument: " + text.substr(0, text.find(':'));
  }
  return text;
}

// Whether some command of the tree has a flag of that name taking a value.
bool takesValue(const Command& cmd, const std::string& name) {
  for (const auto& flag : cmd.Flags) {
    if (flag->Name == name && flag->Kind != FlagKind::Bool) return true;
  }
  return std::any_of(cmd.Commands.begin(), cmd.Commands.end(),
                     [&](const auto& child) { return takesValue(*child, name); });
}

// Whether some command of the tree has a yes/no flag of that name.
bool isBoolFlag(const Command& cmd, const std::string& name) {
  for (const auto& flag : cmd.Flags) {
    if (flag->Name == name && flag->Kind == FlagKind::Bool) return true;
  }
  return std::any_of(cmd.Commands.begin(), cmd.Commands.end(),
                     [&](const auto& child) { return isBoolFlag(*child, name); });
}

// The flag of the tree with that single-letter form; null when none.
const Flag* findShorthand(const Command& cmd, const std::string& letter) {
  for (const auto& flag : cmd.Flags) {
    if (flag->Shorthand == letter) return flag.get();
  }
  for (const auto& child : cmd.Commands) {
    if (const Flag* flag = findShorthand(*child, letter)) return flag;
  }
  return nullptr;
}

Command* selected(Command& root) {
  Command* current = &root;
  for (;;) {
    auto chosen = current->app->get_subcommands();
    if (chosen.empty()) return current;
    Command* next = nullptr;
    for (auto& child : current->Commands) {
      if (child->app == chosen.front()) next = child.get();
    }
    if (next == nullptr) return current;
    current = next;
  }
}

}  // namespace

std::vector<std::string> SuggestCommands(const Command& cmd, const std::string& word) {
  std::vector<std::string> suggestions;
  std::string lowered = util::ToLower(word);
  for (const auto& child : cmd.Commands) {
    if (!child->IsAvailableCommand()) continue;
    std::string name = child->Name();
    if (editDistance(lowered, util::ToLower(name)) <= 2 ||
        util::ToLower(name).rfind(lowered, 0) == 0) {
      suggestions.push_back(name);
    }
  }
  return suggestions;
}

std::string Flag::TypeName() const {
  switch (Kind) {
    case FlagKind::Bool:
      return "bool";
    case FlagKind::Int:
      return "int";
    case FlagKind::String:
    case FlagKind::Strings:
      break;
  }
  return "string";
}

bool Flag::Changed() const { return option != nullptr && option->count() > 0; }

Result<void> Flag::Set(const std::string& value) {
  std::vector<std::string> before = option->results();
  // A refused number may already have been written as 0; put back the value
  // the flag had.
  bool oldBool = boolPlace != nullptr && *boolPlace;
  std::string oldString = stringPlace != nullptr ? *stringPlace : std::string();
  int oldInt = intPlace != nullptr ? *intPlace : 0;
  std::vector<std::string> oldStrings =
      stringsPlace != nullptr ? *stringsPlace : std::vector<std::string>();
  try {
    option->clear();
    option->add_result(value);
    option->run_callback();
  } catch (const CLI::ParseError& error) {
    option->clear();
    if (!before.empty()) option->add_result(before);
    if (boolPlace != nullptr) *boolPlace = oldBool;
    if (stringPlace != nullptr) *stringPlace = oldString;
    if (intPlace != nullptr) *intPlace = oldInt;
    if (stringsPlace != nullptr) *stringsPlace = std::move(oldStrings);
    return fail(translateParseError(error));
  }
  return {};
}

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  if (Parent == nullptr) return Name();
  return Parent->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = Parent == nullptr ? Use : Parent->CommandPath() + " " + Use;
  if (!AllFlags().empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsHelpCommand() const {
  return Parent != nullptr && Parent->Parent == nullptr && Name() == "help";
}

bool Command::IsAvailableCommand() const {
  if (Hidden || IsHelpCommand()) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(Commands.begin(), Commands.end(),
                     [](const auto& child) { return child->IsAvailableCommand(); });
}

Command* Command::Root() { return Parent == nullptr ? this : Parent->Root(); }

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> flags;
  for (const auto& flag : Flags) flags.push_back(flag.get());
  return flags;
}

std::vector<Flag*> Command::AllFlags() const {
  std::vector<Flag*> flags = LocalFlags();
  for (const Command* up = Parent; up != nullptr; up = up->Parent) {
    for (const auto& flag : up->Flags) {
      if (flag->Persistent) flags.push_back(flag.get());
    }
  }
  return flags;
}

Flag* Command::Lookup(const std::string& name) const {
  for (Flag* flag : AllFlags()) {
    if (flag->Name == name) return flag;
  }
  return nullptr;
}

Command* AddCommand(Command& parent, std::unique_ptr<Command> child) {
  child->Parent = &parent;
  CLI::App* app = parent.app->add_subcommand(child->Name(), child->Short);
  for (const auto& alias : child->Aliases) app->alias(alias);
  bindParser(*child, app, true);
  parent.Commands.push_back(std::move(child));
  return parent.Commands.back().get();
}

Flag* AddBoolFlag(Command& cmd, const std::string& name, const std::string& shorthand, bool& value,
                  const std::string& usage) {
  auto flag = newFlag(name, shorthand, FlagKind::Bool, usage, value ? "true" : "false");
  flag->boolPlace = &value;
  flag->option = cmd.app->add_flag(optionNames(name, shorthand), value);
  flag->option->check(CLI::Validator(checkBoolText, "BOOL"));
  return addFlag(cmd, std::move(flag));
}

Flag* AddStringFlag(Command& cmd, const std::string& name, const std::string& shorthand,
                    std::string& value, const std::string& defText, const std::string& usage) {
  auto flag = newFlag(name, shorthand, FlagKind::String, usage, defText);
  flag->stringPlace = &value;
  flag->option = cmd.app->add_option(optionNames(name, shorthand), value);
  return addFlag(cmd, std::move(flag));
}

Flag* SetValueCheck(Flag* flag, ValueCheck check) {
  flag->option->check(CLI::Validator(
      [check = std::move(check)](std::string& value) -> std::string {
        std::string takes = check(value);
        if (takes.empty()) return "";
        return kInvalidArgument + value + "\"" + kTakes + takes;
      },
      "VALUE"));
  return flag;
}

Flag* AddIntFlag(Command& cmd, const std::string& name, const std::string& shorthand, int& value,
                 const std::string& defText, const std::string& usage) {
  auto flag = newFlag(name, shorthand, FlagKind::Int, usage, defText);
  flag->intPlace = &value;
  flag->option = cmd.app->add_option(optionNames(name, shorthand), value);
  return addFlag(cmd, std::move(flag));
}

Flag* AddStringsFlag(Command& cmd, const std::string& name, const std::string& shorthand,
                     std::vector<std::string>& values, const std::string& usage) {
  auto flag = newFlag(name, shorthand, FlagKind::Strings, usage, "");
  flag->stringsPlace = &values;
  flag->option = cmd.app->add_option(optionNames(name, shorthand), values);
  cmd.Flags.push_back(std::move(flag));
  CLI::Option* option = cmd.Flags.back()->option;
  // One word per use, never the words after it (the archive argument), and
  // taken as typed: no "[a,b]" list syntax.
  option->expected(1)->allow_extra_args(false);
  option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return cmd.Flags.back().get();
}

std::unique_ptr<Command> NewRootCommand(const std::string& use) {
  auto root = std::make_unique<Command>();
  root->Use = use;
  // The parser objects live as long as the tree; the root owns them.
  static std::vector<std::unique_ptr<CLI::App>> parsers;
  parsers.push_back(std::make_unique<CLI::App>("", root->Name()));
  // A word after the root that names no command is an unknown command,
  // never an argument.
  bindParser(*root, parsers.back().get(), false);
  return root;
}

ParseOutcome ParseCommandLine(Command& root, const std::vector<std::string>& args) {
  // The parser reads "--name=" as a flag without a value and would take the
  // next word instead; an explicit empty word keeps the value empty.
  std::vector<std::string> words;
  for (std::string arg : args) {
    // "-o=dir" names the value with "=", which the parser would keep.
    if (arg.size() >= 3 && arg[0] == '-' && arg[1] != '-' && arg[2] == '=') {
      if (const Flag* flag = findShorthand(root, arg.substr(1, 1))) {
        arg = "--" + flag->Name + arg.substr(2);
      }
    }
    std::string name = arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '='
                           ? arg.substr(2, arg.size() - 3)
                           : std::string();
    if (!name.empty() && name.find('=') == std::string::npos && takesValue(root, name)) {
      words.push_back("--" + name);
      words.emplace_back();
    } else if (!name.empty() && name.find('=') == std::string::npos && isBoolFlag(root, name)) {
      words.push_back(arg + kEmptyValue);
    } else {
      words.push_back(arg);
    }
  }
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  ParseOutcome outcome;
  try {
    root.app->parse(reversed);
    outcome.command = selected(root);
  } catch (const CLI::ExtrasError& error) {
    outcome.command = selected(root);
    std::vector<std::string> extras = root.app->remaining(true);
    std::string word = extras.empty() ? std::string() : extras.front();
    if (word.size() > 1 && word[0] == '-') {
      outcome.error = unknownFlag(word);
    } else {
      outcome.error = unknownCommand(*outcome.command, word);
      outcome.unknownCommand = true;
    }
  } catch (const CLI::ParseError& error) {
    outcome.command = selected(root);
    outcome.error = translateParseError(error);
  }
  return outcome;
}

}  // namespace coralvane::cmd
