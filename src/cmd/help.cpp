/*
 * Builds the help and usage text of commands. UsageString puts together the usage lines, aliases,
 * examples, the sub-commands (ordered by their "order" annotation, then by name, and split into
 * groups when the command defines any) and the local flags. The flags take one of three layouts:
 * the root command's global flags, the dockerize and site commands' Env, WordPress and Other
 * sections, or a plain list followed by the restore database section and the filter sections. In
 * every layout the fixed name lists below set the order first and the remaining visible flags
 * follow alphabetically, each line padded to a width taken from the lead texts of a group of
 * flags.
 */
#include "cmd/help.h"

#include <algorithm>
#include <charconv>

#include "cmd/commands.h"
#include "util/debug.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

using Names = std::vector<std::string>;

// The three root groups are shown in this order ahead of every other global flag.
const Names kRootFirst = {"outputdir"};
const Names kRootSecond = {"workingdir",     "skip-config", "config",
                           "prompt-timeout", "allow-root",  "yes"};
const Names kRootThird = {"debug", "options", "quiet", "version", "about", "help"};
// The fixed orders of extract and restore; their other flags follow alphabetically.
const Names kExtractOrder = {"outputdir", "normalizedb", "overwrite",
                             "site-url",  "verify",      "db-prefix"};
const Names kRestoreOrder = {"outputdir",        "path",
                             "site-url",         "overwrite",
                             "overwrite-db",     "overwrite-wproot",
                             "db-prefix",        "db-innodb-strict-mode",
                             "db-file",          "db-batch-size",
                             "db-insert-single", "db-timeout",
                             "verify",           "skip-extract"};
// Listed in the restore help in their own section and left out of its plain Flags list.
const Names kDbFlags = {"db-host",     "db-name",    "db-user",    "db-password",
                        "db-socket",   "db-charset", "db-collate", "db-ssl-ca-cert",
                        "db-ssl-cert", "db-ssl-key", "db-ssl-mode"};
// Taken from filterFlagNames, so the help follows the filter definitions; these names are kept out
// of every plain flag list.
const Names kOnlyFlags = filterFlagNames(FilterSide::Only);
const Names kSkipFlags = filterFlagNames(FilterSide::Skip);
// Names of flags a command does not have are skipped by inOrder, so one list serves every
// dockerize or site command.
const Names kEnvFlags = {"php-version",
                         "php",
                         "dockerize-path",
                         "env-path",
                         "compose-file",
                         "container-ip",
                         "ip",
                         "skip-macos-auto-ip",
                         "nginx-http-port",
                         "http-port",
                         "nginx-https-port",
                         "https-port",
                         "mariadb-port",
                         "mariadb-root",
                         "mysql-port",
                         "mysql-root",
                         "db-port",
                         "db-root",
                         "mailpit-http-port",
                         "disable-mailpit",
                         "external-db"};
const Names kWordPressFlags = {"wp-site-url",
                               "wp-version",
                               "wp",
                               "db-host",
                               "db-name",
                               "db-user",
                               "db-pass",
                               "db-prefix",
                               "db-ssl",
                               "admin-user",
                               "admin-pass",
                               "admin-email",
                               "secure-credentials",
                               "multisite",
                               "reset",
                               "db-reset"};

