#include "cmd/root.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "cache/cache.h"
#include "cmd/command.h"
#include "cmd/commands.h"
#include "cmd/completion.h"
#include "cmd/exit.h"
#include "cmd/flag_values.h"
#include "cmd/global_flags.h"
#include "cmd/help.h"
#include "cmd/json_output.h"
#include "cmd/options_file.h"
#include "cmd/run_as_root.h"
#include "cmd/signal.h"
#include "cmd/state.h"
#include "platform/system.h"
#include "types/option_dump.h"
#include "util/debug.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

const char* kLegalLine =
    "Copyright (c) Coral Vane. Licensed for use with CORAL VANE backups; provided as is, "
    "without warranty.";

// A word that names no command: the error and its suggestions, then one
// line that points to the command list, not the whole help.
int seeRootHelp(const Command& cmd, const std::string& error) {
  std::fflush(stdout);
  std::string text = error;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::fprintf(stderr, "%s\n\nRun '%s --help' for usage.\n", text.c_str(),
               cmd.CommandPath().c_str());
  std::fflush(stderr);
  return 1;
}

std::string aboutNotice() {
  return std::string("CORAL VANE CLI ") + GetAppInfo().Version + "\n" + kLegalLine +
         "\n\nThis tool is provided as is, without warranty of any kind, express or implied.\n"
         "Support and documentation: " +
         GetAppInfo().URL;
}

// The root alone, the help command and completion only print text:
// nothing to load, and no reason for the root guard, which would refuse the
// help it points to (and the build that writes the completion scripts).
bool printsHelpOnly(const Command& cmd) {
  return cmd.Parent == nullptr || cmd.IsHelpCommand() ||
         (cmd.Parent->Parent == nullptr && cmd.Name() == "completion");
}

void rootPreRun(Command& cmd, const std::vector<std::string>&) {
  types::Options& options = GetOptions();
  if (GetFlagValues().About) {
    std::printf("%s\n", aboutNotice().c_str());
    Exit(0);
  }
  if (printsHelpOnly(cmd)) return;
  // Shown by --options: passwords masked.
  options.RunArgs = util::Join(types::MaskPasswordArgs(GetProcessArgs()), " ");
  loadConfigFile(cmd);
  applyFlagsFromConfigFile(cmd);
  initWorkingDir(options);
  applyGlobalFlags(options);
  // Old cache files are a nuisance, never a reason to stop the command.
  (void)cache::Cleanup(4);
  if (auto watching = captureSignal(); !watching) {
    util::Debugf("cmd.rootPreRun: interrupt watcher not started: %s", watching.error().message);
  }
}

void addRootFlags(Command& root, const std::string& version, bool showAll, bool guarded) {
  FlagValues& v = GetFlagValues();
  auto persistent = [](Flag* flag) { flag->Persistent = true; };
  auto hiddenUnlessShowAll = [showAll](Flag* flag) {
    flag->Persistent = true;
    flag->Hidden = !showAll;
  };
  persistent(AddStringFlag(root, "workingdir", "", v.WorkingDir, "",
                           "Working directory for config files"));
  persistent(
      AddBoolFlag(root, "skip-config", "", v.SkipConfig, "Skip loading the default config file"));
  persistent(
      AddStringFlag(root, "config", "", v.Config, "", "Load settings from a custom config file"));
  persistent(AddBoolFlag(root, "yes", "", v.Yes, "Automatically confirm all prompts"));
  persistent(AddIntFlag(root, "prompt-timeout", "", v.PromptTimeout, "180",
                        "Timeout for user input in seconds"));
  persistent(AddBoolFlag(root, "debug", "d", v.Debug, "Show debug messages"));
  hiddenUnlessShowAll(
      AddBoolFlag(root, "options", "", v.Options, "Display parsed command options"));
  persistent(AddBoolFlag(root, "quiet", "q", v.Quiet, "Suppress all output"));
  // Where the root guard refuses to run, help shows the way past it.
  Flag* allowRoot =
      AddBoolFlag(root, "allow-root", "", v.AllowRoot,
                  "Allow running as root/administrator (or set CRLVNCLI_ALLOW_ROOT=1)");
  allowRoot->Persistent = true;
  allowRoot->Hidden = !showAll && !guarded;
  persistent(AddBoolFlag(root, "about", "", v.About, "Display license and support notice"));
  hiddenUnlessShowAll(AddBoolFlag(root, "show-all", "", v.ShowAll,
                                  "Show hidden commands and flags in help output"));
  if (!version.empty()) {
    AddBoolFlag(root, "version", "v", v.Version, "Display application version");
  }
}

// The framework's help command: help for the command named by the words.
void addHelpCommand(Command& root) {
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " +
               root.Name() + " help [path to command] for full details.";
  help->Run = [](Command& self, const std::vector<std::string>& args) {
    Command* target = self.Root();
    for (const auto& word : args) {
      Command* next = nullptr;
      for (const auto& child : target->Commands) {
        const auto& aliases = child->Aliases;
        if (child->Name() == word ||
            std::find(aliases.begin(), aliases.end(), word) != aliases.end()) {
          next = child.get();
        }
      }
      if (next == nullptr) break;
      target = next;
    }
    if (target == self.Root() && !args.empty()) {
      std::string topics;
      for (const auto& word : args) topics += (topics.empty() ? "`" : " `") + word + "`";
      std::string text = "Unknown help topic [" + topics + "]";
      if (auto suggestions = SuggestCommands(*target, args.front()); !suggestions.empty()) {
        text += "\n\nDid you mean this?\n";
        for (const auto& name : suggestions) text += "\t" + name + "\n";
      }
      Exit(seeRootHelp(*target, text));
    }
    std::fputs(HelpString(*target).c_str(), stdout);
  };
  AddCommand(root, std::move(help));
}

