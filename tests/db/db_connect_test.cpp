// DbHandler's connection against the private test server.
#include "handler/db_connect.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "handler/db_handler.h"
#include "restore/register_db_options.h"
#include "support/test_database.h"
#include "support/testutil.h"
#include "util/db_failure.h"

namespace coralvane::handler {
namespace {

using coralvane::testing::SharedMariaDb;
using coralvane::testing::TempDir;
using coralvane::testing::TestDatabase;
using coralvane::testing::WriteFile;

// A loopback port with a socket bound to it: listening (and never
// answering) when asked, else refusing every connection.
class LoopbackPort {
 public:
  // Binds to the loopback address with port 0 from the zeroed address, so the kernel picks a free
  // port; getsockname reads back the port it picked. A bound socket that does not listen makes
  // every connect to that port fail as refused.
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    // A listening socket lets the kernel finish the TCP handshake with up to 8 queued clients even
    // though nothing ever calls accept, so a client connects and then waits for a server greeting
    // that never comes.
    if (listening) {
      EXPECT_EQ(::listen(fd_, 8), 0);
    }
  }
  ~LoopbackPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Puts the fake php first on PATH for the test's lifetime.
class FakePhp {
 public:
  explicit FakePhp(const std::string& info) {
    coralvane::testing::WriteFile(dir_ / "info.txt", info);
    // getenv gives null when PATH is unset, which is kept as an empty string so the destructor has
    // a value to put back.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The fakes folder goes ahead of the old PATH so that a lookup of php finds the fake first;
    // the two variables below give it the info file and the log its calls go to.
    setenv("PATH", (std::string(CORALVANE_TEST_SUPPORT_DIR) + "/fakes:" + oldPath_).c_str(), 1);
    setenv("FAKE_PHP_INFO", (dir_ / "info.txt").c_str(), 1);
    setenv("FAKE_PHP_LOG", (dir_ / "calls.log").c_str(), 1);
  }
  ~FakePhp() {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_PHP_INFO");
    unsetenv("FAKE_PHP_LOG");
  }
  // No log file means php was never run, reported as an empty string, which the tests compare
  // against "" to prove that no socket fallback was tried.
  std::string calls() const {
    return std::filesystem::exists(dir_ / "calls.log")
               ? coralvane::testing::ReadFile(dir_ / "calls.log")
               : "";
  }

