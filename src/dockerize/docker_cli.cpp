/*
 * Builds the argument vectors of the docker and compose operations and runs them through
 * platform::RunProcess. RunCaptured collects the outputs, while RunAttached hands the terminal to
 * the child. The builders only put strings together and start nothing. Both runners first look up
 * the program on PATH, so a missing docker shows as a NotFound error rather than a start failure.
 * ExitError turns a timeout or exit status into an Error: RunAttached applies it itself, while
 * RunCaptured leaves the status for the caller to judge.
 */
#include "dockerize/docker_cli.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace coralvane::dockerize {
namespace {

// head is taken by value, so the caller's vector is untouched; {"docker","compose"} plus
// {"version","--short"} gives docker compose version --short.
std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Result<void> checkProgram(const std::vector<std::string>& args) {
  if (args.empty()) return fail("run process: no program given");
  // Only the program, args[0], is looked up; an empty path means it was not found.
  if (platform::FindExecutable(args[0]).empty()) {
    return fail(args[0] + ": executable file not found in $PATH", ErrorKind::NotFound);
  }
  return {};
}

}  // namespace

std::vector<std::string> DockerEngineVersionArgs() {
  return {"docker", "version", "--format", "{{.Server.Version}}"};
}

std::vector<std::string> DockerEngineOsArgs() {
  return {"docker", "version", "--format", "{{.Server.Os}}"};
}

std::vector<std::string> ComposeVersionArgs(const std::vector<std::string>& compose) {
  return concat(compose, {"version", "--short"});
}

std::vector<std::string> ComposeConfigArgs(const std::vector<std::string>& compose,
                                           const std::string& file) {
  return concat(compose, {"-f", file, "config"});
}

std::vector<std::string> ComposeProjectArgs(const std::vector<std::string>& compose,
                                            const std::string& file,
                                            const std::vector<std::string>& args) {
  // The fixed flags keep compose output free of colour codes and redrawn progress, and they come
  // before the caller's arguments; {"up","-d"} makes the vector end in --file FILE up -d.
  return concat(concat(compose, {"--ansi", "never", "--progress", "plain", "--file", file}), args);
}

std::vector<std::string> DockerPsArgs(bool all, const std::string& nameFilter,
                                      const std::string& format) {
  std::vector<std::string> args = {"docker", "ps"};
  // -a adds stopped containers and must come before the filter flags.
  if (all) args.push_back("-a");
  return concat(args, {"--filter", "name=" + nameFilter, "--format", format});
}

std::vector<std::string> DockerBatchArgs(const std::string& verb,
                                         const std::vector<std::string>& ids) {
  // The IDs are appended as given; nothing here enforces kDockerBatchSize.
  return concat({"docker", verb}, ids);
}

std::vector<std::string> DockerVolumeListArgs() {
  return {"docker", "volume", "ls", "--filter", "name=crlvn", "--format", "{{.Name}}"};
}

std::vector<std::string> DockerVolumeRemoveArgs(const std::vector<std::string>& names) {
  return concat({"docker", "volume", "rm"}, names);
}

std::vector<std::string> DockerImagePresentArgs(const std::string& image) {
  // --quiet prints only image IDs, so empty output means the image is absent.
  return {"docker", "image", "ls", "--quiet", "--filter", "reference=" + image};
}

std::vector<std::string> DockerPullArgs(const std::string& image) {
  return {"docker", "pull", image};
}

// A non-zero exit is not a failure here; callers check CommandOutput::ok or ExitError.
Result<CommandOutput> RunCaptured(const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout,
                                  const std::string& workingDir) {
  CV_TRY(checkProgram(args));
  platform::ProcessOptions options;
  options.args = args;
  options.timeout = timeout;
  options.workingDir = workingDir;
  CV_ASSIGN(platform::ProcessResult result, platform::RunProcess(options));
  CommandOutput output;
  output.out = std::move(result.out);
  output.err = std::move(result.err);
  output.exitCode = result.exitCode;
  output.timedOut = result.timedOut;
  return output;
}

Result<void> RunAttached(const std::vector<std::string>& args, const std::string& workingDir,
                         const std::map<std::string, std::optional<std::string>>& environment) {
  CV_TRY(checkProgram(args));
  platform::ProcessOptions options;
  options.args = args;
  options.workingDir = workingDir;
  options.env = environment;
  // All three streams are inherited, so compose's prompts and progress reach the user and nothing
  // is captured.
  options.stdinMode = platform::Stream::inherit;
  options.stdoutMode = platform::Stream::inherit;
  options.stderrMode = platform::Stream::inherit;
  CV_ASSIGN(platform::ProcessResult result, platform::RunProcess(options));
  CommandOutput output;
  output.exitCode = result.exitCode;
  output.timedOut = result.timedOut;
  if (!output.ok()) return tl::unexpected<Error>(ExitError(output));
  return {};
}

// The timeout is checked first, so a run killed at its deadline reports "signal: killed". Any
// other negative code reads as terminated, and exit 2 gives "exit status 2" with code 2.
Error ExitError(const CommandOutput& output) {
  if (output.timedOut) return Error{"signal: killed", ErrorKind::Process, -1};
  if (output.exitCode < 0) return Error{"signal: terminated", ErrorKind::Process, -1};
  return Error{fmt::format("exit status {}", output.exitCode), ErrorKind::Process, output.exitCode};
}

}  // namespace coralvane::dockerize
