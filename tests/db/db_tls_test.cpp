// TLS connections against the private TLS server (and the plain one, which
// must never be accepted when TLS was asked for).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "handler/db_handler.h"
#include "platform/process.h"
#include "support/test_database.h"
#include "support/testutil.h"

namespace coralvane::handler {
namespace {

using coralvane::testing::MariaDbServerInfo;
using coralvane::testing::SharedMariaDb;
using coralvane::testing::SharedTlsMariaDb;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

types::Options tlsOptions(const MariaDbServerInfo& server) {
  types::Options options;
  options.DbHost = "127.0.0.1:" + std::to_string(server.port);
  options.DbUser = server.user;
  options.DbPassword = server.password;
  options.IsDbUseSSL = true;
  return options;
}

// Connects and returns the cipher, or the error text prefixed with "error: ".
std::string connect(const types::Options& options) {
  DbHandler h;
  h.Options = options;
  auto connected = h.Connect();
  if (!connected) return "error: " + connected.error().message;
  EXPECT_EQ(h.Options.DbSSLMode, "ssl-cert");
  return h.DB->Cipher();
}

// A CA of its own that signed nothing the server has.
std::string otherCa(const TempDir& dir) {
  platform::ProcessOptions openssl;
  openssl.args = {"openssl",  "req",
                  "-x509",    "-newkey",
                  "rsa:2048", "-nodes",
                  "-keyout",  (dir / "other.key").string(),
                  "-out",     (dir / "other.pem").string(),
                  "-days",    "1",
                  "-subj",    "/CN=other CA"};
  auto made = platform::RunProcess(openssl);
  EXPECT_TRUE(made && made->exitCode == 0);
  return (dir / "other.pem").string();
}

class SslCertFile {
 public:
  explicit SslCertFile(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }
  ~SslCertFile() { unsetenv("SSL_CERT_FILE"); }
};

TEST(DbTls, TheServersCertificateIsVerified) {
  const MariaDbServerInfo& server = SharedTlsMariaDb();
  TempDir dir;

  types::Options withCa = tlsOptions(server);
  withCa.DbSSLCaCertFile = server.caFile;
  EXPECT_FALSE(connect(withCa).starts_with("error")) << connect(withCa);

  // A CA file is always checked, also with skip-verify.
  types::Options wrongCa = tlsOptions(server);
  wrongCa.DbSSLCaCertFile = otherCa(dir);
  wrongCa.DbSSLMode = "skip-verify";
  EXPECT_TRUE(connect(wrongCa).starts_with("error: Error 2026 (HY000): TLS/SSL error"))
      << connect(wrongCa);

  // Without a CA file the system's roots decide (the library reads them
  // from SSL_CERT_FILE when it is set).
  types::Options systemRoots = tlsOptions(server);
  {
    SslCertFile roots(wrongCa.DbSSLCaCertFile);
    EXPECT_TRUE(connect(systemRoots).starts_with("error: Error 2026")) << connect(systemRoots);
  }
  {
    SslCertFile roots(server.caFile);
    EXPECT_FALSE(connect(systemRoots).starts_with("error")) << connect(systemRoots);
  }

  types::Options skip = tlsOptions(server);
  skip.DbSSLMode = "skip-verify";
  std::string cipher = connect(skip);
  EXPECT_FALSE(cipher.empty() || cipher.starts_with("error")) << cipher;
}

// A certificate from the trusted CA is not enough: it must name the host
// that was dialled. "127.1" reaches the server (it is 127.0.0.1) but is not
// a name in its certificate (localhost, 127.0.0.1). The library checks the
// chain of a given CA file by itself even unverified, so only the name
// tells whether the certificate was really verified.
TEST(DbTls, ACaFileChecksTheServersNameAlsoWithSkipVerify) {
  const MariaDbServerInfo& server = SharedTlsMariaDb();
  auto at = [&](const std::string& host, const std::string& mode, const std::string& caFile) {
    types::Options options = tlsOptions(server);
    options.DbHost = host + ":" + std::to_string(server.port);
    options.DbSSLMode = mode;
    options.DbSSLCaCertFile = caFile;
    return connect(options);
  };
  struct Case {
    const char* host;
    const char* mode;
    bool withCa;
    bool connects;
  } cases[] = {
      {"127.0.0.1", "skip-verify", true, true},
      {"localhost", "skip-verify", true, true},
      {"127.1", "", true, false},
      {"127.1", "skip-verify", true, false},
      {"127.1", "preferred", true, false},
      // Not verified at all: the address itself reaches the server.
      {"127.1", "skip-verify", false, true},
  };
  for (const Case& c : cases) {
    const std::string result = at(c.host, c.mode, c.withCa ? server.caFile : "");
    SCOPED_TRACE(std::string(c.host) + " " + c.mode + (c.withCa ? " with CA" : "") + ": " + result);
    if (c.connects) {
      EXPECT_FALSE(result.empty() || result.starts_with("error"));
    } else {
      EXPECT_TRUE(result.starts_with("error: Error 2026 (HY000): TLS/SSL error"));
    }
  }
}

TEST(DbTls, NoFallBackToPlainText) {
  const MariaDbServerInfo& plain = SharedMariaDb();
  const MariaDbServerInfo& tls = SharedTlsMariaDb();
  types::Options verified = tlsOptions(plain);
  verified.DbSSLCaCertFile = tls.caFile;
  types::Options skip = tlsOptions(plain);
  skip.DbSSLMode = "skip-verify";
  for (const types::Options& options : {verified, skip}) {
    std::string result = connect(options);
    EXPECT_TRUE(result.starts_with("error: ")) << result;
    EXPECT_TRUE(result.find("TLS") != std::string::npos || result.find("SSL") != std::string::npos)
        << result;
  }
}

TEST(DbTls, ClientCertificate) {
  const MariaDbServerInfo& server = SharedTlsMariaDb();
  types::Options options = tlsOptions(server);
  options.DbUser = server.x509User;
  options.DbSSLCaCertFile = server.caFile;
  EXPECT_TRUE(connect(options).starts_with("error: Error 1045")) << connect(options);

  // Only one of the pair: nothing is presented.
  options.DbSSLClientCertFile = server.clientCertFile;
  EXPECT_TRUE(connect(options).starts_with("error: Error 1045")) << connect(options);

  options.DbSSLClientKeyFile = server.clientKeyFile;
  EXPECT_FALSE(connect(options).starts_with("error")) << connect(options);

  // A key that does not belong to the certificate fails before connecting.
  TempDir dir;
  platform::ProcessOptions openssl;
  openssl.args = {"openssl", "genrsa", "-out", (dir / "other.key").string(), "2048"};
  auto made = platform::RunProcess(openssl);
  ASSERT_TRUE(made && made->exitCode == 0);
  options.DbSSLClientKeyFile = (dir / "other.key").string();
  EXPECT_EQ(connect(options),
            "error: dbhandler: Failed to load client certificate and key: private key does not "
            "match public key");

  WriteFile(dir / "empty.pem", "");
  options.DbSSLClientKeyFile = server.clientKeyFile;
  options.DbSSLCaCertFile = (dir / "empty.pem").string();
  EXPECT_EQ(connect(options), "error: dbhandler: Failed to append PEM");
}

}  // namespace
}  // namespace coralvane::handler