 private:
  TempDir dir_;
  std::string oldPath_;
};

// Only Options is set; Connect does everything else, so each test starts from a handler that has
// never connected.
DbHandler handlerFor(const types::Options& options) {
  DbHandler h;
  h.Options = options;
  return h;
}

// Four option sets must all connect: TCP, localhost with an explicit socket path, no database
// name, and a timeout text that is no duration ("abc") and so must not stop the connection.
TEST(DbConnect, TcpAndSocketLearnTheServer) {
  TestDatabase db;
  types::Options tcp = db.TcpOptions();
  types::Options socket = tcp;
  socket.DbHost = "localhost";
  socket.DbSocketPath = db.server().socket;
  types::Options noDatabase = tcp;
  noDatabase.DbName.clear();
  types::Options noTimeout = tcp;
  noTimeout.DbTimeout = "abc";
  for (const types::Options& options : {tcp, socket, noDatabase, noTimeout}) {
    DbHandler h = handlerFor(options);
    auto connected = h.Connect();
    ASSERT_TRUE(connected) << options.DbHost << ": " << connected.error().message;
    EXPECT_TRUE(h.IsConnected);
    EXPECT_TRUE(h.IsMariaDb) << h.Info;
    EXPECT_NE(h.Info.find("MariaDB"), std::string::npos);
    EXPECT_TRUE(h.Info.starts_with(h.Version)) << h.Info << " / " << h.Version;
    EXPECT_TRUE(h.HasCapabilities("utf8mb4_520"));
    EXPECT_EQ(h.MaxAllowedPacket, 16777216);
    auto current = h.DB->QueryValue("SELECT DATABASE()");
    ASSERT_TRUE(current);
    // With DbName cleared no database is selected, so DATABASE() is SQL NULL and value_or turns it
    // into "NULL" for the comparison.
    EXPECT_EQ(current->value_or("NULL"), options.DbName.empty() ? "NULL" : options.DbName);
    // Close must reset IsConnected and release DB, which the two checks below rely on.
    h.Close();
    EXPECT_FALSE(h.IsConnected);
    EXPECT_FALSE(h.DB);
  }
}

TEST(DbConnect, BytesTravelUnchanged) {
  TestDatabase db;
  db.Exec("CREATE TABLE t (s longtext CHARACTER SET utf8mb4, b longblob)");
  DbHandler h = handlerFor(db.TcpOptions());
  ASSERT_TRUE(h.Connect());
  // Four-byte UTF-8, a raw NUL and a byte that is no UTF-8 at all.
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 end";
  // The NUL is added with std::string(1, '\0') because a NUL inside a string literal would end the
  // C string there; the _binary introducer makes the server store the blob bytes without any
  // character set conversion.
  const std::string statement =
      "INSERT INTO t VALUES ('" + text + "', _binary'a" + std::string(1, '\0') + "\xFF" + "z')";
  auto inserted = h.DB->Exec(statement);
  ASSERT_TRUE(inserted) << inserted.error().message;
  // Traced in hex: 636166 is "caf", C3A9 the é, 20 a space, F09F9880 the four-byte emoji, then 20
  // and 656E64 "end"; 6100FF7A is a, NUL, 0xFF and z.
  EXPECT_EQ(db.Rows("SELECT HEX(s), HEX(b) FROM t"),
            (std::vector<std::vector<std::string>>{{"636166C3A920F09F988020656E64", "6100FF7A"}}));
  // Reading the text back through the handler must return the same bytes, so results are not
  // converted either.
  auto back = h.DB->QueryValue("SELECT s FROM t");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, text);
}

TEST(DbConnect, AsksForUtf8mb4AndLimitsEveryWait) {
  TestDatabase db;
  DbHandler h = handlerFor(db.TcpOptions());
  ASSERT_TRUE(h.Connect());
  auto session = h.DB->Query(
      "SELECT @@character_set_client, @@character_set_connection, "
      "@@character_set_results");
  ASSERT_TRUE(session && session->size() == 1);
  EXPECT_EQ(session->front(), (DbRow{"utf8mb4", "utf8mb4", "utf8mb4"}));
  // The handler's own connection waits 3600 seconds for reads and writes.
  EXPECT_EQ(h.DB->ReadTimeout(), 3600u);
  EXPECT_EQ(h.DB->WriteTimeout(), 3600u);

  // A server that stops answering ends the statement, waited for whole or
  // in the two halves of the pipelined import.
  auto settings = dbConnectSettings(db.TcpOptions());
  ASSERT_TRUE(settings);
  // One second is far below the 20 second sleep, so only the timeout can end the statement.
  settings->ReadWriteTimeout = std::chrono::seconds(1);
  for (bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined);
    auto connection = DbConnection::Open(*settings);
    ASSERT_TRUE(connection) << connection.error().message;
    const auto start = std::chrono::steady_clock::now();
    Result<void> done;
    if (pipelined) {
      (*connection)->Start("DO SLEEP(20)");
      (*connection)->Advance();
      done = (*connection)->Finish();
    } else {
      done = (*connection)->Exec("DO SLEEP(20)");
    }
    ASSERT_FALSE(done);
    // 2013 is the client's lost-connection error; the 10 second bound proves the statement ended
    // by the 1 second timeout and not by the 20 second sleep.
    EXPECT_EQ(done.error().code, 2013) << done.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// Server errors keep their number in code and read "Error N (SQLSTATE): text", for example 1045
// with 28000 for a refused login, 1049 for an unknown database and 1146 with 42S02 for a missing
// table.
TEST(DbConnect, ServerAndClientErrorsCarryTheirNumber) {
  TestDatabase db;
  types::Options wrongPassword = db.TcpOptions();
  wrongPassword.DbPassword = "not-the-password";
  DbHandler denied = handlerFor(wrongPassword);
  auto result = denied.Connect();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::Database));
  EXPECT_EQ(result.error().code, 1045);
  EXPECT_TRUE(result.error().message.starts_with("Error 1045 (28000): Access denied for user"))
      << result.error().message;
  // A failed Connect leaves the handler marked as not connected.
  EXPECT_FALSE(denied.IsConnected);