bool contains(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Tests the name only, whether or not the flag is hidden.
bool isFilterFlag(const std::string& name) {
  return contains(kOnlyFlags, name) || contains(kSkipFlags, name);
}

std::vector<Flag*> visible(const std::vector<Flag*>& flags) {
  std::vector<Flag*> shown;
  for (Flag* flag : flags) {
    if (!flag->Hidden) shown.push_back(flag);
  }
  return shown;
}

// The first flag of that name, hidden or not; nullptr when none has it.
Flag* find(const std::vector<Flag*>& flags, const std::string& name) {
  for (Flag* flag : flags) {
    if (flag->Name == name) return flag;
  }
  return nullptr;
}

// The visible flags named in the list, in list order.
std::vector<Flag*> inOrder(const std::vector<Flag*>& flags, const Names& names) {
  std::vector<Flag*> picked;
  for (const auto& name : names) {
    if (Flag* flag = find(flags, name); flag != nullptr && !flag->Hidden) picked.push_back(flag);
  }
  return picked;
}

// Ordered by plain std::string comparison, so upper-case letters sort before lower-case.
std::vector<Flag*> alphabetical(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  return flags;
}

// Zero for an empty list.
size_t widest(const std::vector<Flag*>& flags) {
  size_t width = 0;
  for (Flag* flag : flags) width = std::max(width, flagLead(*flag).size());
  return width;
}

// The lines of the flags joined by line feeds, without a final one.
std::string lines(const std::vector<Flag*>& flags, size_t width) {
  std::string text;
  for (Flag* flag : flags) {
    if (!text.empty()) text += "\n";
    text += flagLine(*flag, width);
  }
  return text;
}

// At least 11 columns; one longer child name widens the column for every child, listed or not.
size_t namePadding(const Command& parent) {
  size_t width = 11;
  for (const auto& child : parent.Commands) width = std::max(width, child->Name().size());
  return width;
}

// With padding 11, "help" is padded with seven spaces and then one more space sits before the
// short text; a name longer than the padding is kept whole.
std::string commandLine(const Command& cmd, size_t padding) {
  std::string name = cmd.Name();
  name.resize(std::max(padding, name.size()), ' ');
  return "\n  " + name + " " + cmd.Short;
}

bool listed(const Command& cmd) { return cmd.IsAvailableCommand() || cmd.IsHelpCommand(); }

// Only the end is trimmed; leading blanks of the text stay.
std::string trimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

const char* kRootNote =
    "\n\nNote:\n"
    "  CORAL VANE CLI is an independent project and is not affiliated with or\n"
    "  endorsed by Docker, Inc. \"Docker\" is a trademark of Docker, Inc.";

}  // namespace

// The "order" annotation must be a whole integer: "2" gives 2, while "2x" or an empty value falls
// back to the defaults below. Without a valid annotation, completion gets 3, help 4 and every
// other command 9999.
int commandOrder(const Command& cmd) {
  if (auto it = cmd.Annotations.find("order"); it != cmd.Annotations.end()) {
    const std::string& text = it->second;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
  }
  if (cmd.Name() == "help") return 4;
  if (cmd.Name() == "completion") return 3;
  return 9999;
}

// For each position i, every later command with a strictly smaller order is swapped into i, so the
// list ends in ascending order.
std::vector<Command*> sortCommandsByOrder(const std::vector<Command*>& commands) {
  std::vector<Command*> sorted = commands;
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      if (commandOrder(*sorted[j]) < commandOrder(*sorted[i])) std::swap(sorted[i], sorted[j]);
    }
  }
  return sorted;
}

