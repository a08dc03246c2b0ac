/*
 * Reads an options file into extra process arguments, later applies them to a command, and reports
 * on the file line by line. loadConfigFile resolves the path: a --config entry, else the app-named
 * ".conf" in the default working folder. parseFlagsFromFile then appends each usable line's option
 * word and value to the arguments and records a FileLine with their argument indexes in the shared
 * FileRead. applyFlagsFromConfigFile must come after it: it walks the arguments, sets flags that
 * are still unset through their own parsers, and marks the matching FileLines applied or gives the
 * reason they were not. Its first call while the read is pending prints the report and clears
 * pending.
 */
#include "cmd/options_file.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "cmd/exit.h"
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

// 64 * 1024 = 65536 bytes; a longer line ends the read with a failure.
constexpr size_t kMaxLineLength = 64 * 1024;

// One line of the options file that holds something, and what became of
// it.
struct FileLine {
  // Counted from 1, with blank and comment lines included in the count.
  int number = 0;
  std::string shown;  // the trimmed line, a password masked
  // Where its option word and its value went in the argument list; npos
  // when not appended.
  size_t optionIndex = std::string::npos;
  size_t valueIndex = std::string::npos;
  // Why it is not applied; empty while it may be.
  std::string notApplied;
  // Set only by applyFlagsFromConfigFile, after the flag accepted the value.
  bool applied = false;
};

// The options file of this run as parseFlagsFromFile read it, until the
// first application reports on it.
struct FileRead {
  std::string path;
  std::vector<FileLine> lines;
  // True from a successful open until the report is printed or a refused value ends the apply;
  // while false, the file's lines are not matched to arguments.
  bool pending = false;
};

FileRead& fileRead() {
  // One per process, shared by parse and apply; each parse that opens a file replaces it.
  static FileRead read;
  return read;
}

// Options that only make sense typed by the user at the moment of the run.
bool isNeverFromFile(const std::string& name) {
  // Names are compared without dashes, so "-h" and "--h" both match "h".
  static const std::vector<std::string> names = {"h",     "help", "v",      "version",
                                                 "about", "yes",  "options"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The option's name: without leading dashes, cut at the first "=".
std::string optionName(const std::string& word) {
  // Example: "--a=b" gives "a=b" and then "a"; a word made only of dashes gives "".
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
  // A password option written as "--NAME=x" becomes "--NAME=" and the mask; a value in a separate
  // word is not masked here.
  return entry.substr(0, eq + 1) + types::kPasswordMask;
}

// Whether a trimmed entry can be an option at all: dashes and a name.
bool isOptionEntry(const std::string& entry) {
  // Rejects "-" and "---"; accepts "-x".
  return entry.size() >= 2 && entry[0] == '-' && entry.find_first_not_of('-') != std::string::npos;
}

void printLoadedArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // A dash word followed by a word without a dash is printed as one pair, with the second word
    // masked when the option is a password.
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
    // Any argument equal to either word makes the run silent, wherever it stands.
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
    // A "--config" in last place, with no value after it, is kept in args and does not count as
    // found.
    if ((arg == "--config" || arg == "-config") && i + 1 < args.size()) {
      path = args[++i];
      found = true;
    } else if (startsWith(arg, "--config=") || startsWith(arg, "-config=")) {
      // "--config=" yields an empty path that still counts as found.
      path = arg.substr(arg.find('=') + 1);
      found = true;
    } else {
      kept.push_back(arg);
    }
  }
  // args stay untouched unless some config entry was found; otherwise every config entry is
  // removed and the last value wins.
  if (!found) return defaultPath;
  args = std::move(kept);
  return path;
}

