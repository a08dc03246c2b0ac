// Starts and stops the private MariaDB servers of a test run (the CTest
// fixture) or of a benchmark:
//
//   mariadb_fixture start STATE [--owner PID] [--plain-only]
//   mariadb_fixture stop STATE
//
// start makes a plain server and a TLS server, records them in the state
// file STATE and leaves a watchdog that stops them when process PID (by
// default the caller, such as ctest) ends without calling stop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/mariadb_server.h"

namespace {

using namespace coralvane;
using namespace coralvane::testing;
namespace fs = std::filesystem;

int failWith(const std::string& message) {
  std::fprintf(stderr, "mariadb_fixture: %s\n", message.c_str());
  return 1;
}

int stop(const std::string& stateFile) {
  auto state = LoadFixtureState(stateFile);
  if (!state) return 0;  // nothing was started, or it was stopped already
  StopFixtureState(*state);
  std::error_code ec;
  fs::remove(stateFile, ec);
  std::printf("stopped the test servers of %s\n", stateFile.c_str());
  return 0;
}

int start(const std::string& stateFile, int owner, bool plainOnly) {
  // Servers of an earlier run that was killed before it could stop them.
  if (auto stale = LoadFixtureState(stateFile)) StopFixtureState(*stale);

  // The watchdog runs before anything it must stop exists, and every step
  // is in the state file before the next one begins: however the run ends
  // (stopped at a failure, this program timed out or interrupted, ctest
  // killed), the cleanup test or the watchdog finds all there is to stop.
  MariaDbFixtureState state;
  auto abandon = [&](const Error& error) {
    StopFixtureState(state);
    std::error_code ec;
    fs::remove(stateFile, ec);
    return failWith(error.message);
  };
  if (auto saved = SaveFixtureState(stateFile, state); !saved) return abandon(saved.error());
  auto self = fs::read_symlink("/proc/self/exe").string();
  auto watchdog = StartMariaDbWatchdog(self, stateFile, owner, ::getpid());
  if (!watchdog) return abandon(watchdog.error());
  state.watchdogPid = *watchdog;

  char templ[] = "/tmp/crlvn-tpl.XXXXXX";
  if (!::mkdtemp(templ)) return abandon(Error{std::string("mkdtemp: ") + std::strerror(errno)});
  state.templateDir = templ;
  if (auto saved = SaveFixtureState(stateFile, state); !saved) return abandon(saved.error());
  const std::string dataTemplate = state.templateDir + "/data";
  if (auto installed = InstallMariaDbDataDir(dataTemplate); !installed) {
    return abandon(installed.error());
  }

  for (bool tls : {false, true}) {
    if (tls && plainOnly) break;
    const std::string name = tls ? "tls" : "plain";
    MariaDbStartOptions options;
    options.isTls = tls;
    options.templateDataDir = dataTemplate;
    options.onSpawned = [&](const MariaDbServerInfo& running) {
      state.servers[name] = running;
      (void)SaveFixtureState(stateFile, state);
    };
    auto server = StartMariaDb(options);
    if (!server) return abandon(server.error());
    state.servers[name] = *server;
  }
  std::error_code ec;
  fs::remove_all(state.templateDir, ec);
  state.templateDir.clear();
  if (auto saved = SaveFixtureState(stateFile, state); !saved) return abandon(saved.error());
  for (const auto& [name, server] : state.servers) {
    std::printf("%s server: pid %d, socket %s, port %d\n", name.c_str(), server.pid,
                server.socket.c_str(), server.port);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "start") {
    int owner = ::getppid();
    bool plainOnly = false;
    for (int i = 3; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--owner" && i + 1 < argc) {
        owner = std::atoi(argv[++i]);
      } else if (arg == "--plain-only") {
        plainOnly = true;
      } else {
        return failWith("unknown argument " + arg);
      }
    }
    return start(argv[2], owner, plainOnly);
  }
  if (mode == "stop") return stop(argv[2]);
  if (mode == "watch" && (argc == 4 || argc == 5)) {
    RunMariaDbWatchdog(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
    return 0;
  }
  std::fprintf(stderr, "usage: %s start STATE [--owner PID] [--plain-only] | stop STATE\n",
               argv[0]);
  return 2;
}
