/*
 * Tests the database connection helpers without contacting a server. Version parsing turns
 * DbHandler::Info into Version. dbConnectSettings turns Options into host, port, socket, timeout
 * and TLS settings, or into an error. Connect refuses incomplete credentials, and
 * unixSocketFromPhpInfo picks a socket path from PHP configuration output. Each test builds
 * Options or a DbHandler directly and checks fields or error messages.
 */
#include "handler/db_connect.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "handler/db_handler.h"
#include "handler/db_tls.h"
#include "support/testutil.h"

namespace coralvane::handler {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

TEST(ParseServerVersion, MariaDbBehindTheCompatibilityPrefixAndPlainVersions) {
  struct Case {
    const char* info;
    const char* version;
  };
  // The version is the first dotted number after an optional "5.5.5-" prefix, whatever suffix
  // follows it; input without such a number yields "".
  const Case cases[] = {
      {"5.5.5-10.6.12-MariaDB", "10.6.12"},
      {"5.5.5-10.6.12-MariaDB-1:10.6.12+maria~ubu2204-log", "10.6.12"},
      {"10.11.6-MariaDB-0+deb12u1", "10.11.6"},
      {"8.0.35-0ubuntu0.22.04.1", "8.0.35"},
      {"10.6.12-mariadb-log", "10.6.12"},
      {"5.7.44", "5.7.44"},
      {"", ""},
      {"MySQL", ""},
  };
  for (const Case& c : cases) {
    DbHandler h;
    h.Info = c.info;
    h.parseServerVersion();
    EXPECT_EQ(h.Version, c.version) << c.info;
  }
}

TEST(DbConnectSettings, HostPortSocketAndTimeout) {
  struct Case {
    std::string host;
    std::string wantHost;
    int wantPort;
  };
  // A missing port defaults to 3306. Brackets around an IPv6 address are removed, and the bare
  // "::1" is not split at its colons.
  const Case cases[] = {
      {"db.example.com", "db.example.com", 3306},
      {"127.0.0.1:3307", "127.0.0.1", 3307},
      {"localhost:33060", "localhost", 33060},
      {"[::1]:3308", "::1", 3308},
      {"[::1]", "::1", 3306},
      {"::1", "::1", 3306},  // a bare IPv6 address has no port
  };
  for (const Case& c : cases) {
    types::Options options;
    options.DbHost = c.host;
    auto settings = dbConnectSettings(options);
    ASSERT_TRUE(settings) << c.host << ": " << settings.error().message;
    EXPECT_FALSE(settings->IsUnixSocket);
    EXPECT_EQ(settings->Host, c.wantHost) << c.host;
    EXPECT_EQ(settings->Port, c.wantPort) << c.host;
  }
  // An empty, non-numeric or out-of-range port, text after the closing bracket, or a missing
  // bracket each fail, and the message repeats the full input.
  for (const char* bad : {"localhost:", "localhost:abc", "localhost:70000", "[::1]x", "[::1"}) {
    types::Options options;
    options.DbHost = bad;
    auto settings = dbConnectSettings(options);
    ASSERT_FALSE(settings) << bad;
    EXPECT_EQ(settings.error().message, std::string("dbHandler: invalid database host: ") + bad);
  }

  // A socket path makes the settings use the socket instead of the host.
  types::Options socket;
  socket.DbHost = "localhost";
  socket.DbSocketPath = "/run/mysqld/mysqld.sock";
  auto viaSocket = dbConnectSettings(socket);
  ASSERT_TRUE(viaSocket);
  EXPECT_TRUE(viaSocket->IsUnixSocket);
  EXPECT_EQ(viaSocket->SocketPath, "/run/mysqld/mysqld.sock");

  // Durations are parsed with units: 1500us is 1.5 ms and becomes 2. Unparsable, empty and
  // negative texts all give 0.
  const std::pair<const char*, int64_t> timeouts[] = {{"15s", 15000}, {"250ms", 250}, {"1500us", 2},
                                                      {"abc", 0},     {"", 0},        {"-5s", 0}};
  for (const auto& [text, millis] : timeouts) {
    types::Options options;
    options.DbHost = "localhost";
    options.DbTimeout = text;
    auto settings = dbConnectSettings(options);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Timeout.count(), millis) << text;
  }
}