Result<void> parseFlagsFromFile(const std::string& path, std::vector<std::string>& args,
                                bool silent) {
  static const std::vector<std::string> stoppers = {
      "__complete", "completion", "help",     "-h", "--h",     "-help",
      "--help",     "--version",  "-version", "-v", "--about", "-about"};
  // Returning here leaves the previous FileRead as it was, so nothing becomes pending.
  if (args.size() <= 1) return {};
  for (const auto& arg : args) {
    // Help, version and completion runs read no file and leave the FileRead untouched.
    if (std::find(stoppers.begin(), stoppers.end(), arg) != stoppers.end()) return {};
  }
  std::string normalized = util::NormalizePath(path);
  std::ifstream file(platform::FsPath(normalized), std::ios::binary);
  if (!file.is_open()) {
    return fail(fmt::sprintf("failed to open command file %s: %s", util::Quote(normalized),
                             std::strerror(errno)));
  }
  FileRead& read = fileRead();
  // The reset comes before reading, so lines read before a later failure are still matched and
  // reported.
  read = FileRead{normalized, {}, true};
  // The line that appended each name.
  std::map<std::string, int> lineOf;
  Result<void> outcome;
  std::string raw;
  int number = 0;
  while (std::getline(file, raw)) {
    ++number;
    // The overlong line gets no shown text, so the report uses its short "line N: not applied"
    // form.
    if (raw.size() > kMaxLineLength) {
      outcome = fail(
          fmt::sprintf("failed to read command file %s: line too long", util::Quote(normalized)));
      FileLine overlong;
      overlong.number = number;
      overlong.notApplied =
          "the line is longer than 64 KiB; it and the lines after it are not read";
      read.lines.push_back(std::move(overlong));
      break;
    }
    std::string line = util::TrimSpace(raw);
    // Blank and "#" lines are neither recorded nor reported, yet they still advance the line
    // number.
    if (line.empty() || line[0] == '#') continue;
    FileLine entry;
    entry.number = number;
    // shownEntry masks the "--name=value" form; the separate-value form is masked further down.
    entry.shown = shownEntry(line);
    if (!isOptionEntry(line)) {
      entry.shown = line;
      entry.notApplied = "not an option (an option line begins with --)";
      read.lines.push_back(std::move(entry));
      continue;
    }
    std::vector<std::string> words;
    // Runs of spaces and tabs collapse: "--n  a\tb" gives the words "--n", "a", "b" and the value
    // "a b".
    for (const auto& word : util::Split(line, " ")) {
      // Tabs count as blanks between words too.
      for (const auto& part : util::Split(word, "\t")) {
        if (!part.empty()) words.push_back(part);
      }
    }
    std::string name = optionName(words[0]);
    std::string value = util::Join(std::vector<std::string>(words.begin() + 1, words.end()), " ");
    // Only a value in separate words needs masking here; "--pass=x" was already masked by
    // shownEntry.
    if (types::IsPasswordOption(name) && !value.empty()) {
      entry.shown = words[0] + " " + types::kPasswordMask;
    }
    if (isNeverFromFile(name)) {
      entry.notApplied = "--" + name + " is taken from the command line only";
      read.lines.push_back(std::move(entry));
      continue;
    }
    // Matches dash arguments from the command line and those appended by earlier file lines;
    // "--x=y" counts under the name "x".
    bool known = std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
      return startsWith(arg, "-") && optionName(arg) == name;
    });
    if (known) {
      auto earlier = lineOf.find(name);
      // lineOf tells a duplicate within the file apart from an option the command line already
      // gives.
      entry.notApplied = earlier != lineOf.end()
                             ? fmt::format("line {} gives --{} already", earlier->second, name)
                             : fmt::format("the command line gives --{}", name);
      read.lines.push_back(std::move(entry));
      continue;
    }
    // The value goes in as a single argument even when it contains spaces, and the indexes let
    // apply find this line's words.
    lineOf[name] = number;
    entry.optionIndex = args.size();
    args.push_back(words[0]);
    if (!value.empty()) {
      entry.valueIndex = args.size();
      args.push_back(value);
    }
    read.lines.push_back(std::move(entry));
  }
  // A stream error replaces only a success, so the overlong-line failure is kept; reaching end of
  // file is not an error.
  if (outcome && file.bad()) {
    outcome = fail(fmt::sprintf("failed to read command file %s: %s", util::Quote(normalized),
                                std::strerror(errno)));
  }
  (void)silent;
  // Arguments appended before a failure stay in args.
  return outcome;
}

