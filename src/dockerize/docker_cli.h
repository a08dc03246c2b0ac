// The operations of the docker program that the environment relies on, as
// argument vectors, and the one runner that starts them. Nothing here talks
// to the Docker engine except through the docker program.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

// Deadline of each requirement probe.
inline constexpr std::chrono::seconds kProbeTimeout{5};
// Most IDs or names handed to one stop, rm or volume rm call.
inline constexpr size_t kDockerBatchSize = 100;

// ---- Argument vectors (program first) -----------------------------------------

std::vector<std::string> DockerEngineVersionArgs();
std::vector<std::string> DockerEngineOsArgs();
// compose: the validated compose command, "docker compose" or "docker-compose".
std::vector<std::string> ComposeVersionArgs(const std::vector<std::string>& compose);
std::vector<std::string> ComposeConfigArgs(const std::vector<std::string>& compose,
                                           const std::string& file);
// COMPOSE --ansi never --progress plain --file FILE, then the arguments.
std::vector<std::string> ComposeProjectArgs(const std::vector<std::string>& compose,
                                            const std::string& file,
                                            const std::vector<std::string>& args);
// docker ps [-a] --filter name=TEXT --format TEMPLATE
std::vector<std::string> DockerPsArgs(bool all, const std::string& nameFilter,
                                      const std::string& format);
// docker stop|rm IDS (at most kDockerBatchSize)
std::vector<std::string> DockerBatchArgs(const std::string& verb,
                                         const std::vector<std::string>& ids);
std::vector<std::string> DockerVolumeListArgs();
std::vector<std::string> DockerVolumeRemoveArgs(const std::vector<std::string>& names);
std::vector<std::string> DockerImagePresentArgs(const std::string& image);
std::vector<std::string> DockerPullArgs(const std::string& image);

// ---- Running them ---------------------------------------------------------------

struct CommandOutput {
  std::string out;
  std::string err;
  int exitCode = -1;
  bool timedOut = false;
  // Standard output followed by standard error.
  std::string combined() const { return out + err; }
  bool ok() const { return !timedOut && exitCode == 0; }
};

// Runs a program with both outputs captured. Fails only when it cannot be
// started: "NAME: executable file not found in $PATH" (kind NotFound) or
// the start error. A zero timeout means no limit.
Result<CommandOutput> RunCaptured(const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout = {},
                                  const std::string& workingDir = "");

// Runs a program with the terminal attached (standard input, output and
// error are this process's own) and waits for it; `environment` is added to
// (an empty value removes from) this process's own.
Result<void> RunAttached(const std::vector<std::string>& args, const std::string& workingDir = "",
                         const std::map<std::string, std::optional<std::string>>& environment = {});

// The error of a finished run that did not succeed: "exit status N" (kind
// Process, code N), "signal: killed" after a deadline.
Error ExitError(const CommandOutput& output);

}  // namespace coralvane::dockerize
