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
