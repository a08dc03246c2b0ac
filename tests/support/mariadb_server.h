// Private MariaDB servers for tests and benchmarks. Each lives in its own
// temporary directory (data, Unix socket, logs, certificates), listens on a
// free loopback port and has a user with a password for TCP logins. The
// CTest fixture starts one plain and one TLS server for the whole run and
// records them in a state file; see HACKING.md.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace coralvane::testing {

struct MariaDbServerInfo {
  std::string dir;     // everything of this server lives below it
  std::string socket;  // Unix socket; root logs in here without a password
  int port = 0;        // TCP port on 127.0.0.1
  int pid = 0;
  std::string user;  // all privileges, from localhost and 127.0.0.1
  std::string password;
  // TLS servers only: the CA that signed the server's certificate (for
  // localhost and 127.0.0.1), a client certificate and key it signed, and a
  // user (same password) that must present one.
  std::string caFile;
  std::string clientCertFile;
  std::string clientKeyFile;
  std::string x509User;
};

struct MariaDbStartOptions {
  bool isTls = false;
  // A data directory made by InstallMariaDbDataDir, copied instead of
  // installing a new one.
  std::string templateDataDir;
  std::vector<std::string> extraArgs;  // more mariadbd options
  // Called as soon as mariadbd runs (dir and pid set), before it answers,
  // so the caller can record it before anything else can go wrong.
  std::function<void(const MariaDbServerInfo&)> onSpawned;
  // When set, a watchdog stops the server once this process has ended, so
  // a test that is killed (time-out, Ctrl-C) leaves no server behind.
  int ownerPid = 0;
};

// Runs mariadb-install-db into dir (created). Fails with its output.
// Its temporary files stay in a directory of its own (see StartMariaDb).
Result<void> InstallMariaDbDataDir(const std::string& dir);

// Starts a server and waits until it answers (at most a minute). Fails with
// the end of its error log when it does not come up; nothing is left running.
// Its temporary files stay in its own directory: a starting server deletes
// every "#sql" file in its tmpdir, the live temporary tables of any other
// server sharing it included.
Result<MariaDbServerInfo> StartMariaDb(const MariaDbStartOptions& options);

// Shuts the server down (SQL SHUTDOWN, then SIGTERM, then SIGKILL) and
// removes its directory.
Result<void> StopMariaDb(const MariaDbServerInfo& server);

// Whether the server's process still runs.
bool IsMariaDbRunning(const MariaDbServerInfo& server);

// The fixture's state file: named servers, the watchdog's process id and
// the data directory template while the fixture is starting.
struct MariaDbFixtureState {
  std::map<std::string, MariaDbServerInfo> servers;  // "plain" and "tls"
  int watchdogPid = 0;
  std::string templateDir;
};
Result<void> SaveFixtureState(const std::string& path, const MariaDbFixtureState& state);
Result<MariaDbFixtureState> LoadFixtureState(const std::string& path);
// One server of a state file; fails with "no NAME server in PATH".
Result<MariaDbServerInfo> LoadFixtureServer(const std::string& path, const std::string& name);

// Stops the servers of a state, its watchdog (when it is one) and removes
// its template directory; failures are printed to standard error.
void StopFixtureState(const MariaDbFixtureState& state);

// Starts "program watch STATEFILE OWNERPID [STARTERPID]" detached from this
// process (own session, standard streams on /dev/null). Returns its
// process id.
Result<int> StartMariaDbWatchdog(const std::string& program, const std::string& stateFile,
                                 int ownerPid, int starterPid = 0);

// The watchdog's loop: once process ownerPid has ended, and starterPid
// (a fixture still starting, which may add servers yet) too, stops what
// the state file records and removes it; returns when that is done or when
// the state file has gone (the fixture was stopped normally). A process id
// taken over by a later process does not count as the same process.
void RunMariaDbWatchdog(const std::string& stateFile, int ownerPid, int starterPid = 0);

// The servers of this test run: the fixture's (CORALVANE_TEST_MARIADB names
// its state file), or, when a test binary runs on its own, servers started
// on first use and stopped when the process ends.
const MariaDbServerInfo& SharedMariaDb();
const MariaDbServerInfo& SharedTlsMariaDb();

}  // namespace coralvane::testing
