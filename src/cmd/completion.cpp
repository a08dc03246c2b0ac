/*
 * Builds shell completion scripts for bash, zsh and fish from the command tree, and registers the
 * `completion` command that prints one. tablesOf walks every command completion knows, parents
 * first, and gathers keyed tables of sub-commands, flags, value-taking flags, fixed values,
 * positional values, aliases and descriptions. Bash and zsh embed those tables as associative
 * arrays ahead of a fixed shell function. That function walks the typed words to find the command
 * path, then looks the path up in the tables. Fish gets one `complete` line per item instead,
 * guarded by conditions on which sub-commands have been typed.
 */
#include "cmd/completion.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "cmd/exit.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

// Offered by completion although help may hide it: it is how root runs
// the program at all.
bool offered(const Flag& flag) { return !flag.Hidden || flag.Name == "allow-root"; }

// The sub-commands completion knows: the shown ones and the help command.
std::vector<const Command*> childrenOf(const Command& cmd) {
  std::vector<const Command*> children;
  for (const auto& child : cmd.Commands) {
    // The help command is kept even when it is not a shown command, so that `help <TAB>` can still
    // complete.
    if (child->IsAvailableCommand() || child->IsHelpCommand()) children.push_back(child.get());
  }
  return children;
}

// Every command completion knows, root first, each parent before its
// children.
std::vector<const Command*> commandsOf(const Command& root) {
  std::vector<const Command*> all = {&root};
  // An index loop, not iterators, because push_back may reallocate `all` while it is being walked;
  // the result is breadth-first: root, its children, then their children.
  for (size_t i = 0; i < all.size(); ++i) {
    for (const Command* child : childrenOf(*all[i])) all.push_back(child);
  }
  return all;
}

std::vector<const Flag*> flagsOf(const Command& cmd) {
  std::vector<const Flag*> flags;
  // AllFlags gives the command's own flags first, then ancestors' persistent ones, so the tables
  // list a command's flags in that order.
  for (const Flag* flag : cmd.AllFlags()) {
    if (offered(*flag)) flags.push_back(flag);
  }
  return flags;
}

// The values offered after a flag: its fixed set, or true/false after
// "--flag=" for a yes/no flag.
std::vector<std::string> valuesOf(const Flag& flag) {
  // A fixed set wins even for a bool flag; an empty result writes no values entry, and the scripts
  // then fall back to the shell's own completion (bash default, zsh _files).
  if (!flag.Values.empty()) return flag.Values;
  if (flag.Kind == FlagKind::Bool) return {"true", "false"};
  return {};
}

std::string words(const std::vector<std::string>& items) { return util::Join(items, " "); }

std::vector<std::string> childNames(const Command& cmd) {
  std::vector<std::string> names;
  for (const Command* child : childrenOf(cmd)) names.push_back(child->Name());
  return names;
}

// A text in single quotes for bash and zsh.
std::string shQuote(const std::string& text) {
  // Closes the quote, writes an escaped quote and reopens it: it's becomes 'it'\''s'.
  return "'" + util::ReplaceAll(text, "'", "'\\''") + "'";
}

// A text in single quotes for fish.
std::string fishQuote(const std::string& text) {
  // Backslashes are doubled first so that the backslash put before each quote is not doubled
  // again.
  return "'" + util::ReplaceAll(util::ReplaceAll(text, "\\", "\\\\"), "'", "\\'") + "'";
}

// The tables both bash and zsh read: key (command path, or path and flag)
// to a blank-separated list.
struct Tables {
  // Keys are a command path ("root sub") or a path plus a word ("root sub --flag"); std::map keeps
  // the emitted arrays sorted by key.
  std::map<std::string, std::string> subs, flags, valued, values, args, aliases, descs;
};

