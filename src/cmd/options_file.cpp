#include "cmd/options_file.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cmd/flag_values.h"
#include "cmd/global_flags.h"
#include "cmd/state.h"
#include "env/env.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "types/option_dump.h"
#include "util/debug.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

constexpr size_t kMaxLineLength = 64 * 1024;

// Options that only make sense typed by the user at the moment of the run.
bool isNeverFromFile(const std::string& name) {
  static const std::vector<std::string> names = {"h",     "help", "v",      "version",
                                                 "about", "yes",  "options"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The option's name: without leading dashes, cut at the first "=".
std::string optionName(const std::string& word) {
  std::string name = word.substr(
      word.find_first_not_of('-') == std::string::npos ? word.size() : word.find_first_not_of('-'));
  return name.substr(0, name.find('='));
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The entry as a debug line may show it: "--name=value" of a password
// option with the value masked.
std::string shownEntry(const std::string& entry) {
  size_t eq = entry.find('=');
  if (eq == std::string::npos || !types::IsPasswordOption(optionName(entry))) return entry;
  return entry.substr(0, eq + 1) + types::kPasswordMask;
}

// Whether a trimmed entry can be an option at all.
bool isOptionEntry(const std::string& entry) {
  return entry.size() >= 2 && entry[0] == '-' && entry != "--";
}

void printLoadedArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (startsWith(args[i], "-") && i + 1 < args.size() && !startsWith(args[i + 1], "-")) {
      const std::string value =
          types::IsPasswordOption(optionName(args[i])) ? types::kPasswordMask : args[i + 1];
      std::printf("> %s %s\n", args[i].c_str(), value.c_str());
      ++i;
    } else {
      std::printf("> %s\n", shownEntry(args[i]).c_str());
    }
  }
}

}  // namespace

bool isSilentConfigMode(const Command& cmd, const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "dump-all-help" || arg == "compose-info") return true;
  }
  return cmd.Name() == "update-hosts-file";
}

std::string getConfigFilePath(std::vector<std::string>& args, const std::string& defaultPath) {
  std::vector<std::string> kept;
  std::string path;
  bool found = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--config" || arg == "-config") && i + 1 < args.size()) {
      path = args[++i];
      found = true;
    } else if (startsWith(arg, "--config=") || startsWith(arg, "-config=")) {
      path = arg.substr(arg.find('=') + 1);
      found = true;
    } else {
      kept.push_back(arg);
    }
  }
  if (!found) return defaultPath;
  args = std::move(kept);
  return path;
}

Result<void> parseFlagsFromFile(const std::string& path, std::vector<std::string>& args,
                                bool silent) {
  static const std::vector<std::string> stoppers = {
      "__complete", "completion", "help",     "-h", "--h",     "-help",
      "--help",     "--version",  "-version", "-v", "--about", "-about"};
  if (args.size() <= 1) return {};
  for (const auto& arg : args) {
    if (std::find(stoppers.begin(), stoppers.end(), arg) != stoppers.end()) return {};
  }
  std::string normalized = util::NormalizePath(path);
  std::ifstream file(platform::FsPath(normalized), std::ios::binary);
  if (!file.is_open()) {
    return fail(fmt::sprintf("failed to open command file %s: %s", util::Quote(normalized),
                             std::strerror(errno)));
  }
  int count = 0;
  Result<void> outcome;
  std::string raw;
  while (std::getline(file, raw)) {
    if (raw.size() > kMaxLineLength) {
      outcome = fail(
          fmt::sprintf("failed to read command file %s: line too long", util::Quote(normalized)));
      break;
    }
    std::string line = util::TrimSpace(raw);
    if (!isOptionEntry(line)) continue;
    std::vector<std::string> words;
    for (const auto& word : util::Split(line, " ")) {
      // Tabs count as blanks between words too.
      for (const auto& part : util::Split(word, "\t")) {
        if (!part.empty()) words.push_back(part);
      }
    }
    std::string name = optionName(words[0]);
    if (isNeverFromFile(name)) continue;
    bool known = std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
      return startsWith(arg, "-") && optionName(arg) == name;
    });
    if (known) continue;
    std::string value = util::Join(std::vector<std::string>(words.begin() + 1, words.end()), " ");
    args.push_back(words[0]);
    if (!value.empty()) args.push_back(value);
    ++count;
  }
  if (outcome && file.bad()) {
    outcome = fail(fmt::sprintf("failed to read command file %s: %s", util::Quote(normalized),
                                std::strerror(errno)));
  }
  // A read failure ends the file here without the summary; what was appended
  // before it stays.
  if (count > 0 && !silent && outcome) {
    std::printf("> Loaded %d options from %s\n", count, normalized.c_str());
    if (env::Get(env::kDebugVar) == "1") printLoadedArgs(args);
  }
  return outcome;
}

void applyFlagsFromConfigFile(Command& cmd, const std::vector<std::string>& args, bool silent) {
  auto debug = [silent](const std::string& text) {
    if (!silent) util::Debugf("%s", text);
  };
  debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: cmd.Use=%s, len(os.Args)=%d", cmd.Use,
                     args.size()));
  for (size_t i = 1; i < args.size(); ++i) {
    std::string entry = util::TrimSpace(args[i]);
    if (!isOptionEntry(entry)) continue;
    std::string text = entry.substr(entry.find_first_not_of('-'));
    if (isNeverFromFile(text) || isNeverFromFile(text.substr(0, text.find('=')))) continue;
    std::string name = text;
    std::string value;
    if (auto eq = text.find('='); eq != std::string::npos) {
      name = text.substr(0, eq);
      value = text.substr(eq + 1);
    } else if (i + 1 < args.size() && !startsWith(args[i + 1], "-")) {
      value = args[++i];
    }
    Flag* flag = cmd.Lookup(name);
    const std::string shown =
        types::IsPasswordOption(name) && !value.empty() ? types::kPasswordMask : value;
    debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Flag --%s: found=%s, changed=%s, value=%s",
                       name, flag != nullptr ? "true" : "false",
                       flag != nullptr && flag->Changed() ? "true" : "false", shown));
    if (flag == nullptr) {
      debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Flag --%s not found in command %s", name,
                         cmd.Use));
      continue;
    }
    if (flag->Changed()) {
      debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Flag --%s already set by CLI, skipping",
                         name));
      continue;
    }
    if (auto set = flag->Set(value); set) {
      debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Successfully set flag --%s to %s", name,
                         shown));
    } else {
      debug(
          fmt::sprintf("cmd.applyFlagsFromConfigFile: Warning: Failed to set flag --%s from "
                       "args: %s",
                       name, set.error().message));
    }
  }
}

void loadConfigFile(Command& cmd) {
  if (GetFlagValues().SkipConfig) return;
  std::vector<std::string>& args = GetProcessArgs();
  bool silent = isSilentConfigMode(cmd, args);
  std::string dir =
      getDefaultWorkingDir(GetAppInfo().Name, platform::HomeDir(), env::Get("APPDATA"));
  std::string fileName = GetAppInfo().Name + ".conf";
  std::string defaultPath = util::NormalizePath(dir.empty() ? fileName : dir + "/" + fileName);
  std::string path = getConfigFilePath(args, defaultPath);
  // A missing or unreadable file simply contributes no options.
  (void)parseFlagsFromFile(path, args, silent);
}

void applyFlagsFromConfigFile(Command& cmd) {
  const std::vector<std::string>& args = GetProcessArgs();
  applyFlagsFromConfigFile(cmd, args, isSilentConfigMode(cmd, args));
}

}  // namespace coralvane::cmd
