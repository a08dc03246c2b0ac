// The runs of the commands whose work lives outside the command tree. Each
// ends the process itself through the exit rules (cmd/exit.h).
#pragma once

#include "archive/dump_common.h"
#include "dockerize/db_session.h"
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

// The run lock (flock) for an engine's `lock` member.
archive::TakeLock takeRunLock();

// The database connection of the Docker steps, through the database handler.
dockerize::DbConnector programDbConnector();

}  // namespace coralvane::cmd