TEST(DbConnectSettings, TlsFromTheOptions) {
  TempDir dir;
  WriteFile(dir / "empty.pem", "no certificate in here\n");

  types::Options options;
  options.DbHost = "localhost";
  options.IsDbUseSSL = true;
  // SSL without a CA file keeps verification on and leaves CaFile empty; "skip-verify" turns
  // verification off.
  auto system = dbConnectSettings(options);
  ASSERT_TRUE(system && system->Tls);
  EXPECT_TRUE(system->Tls->IsVerify);
  EXPECT_EQ(system->Tls->CaFile, "");

  options.DbSSLMode = "skip-verify";
  auto skip = dbConnectSettings(options);
  ASSERT_TRUE(skip && skip->Tls);
  EXPECT_FALSE(skip->Tls->IsVerify);

  // A readable file with no certificate fails differently from a missing file, which reports the
  // open error with its system message.
  options.DbSSLCaCertFile = (dir / "empty.pem").string();
  auto empty = dbConnectSettings(options);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "dbhandler: Failed to append PEM");

  options.DbSSLCaCertFile = (dir / "missing.pem").string();
  auto missing = dbConnectSettings(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + (dir / "missing.pem").string() + ": No such file or directory");

  options.DbSSLCaCertFile.clear();
  // The client certificate and key are loaded as a pair, and the error names the certificate file.
  options.DbSSLClientCertFile = (dir / "empty.pem").string();
  options.DbSSLClientKeyFile = (dir / "empty.pem").string();
  auto pair = dbConnectSettings(options);
  ASSERT_FALSE(pair);
  EXPECT_TRUE(pair.error().message.starts_with(
      "dbhandler: Failed to load client certificate and key: " + (dir / "empty.pem").string()))
      << pair.error().message;

  types::Options plain;
  plain.DbHost = "localhost";
  plain.DbSSLCaCertFile = (dir / "empty.pem").string();  // ignored without IsDbUseSSL
  auto noTls = dbConnectSettings(plain);
  ASSERT_TRUE(noTls);
  EXPECT_FALSE(noTls->Tls);
}

TEST(ConnectWithoutCredentials, IsRefusedBeforeAnyConnection) {
  const std::pair<std::string, std::string> fields[] = {
      {"user", ""}, {"password", ""}, {"host", ""}};
  for (const auto& [field, value] : fields) {
    DbHandler h;
    h.Options.DbUser = field == "user" ? value : "u";
    h.Options.DbPassword = field == "password" ? value : "p";
    h.Options.DbHost = field == "host" ? value : "127.0.0.1:1";
    auto connected = h.Connect();
    ASSERT_FALSE(connected) << field;
    EXPECT_EQ(connected.error().message, "dbHandler: Invalid Database configuration");
    EXPECT_FALSE(h.IsConnected);
  }
}

TEST(UnixSocketFromPhpInfo, LocalValueElseMasterValueOfAnExistingSocket) {
  TempDir dir;
  const std::string socketPath = (dir / "mysqld.sock").string();
  // A bound Unix socket makes the path exist, because unixSocketFromPhpInfo skips paths that are
  // missing; copy truncates the path to fit sun_path.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string missing = (dir / "missing.sock").string();

  struct Case {
    std::string info;
    std::string want;
  };
  // The local value is used unless it is blank, in which case the master value is used. A setting
  // whose socket is missing is skipped and the next setting is tried. "no value", "=>" without
  // surrounding blanks, and empty input all give "".
  const Case cases[] = {
      {"mysqli.default_socket => " + socketPath + " => " + socketPath + "\n", socketPath},
      {"mysqli.default_socket =>  => " + socketPath + "\n", socketPath},
      {"mysqli.default_socket => " + missing + " => " + missing + "\n" +
           "pdo_mysql.default_socket => " + socketPath + " => /other\n",
       socketPath},
      {"mysqli.default_socket => no value => no value\n", ""},
      {"pdo_mysql.default_socket=>" + socketPath + "=>" + socketPath + "\n", ""},  // needs blanks
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unixSocketFromPhpInfo(c.info), c.want) << c.info;
  ::close(fd);
}

}  // namespace
}  // namespace coralvane::handler
