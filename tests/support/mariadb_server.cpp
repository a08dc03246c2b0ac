/*
 * Starts, records and stops private MariaDB servers for tests. StartMariaDb makes a short
 * temporary directory, optional certificates and a data directory (copied or freshly installed),
 * picks a free port and has startOnce spawn a detached mariadbd and poll a root socket login until
 * it answers, then creates the test users. When an owner process is given, its hook writes the
 * server into a JSON state file before and after the spawn and starts a watchdog;
 * RunMariaDbWatchdog polls the owner and stops what that file records once the owner has ended.
 * StopMariaDb escalates from SQL SHUTDOWN to SIGTERM and SIGKILL, and SharedMariaDb loads the
 * fixture state once per process, starting the fixture program itself when no state file is named.
 */
#include "mariadb_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "handler/db_connection.h"
#include "platform/process.h"

extern char** environ;

namespace coralvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A program from PATH or from the directories Debian installs it to, which
// need not be on a normal user's PATH.
std::string findProgram(const std::vector<std::string>& names) {
  // PATH is searched first, trying every name in order, so any name found there wins over the
  // fixed directories. Only then is each directory checked for each name in turn.
  for (const std::string& name : names) {
    if (std::string found = platform::FindExecutable(name); !found.empty()) return found;
  }
  for (const char* dir :
       {"/usr/sbin", "/usr/libexec", "/usr/local/sbin", "/usr/local/bin", "/usr/bin", "/sbin"}) {
    for (const std::string& name : names) {
      std::string path = std::string(dir) + "/" + name;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
  }
  // An empty result means not found; callers test for empty().
  return "";
}

std::string userName() {
  // When the effective user has no passwd entry, getpwuid returns null and "root" is used instead.
  if (passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  return "root";
}

std::string randomHex(size_t bytes) {
  std::random_device random;
  std::string text;
  // Each value from random_device is masked to one byte and written as two hex digits, so 12 bytes
  // give a 24-character password.
  for (size_t i = 0; i < bytes; ++i) text += fmt::format("{:02x}", random() & 0xFF);
  return text;
}

std::string readTail(const std::string& path, size_t bytes = 3000) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // Only the last bytes are kept: a 10000-byte log yields its bytes 7000 to 9999. A missing file
  // reads as an empty string.
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// A directory with a short path, since a socket path may hold ~100 bytes.
Result<std::string> makeServerDir() {
  std::string base = fs::temp_directory_path().string();
  // Worked size: a 60-byte base plus "/crlvn-db.XXXXXX" (16) plus "/mysqld.sock" (12) gives 88
  // bytes. A longer base falls back to /tmp to stay under the socket path limit.
  if (base.size() > 60) base = "/tmp";
  std::string pattern = base + "/crlvn-db.XXXXXX";
  // mkdtemp replaces the XXXXXX in pattern's own buffer, so on success pattern holds the created
  // directory's path.
  if (!::mkdtemp(pattern.data())) return fail("mkdtemp " + pattern + ": " + std::strerror(errno));
  return pattern;
}

Result<int> freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  // sin_port stays 0, so the kernel picks an unused port, and getsockname reads back which one it
  // chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // The socket is closed before the port is returned, so another process can still take it.
  // startOnce recognises that from the server's log, and StartMariaDb then tries another port.
  if (port <= 0) return fail(std::string("bind: ") + std::strerror(errno));
  return port;
}

Result<void> run(const std::vector<std::string>& args, const std::string& workingDir = "") {
  platform::ProcessOptions options;
  options.args = args;
  options.workingDir = workingDir;
  // Bounds every openssl and install step at five minutes.
  options.timeout = 5min;
  CV_ASSIGN(platform::ProcessResult result, platform::RunProcess(options));
  // A nonzero exit becomes an error carrying the program, its exit code and both output streams
  // joined together.
  if (result.exitCode != 0) {
    return fail(
        fmt::format("{} failed ({}): {}{}", args[0], result.exitCode, result.out, result.err));
  }
  return {};
}

// A CA, a server certificate for localhost and 127.0.0.1 and a client
// certificate, made with the openssl program.
Result<void> makeCertificates(const std::string& dir) {
  fs::create_directories(dir);
  // The subjectAltName extension is passed only to the server certificate's signing step, so that
  // certificate is valid for both localhost and 127.0.0.1.
  std::ofstream(dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  // The order matters. The CA is made first because both signing steps read ca.pem and ca.key, and
  // each request must exist before it is signed. -CAcreateserial keeps a serial file beside the CA
  // that both signings use.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
       "ca.pem", "-days", "3", "-subj", "/CN=coralvane test CA"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
       "server.csr", "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
       "-CAcreateserial", "-out", "server.pem", "-days", "3", "-extfile", "server.ext"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "client.key", "-out",
       "client.csr", "-subj", "/CN=coralvane test client"},
      {"openssl", "x509", "-req", "-in", "client.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
       "-CAcreateserial", "-out", "client.pem", "-days", "3"},
  };
  // Each step runs with dir as its working directory, so the relative file names land there. The
  // first failing step ends the sequence.
  for (const auto& step : steps) CV_TRY(run(step, dir));
  return {};
}

