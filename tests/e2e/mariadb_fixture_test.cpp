// The private MariaDB servers of the tests: the database fixture's end with
// the test run however it ends, and no server disturbs another.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/background_process.h"
#include "support/mariadb_server.h"
#include "support/testutil.h"

namespace coralvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Ending {
  StopOnFailure,   // a failing test with --stop-on-failure: no cleanup test
  TestTimeout,     // the test using the servers times out
  InterruptCtest,  // Ctrl-C while a test uses the servers
  TerminateCtest,  // SIGTERM to ctest alone
  KillCtest,       // SIGKILL to ctest alone
  InterruptStart,  // Ctrl-C while the fixture starts its servers
  KillStart,       // the fixture killed while starting (as ctest's time-out does)
};

struct Process {
  int pid = 0;
  int parent = 0;
  std::vector<std::string> args;
};

std::vector<Process> processes() {
  std::vector<Process> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    Process p;
    p.pid = std::stoi(name);
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state >> p.parent;
    if (state == "Z") continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(cmdline, arg, '\0');) p.args.push_back(arg);
    all.push_back(std::move(p));
  }
  return all;
}

// The processes whose command line starts with args.
std::vector<int> processesRunning(const std::vector<std::string>& args) {
  std::vector<int> pids;
  for (const Process& p : processes()) {
    if (p.args.size() >= args.size() && std::equal(args.begin(), args.end(), p.args.begin())) {
      pids.push_back(p.pid);
    }
  }
  return pids;
}

