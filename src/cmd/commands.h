// Registration of the command tree and the moves of flag values into the
// process-wide Options.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "cmd/command.h"
#include "types/options.h"

namespace coralvane::cmd {

// `clean` with its sub-commands `all` and `cache`.
void registerCleanCommand(Command& root);

// The seventeen Docker and site commands; `showAll` reveals their hidden
// flags and commands in help.
void registerDockerizeCommands(Command& root, bool showAll);

// `dump-header`, `dump-metadata`, `dump-index`, `extract` and `restore`.
void registerBackupCommands(Command& root);

// `dump-all-help`, hidden unless `showAll`.
void registerDumpAllHelpCommand(Command& root, bool showAll);

// Declares the twenty section filter flags on a command.
void addFilterFlags(Command& cmd);

enum class FilterSide { Only, Skip };

// The names of one side's filter flags in the order of the section table,
// the file-name filter last ("only-wproot", ..., "only-file").
std::vector<std::string> filterFlagNames(FilterSide side);

// Copies the filter flags into the two filter records, leaving out empty
// --only-file and --skip-file texts, and sets IsHasOnly.
void applyFilterFlags(types::Options& options);

// Copies the flags of `extract` into the options.
void applyExtractFlags(types::Options& options);

// Copies the flags of `restore` into the options and settles the site path;
// ends the program when no site path can be found.
void applyRestoreFlags(types::Options& options);

// With --site-url given and the site path inside a Docker site: fails with
// "error: Site URL hostname '...' does not match ..." when the two host
// names differ. A URL that does not parse ends the check silently.
Result<void> validateSiteUrlHostnameMatchesPath(const types::Options& options,
                                                const std::string& siteUrlFlag);

// Applies the global flags, then transfers the Docker flag slots into
// DockerizeOptions. With a command, also records whether --container-ip or
// --ip was given on it; without one that field keeps its value.
void applyDockerizeFlags(const Command* cmd = nullptr);

}  // namespace coralvane::cmd