Tables tablesOf(const Command& root) {
  Tables t;
  for (const Command* cmd : commandsOf(root)) {
    const std::string path = cmd->CommandPath();
    // Keys use CommandPath, while the scripts start their path at "coralvane", so lookups only
    // match when the root's name is that word.
    if (auto names = childNames(*cmd); !names.empty()) t.subs[path] = words(names);
    for (const Command* child : childrenOf(*cmd)) {
      t.descs[path + " " + child->Name()] = child->Short;
      for (const auto& alias : child->Aliases) {
        // An alias maps to the child's full path, so the script can jump straight to the real
        // command when the alias is typed.
        t.aliases[path + " " + alias] = child->CommandPath();
      }
    }
    std::vector<std::string> longNames, valuedNames;
    for (const Flag* flag : flagsOf(*cmd)) {
      std::vector<std::string> forms = {"--" + flag->Name};
      if (!flag->Shorthand.empty()) forms.push_back("-" + flag->Shorthand);
      // Only long forms are offered as flag words, but short forms still go into valued and
      // values, so "-s value" is skipped and completed too.
      longNames.push_back(forms[0]);
      t.descs[path + " " + forms[0]] = flag->Usage;
      // Bool flags are left out of valued so the scripts do not treat the following word as their
      // value.
      if (flag->Kind != FlagKind::Bool) {
        valuedNames.insert(valuedNames.end(), forms.begin(), forms.end());
      }
      if (auto values = valuesOf(*flag); !values.empty()) {
        for (const auto& form : forms) t.values[path + " " + form] = words(values);
      }
    }
    if (!longNames.empty()) t.flags[path] = words(longNames);
    if (!valuedNames.empty()) t.valued[path] = words(valuedNames);
    if (cmd->IsHelpCommand()) {
      // The help command's positional words are its parent's children, so `help c<TAB>` offers
      // commands.
      t.args[path] = words(childNames(*cmd->Parent));
    } else if (!cmd->ArgValues.empty()) {
      t.args[path] = words(cmd->ArgValues);
    }
  }
  return t;
}

std::string shArray(const std::string& declare, const std::string& name,
                    const std::map<std::string, std::string>& table) {
  std::string text = declare + " " + name + "=(\n";
  for (const auto& [key, value] : table) {
    text += "  [" + shQuote(key) + "]=" + shQuote(value) + "\n";
  }
  return text + ")\n";
}

// Bash splits "--flag=value" into "--flag", "=", "value", hence the three-word skip and the "="
// checks in both cur and prev.
const char* kBashFunction = R"(
_coralvane() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="" path="coralvane" i=1 w key
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  COMPREPLY=()
  # The command path: the words that name commands, skipping flags and
  # their values ("--flag value", "--flag=value", which bash splits at "=").
  while ((i < COMP_CWORD)); do
    w="${COMP_WORDS[i]}"
    if [[ $w == -* ]]; then
      if [[ ${COMP_WORDS[i + 1]} == "=" ]]; then
        i=$((i + 3))
      elif [[ $w != *=* && " ${_coralvane_valued[$path]} " == *" $w "* ]]; then
        i=$((i + 2))
      else
        i=$((i + 1))
      fi
      continue
    fi
    key="$path $w"
    if [[ -n ${_coralvane_aliases[$key]+set} ]]; then
      path="${_coralvane_aliases[$key]}"
    elif [[ " ${_coralvane_subs[$path]} " == *" $w "* ]]; then
      path="$key"
    fi
    i=$((i + 1))
  done

  # A flag's value.
  local flag="" val="$cur" lead=""
  if [[ $cur == "=" && $prev == -* ]]; then
    flag="$prev" val=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == -* ]]; then
    flag="${COMP_WORDS[COMP_CWORD - 2]}"
  elif [[ $cur == -*=* ]]; then
    flag="${cur%%=*}" val="${cur#*=}" lead="${cur%%=*}="
  elif [[ $prev == -* && $prev != *=* && " ${_coralvane_valued[$path]} " == *" $prev "* ]]; then
    flag="$prev"
  fi
  if [[ -n $flag ]]; then
    local v
    for v in ${_coralvane_values["$path $flag"]}; do
      [[ $v == "$val"* ]] && COMPREPLY+=("$lead$v")
    done
    # Free text (a path, a name): the shell's own completion takes over.
    return 0
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${_coralvane_flags[$path]}" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "${_coralvane_subs[$path]} ${_coralvane_args[$path]}" -- "$cur"))
  fi
  return 0
}

complete -o default -F _coralvane coralvane
)";