// Waits until the fixture starting for stateFile runs a server process
// (however far it got with recording it): a mariadbd it started itself,
// not the one mariadb-install-db runs. Returns the fixture's process id
// and that server.
std::optional<std::pair<int, MariaDbServerInfo>> waitForFirstServer(const std::string& stateFile) {
  const auto deadline = std::chrono::steady_clock::now() + 3min;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto starters = processesRunning({CORALVANE_MARIADB_FIXTURE, "start", stateFile});
    for (const Process& p : processes()) {
      if (std::find(starters.begin(), starters.end(), p.parent) == starters.end() ||
          p.args.empty() ||
          (fs::path(p.args[0]).filename() != "mariadbd" &&
           fs::path(p.args[0]).filename() != "mysqld")) {
        continue;
      }
      for (const std::string& arg : p.args) {
        if (arg.starts_with("--datadir=") && arg.ends_with("/data")) {
          MariaDbServerInfo server;
          server.pid = p.pid;
          server.dir = arg.substr(10, arg.size() - 10 - 5);
          return std::pair(p.parent, server);
        }
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::string cmakeList(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += " [==[" + word + "]==]";
  return text;
}

// A ctest of its own runs the fixture's start and stop tests around a test
// that uses the servers, and each case ends that run another way.
TEST(MariaDbFixture, ServersStopHoweverTheRunEnds) {
  const struct Case {
    const char* name;
    Ending ending;
  } cases[] = {
      {"stop on failure", Ending::StopOnFailure},
      {"test time-out", Ending::TestTimeout},
      {"Ctrl-C", Ending::InterruptCtest},
      {"SIGTERM", Ending::TerminateCtest},
      {"SIGKILL", Ending::KillCtest},
      {"Ctrl-C while starting", Ending::InterruptStart},
      {"start killed", Ending::KillStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string stateFile = (dir / "state.json").string();
    const std::string seenFile = (dir / "seen.json").string();
    const bool fails = c.ending == Ending::StopOnFailure;
    const bool times = c.ending == Ending::TestTimeout;
    // The test saves what the fixture recorded, then fails, outlives its
    // time limit or waits to be interrupted.
    const std::string body = "cp '" + stateFile + "' '" + seenFile + "' && " +
                             (fails   ? "exit 1"
                              : times ? "exec sleep 60"
                                      : "exec sleep 20");
    std::string tests =
        "add_test(fixture_start" +
        cmakeList({CORALVANE_MARIADB_FIXTURE, "start", stateFile, "--plain-only"}) +
        ")\n"
        "set_tests_properties(fixture_start PROPERTIES FIXTURES_SETUP db TIMEOUT 300)\n"
        "add_test(fixture_stop" +
        cmakeList({CORALVANE_MARIADB_FIXTURE, "stop", stateFile}) +
        ")\n"
        "set_tests_properties(fixture_stop PROPERTIES FIXTURES_CLEANUP db)\n"
        "add_test(uses_db" +
        cmakeList({"/bin/sh", "-c", body}) +
        ")\n"
        "set_tests_properties(uses_db PROPERTIES FIXTURES_REQUIRED db" +
        (times ? " TIMEOUT 2" : "") +
        ")\n"
        "add_test(later /bin/true)\n"
        "set_tests_properties(later PROPERTIES FIXTURES_REQUIRED db DEPENDS uses_db)\n";
    WriteFile(dir / "CTestTestfile.cmake", tests);

    BackgroundProcess ctest;
    std::vector<std::string> args = {CORALVANE_CTEST, "--test-dir", dir.str()};
    if (fails) args.push_back("--stop-on-failure");
    ASSERT_TRUE(ctest.Start(args, (dir / "ctest.log").string(), ProcessGroup::Own));

    std::optional<MariaDbFixtureState> seen;
    switch (c.ending) {
      case Ending::StopOnFailure:
      case Ending::TestTimeout:
        ASSERT_TRUE(ctest.Wait(5min));
        seen = LoadFixtureState(seenFile).value_or(MariaDbFixtureState{});
        break;
      case Ending::InterruptCtest:
      case Ending::TerminateCtest:
      case Ending::KillCtest: {
        const auto deadline = std::chrono::steady_clock::now() + 5min;
        while (!fs::exists(seenFile) && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(20ms);
        }
        seen = LoadFixtureState(seenFile).value_or(MariaDbFixtureState{});
        if (c.ending == Ending::InterruptCtest) {
          ctest.Signal(SIGINT);
        } else {
          ::kill(ctest.pid(), c.ending == Ending::TerminateCtest ? SIGTERM : SIGKILL);
        }
        ASSERT_TRUE(ctest.Wait(5min));
        break;
      }
      case Ending::InterruptStart:
      case Ending::KillStart: {
        auto first = waitForFirstServer(stateFile);
        ASSERT_TRUE(first) << ReadFile(dir / "ctest.log");
        if (c.ending == Ending::InterruptStart) {
          ctest.Signal(SIGINT);
        } else {
          ::kill(first->first, SIGKILL);
        }
        seen = LoadFixtureState(stateFile).value_or(MariaDbFixtureState{});
        seen->servers = {{"first", first->second}};
        ASSERT_TRUE(ctest.Wait(5min));
        break;
      }
    }
    const std::string log = ReadFile(dir / "ctest.log");
    ASSERT_TRUE(seen && !seen->servers.empty()) << log;
    if (fails) {
      // The run really ended without its cleanup test.
      EXPECT_EQ(log.find("fixture_stop ...."), std::string::npos) << log;
    }

    // The watchdog checks twice a second; stopping a server takes a moment.
    auto leftovers = [&] {
      std::vector<std::string> left;
      for (const auto& [name, server] : seen->servers) {
        if (IsMariaDbRunning(server)) left.push_back(name + " server " + server.dir);
        if (fs::exists(server.dir)) left.push_back(server.dir);
      }
      if (!processesRunning({CORALVANE_MARIADB_FIXTURE, "watch", stateFile}).empty()) {
        left.push_back("the watchdog");
      }
      if (!seen->templateDir.empty() && fs::exists(seen->templateDir)) {
        left.push_back(seen->templateDir);
      }
      if (fs::exists(stateFile)) left.push_back(stateFile);
      return left;
    };
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (!leftovers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << log;
    // Whatever a case left behind must not outlive it.
    for (const auto& [name, server] : seen->servers) (void)StopMariaDb(server);
  }
}

// A starting mariadbd (mariadb-install-db's too) deletes every "#sql" file
// in its tmpdir: in a shared one, the live temporary tables of the others.
// The default tmpdir is $TMPDIR, here a directory holding such a file.
TEST(MariaDbFixture, AStartingServerLeavesOtherTemporaryFilesAlone) {
  TempDir shared;
  ScopedEnv tmpdir("TMPDIR", shared.str());
  const fs::path probe = shared / "#sql-temptable-1-1-1.MAI";
  WriteFile(probe, "another server's temporary table");

  TempDir data;
  auto installed = InstallMariaDbDataDir((data / "data").string());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(fs::exists(probe)) << "removed by mariadb-install-db";

  MariaDbStartOptions options;
  options.templateDataDir = (data / "data").string();
  auto server = StartMariaDb(options);
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_TRUE(fs::exists(probe)) << "removed by mariadbd";
  auto stopped = StopMariaDb(*server);
  EXPECT_TRUE(stopped) << stopped.error().message;
}

}  // namespace
}  // namespace coralvane::testing