void addHelpFlags(Command& cmd) {
  // A deque keeps the places of earlier flags valid while it grows.
  static std::deque<bool> places;
  places.push_back(false);
  AddBoolFlag(cmd, "help", "h", places.back(), "help for " + cmd.Name());
  for (auto& child : cmd.Commands) addHelpFlags(*child);
}

std::unique_ptr<Command> buildCommandTree(const std::string& version, bool showAll, bool guarded) {
  auto root = NewRootCommand("coralvane");
  root->Short = "CORAL VANE CLI - Extract and restore Coral Vane backup files";
  root->Long = std::string("CORAL VANE CLI\n") + kLegalLine +
               "\n\nDescription:\n"
               "  CORAL VANE CLI provides commands to extract and restore CORAL VANE backup "
               "files,\n"
               "  and to create isolated WordPress environments using Docker containers.\n\n"
               "  This tool is designed for developers and system administrators who want to\n"
               "  automate WordPress site cloning, migration, and environment setup.";
  root->Groups = {{"site", "Site Commands:"},
                  {"backup", "Backup Commands:"},
                  {"dockerize", "Docker Commands:"}};
  root->PersistentPreRun = rootPreRun;
  root->Run = [](Command& self, const std::vector<std::string>&) {
    std::fputs(HelpString(self).c_str(), stdout);
  };
  addRootFlags(*root, version, showAll, guarded);
  registerCleanCommand(*root);
  registerDockerizeCommands(*root, showAll);
  registerBackupCommands(*root);
  registerDumpAllHelpCommand(*root, showAll);
  registerCompletionCommand(*root);
  addHelpCommand(*root);
  addHelpFlags(*root);
  return root;
}

// A flag of the root alone (the version flag) given to a sub-command.
std::string rootOnlyFlagError(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == "--version" || arg.rfind("--version=", 0) == 0) return "unknown flag: --version";
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find('v') != std::string::npos) {
      return "unknown shorthand flag: 'v' in " + arg;
    }
  }
  return "unknown flag: --version";
}

int frameworkError(const Command& cmd, const std::string& error) {
  std::fflush(stdout);
  std::fputs(UsageString(cmd).c_str(), stderr);
  std::fprintf(stderr, "%s\n", error.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int Execute(int argc, char** argv, const std::string& name, const std::string& version,
            const std::string& buildTime, const std::string& url,
            const std::string& defaultOutputDir) {
  std::vector<std::string>& args = GetProcessArgs();
  args.assign(argv, argv + argc);
  auto elevated = platform::IsElevated();
  exitOnError(takeElevatedHandover(elevated && *elevated));
  takeElevatedPasswords(args, elevated && *elevated);
  // Hidden items are revealed only by the exact word, looked for before any
  // parsing; "--show-all=true" or a line in the options file does not count.
  bool showAll = std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(),
                           "--show-all") != args.end();

  types::AppInfo& info = GetAppInfo();
  info = types::AppInfo{name, version, buildTime, url, defaultOutputDir};
  // Where the root guard will ask for the allowance, help shows it.
  const bool guarded = !platform::IsWindows() && elevated && *elevated;
  static std::unique_ptr<Command> root = buildCommandTree(version, showAll, guarded);
  registerAppInfo(info);

  std::vector<std::string> words(args.begin() + std::min<size_t>(1, args.size()), args.end());
  ParseOutcome outcome = ParseCommandLine(*root, words);
  Command& cmd = *outcome.command;
  if (outcome.unknownCommand) return seeRootHelp(cmd, outcome.error);
  if (!outcome.error.empty()) return frameworkError(cmd, outcome.error);

  Flag* versionFlag = root->Lookup("version");
  if (&cmd != root.get() && versionFlag != nullptr && versionFlag->Changed()) {
    return frameworkError(cmd, rootOnlyFlagError(args));
  }
  for (Command* up = &cmd; up != nullptr; up = up->Parent) {
    Flag* help = nullptr;
    for (Flag* flag : up->LocalFlags()) {
      if (flag->Name == "help") help = flag;
    }
    // "--help=false" names the flag but asks for no help.
    if (help != nullptr && help->Changed() && *help->boolPlace) {
      std::fputs(HelpString(cmd).c_str(), stdout);
      return 0;
    }
  }
  if (versionFlag != nullptr && versionFlag->Changed() && *versionFlag->boolPlace) {
    std::printf("%s version %s\n", root->Name().c_str(), version.c_str());
    return 0;
  }
  if (cmd.Args) {
    if (auto valid = cmd.Args(cmd, cmd.Positionals); !valid) {
      return frameworkError(cmd, valid.error().message);
    }
  }
  // --json keeps standard output for the document from here on: even the
  // options file's complaints and the root guard go to standard error.
  if (Flag* json = cmd.Lookup("json"); json != nullptr && json->Changed() && *json->boolPlace) {
    beginJsonOutput();
  }
  for (Command* up = &cmd; up != nullptr; up = up->Parent) {
    if (up->PersistentPreRun) {
      up->PersistentPreRun(cmd, cmd.Positionals);
      break;
    }
  }
  if (cmd.PreRun) cmd.PreRun(cmd, cmd.Positionals);
  if (cmd.Run) {
    cmd.Run(cmd, cmd.Positionals);
  } else {
    std::fputs(HelpString(cmd).c_str(), stdout);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace coralvane::cmd
