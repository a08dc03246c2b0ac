// The runs of the commands whose work lives outside the command tree. Each
// ends the process itself through the exit rules (cmd/exit.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "dockerize/db_session.h"
#include "flock/flock.h"
#include "types/options.h"

namespace coralvane::cmd {

// `extract`: writes the archive's entries into OutputDir.
void runExtract(types::Options& options);
// `dump-header`: prints the archive's header line.
void runDumpHeader(types::Options& options);
// `dump-metadata`: prints the archive's metadata.
void runDumpMetadata(types::Options& options);
// `dump-index`: prints the archive's file index.
void runDumpIndex(types::Options& options);
// `restore`: puts the archive back into a WordPress installation.
void runRestore(types::Options& options);
// The Docker and site commands; DockerizeCmd names the command.
void runDockerize(types::Options& options);

// The run lock for an engine's `lock` member: takes the lock named by the
// key and keeps it in held, which the run function owns.
std::function<Result<void>(const std::string& key)> takeRunLock(
    std::optional<flock::ScopedLock>& held);

// The database connection of the Docker steps, through the database handler.
dockerize::DbConnector programDbConnector();

}  // namespace coralvane::cmd
