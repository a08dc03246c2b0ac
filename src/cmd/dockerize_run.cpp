// The run of the Docker and site commands.
#include "cmd/console_reporter.h"
#include "cmd/exit.h"
#include "cmd/json_output.h"
#include "cmd/prompt.h"
#include "cmd/run_as_root.h"
#include "cmd/runs.h"
#include "cmd/state.h"
#include "sites/dockerize_executor.h"

namespace coralvane::cmd {

void runDockerize(types::Options& options) {
  // The executor reaches the program only through these members: the reporter, prompts, the
  // database connector, elevation through runAsRoot and the process arguments, handed out by
  // reference.
  sites::DockerizeExecutor executor;
  executor.options = &options;
  executor.appInfo = GetAppInfo();
  executor.reporter = consoleReporter(options, "Dockerize");
  executor.confirm = [](std::string_view question, const std::vector<std::string>& settings) {
    return isConfirm(question, settings);
  };
  executor.dbConnect = programDbConnector();
  executor.elevate = [](const types::Options& o, const std::vector<std::string>& args) {
    return runAsRoot(o, args);
  };
  executor.processArgs = []() -> std::vector<std::string>& { return GetProcessArgs(); };
  executor.json = IsJsonOutput();
  // A failed run prints its message and exits with status 1 before any JSON is written; otherwise
  // a set jsonResult goes to exitWithJson, and a plain run exits with 0.
  if (auto done = executor.Execute(); !done) exitWithError(done.error().message);
  if (executor.jsonResult) exitWithJson(*executor.jsonResult);
  Exit(0);
}

}  // namespace coralvane::cmd