Result<int> spawnDetached(const std::vector<std::string>& args, const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, and standard output is appended to outputFile. Standard
  // error is then duplicated onto descriptor 1, so both streams share that file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Nothing of the caller's (such as CTest's output pipes) stays open in
  // a process that outlives it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child gets its own session, so signals sent to the caller's terminal or process group do
  // not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so args[0] must already be a usable path.
  int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number rather than setting errno, hence strerror(rc).
  if (rc != 0) return fail(fmt::format("spawn {}: {}", args[0], std::strerror(rc)));
  return static_cast<int>(pid);
}

// The start time of a process (in clock ticks since boot), which tells it
// apart from a later process given the same id; nothing once it has ended.
std::optional<uint64_t> startTime(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // After the name in parentheses: the state, then 18 more fields before it.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;
  // A zombie ("Z") or dead ("X") process counts as ended, just like a missing one.
  if (state == "Z" || state == "X") return std::nullopt;
  std::string skipped;
  // Skips fields 4 to 21, so the next value read is field 22 of the stat line, the start time.
  for (int i = 0; i < 18; ++i) fields >> skipped;
  uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

// The process that runs with "--datadir=DIR" among its arguments, or 0.
int processWritingTo(const std::string& dataDir) {
  // The match is exact, so the argument must be exactly "--datadir=" followed by dataDir.
  // Arguments in cmdline are separated by NUL bytes.
  const std::string wanted = "--datadir=" + dataDir;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Entries that are not purely digits, such as "self", are not processes and are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
      // The first match is returned; the order of directory entries is unspecified.
      if (arg == wanted) return std::stoi(name);
    }
  }
  return 0;
}

bool isWritingTo(const std::string& dataDir) { return processWritingTo(dataDir) > 0; }