  types::Options unknownDb = db.TcpOptions();
  unknownDb.DbName = db.name() + "_missing";
  DbHandler missing = handlerFor(unknownDb);
  result = missing.Connect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, 1049);

  DbHandler h = handlerFor(db.TcpOptions());
  ASSERT_TRUE(h.Connect());
  auto failed = h.DB->Exec("INSERT INTO no_such_table VALUES (1)");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Error 1146 (42S02): Table '" + db.name() + ".no_such_table' doesn't exist");
  // ParseDbErrNo gets the same 1146 back from the message text alone.
  EXPECT_EQ(util::ParseDbErrNo(failed.error().message), 1146);
}

TEST(DbConnect, RefusedAndSilentHosts) {
  TestDatabase db;
  LoopbackPort refused(false);
  // PHP here names the live server's socket, so any fallback to it would connect; a failed connect
  // and an empty call log show that an address other than localhost never asks PHP.
  FakePhp php("mysqli.default_socket => " + db.server().socket + " => " + db.server().socket +
              "\n");
  types::Options options = db.TcpOptions();
  options.DbHost = "127.0.0.1:" + std::to_string(refused.port());
  DbHandler byAddress = handlerFor(options);
  auto result = byAddress.Connect();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("connect: connection refused"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(php.calls(), "");  // only "localhost" may fall back to a socket

  LoopbackPort silent(true);
  options.DbHost = "127.0.0.1:" + std::to_string(silent.port());
  // "1s" bounds the wait on the silent port; the 30 second limit shows the connect gave up on that
  // timeout.
  options.DbTimeout = "1s";
  DbHandler stalled = handlerFor(options);
  const auto start = std::chrono::steady_clock::now();
  result = stalled.Connect();
  ASSERT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(php.calls(), "");
}

TEST(DbConnect, RefusedLocalhostFallsBackToTheSocketPhpNames) {
  TestDatabase db;
  LoopbackPort refused(false);
  types::Options options = db.TcpOptions();
  options.DbHost = "localhost:" + std::to_string(refused.port());
  {
    // The header line comes first; the live socket is in the first value column and a missing path
    // in the second, and the connection reaching the live socket shows which column is used.
    FakePhp php("Directive => Local Value => Master Value\nmysqli.default_socket => " +
                db.server().socket + " => /nonexistent.sock\n");
    DbHandler h = handlerFor(options);
    auto connected = h.Connect();
    ASSERT_TRUE(connected) << connected.error().message;
    // PHP ran exactly once, with the single argument -i.
    EXPECT_EQ(php.calls(), "-i\n");
    auto socket = h.DB->QueryValue("SELECT @@socket");
    ASSERT_TRUE(socket && *socket);
    EXPECT_EQ(**socket, db.server().socket);
  }
  {
    // PHP names no socket that exists: the first error stands.
    FakePhp php("mysqli.default_socket => no value => no value\n");
    DbHandler h = handlerFor(options);
    auto connected = h.Connect();
    ASSERT_FALSE(connected);
    EXPECT_NE(connected.error().message.find("connect: connection refused"), std::string::npos);
    EXPECT_EQ(php.calls(), "-i\n");
  }
}

// The server at localhost answered: whatever it said stands. PHP names the
// TLS server's socket, where the same login would succeed, so a retry over
// the socket shows as a connection.
TEST(DbConnect, OnlyARefusedConnectionFallsBackToTheSocket) {
  // Each case fails against the plain server or the silent port; since PHP names the TLS server's
  // socket, where the TLS login would succeed, any retry over the socket would turn the failure
  // into a connection. A code of 0 means no error number is checked, as with the silent port.
  const auto& tls = coralvane::testing::SharedTlsMariaDb();
  TestDatabase db;
  FakePhp php("mysqli.default_socket => " + tls.socket + " => " + tls.socket + "\n");
  LoopbackPort silent(true);
  struct Case {
    const char* name;
    std::string host;
    std::string password;
    std::string database;
    std::string timeout;
    int code;
  } cases[] = {
      {"access denied", "localhost:" + std::to_string(db.server().port), tls.password, "", "",
       1045},
      {"unknown database", "localhost:" + std::to_string(db.server().port), db.server().password,
       db.name() + "_missing", "", 1049},
      {"no answer", "localhost:" + std::to_string(silent.port()), tls.password, "", "1s", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    types::Options options = db.TcpOptions();
    options.DbHost = c.host;
    options.DbUser = tls.user;
    options.DbPassword = c.password;
    options.DbName = c.database;
    options.DbTimeout = c.timeout;
    DbHandler h = handlerFor(options);
    auto connected = h.Connect();
    // On an unexpected success the message shows which socket was reached.
    ASSERT_FALSE(connected) << "connected to " << h.DB->QueryValue("SELECT @@socket")->value_or("");
    EXPECT_TRUE(connected.error().is(ErrorKind::Database));
    if (c.code != 0) {
      EXPECT_EQ(connected.error().code, c.code) << connected.error().message;
    }
    EXPECT_EQ(connected.error().message.find("connection refused"), std::string::npos)
        << connected.error().message;
    EXPECT_EQ(php.calls(), "");
  }
}

TEST(GetSiteOptions, ReadsSiteAndHomeFromThePrefixedOptionsTable) {
  TestDatabase db;
  db.Exec("CREATE TABLE site_options (option_name varchar(191), option_value longtext)");
  db.Exec(
      "INSERT INTO site_options VALUES ('siteurl', 'https://site.example'), "
      "('home', '  ')");
  types::Options options = db.TcpOptions();
  options.DbPrefix = "site_";
  DbHandler h = handlerFor(options);
  ASSERT_TRUE(h.Connect());
  auto site = h.GetSiteOptions();
  // siteurl maps to siteUrl and home to homeUrl; the home value of two spaces comes back empty.
  EXPECT_EQ(site, (std::map<std::string, std::string>{{"homeUrl", ""},
                                                      {"siteUrl", "https://site.example"}}));
  // With a prefix whose options table does not exist both URLs come back empty instead of an
  // error.
  h.Options.DbPrefix = "missing_";
  EXPECT_EQ(h.GetSiteOptions(),
            (std::map<std::string, std::string>{{"homeUrl", ""}, {"siteUrl", ""}}));
}

TEST(RegisterDbOptions, CompletesMissingUrlsFromTheDatabase) {
  TestDatabase db;
  db.Exec("CREATE TABLE wp_options (option_name varchar(191), option_value longtext)");
  db.Exec(
      "INSERT INTO wp_options VALUES ('siteurl', 'https://db-site.example'), "
      "('home', 'https://db-home.example')");
  types::Options options = db.TcpOptions();
  options.DbPrefix = "wp_";
  options.HomeUrl = "https://given-home.example";
  // A host with the path of an existing socket connects over that socket.
  options.DbHost = "localhost:" + db.server().socket;
  auto registered = restore::registerDbOptions(options, "wp-config.php");
  ASSERT_TRUE(registered) << registered.error().message;
  EXPECT_EQ(options.DbHost, "localhost");
  EXPECT_EQ(options.DbSocketPath, db.server().socket);
  EXPECT_EQ(options.SiteUrl, "https://db-site.example");
  // The given HomeUrl is kept while SiteUrl is taken from the table's siteurl row.
  EXPECT_EQ(options.HomeUrl, "https://given-home.example");

  types::Options denied = db.TcpOptions();
  denied.DbPassword = "wrong";
  auto failed = restore::registerDbOptions(denied, "wp-config.php");
  ASSERT_FALSE(failed);
  // The server's own error, which the restore puts in the user's words.
  EXPECT_EQ(failed.error().code, 1045);
  EXPECT_TRUE(failed.error().message.starts_with("Error 1045 (28000): ")) << failed.error().message;
}

}  // namespace
}  // namespace coralvane::handler
