// Starts and stops the private MariaDB servers of a test run (the CTest
// fixture) or of a benchmark:
//
//   mariadb_fixture start STATE [--owner PID] [--plain-only]
//   mariadb_fixture stop STATE
//
// start makes a plain server and a TLS server, records them in the state
// file STATE and leaves a watchdog that stops them when process PID (by
// default the caller, such as ctest) ends without calling stop.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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

void stopAll(const MariaDbFixtureState& state) {
  if (state.watchdogPid > 0) {
    std::ifstream in("/proc/" + std::to_string(state.watchdogPid) + "/cmdline");
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("watch") != std::string::npos) ::kill(state.watchdogPid, SIGTERM);
  }
  for (const auto& [name, server] : state.servers) {
    if (auto stopped = StopMariaDb(server); !stopped) {
      std::fprintf(stderr, "mariadb_fixture: %s: %s\n", name.c_str(),
                   stopped.error().message.c_str());
    }
  }
}

int stop(const std::string& stateFile) {
  auto state = LoadFixtureState(stateFile);
  if (!state) return 0;  // nothing was started, or it was stopped already
  stopAll(*state);
  std::error_code ec;
  fs::remove(stateFile, ec);
  std::printf("stopped the test servers of %s\n", stateFile.c_str());
  return 0;
}

int start(const std::string& stateFile, int owner, bool plainOnly) {
  // Servers of an earlier run that was killed before it could stop them.
  if (auto stale = LoadFixtureState(stateFile)) stopAll(*stale);

  char templ[] = "/tmp/crlvn-tpl.XXXXXX";
  if (!::mkdtemp(templ)) return failWith(std::string("mkdtemp: ") + std::strerror(errno));
  const std::string dataTemplate = std::string(templ) + "/data";
  auto removeTemplate = [&] {
    std::error_code ec;
    fs::remove_all(templ, ec);
  };
  if (auto installed = InstallMariaDbDataDir(dataTemplate); !installed) {
    removeTemplate();
    return failWith(installed.error().message);
  }

  MariaDbFixtureState state;
  for (bool tls : {false, true}) {
    if (tls && plainOnly) break;
    MariaDbStartOptions options;
    options.isTls = tls;
    options.templateDataDir = dataTemplate;
    auto server = StartMariaDb(options);
    if (!server) {
      removeTemplate();
      stopAll(state);
      return failWith(server.error().message);
    }
    state.servers[tls ? "tls" : "plain"] = *server;
  }
  removeTemplate();

  auto saved = SaveFixtureState(stateFile, state);
  auto self = fs::read_symlink("/proc/self/exe").string();
  auto watchdog =
      saved ? StartMariaDbWatchdog(self, stateFile, owner) : tl::unexpected(saved.error());
  if (watchdog) {
    state.watchdogPid = *watchdog;
    saved = SaveFixtureState(stateFile, state);
  }
  if (!saved || !watchdog) {
    stopAll(state);
    return failWith(!saved ? saved.error().message : watchdog.error().message);
  }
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
  if (mode == "watch" && argc == 4) {
    RunMariaDbWatchdog(argv[2], std::atoi(argv[3]));
    return 0;
  }
  std::fprintf(stderr, "usage: %s start STATE [--owner PID] [--plain-only] | stop STATE\n",
               argv[0]);
  return 2;
}