// Whether pid is alive and not a zombie.
bool isAlive(int pid) {
  if (pid <= 0) return false;
  ::waitpid(pid, nullptr, WNOHANG);  // reaps it when it is our child
  // Signal 0 only probes whether the process exists. ESRCH means it is gone; any other failure
  // falls through to the stat check.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  // The state letter sits two characters after ')'. An unreadable stat line has no ')', and such a
  // process still counts as alive.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Serves both as the readiness probe in startOnce and as the way StopMariaDb sends SHUTDOWN. The
// 5-second timeout bounds each attempt.
Result<std::unique_ptr<handler::DbConnection>> rootConnection(const MariaDbServerInfo& server) {
  handler::DbConnectSettings settings;
  settings.IsUnixSocket = true;
  settings.SocketPath = server.socket;
  settings.User = "root";
  settings.Timeout = 5s;
  return handler::DbConnection::Open(settings);
}

Result<void> createUsers(handler::DbConnection& root, const MariaDbServerInfo& server) {
  // Root keeps only its socket login, which the private directory guards.
  CV_ASSIGN(std::vector<handler::DbRow> roots,
            root.Query("SELECT Host FROM mysql.user WHERE User = 'root' AND Host <> 'localhost'"));
  // Rows with a NULL host are skipped.
  for (const handler::DbRow& row : roots) {
    if (!row.empty() && row[0]) {
      CV_TRY(root.Exec("DROP USER 'root'@'" + *row[0] + "'"));
    }
  }
  for (const char* host : {"localhost", "127.0.0.1"}) {
    std::vector<std::string> statements = {
        fmt::format("CREATE USER '{}'@'{}' IDENTIFIED BY '{}'", server.user, host, server.password),
        fmt::format("GRANT ALL PRIVILEGES ON *.* TO '{}'@'{}' WITH GRANT OPTION", server.user,
                    host),
    };
    // The x509 user has the same password but must also present a client certificate signed by the
    // CA given to --ssl-ca.
    if (!server.x509User.empty()) {
      statements.push_back(fmt::format("CREATE USER '{}'@'{}' IDENTIFIED BY '{}' REQUIRE X509",
                                       server.x509User, host, server.password));
      statements.push_back(
          fmt::format("GRANT ALL PRIVILEGES ON *.* TO '{}'@'{}'", server.x509User, host));
    }
    for (const std::string& statement : statements) CV_TRY(root.Exec(statement));
  }
  return {};
}

using SpawnedHook = std::function<Result<void>(const MariaDbServerInfo&)>;

// Starts mariadbd once on the given port and waits for it. Returns false
// (and the log) when the port was taken in the meantime.
Result<bool> startOnce(MariaDbServerInfo& server, const MariaDbStartOptions& options,
                       const std::string& mariadbd, const SpawnedHook& spawned) {
  const std::string data = server.dir + "/data";
  std::vector<std::string> args = {
      mariadbd,
      "--no-defaults",
      "--datadir=" + data,
      "--socket=" + server.socket,
      "--port=" + std::to_string(server.port),
      "--bind-address=127.0.0.1",
      "--pid-file=" + server.dir + "/server.pid",
      "--log-error=" + server.dir + "/server.err",
      "--tmpdir=" + server.dir + "/tmp",
      "--skip-name-resolve",
      "--skip-log-bin",
  };
  // mariadbd refuses to run as root unless it is told to run as that user.
  if (::geteuid() == 0) args.push_back("--user=root");
  if (options.isTls) {
    const std::string tls = server.dir + "/tls";
    args.push_back("--ssl-ca=" + tls + "/ca.pem");
    args.push_back("--ssl-cert=" + tls + "/server.pem");
    args.push_back("--ssl-key=" + tls + "/server.key");
  }
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  // Recorded before it exists, without its process id: a starter killed
  // between the spawn and the record leaves a server that the cleanup
  // still finds, by its data directory.
  server.pid = 0;
  // First call: the server is recorded with pid 0, before any process exists.
  CV_TRY(spawned(server));
  // Second call, after the spawn: the same record now carries the real pid. If that write fails,
  // the server is killed, so no unrecorded server keeps running.
  CV_ASSIGN(server.pid, spawnDetached(args, server.dir + "/server.out"));
  if (auto recorded = spawned(server); !recorded) {
    ::kill(server.pid, SIGKILL);
    return tl::unexpected(recorded.error());
  }

  // Polls every 50 ms for up to 60 s, roughly 1200 tries. The loop ends on a root login or on the
  // process's death.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!isAlive(server.pid)) {
      std::string log = readTail(server.dir + "/server.err");
      // Only a port taken since freePort returns false, which makes the caller retry on a new
      // port. Any other early exit is an error.
      if (log.find("Address already in use") != std::string::npos) return false;
      return fail("mariadbd ended while starting: " + log);
    }
    // A successful root login is the readiness signal; the connection is dropped straight away.
    if (auto root = rootConnection(server)) return true;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(server.pid, SIGKILL);
  return fail("mariadbd did not answer within a minute: " + readTail(server.dir + "/server.err"));
}

}  // namespace

Result<void> InstallMariaDbDataDir(const std::string& dir) {
  const std::string installDb = findProgram({"mariadb-install-db", "mysql_install_db"});
  if (installDb.empty()) {
    return fail("mariadb-install-db not found (scripts/install-deps.sh installs mariadb-server)");
  }
  fs::create_directories(dir);
  // The temporary directory is a sibling, "DIR-tmp". It is removed whether or not the install
  // succeeded, and the install result is returned unchanged.
  const std::string tmpDir = dir + "-tmp";
  fs::create_directories(tmpDir);
  // Root keeps no password and logs in over the socket whatever the
  // system user running the tests is called.
  auto installed =
      run({installDb, "--no-defaults", "--datadir=" + dir, "--tmpdir=" + tmpDir,
           "--user=" + userName(), "--auth-root-authentication-method=normal", "--skip-test-db"});
  std::error_code ec;
  fs::remove_all(tmpDir, ec);
  return installed;
}