// Sorted by name first, then handed to sortCommandsByOrder to be put in ascending order.
std::vector<Command*> sortByOrder(const Command& cmd) {
  std::vector<Command*> children;
  for (const auto& child : cmd.Commands) children.push_back(child.get());
  std::stable_sort(children.begin(), children.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return sortCommandsByOrder(children);
}

// Both forms start the long name at the same column: "  -o, --" and "      --" are each eight
// characters. Flags of any kind other than Bool get a space and their type name after the name.
std::string flagLead(const Flag& flag) {
  std::string lead =
      flag.Shorthand.empty() ? "      --" + flag.Name : "  -" + flag.Shorthand + ", --" + flag.Name;
  if (flag.Kind != FlagKind::Bool) lead += " " + flag.TypeName();
  return lead;
}

// The lead is padded to width + 2 columns; with width 20 a 15-character lead gets seven spaces,
// then one more before the usage. Defaults that are empty, "false" or "true" are not shown.
std::string flagLine(const Flag& flag, size_t width) {
  std::string line = flagLead(flag);
  line.resize(std::max(line.size(), width + 2), ' ');
  line += " " + flag.Usage;
  if (!flag.DefValue.empty() && flag.DefValue != "false" && flag.DefValue != "true") {
    // A number shows as the number it is; only texts are quoted.
    const std::string shown =
        flag.Kind == FlagKind::Int ? flag.DefValue : util::Quote(flag.DefValue);
    line += " (default " + shown + ")";
  }
  return line;
}

// The width comes from all visible flags, filter flags included, although filter flags are left
// out of this list.
std::string customFlagUsages(const std::vector<Flag*>& flags) {
  std::vector<Flag*> shown = visible(flags);
  std::vector<Flag*> ordered;
  Names grouped;
  for (const Names* group : {&kRootFirst, &kRootSecond, &kRootThird}) {
    for (Flag* flag : inOrder(shown, *group)) ordered.push_back(flag);
    grouped.insert(grouped.end(), group->begin(), group->end());
  }
  std::vector<Flag*> rest;
  for (Flag* flag : shown) {
    if (!contains(grouped, flag->Name) && !isFilterFlag(flag->Name)) rest.push_back(flag);
  }
  for (Flag* flag : alphabetical(rest)) ordered.push_back(flag);
  return lines(ordered, widest(shown));
}

// The width covers every filter flag, hidden ones too, so the Only and Skip sections share one
// column; a section with no visible flag is left out with its heading.
std::string customFilterFlagUsages(const std::vector<Flag*>& flags) {
  std::vector<Flag*> filters;
  for (Flag* flag : flags) {
    if (isFilterFlag(flag->Name)) filters.push_back(flag);
  }
  size_t width = widest(filters);
  std::string text;
  auto section = [&](const char* heading, const Names& names) {
    if (auto shown = inOrder(flags, names); !shown.empty()) text += heading + lines(shown, width);
  };
  section(
      "\n\nOnly-Filters Flags:\n"
      "  These flags can only be used once. Pair with `--only-file` to match specific "
      "file names.\n",
      kOnlyFlags);
  section(
      "\n\nSkip-Filters Flags:\n"
      "  These flags can be used more than once. Pair with `--skip-file` to skip specific "
      "file names.\n",
      kSkipFlags);
  return text;
}

// The width covers all database flags, hidden ones too, so the column does not move when some are
// hidden.
std::string customDbFlagUsages(const Command& cmd, const std::vector<Flag*>& flags) {
  if (cmd.Name() != "restore") return "";
  std::vector<Flag*> shown = inOrder(flags, kDbFlags);
  if (shown.empty()) return "";
  std::vector<Flag*> all;
  for (const auto& name : kDbFlags) {
    if (Flag* flag = find(flags, name)) all.push_back(flag);
  }
  return "\n\nWordpress DB-related Flags:\n"
         "  This flags overrides the DB-related configuration parsed from the wp-config.php "
         "file.\n" +
         lines(shown, widest(all));
}

// Sections without a visible flag are omitted; help goes last under Other Flags, after the
// alphabetical rest.
std::string customDockerizeFlagUsages(const Command& cmd, const std::vector<Flag*>& flags) {
  std::vector<Flag*> shown = visible(flags);
  size_t width = widest(shown);
  std::string text;
  auto section = [&](const std::string& title, const std::vector<Flag*>& picked) {
    if (picked.empty()) return;
    if (!text.empty()) text += "\n\n";
    text += title + "\n" + lines(picked, width);
  };
  section("Env Flags:", inOrder(shown, kEnvFlags));
  section("WordPress Flags:", inOrder(shown, kWordPressFlags));
  std::vector<Flag*> rest;
  Flag* help = nullptr;
  for (Flag* flag : shown) {
    if (flag->Name == "help") {
      help = flag;
    } else if (!contains(kEnvFlags, flag->Name) && !contains(kWordPressFlags, flag->Name)) {
      rest.push_back(flag);
    }
  }
  rest = alphabetical(rest);
  if (help != nullptr) rest.push_back(help);
  section("Other Flags:", rest);
  return text;
}

// The width is taken from the listed flags only, so this column can differ from the database and
// filter sections that follow.
std::string nonFilterFlagUsages(const Command& cmd, const std::vector<Flag*>& flags) {
  const Names* fixed = nullptr;
  if (cmd.Name() == "extract") fixed = &kExtractOrder;
  if (cmd.Name() == "restore") fixed = &kRestoreOrder;
  bool isRestore = cmd.Name() == "restore";
  std::vector<Flag*> ordered = fixed != nullptr ? inOrder(flags, *fixed) : std::vector<Flag*>{};
  std::vector<Flag*> rest;
  for (Flag* flag : visible(flags)) {
    if (isFilterFlag(flag->Name) || (isRestore && contains(kDbFlags, flag->Name))) continue;
    if (fixed != nullptr && contains(*fixed, flag->Name)) continue;
    rest.push_back(flag);
  }
  for (Flag* flag : alphabetical(rest)) ordered.push_back(flag);
  return lines(ordered, widest(ordered));
}

bool isRootCommand(const Command& cmd) { return cmd.Parent == nullptr; }

bool isDockerizeCommand(const Command& cmd) {
  return cmd.GroupID == "dockerize" || cmd.GroupID == "site";
}

bool shouldShowGlobalFlags(const Command& cmd) {
  return cmd.Annotations.find("hideGlobalFlags") == cmd.Annotations.end();
}

// Sub-commands are listed only when listed() accepts them. With groups, each group title is
// followed by its members, and "Other Commands" appears only when some listed child has no group.
std::string UsageString(const Command& cmd) {
  std::string text = "Usage:";
  bool hasSubCommands = cmd.HasAvailableSubCommands();
  if (cmd.Runnable()) text += "\n  " + cmd.UseLine();
  if (hasSubCommands) text += "\n  " + cmd.CommandPath() + " [command]";
  if (!cmd.Aliases.empty()) {
    text += "\n\nAliases:\n  " + cmd.Name() + ", " + util::Join(cmd.Aliases, ", ");
  }
  if (!cmd.Example.empty()) text += "\n\nExamples:\n" + cmd.Example;
  if (hasSubCommands) {
    std::vector<Command*> children = sortByOrder(cmd);
    size_t padding = namePadding(cmd);
    if (cmd.Groups.empty()) {
      text += "\n\nAvailable Commands:";
      for (Command* child : children) {
        if (listed(*child)) text += commandLine(*child, padding);
      }
    } else {
      for (const auto& group : cmd.Groups) {
        text += "\n\n" + group.Title;
        for (Command* child : children) {
          if (listed(*child) && child->GroupID == group.ID) text += commandLine(*child, padding);
        }
      }
      bool allGrouped = std::none_of(children.begin(), children.end(), [](Command* child) {
        return listed(*child) && child->GroupID.empty();
      });
      if (!allGrouped) {
        text += "\n\nOther Commands:";
        for (Command* child : children) {
          if (listed(*child) && child->GroupID.empty()) text += commandLine(*child, padding);
        }
      }
    }
  }
  // The flag block appears only when at least one local flag is visible; the root command can drop
  // its global flags through the "hideGlobalFlags" annotation.
  std::vector<Flag*> local = cmd.LocalFlags();
  if (!visible(local).empty()) {
    text += "\n";
    if (isRootCommand(cmd)) {
      if (shouldShowGlobalFlags(cmd)) text += "\nGlobal Flags:\n" + customFlagUsages(local);
    } else if (isDockerizeCommand(cmd)) {
      text += "\n" + customDockerizeFlagUsages(cmd, local);
    } else {
      text += "\nFlags:\n" + nonFilterFlagUsages(cmd, local) + customDbFlagUsages(cmd, local) +
              customFilterFlagUsages(local);
    }
  }
  if (hasSubCommands) {
    text += "\n\nUse \"" + cmd.CommandPath() +
            " [command] --help\" for more information and available flags for a command.";
  }
  if (isRootCommand(cmd)) text += kRootNote;
  return text + "\n";
}

// Long is preferred over Short, with trailing whitespace trimmed. The usage is added only for a
// runnable command or one with any sub-command, available or not.
std::string HelpString(const Command& cmd) {
  std::string about = trimRight(cmd.Long.empty() ? cmd.Short : cmd.Long);
  std::string text;
  if (!about.empty()) text = about + "\n\n";
  if (cmd.Runnable() || !cmd.Commands.empty()) text += UsageString(cmd);
  return text;
}

}  // namespace coralvane::cmd
