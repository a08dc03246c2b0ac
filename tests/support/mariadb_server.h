// Private MariaDB servers for tests and benchmarks. Each lives in its own
// temporary directory (data, Unix socket, logs, certificates), listens on a
// free loopback port and has a user with a password for TCP logins. The
// CTest fixture starts one plain and one TLS server for the whole run and
// records them in a state file; see HACKING.md.
#pragma once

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
};

// Runs mariadb-install-db into dir (created). Fails with its output.
Result<void> InstallMariaDbDataDir(const std::string& dir);

// Starts a server and waits until it answers (at most a minute). Fails with
// the end of its error log when it does not come up; nothing is left running.
Result<MariaDbServerInfo> StartMariaDb(const MariaDbStartOptions& options);

// Shuts the server down (SQL SHUTDOWN, then SIGTERM, then SIGKILL) and
// removes its directory.
Result<void> StopMariaDb(const MariaDbServerInfo& server);

// Whether the server's process still runs.
bool IsMariaDbRunning(const MariaDbServerInfo& server);

// The fixture's state file: named servers and the watchdog's process id.
struct MariaDbFixtureState {
  std::map<std::string, MariaDbServerInfo> servers;  // "plain" and "tls"
  int watchdogPid = 0;
};
Result<void> SaveFixtureState(const std::string& path, const MariaDbFixtureState& state);
Result<MariaDbFixtureState> LoadFixtureState(const std::string& path);
// One server of a state file; fails with "no NAME server in PATH".
Result<MariaDbServerInfo> LoadFixtureServer(const std::string& path, const std::string& name);

// Starts "program watch STATEFILE OWNERPID" detached from this process (own
// session, standard streams on /dev/null). Returns its process id.
Result<int> StartMariaDbWatchdog(const std::string& program, const std::string& stateFile,
                                 int ownerPid);

// The watchdog's loop: once process ownerPid has ended, stops the servers
// of the state file and removes it; returns when that is done or when the
// state file has gone (the fixture was stopped normally).
void RunMariaDbWatchdog(const std::string& stateFile, int ownerPid);

// The servers of this test run: the fixture's (CORALVANE_TEST_MARIADB names
// its state file), or, when a test binary runs on its own, servers started
// on first use and stopped when the process ends.
const MariaDbServerInfo& SharedMariaDb();
const MariaDbServerInfo& SharedTlsMariaDb();

}  // namespace coralvane::testing