Result<MariaDbServerInfo> StartMariaDb(const MariaDbStartOptions& options) {
  const std::string mariadbd = findProgram({"mariadbd", "mysqld"});
  if (mariadbd.empty()) {
    return fail("mariadbd not found (scripts/install-deps.sh installs mariadb-server)");
  }
  MariaDbServerInfo server;
  CV_ASSIGN(server.dir, makeServerDir());
  // Used for every failure before the server is known to answer. It removes the whole server
  // directory and passes the error on.
  auto cleanup = [&](const Error& error) -> Result<MariaDbServerInfo> {
    std::error_code ec;
    fs::remove_all(server.dir, ec);
    return tl::unexpected(error);
  };
  server.socket = server.dir + "/mysqld.sock";
  fs::create_directories(server.dir + "/tmp");
  server.user = "coralvane";
  // 12 random bytes give a 24-character hex password.
  server.password = randomHex(12);
  if (options.isTls) {
    server.x509User = "coralvane_x509";
    if (auto made = makeCertificates(server.dir + "/tls"); !made) return cleanup(made.error());
    server.caFile = server.dir + "/tls/ca.pem";
    server.clientCertFile = server.dir + "/tls/client.pem";
    server.clientKeyFile = server.dir + "/tls/client.key";
  }
  const std::string data = server.dir + "/data";
  // A template directory is copied recursively into data; without one, a fresh data directory is
  // installed there.
  if (!options.templateDataDir.empty()) {
    std::error_code ec;
    fs::copy(options.templateDataDir, data, fs::copy_options::recursive, ec);
    if (ec) return cleanup(Error{"copy data directory: " + ec.message()});
  } else if (auto installed = InstallMariaDbDataDir(data); !installed) {
    return cleanup(installed.error());
  }

  // The watchdog's state lives in the server's directory, so stopping the
  // server (which removes it) also ends the watchdog.
  const std::string watchState = server.dir + "/watchdog.json";
  bool watched = false;
  // Runs on every record, first with pid 0 and then with the real pid. onSpawned always runs, but
  // the state file and watchdog are used only when ownerPid is set.
  auto spawned = [&](const MariaDbServerInfo& running) -> Result<void> {
    if (options.onSpawned) options.onSpawned(running);
    if (options.ownerPid <= 0) return {};
    MariaDbFixtureState state;
    // The state file holds just this server, under the name "server".
    state.servers["server"] = running;
    CV_TRY(SaveFixtureState(watchState, state));
    if (!watched) {
      // The watchdog starts on the first record only, before the spawn, so it is already watching
      // even if the starter dies right after spawning.
      CV_TRY(StartMariaDbWatchdog(CORALVANE_MARIADB_FIXTURE, watchState, options.ownerPid));
      watched = true;
    }
    return {};
  };
  // Tries at most five ports (attempts 0 to 4). A port is only abandoned when startOnce reports it
  // taken.
  for (int attempt = 0;; ++attempt) {
    auto port = freePort();
    if (!port) return cleanup(port.error());
    server.port = *port;
    auto started = startOnce(server, options, mariadbd, spawned);
    if (!started) return cleanup(started.error());
    if (*started) break;
    if (attempt == 4) return cleanup(Error{"mariadbd: no free port found"});
  }
  auto root = rootConnection(server);
  // A fresh root connection is opened for the user setup; a failed connection is treated like a
  // failed setup.
  auto created = root ? createUsers(**root, server) : tl::unexpected(root.error());
  if (!created) {
    (void)StopMariaDb(server);
    return tl::unexpected(Error{"creating the test users: " + created.error().message});
  }
  return server;
}

