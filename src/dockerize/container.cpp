/*
 * Drives the docker and compose command lines. CheckRequirement probes the engine version, the
 * engine's container mode and the compose commands, and keeps the first compose command that is
 * new enough in a process-wide slot. Every compose call below reads that slot through
 * getDockerComposeCommand, so CheckRequirement must run first. Dockerize methods start, stop and
 * restart one site's project or every site under the parent's sites folder, open a shell in the
 * PHP container and track the build time. Removing many containers or volumes goes through
 * inBatches, which limits how many ids each docker call gets.
 */
#include "dockerize/container.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "dockerize/docker_cli.h"
#include "dockerize/dockerize.h"
#include "dockerize/files.h"
#include "dockerize/wp_cli_env.h"
#include "platform/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/version.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;

// Set once per process by CheckRequirement.
std::optional<std::vector<std::string>>& validatedCompose() {
  // Stays empty until CheckRequirement finds a compose command at or above kMinComposeVersion;
  // ResetDockerComposeCommand empties it again.
  static std::optional<std::vector<std::string>> command;
  return command;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : util::Split(text, "\n")) {
    std::string trimmed = util::TrimSpace(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  return lines;
}

// One docker call made for each batch: what it does (for the error) and
// its arguments.
struct BatchStep {
  const char* what;
  std::function<std::vector<std::string>(const std::vector<std::string>&)> makeArgs;
};

// Runs the steps (stop, rm, volume rm) over the items batch by batch: every
// step for the first batch, then every step for the next.
Result<void> inBatches(const std::vector<std::string>& items, const std::vector<BatchStep>& steps) {
  // With a batch size of 50 and 120 ids, the batches are 0-50, 50-100 and 100-120, and each batch
  // runs stop then rm before the next begins. The first failure stops everything, and the earlier
  // batches stay done. An empty list makes no docker call.
  for (size_t start = 0; start < items.size(); start += kDockerBatchSize) {
    size_t end = std::min(items.size(), start + kDockerBatchSize);
    std::vector<std::string> batch(items.begin() + static_cast<long>(start),
                                   items.begin() + static_cast<long>(end));
    for (const BatchStep& step : steps) {
      auto prefix = fmt::format("failed to {} (batch {}-{}): ", step.what, start, end);
      CV_ASSIGN_WRAP(CommandOutput output, prefix, RunCaptured(step.makeArgs(batch)));
      if (!output.ok()) {
        return fail(prefix + ExitError(output).message + ": " + output.combined(),
                    ErrorKind::Process, output.exitCode);
      }
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> getDockerComposeCommand() {
  // Fails until CheckRequirement has succeeded in this process.
  if (!validatedCompose()) return fail("`docker compose` command not validated");
  return *validatedCompose();
}

void ResetDockerComposeCommand() { validatedCompose().reset(); }

Result<void> CheckRequirement() {
  // A launch error of kind NotFound means docker itself is missing. Any other launch error, a
  // timeout, a nonzero exit or empty output fails before any version is compared.
  auto engine = RunCaptured(DockerEngineVersionArgs(), kProbeTimeout);
  if (!engine) {
    if (engine.error().is(ErrorKind::NotFound)) {
      return fail("`docker` is not installed: " + engine.error().message, ErrorKind::NotFound,
                  static_cast<int>(Requirement::docker));
    }
    return fail("`docker version` command failed: " + engine.error().message, ErrorKind::Process);
  }
  if (engine->timedOut) return fail("`docker version` command timed out", ErrorKind::Process);
  std::string version = util::TrimSpace(engine->combined());
  if (engine->exitCode != 0) {
    return fail("`docker version` command failed: " + version, ErrorKind::Process);
  }
  if (version.empty()) return fail("unable to get Docker server version", ErrorKind::Process);
  if (util::VersionCompare(version, kMinDockerVersion) < 0) {
    return fail(fmt::format("`docker` version too old. Required >= {}, found {}", kMinDockerVersion,
                            version),
                ErrorKind::Unsupported, static_cast<int>(Requirement::dockerVersion));
  }

  // Only a successful probe that answers "windows" fails here; if the OS probe cannot run, the
  // check goes on.
  auto os = RunCaptured(DockerEngineOsArgs(), kProbeTimeout);
  if (os && os->ok() && util::TrimSpace(os->combined()) == "windows") {
    return fail("`docker` is running in Windows container mode", ErrorKind::Unsupported,
                static_cast<int>(Requirement::linuxContainers));
  }

  std::vector<std::string> found;
  struct Candidate {
    std::vector<std::string> command;
    const char* timeoutMessage;
    const char* label;
  };
  const Candidate candidates[] = {
      {{"docker", "compose"}, "`docker compose` command timed out", "docker compose v"},
      {{"docker-compose"}, "`docker-compose` command timed out", "docker-compose v"},
  };
  // docker compose is tried first. A candidate that cannot launch, exits nonzero or prints nothing
  // is skipped, and a timeout fails at once. A working but old candidate is recorded, so with both
  // too old the error lists, for example, "docker compose v2.1.0, docker-compose v1.29.2".
  for (const Candidate& candidate : candidates) {
    auto probe = RunCaptured(ComposeVersionArgs(candidate.command), kProbeTimeout);
    if (!probe) continue;
    if (probe->timedOut) return fail(candidate.timeoutMessage, ErrorKind::Process);
    std::string text = util::TrimSpace(probe->combined());
    if (probe->exitCode != 0 || text.empty()) continue;
    found.push_back(candidate.label + text);
    if (util::VersionCompare(text, kMinComposeVersion) >= 0) {
      validatedCompose() = candidate.command;
      return {};
    }
  }
  if (!found.empty()) {
    return fail(fmt::format("`docker compose` version too old. Required >= {}, found: {}",
                            kMinComposeVersion, util::Join(found, ", ")),
                ErrorKind::Unsupported, static_cast<int>(Requirement::composeVersion));
  }
  return fail("`docker compose` or `docker-compose` not available or not working",
              ErrorKind::NotFound, static_cast<int>(Requirement::compose));
}

// Any output line that contains namepart counts, so the match is by substring. A launch or exit
// failure reads as not running.
bool IsContainerRunning(const std::string& namepart) {
  auto output = RunCaptured(DockerPsArgs(false, namepart, "{{.Names}}"));
  if (!output || !output->ok()) return false;
  for (const std::string& line : util::Split(output->out, "\n")) {
    if (util::Contains(line, namepart)) return true;
  }
  return false;
}

Result<std::map<std::string, std::vector<std::string>>> GetContainersListeningAddresses() {
  CV_ASSIGN(CommandOutput output,
            RunCaptured(DockerPsArgs(false, "crlvn", "{{.Names}}|{{.Ports}}")));
  if (!output.ok()) return tl::unexpected<Error>(ExitError(output));
  std::map<std::string, std::vector<std::string>> result;
  for (const std::string& line : util::Split(util::TrimSpace(output.out), "\n")) {
    if (util::TrimSpace(line).empty()) continue;
    std::vector<std::string> parts = util::Split(line, "|");
    if (parts.size() != 2) continue;
    std::vector<std::string>& hosts = result[util::TrimSpace(parts[0])];
    if (util::TrimSpace(parts[1]).empty()) continue;
    for (const std::string& mapping : util::Split(parts[1], ", ")) {
      size_t arrow = mapping.find("->");
      if (arrow == std::string::npos) continue;
      std::string host = util::TrimSpace(mapping.substr(0, arrow));
      if (!host.empty()) hosts.push_back(host);
    }
  }
  if (result.empty())
    return fail("no running containers found with prefix: crlvn", ErrorKind::NotFound);
  return result;
}

bool IsImageExists(const std::string& image) {
  auto output = RunCaptured(DockerImagePresentArgs(image));
  // An image counts as present when the query exits 0 and prints something.
  return output && output->ok() && !util::TrimSpace(output->out).empty();
}

Result<void> PullDockerImage(const std::string& image) {
  CV_ASSIGN(CommandOutput output, RunCaptured(DockerPullArgs(image)));
  if (!output.ok()) {
    Error error = ExitError(output);
    std::string detail = util::TrimSpace(output.combined());
    // Docker's own output is added to the exit error so the message shows the reason.
    if (!detail.empty()) error.message += ": " + detail;
    return tl::unexpected<Error>(error);
  }
  return {};
}

std::vector<DockerImage> Dockerize::GetRequiredImages() const {
  return {{"nginx", Options.DockerizeVersionNginx},
          {"mariadb", Options.DockerizeVersionMariadb},
          {"axllent/mailpit", Options.DockerizeVersionMailpit},
          {"coralvane/dockerize", "php-" + Options.DockerizeVersionPHP}};
}

Result<void> Dockerize::runDockerCompose(
    const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& environment) const {
  CV_ASSIGN(std::vector<std::string> compose, getDockerComposeCommand());
  // Runs attached, in WorkingPath, with the given environment map.
  return RunAttached(ComposeProjectArgs(compose, ComposeFilePath, args), WorkingPath, environment);
}

Result<void> Dockerize::Up() const {
  // A site without a compose file succeeds with nothing run; Down does the same.
  if (!util::IsFileExists(ComposeFilePath)) return {};
  std::vector<std::string> args;
  // --progress quiet comes before the subcommand, where compose takes its global options.
  if (IsUpDownQuiet) args = {"--progress", "quiet"};
  for (const char* word : {"up", "--remove-orphans", "--detach"}) args.push_back(word);
  return runDockerCompose(args);
}

Result<void> Dockerize::Down() const {
  if (!util::IsFileExists(ComposeFilePath)) return {};
  std::vector<std::string> args;
  if (IsUpDownQuiet) args = {"--progress", "quiet"};
  // --volumes also removes the project's named volumes, such as the MariaDB socket volume.
  for (const char* word : {"down", "--volumes"}) args.push_back(word);
  return runDockerCompose(args);
}

Result<void> Dockerize::Restart() const {
  // If Down fails, Up is not run.
  CV_TRY(Down());
  return Up();
}

Result<void> Dockerize::UpAll(const std::vector<std::string>& skipHosts) const {
  // A disabled site keeps its file as .docker-compose.yml.disabled, so it is not found here and
  // not started.
  const std::string sites = util::NormalizePath(ParentWorkingPath + "/sites");
  if (!util::IsDirExists(sites)) return {};
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(platform::FsPath(sites), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string file =
        util::NormalizePath(platform::PathString(it->path()) + "/docker-compose.yml");
    if (util::IsFileExists(file)) files.push_back(file);
  }
  if (ec) return fail("failed to find docker-compose.yml files: " + ec.message(), ErrorKind::Io);
  if (files.empty()) return {};
  std::sort(files.begin(), files.end());
  // A validated compose command is needed only once there is something to start.
  CV_ASSIGN(std::vector<std::string> compose, getDockerComposeCommand());
  for (const std::string& file : files) {
    std::string siteDir = platform::PathString(platform::FsPath(file).parent_path());
    std::string host = platform::PathString(platform::FsPath(siteDir).filename());
    // skipHosts holds site folder names.
    if (std::find(skipHosts.begin(), skipHosts.end(), host) != skipHosts.end()) continue;
    std::vector<std::string> args = compose;
    for (const char* word : {"--ansi", "never", "--progress", "quiet", "--file"}) {
      args.push_back(word);
    }
    args.push_back(file);
    for (const char* word : {"up", "--remove-orphans", "--detach"}) args.push_back(word);
    // Each site runs from its own folder. The first failure stops the loop, and sites already
    // started stay up.
    auto output = RunCaptured(args, {}, siteDir);
    if (!output) return wrap("failed to start " + file + ": ", output.error());
    if (!output->ok()) {
      return fail(
          "failed to start " + file + ": " + ExitError(*output).message + ": " + output->combined(),
          ErrorKind::Process, output->exitCode);
    }
  }
  return {};
}

Result<void> Dockerize::DownAll() const {
  CV_ASSIGN_WRAP(CommandOutput listing, "failed to list containers: ",
                 RunCaptured(DockerPsArgs(true, "crlvn", "{{.ID}}")));
  if (!listing.ok()) return wrap("failed to list containers: ", ExitError(listing));
  std::vector<std::string> ids = nonEmptyLines(listing.out);
  CV_TRY(inBatches(
      ids,
      {{"stop containers", [](const auto& batch) { return DockerBatchArgs("stop", batch); }},
       {"remove containers", [](const auto& batch) { return DockerBatchArgs("rm", batch); }}}));

  CV_ASSIGN_WRAP(CommandOutput volumes,
                 "failed to list volumes: ", RunCaptured(DockerVolumeListArgs()));
  if (!volumes.ok()) return wrap("failed to list volumes: ", ExitError(volumes));
  std::vector<std::string> names;
  for (const std::string& name : nonEmptyLines(volumes.out)) {
    // Only volumes with -vlm in their names are removed, which matches the "-vlm-mysql-socket"
    // names that the compose files give.
    if (util::Contains(name, "-vlm")) names.push_back(name);
  }
  return inBatches(
      names, {{"remove volumes", [](const auto& batch) { return DockerVolumeRemoveArgs(batch); }}});
}

Result<void> Dockerize::RestartAll(const std::vector<std::string>& skipHosts) const {
  CV_TRY(DownAll());
  return UpAll(skipHosts);
}

Result<void> Dockerize::OpenShell() const {
  const std::string container = GetContainerName("crlvn-php");
  if (!IsContainerRunning(container)) {
    return fail("container " + container + " is not running", ErrorKind::NotFound);
  }
  // runDockerCompose turns this into a compose exec. The compose files use the container name as
  // the service key, so the container name also names the PHP service.
  std::vector<std::string> args = {"exec", "-e", "PS1=[\\u@\\h \\W]\\$ "};
  for (const std::string& arg : getWpCliEnvVars(App)) args.push_back(arg);
  for (const char* word : {"-e", "WP_CLI_CUSTOM_SHELL=/usr/libexec/docker-wp-shell", "-it"}) {
    args.push_back(word);
  }
  // The root sub-command runs the shell as uid and gid 0.
  if (Options.DockerizeSubCmd == "root") {
    args.push_back("-u");
    args.push_back("0:0");
  }
  args.push_back(container);
  args.push_back("sh");
  return runDockerCompose(args);
}

// Returns true when the version is at least any listed one. With 8.1 and 8.2 listed, 8.3 passes
// and 7.4 fails.
bool Dockerize::IsSupportedPHPVersion() const {
  for (const std::string& version : SupportedPHPVersions()) {
    if (util::VersionCompare(Options.DockerizeVersionPHP, version) >= 0) return true;
  }
  return false;
}

// Returns true and stores the new value when the build time differs from the one in .buildtime,
// and a missing file counts as different. An "unknown" build time returns false and writes
// nothing.
Result<bool> Dockerize::CheckBuildTimeSync() const {
  const std::string& buildTime = App.BuildTime;
  if (buildTime == "unknown") return false;
  const std::string path = util::NormalizePath(ParentWorkingPath + "/.buildtime");
  std::string stored;
  if (util::IsFileExists(path)) {
    auto text = ReadWholeFile(path);
    if (!text) return wrap("failed to read buildtime file: ", text.error());
    stored = util::TrimSpace(*text);
  }
  if (!stored.empty() && stored == buildTime) return false;
  auto written = WriteFileAtomic(path, buildTime, 0644);
  if (!written) return wrap("failed to store buildtime: ", written.error());
  return true;
}

}  // namespace coralvane::dockerize