// This text starts inside the function body opened by ZshCompletion and closes it; zsh does not
// split at "=", so only the *=* forms are checked. The final block runs the function when it is
// autoloaded as _coralvane and registers it with compdef when the script is sourced.
const char* kZshFunction = R"(
  local cpath="coralvane" cur="${words[CURRENT]}" prev="${words[CURRENT-1]}" w flag
  local -i i=2
  while (( i < CURRENT )); do
    w="${words[i]}"
    if [[ $w == -* ]]; then
      if [[ $w != *=* && " ${valued[$cpath]} " == *" $w "* ]]; then
        (( i += 2 ))
      else
        (( i += 1 ))
      fi
      continue
    fi
    if (( ${+aliases[$cpath $w]} )); then
      cpath="${aliases[$cpath $w]}"
    elif [[ " ${subs[$cpath]} " == *" $w "* ]]; then
      cpath="$cpath $w"
    fi
    (( i += 1 ))
  done

  flag=""
  if [[ $cur == -*=* ]]; then
    flag="${cur%%=*}"
    compset -P '*='
  elif [[ $prev == -* && $prev != *=* && " ${valued[$cpath]} " == *" $prev "* ]]; then
    flag="$prev"
  fi
  if [[ -n $flag ]]; then
    if (( ${+values[$cpath $flag]} )); then
      compadd -- ${=values[$cpath $flag]}
    else
      _files
    fi
    return
  fi

  local -a items
  local item
  if [[ $cur == -* ]]; then
    for item in ${=flags[$cpath]}; do items+=("$item:${descs[$cpath $item]}"); done
    _describe -t flags 'flag' items
    return
  fi
  for item in ${=subs[$cpath]}; do items+=("$item:${descs[$cpath $item]}"); done
  (( ${#items} )) && _describe -t commands 'command' items
  (( ${+args[$cpath]} )) && compadd -- ${=args[$cpath]}
  (( ${#items} || ${+args[$cpath]} )) || _files
}

if [[ "${funcstack[1]}" == "_coralvane" ]]; then
  _coralvane "$@"
else
  compdef _coralvane coralvane
fi
)";

}  // namespace

std::string BashCompletion(const Command& root) {
  // The descs table is not written for bash, since compgen only offers plain words.
  const Tables t = tablesOf(root);
  std::string text =
      "# bash completion for coralvane, generated by `coralvane completion bash`.\n"
      "# Load it with: source <(coralvane completion bash)\n\n";
  // Global (-g): bash-completion sources this file from inside a function.
  text += shArray("declare -gA", "_coralvane_subs", t.subs);
  text += shArray("declare -gA", "_coralvane_flags", t.flags);
  text += shArray("declare -gA", "_coralvane_valued", t.valued);
  text += shArray("declare -gA", "_coralvane_values", t.values);
  text += shArray("declare -gA", "_coralvane_args", t.args);
  text += shArray("declare -gA", "_coralvane_aliases", t.aliases);
  return text + kBashFunction;
}

std::string ZshCompletion(const Command& root) {
  const Tables t = tablesOf(root);
  std::string text =
      "#compdef coralvane\n"
      "# zsh completion for coralvane, generated by `coralvane completion zsh`.\n"
      "# Load it with: source <(coralvane completion zsh)\n\n"
      "_coralvane() {\n";
  // Seven tables, descs included because _describe shows each item with its text; they are
  // declared local, so each call rebuilds them.
  for (const auto& [name, table] :
       std::vector<std::pair<std::string, const std::map<std::string, std::string>*>>{
           {"subs", &t.subs},
           {"flags", &t.flags},
           {"valued", &t.valued},
           {"values", &t.values},
           {"args", &t.args},
           {"aliases", &t.aliases},
           {"descs", &t.descs}}) {
    // zsh assigns an associative array from alternating key and value words.
    text += "  local -A " + name + "\n  " + name + "=(\n";
    for (const auto& [key, value] : *table) {
      text += "    " + shQuote(key) + " " + shQuote(value) + "\n";
    }
    text += "  )\n";
  }
  return text + kZshFunction;
}

std::string FishCompletion(const Command& root) {
  std::string text =
      "# fish completion for coralvane, generated by `coralvane completion fish`.\n"
      "# Load it with: coralvane completion fish | source\n\n";
  // An empty condition writes the line without -n, so it applies at every position.
  auto line = [&text](const std::string& condition, const std::string& rest) {
    text += "complete -c coralvane";
    if (!condition.empty()) text += " -n " + fishQuote(condition);
    text += rest + "\n";
  };
  // With a fixed set, -x requires an argument and offers only those values; -r only requires an
  // argument; a bool flag gets neither.
  auto flagSpec = [](const Flag& flag) {
    std::string spec = " -l " + flag.Name;
    if (!flag.Shorthand.empty()) spec += " -s " + flag.Shorthand;
    if (!flag.Values.empty()) {
      spec += " -x -a " + fishQuote(words(flag.Values));
    } else if (flag.Kind != FlagKind::Bool) {
      spec += " -r";
    }
    return spec + " -d " + fishQuote(flag.Usage);
  };
  for (const Command* cmd : commandsOf(root)) {
    std::vector<std::string> names = {cmd->Name()};
    names.insert(names.end(), cmd->Aliases.begin(), cmd->Aliases.end());
    // Where the command's own words apply: at the top, or once the command
    // (or an alias) has been typed and none of its sub-commands yet.
    std::string here;
    if (cmd->Parent == nullptr) {
      here = "__fish_use_subcommand";
    } else {
      // For `clean` (children all and cache) this gives "__fish_seen_subcommand_from clean; and
      // not __fish_seen_subcommand_from all cache"; the aliases join the first list.
      here = "__fish_seen_subcommand_from " + words(names);
      if (auto subs = childNames(*cmd); !subs.empty()) {
        here += "; and not __fish_seen_subcommand_from " + words(subs);
      }
    }
    for (const Command* child : childrenOf(*cmd)) {
      line(here, " -f -a " + fishQuote(child->Name()) + " -d " + fishQuote(child->Short));
    }
    // A command's own flags; the root's inherited ones apply everywhere and
    // are written once, without a condition.
    for (const auto& flag : cmd->Flags) {
      if (!offered(*flag)) continue;
      // A root flag that is not persistent still gets the top-level condition and is offered only
      // before any sub-command.
      line(flag->Persistent && cmd->Parent == nullptr ? "" : here, flagSpec(*flag));
    }
    if (cmd->IsHelpCommand()) {
      // As in the tables, the help command completes the names of its parent's shown children.
      line(here, " -f -a " + fishQuote(words(childNames(*cmd->Parent))));
    } else if (!cmd->ArgValues.empty()) {
      line(here, " -f -a " + fishQuote(words(cmd->ArgValues)));
    }
  }
  return text;
}

void registerCompletionCommand(Command& root) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "completion <bash|zsh|fish>";
  cmd->Short = "Print a shell completion script";
  cmd->Long =
      "Print the completion script of a shell (bash, zsh or fish): the commands, their flags "
      "and the values of flags that take a fixed set.\nThe Debian package installs the bash and "
      "zsh scripts where those shells find them; the examples load a script into the running "
      "shell.";
  cmd->Example =
      "  source <(coralvane completion bash)\n"
      "  source <(coralvane completion zsh)\n"
      "  coralvane completion fish | source";
  cmd->ArgValues = {"bash", "zsh", "fish"};
  cmd->Args = [](Command& self, const std::vector<std::string>& args) -> Result<void> {
    // Any count other than one fails; e.g. no argument gives "accepts 1 arg(s), received 0".
    if (args.size() != 1) {
      return fail("accepts 1 arg(s), received " + std::to_string(args.size()));
    }
    const auto& shells = self.ArgValues;
    // A shell outside ArgValues is refused with the accepted list, e.g. "csh" names bash, zsh and
    // fish.
    if (std::find(shells.begin(), shells.end(), args[0]) == shells.end()) {
      return fail("invalid argument \"" + args[0] + "\" for \"" + self.CommandPath() +
                  "\": the shell is one of " + util::Join(shells, ", "));
    }
    return {};
  };
  cmd->Run = [](Command& self, const std::vector<std::string>& args) {
    // The command is registered directly under the root, so its parent is the root and the script
    // covers the whole tree.
    const Command& top = *self.Parent;
    const std::string& shell = args.front();
    // The Args rule has already limited the word to the three shells, so anything that is not bash
    // or zsh is fish.
    std::string script = shell == "bash"  ? BashCompletion(top)
                         : shell == "zsh" ? ZshCompletion(top)
                                          : FishCompletion(top);
    std::fputs(script.c_str(), stdout);
    Exit(0);
  };
  // AddCommand also binds the command to the parser, so the rule and run above take effect on
  // parsing.
  AddCommand(root, std::move(cmd));
}

}  // namespace coralvane::cmd