bool IsMariaDbRunning(const MariaDbServerInfo& server) {
  if (!isAlive(server.pid)) return false;
  // A recycled process id must not be taken for the server.
  std::ifstream in("/proc/" + std::to_string(server.pid) + "/cmdline", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The recorded data directory must appear in the process's command line, which tells the server
  // apart from a process that reused its id.
  return text.str().find("--datadir=" + server.dir + "/data") != std::string::npos;
}

Result<void> StopMariaDb(const MariaDbServerInfo& recorded) {
  // Copied so the pid can be replaced by the one found through the data directory.
  MariaDbServerInfo server = recorded;
  // Recorded while it was being started: found by its data directory.
  if (!IsMariaDbRunning(server) && !server.dir.empty()) {
    if (int pid = processWritingTo(server.dir + "/data"); pid > 0) server.pid = pid;
  }
  if (IsMariaDbRunning(server)) {
    // A server still starting takes no login yet; it gets SIGTERM at once.
    bool asked = false;
    // The SHUTDOWN result is ignored; whether the process actually ends is checked below.
    if (auto root = rootConnection(server)) {
      (void)(*root)->Exec("SHUTDOWN");
      asked = true;
    }
    // Stage 0 sends nothing and only waits after SHUTDOWN; it is skipped when no login was
    // possible. Each stage waits up to 30 s, so at worst 90 s with a login and 60 s without.
    for (int signal : {0, SIGTERM, SIGKILL}) {
      if (signal == 0 && !asked) continue;
      if (signal) ::kill(server.pid, signal);
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (IsMariaDbRunning(server) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      if (!IsMariaDbRunning(server)) break;
    }
  }
  if (IsMariaDbRunning(server)) return fail(fmt::format("mariadbd {} does not stop", server.pid));
  std::error_code ec;
  // The directory is only removed once the process is gone; a server that will not stop keeps its
  // directory.
  if (!server.dir.empty()) fs::remove_all(server.dir, ec);
  if (ec) return fail("remove " + server.dir + ": " + ec.message());
  return {};
}

Result<void> SaveFixtureState(const std::string& path, const MariaDbFixtureState& state) {
  nlohmann::json json;
  json["watchdogPid"] = state.watchdogPid;
  if (!state.templateDir.empty()) json["templateDir"] = state.templateDir;
  for (const auto& [name, s] : state.servers) {
    // Every field is written, the passwords included, under the server's name.
    json["servers"][name] = {{"dir", s.dir},
                             {"socket", s.socket},
                             {"port", s.port},
                             {"pid", s.pid},
                             {"user", s.user},
                             {"password", s.password},
                             {"caFile", s.caFile},
                             {"clientCertFile", s.clientCertFile},
                             {"clientKeyFile", s.clientKeyFile},
                             {"x509User", s.x509User}};
  }
  // Written beside and renamed, so a reader never sees half a file; only
  // its owner may read the passwords in it.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << json.dump(2);
    if (!out) return fail("write " + temp);
  }
  ::chmod(temp.c_str(), 0600);
  std::error_code ec;
  // rename replaces path in one step within a file system, so readers see either the old file or
  // the new one.
  fs::rename(temp, path, ec);
  if (ec) return fail("rename " + temp + ": " + ec.message());
  return {};
}

Result<MariaDbFixtureState> LoadFixtureState(const std::string& path) {
  std::ifstream in(path);
  // The NotFound kind lets callers tell a missing file apart from a broken one.
  if (!in) return fail("open " + path + ": " + std::strerror(errno), ErrorKind::NotFound);
  // Exceptions are turned off: malformed JSON yields a discarded value instead of throwing.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded()) return fail("parse " + path);
  MariaDbFixtureState state;
  // Missing keys take defaults, and a missing "servers" object gives an empty map.
  state.watchdogPid = json.value("watchdogPid", 0);
  state.templateDir = json.value("templateDir", "");
  const nlohmann::json servers = json.value("servers", nlohmann::json::object());
  for (const auto& [name, s] : servers.items()) {
    MariaDbServerInfo& info = state.servers[name];
    info.dir = s.value("dir", "");
    info.socket = s.value("socket", "");
    info.port = s.value("port", 0);
    info.pid = s.value("pid", 0);
    info.user = s.value("user", "");
    info.password = s.value("password", "");
    info.caFile = s.value("caFile", "");
    info.clientCertFile = s.value("clientCertFile", "");
    info.clientKeyFile = s.value("clientKeyFile", "");
    info.x509User = s.value("x509User", "");
  }
  return state;
}

Result<MariaDbServerInfo> LoadFixtureServer(const std::string& path, const std::string& name) {
  auto state = LoadFixtureState(path);
  // A state file that cannot be loaded is reported just like one that lacks the name.
  if (!state || !state->servers.count(name)) {
    return fail("no " + name + " server in " + path, ErrorKind::NotFound);
  }
  return state->servers.at(name);
}

void StopFixtureState(const MariaDbFixtureState& state) {
  if (state.watchdogPid > 0) {
    std::ifstream in("/proc/" + std::to_string(state.watchdogPid) + "/cmdline");
    std::stringstream text;
    text << in.rdbuf();
    // The signal is sent only when the process's command line contains "watch", so a process that
    // reused the id is not signalled.
    if (text.str().find("watch") != std::string::npos) ::kill(state.watchdogPid, SIGTERM);
  }
  for (const auto& [name, server] : state.servers) {
    if (auto stopped = StopMariaDb(server); !stopped) {
      std::fprintf(stderr, "%s server: %s\n", name.c_str(), stopped.error().message.c_str());
    }
  }
  if (!state.templateDir.empty()) {
    // A fixture killed while installing leaves mariadb-install-db running
    // on; whatever it writes after the removal would stay.
    const auto deadline = std::chrono::steady_clock::now() + 5min;
    // Waits up to five minutes, polling every 100 ms, for any process still using the template's
    // data directory.
    while (isWritingTo(state.templateDir + "/data") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    std::error_code ec;
    fs::remove_all(state.templateDir, ec);
  }
}

Result<int> StartMariaDbWatchdog(const std::string& program, const std::string& stateFile,
                                 int ownerPid, int starterPid) {
  std::vector<std::string> args = {program, "watch", stateFile, std::to_string(ownerPid)};
  // The starter's id is passed only when it is positive, so the watch command gets three or four
  // arguments.
  if (starterPid > 0) args.push_back(std::to_string(starterPid));
  return spawnDetached(args, "/dev/null");
}

void RunMariaDbWatchdog(const std::string& stateFile, int ownerPid, int starterPid) {
  // Taken now, while both still run (or already gone: then they count as
  // ended), so a later process with the same id is not mistaken for them.
  const std::optional<uint64_t> owner = startTime(ownerPid);
  const std::optional<uint64_t> starter = startTime(starterPid);
  // A process counts as running only while its start time still matches. An id that was already
  // gone at the start (no start time) never counts.
  auto running = [](int pid, const std::optional<uint64_t>& started) {
    return started && startTime(pid) == started;
  };
  for (;;) {
    // The state file disappearing means the fixture stopped normally, so there is nothing left to
    // clean up.
    if (!fs::exists(stateFile)) return;
    // The loop continues while either the owner or the starter still runs.
    if (!running(ownerPid, owner) && !running(starterPid, starter)) break;
    std::this_thread::sleep_for(500ms);
  }
  // If the state file cannot be loaded, nothing is stopped, but the file is still removed.
  if (auto state = LoadFixtureState(stateFile)) {
    state->watchdogPid = 0;  // this process
    StopFixtureState(*state);
  }
  std::error_code ec;
  fs::remove(stateFile, ec);
}

namespace {

// Servers of a test binary run on its own, through the fixture program.
const MariaDbFixtureState& sharedState() {
  // call_once starts or loads the fixture exactly once per process, even when several threads ask
  // at once.
  static std::once_flag once;
  static MariaDbFixtureState state;
  std::call_once(once, [] {
    const char* fixture = std::getenv("CORALVANE_TEST_MARIADB");
    std::string stateFile = fixture ? fixture : "";
    // Without CORALVANE_TEST_MARIADB, the fixture program is started here, with this process as
    // the owner its watchdog follows.
    if (stateFile.empty()) {
      auto dir = makeServerDir();
      if (!dir) {
        std::fprintf(stderr, "%s\n", dir.error().message.c_str());
        std::abort();
      }
      stateFile = *dir + "/state.json";
      auto started = run(
          {CORALVANE_MARIADB_FIXTURE, "start", stateFile, "--owner", std::to_string(::getpid())});
      if (!started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        std::abort();
      }
      // Static copies let the capture-less lambda passed to atexit reach the paths.
      static std::string ownDir = *dir;
      static std::string ownState = stateFile;
      // At a normal exit the fixture is stopped and its directory removed. If the process ends any
      // other way, the watchdog started by the fixture cleans up.
      std::atexit([] {
        (void)run({CORALVANE_MARIADB_FIXTURE, "stop", ownState});
        std::error_code ec;
        fs::remove_all(ownDir, ec);
      });
    }
    auto loaded = LoadFixtureState(stateFile);
    if (!loaded) {
      std::fprintf(stderr, "test servers: %s\n", loaded.error().message.c_str());
      std::abort();
    }
    state = std::move(*loaded);
  });
  return state;
}

// Aborts with a message when the fixture state has no server of that name.
const MariaDbServerInfo& named(const std::string& name) {
  const MariaDbFixtureState& state = sharedState();
  auto found = state.servers.find(name);
  if (found == state.servers.end()) {
    std::fprintf(stderr, "test servers: no %s server in the fixture state\n", name.c_str());
    std::abort();
  }
  return found->second;
}

}  // namespace

// The fixture state's servers are looked up under the names "plain" and "tls".
const MariaDbServerInfo& SharedMariaDb() { return named("plain"); }
const MariaDbServerInfo& SharedTlsMariaDb() { return named("tls"); }

}  // namespace coralvane::testing