Result<void> applyFlagsFromConfigFile(Command& cmd, const std::vector<std::string>& args,
                                      bool silent) {
  auto debug = [silent](const std::string& text) {
    // Debug lines go out only when not silent.
    if (!silent) util::Debugf("%s", text);
  };
  debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: cmd.Use=%s, len(os.Args)=%d", cmd.Use,
                     args.size()));
  FileRead& read = fileRead();
  // The file's line for each option word it appended, while not reported.
  std::map<size_t, FileLine*> fromFile;
  if (read.pending) {
    for (FileLine& line : read.lines) {
      // Lines never appended carry npos, which is never below args.size(), so they stay out of the
      // map.
      if (line.optionIndex < args.size()) fromFile[line.optionIndex] = &line;
    }
  }
  // Index 0 is the program path and is skipped.
  for (size_t i = 1; i < args.size(); ++i) {
    auto fileLine = fromFile.find(i);
    FileLine* line = fileLine == fromFile.end() ? nullptr : fileLine->second;
    std::string entry = util::TrimSpace(args[i]);
    // Values already consumed and positional words are skipped here.
    if (!isOptionEntry(entry)) continue;
    std::string text = entry.substr(entry.find_first_not_of('-'));
    // Both the bare form and the "name=value" form of command-line-only names are skipped.
    if (isNeverFromFile(text) || isNeverFromFile(text.substr(0, text.find('=')))) continue;
    std::string name = text;
    std::string value;
    bool hasValue = false;
    if (auto eq = text.find('='); eq != std::string::npos) {
      name = text.substr(0, eq);
      value = text.substr(eq + 1);
      hasValue = true;
    } else if (line != nullptr) {
      // A line of the file takes exactly the value written after it.
      if (line->valueIndex < args.size()) {
        value = args[line->valueIndex];
        hasValue = true;
        // Jumps past the line's own value so it is not read as an entry; a file line without a
        // value never takes the next argument.
        i = line->valueIndex;
      }
    } else if (i + 1 < args.size() && !startsWith(args[i + 1], "-")) {
      value = args[++i];
      hasValue = true;
    }
    Flag* flag = cmd.Lookup(name);
    // A yes/no option alone on its line means yes.
    if (line != nullptr && flag != nullptr && flag->Kind == FlagKind::Bool && !hasValue) {
      value = "true";
    }
    const std::string shown =
        types::IsPasswordOption(name) && !value.empty() ? types::kPasswordMask : value;
    debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Flag --%s: found=%s, changed=%s, value=%s",
                       name, flag != nullptr ? "true" : "false",
                       flag != nullptr && flag->Changed() ? "true" : "false", shown));
    if (flag == nullptr) {
      debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Flag --%s not found in command %s", name,
                         cmd.Use));
      if (line != nullptr) {
        // Names of a single letter get a hint to write the long name instead of the lookup
        // message.
        line->notApplied = name.size() > 1
                               ? fmt::format("{} has no option --{}", cmd.CommandPath(), name)
                               : "short option names are not read from the options file; write "
                                 "the long name";
      }
      continue;
    }
    if (flag->Changed()) {
      debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Flag --%s already set by CLI, skipping",
                         name));
      // A line already marked applied keeps that mark.
      if (line != nullptr && !line->applied) {
        line->notApplied = fmt::format("--{} is given already", name);
      }
      continue;
    }
    if (auto set = flag->Set(value); set) {
      debug(fmt::sprintf("cmd.applyFlagsFromConfigFile: Successfully set flag --%s to %s", name,
                         shown));
      if (line != nullptr) line->applied = true;
    } else {
      debug(
          fmt::sprintf("cmd.applyFlagsFromConfigFile: Warning: Failed to set flag --%s from "
                       "args: %s",
                       name, set.error().message));
      // A value the option refuses is as wrong in the file as on the
      // command line.
      if (line != nullptr) {
        // Clearing pending means the remaining lines are never reported, and later calls no longer
        // treat them as file lines.
        read.pending = false;
        // A refused value that came from the command line is only logged and the loop goes on;
        // only one from the file fails.
        return fail(
            fmt::format("error: {} line {}: {}", read.path, line->number, set.error().message),
            ErrorKind::InvalidInput);
      }
    }
  }
  // The report happens once per pending read; other calls end after applying.
  if (!read.pending) return {};
  read.pending = false;
  // A silent run clears pending without printing anything.
  if (silent) return {};
  const auto applied = std::count_if(read.lines.begin(), read.lines.end(),
                                     [](const FileLine& l) { return l.applied; });
  if (applied > 0) {
    std::printf("> Loaded %d options from %s\n", static_cast<int>(applied), read.path.c_str());
    // With the debug variable at "1", every argument is listed, the command line's included, with
    // passwords masked.
    if (env::Get(env::kDebugVar) == "1") printLoadedArgs(args);
  }
  for (const FileLine& line : read.lines) {
    if (line.applied) continue;
    // Lines with no recorded reason get this generic one.
    const std::string why = line.notApplied.empty() ? "not used by this command" : line.notApplied;
    // An empty shown text belongs to the overlong line.
    if (line.shown.empty()) {
      std::printf("> %s line %d: not applied: %s\n", read.path.c_str(), line.number, why.c_str());
    } else {
      std::printf("> %s line %d: %s: not applied: %s\n", read.path.c_str(), line.number,
                  line.shown.c_str(), why.c_str());
    }
  }
  return {};
}

void loadConfigFile(Command& cmd) {
  // With --skip-config nothing is appended, so a later apply prints no report either.
  if (GetFlagValues().SkipConfig) return;
  std::vector<std::string>& args = GetProcessArgs();
  bool silent = isSilentConfigMode(cmd, args);
  std::string dir = getDefaultWorkingDir(GetAppInfo().Name, currentFolderEnv());
  std::string fileName = GetAppInfo().Name + ".conf";
  // With no default working folder, the bare file name is used, relative to the current directory.
  std::string defaultPath = util::NormalizePath(dir.empty() ? fileName : dir + "/" + fileName);
  std::string path = getConfigFilePath(args, defaultPath);
  // A missing or unreadable file simply contributes no options.
  (void)parseFlagsFromFile(path, args, silent);
}

void applyFlagsFromConfigFile(Command& cmd) {
  const std::vector<std::string>& args = GetProcessArgs();
  if (auto applied = applyFlagsFromConfigFile(cmd, args, isSilentConfigMode(cmd, args)); !applied) {
    exitWithError(applied.error().message);
  }
}

}  // namespace coralvane::cmd
