#include "dockerize/certs.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <thread>

#include "dockerize/dockerize.h"
#include "dockerize/mkcert.h"
#include "dockerize_test_util.h"
#include "support/background_process.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::RunTool;
using testing::WriteFile;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string certText(const fs::path& file) {
  auto result = RunTool({"openssl", "x509", "-in", file.string(), "-noout", "-text"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

std::string tenYearsFromNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return std::to_string(utc.tm_year + 1900 + 10) + " GMT";
}

TEST(Certificates, FallbackCertificate) {
  DockerSandbox box;
  const fs::path crt = box.root() / "self-signed.crt";
  const fs::path key = box.root() / "self-signed.key";
  ASSERT_TRUE(CreateSelfSignedCert(crt.string(), key.string()));
  std::string text = certText(crt);
  EXPECT_TRUE(contains(text, "Subject: CN = localhost")) << text;
  EXPECT_TRUE(contains(text, "DNS:localhost"));
  EXPECT_TRUE(contains(text, "CA:TRUE"));
  EXPECT_TRUE(contains(text, "ASN1 OID: prime256v1"));
  EXPECT_TRUE(contains(text, "Signature Algorithm: ecdsa-with-SHA256"));
  EXPECT_TRUE(contains(text, tenYearsFromNow())) << text;
  EXPECT_EQ(ReadFile(key).rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
  auto verify = RunTool({"openssl", "verify", "-CAfile", crt.string(), crt.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  // The key belongs to the certificate.
  auto fromCert = RunTool({"openssl", "x509", "-in", crt.string(), "-noout", "-pubkey"});
  auto fromKey = RunTool({"openssl", "pkey", "-in", key.string(), "-pubout"});
  EXPECT_EQ(fromCert.out, fromKey.out);

  auto failed =
      CreateSelfSignedCert((box.root() / "missing/self-signed.crt").string(), key.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("failed to write self-signed.crt: ", 0), 0u);
}

TEST(Certificates, MariadbSetVerifiesAndIsKept) {
  DockerSandbox box;
  const fs::path dir = box.root() / "certs";
  fs::create_directories(dir);
  ASSERT_TRUE(EnsureMariadbCerts(dir.string(), {"127.3.2.1", "crlvn-a-test-mariadb"}));
  auto p = [&dir](const char* f) { return (dir / f).string(); };
  for (const std::string& file : MariadbCertFiles()) EXPECT_TRUE(fs::exists(dir / file)) << file;
  EXPECT_EQ(ReadFile(p("root-ca-key.pem")).rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(ReadFile(p("server-key.pem")).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(ReadFile(p("client-key.pem")).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(ReadFile(p("server-req.pem")).rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);

  std::string ca = certText(p("root-ca.pem"));
  EXPECT_TRUE(contains(ca, "Subject: CN = MariaDB Admin"));
  EXPECT_TRUE(contains(ca, "CA:TRUE"));
  EXPECT_TRUE(contains(ca, "Public-Key: (2048 bit)"));
  std::string server = certText(p("server-cert.pem"));
  EXPECT_TRUE(contains(server, "Subject: CN = MariaDB Server"));
  EXPECT_TRUE(contains(server, "TLS Web Server Authentication"));
  EXPECT_TRUE(contains(server,
                       "DNS:localhost, IP Address:127.0.0.1, IP Address:127.3.2.1, "
                       "DNS:crlvn-a-test-mariadb"))
      << server;
  EXPECT_TRUE(contains(server, "sha256WithRSAEncryption"));
  EXPECT_TRUE(contains(server, tenYearsFromNow()));
  std::string client = certText(p("client-cert.pem"));
  EXPECT_TRUE(contains(client, "Subject: CN = MariaDB Client"));
  EXPECT_TRUE(contains(client, "TLS Web Client Authentication"));

  for (auto [cert, purpose] :
       {std::pair{"server-cert.pem", "sslserver"}, {"client-cert.pem", "sslclient"}}) {
    auto verify =
        RunTool({"openssl", "verify", "-purpose", purpose, "-CAfile", p("root-ca.pem"), p(cert)});
    EXPECT_EQ(verify.exitCode, 0) << cert << verify.out << verify.err;
  }
  auto request = RunTool({"openssl", "req", "-in", p("server-req.pem"), "-noout", "-verify"});
  EXPECT_EQ(request.exitCode, 0) << request.err;

  // A complete set is left alone; a missing file renews the whole set.
  const std::string before = ReadFile(p("root-ca.pem"));
  ASSERT_TRUE(EnsureMariadbCerts(dir.string(), {}));
  EXPECT_EQ(ReadFile(p("root-ca.pem")), before);
  fs::remove(p("client-req.pem"));
  ASSERT_TRUE(EnsureMariadbCerts(dir.string(), {}));
  EXPECT_NE(ReadFile(p("root-ca.pem")), before);
  EXPECT_TRUE(fs::exists(p("client-req.pem")));
}

// The server and client certificates are leaves: were either a CA, its key
// (which sits in the site's files and in the containers) could issue a
// certificate for any name that everyone trusting the site's CA accepts.
TEST(Certificates, MariadbServerAndClientAreNoAuthorities) {
  DockerSandbox box;
  const fs::path dir = box.root() / "certs";
  fs::create_directories(dir);
  ASSERT_TRUE(EnsureMariadbCerts(dir.string(), {"127.3.2.1"}));
  auto p = [&dir](const std::string& f) { return (dir / f).string(); };

  for (const std::string leaf : {"server", "client"}) {
    SCOPED_TRACE(leaf);
    const std::string pem = ReadFile(p(leaf + "-cert.pem"));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(cert);
    const uint32_t flags = X509_get_extension_flags(cert.get());
    EXPECT_TRUE(flags & EXFLAG_BCONS) << "no basic constraints";
    EXPECT_FALSE(flags & EXFLAG_CA) << "CA:TRUE";
    const int at = X509_get_ext_by_NID(cert.get(), NID_basic_constraints, -1);
    ASSERT_GE(at, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(cert.get(), at)), 1);
    EXPECT_EQ(X509_check_ca(cert.get()), 0);
    EXPECT_FALSE(X509_get_key_usage(cert.get()) & KU_KEY_CERT_SIGN);
    EXPECT_TRUE(contains(certText(p(leaf + "-cert.pem")), "CA:FALSE"));

    // What a leaf's key signs does not chain up to the site's CA.
    const std::string forged = (box.root() / (leaf + "-forged")).string();
    auto request = RunTool({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            forged + ".key", "-subj", "/CN=bank.example", "-out", forged + ".csr"});
    ASSERT_EQ(request.exitCode, 0) << request.err;
    auto signedByLeaf = RunTool({"openssl", "x509", "-req", "-in", forged + ".csr", "-CA",
                                 p(leaf + "-cert.pem"), "-CAkey", p(leaf + "-key.pem"),
                                 "-set_serial", "7", "-days", "1", "-out", forged + ".pem"});
    ASSERT_EQ(signedByLeaf.exitCode, 0) << signedByLeaf.err;
    auto verify = RunTool({"openssl", "verify", "-CAfile", p("root-ca.pem"), "-untrusted",
                           p(leaf + "-cert.pem"), forged + ".pem"});
    EXPECT_NE(verify.exitCode, 0) << verify.out;
  }
}

TEST(Certificates, TrustOfTheLocalCA) {
  DockerSandbox box;
  const fs::path ca = box.root() / "ca";
  fs::create_directories(ca);
  EXPECT_FALSE(isCAInstalled("mkcert", ca.string()));
  ASSERT_TRUE(CreateSelfSignedCert((ca / "rootCA.pem").string(), (ca / "rootCA-key.pem").string()));
  EXPECT_FALSE(isCAInstalled("mkcert", ca.string()));
  // Trusted once the system's roots contain it.
  box.Set("SSL_CERT_FILE", (ca / "rootCA.pem").string());
  box.Set("SSL_CERT_DIR", (box.root() / "no-dir").string());
  EXPECT_TRUE(isCAInstalled("mkcert", ca.string()));
  WriteFile(ca / "rootCA.pem", "not a certificate");
  EXPECT_FALSE(isCAInstalled("mkcert", ca.string()));
}

// A private MariaDB server started with the site's generated mysqld.cnf and
// certificates, mounted where the container has them and run as the
// containers' user (its key is readable by that user alone), reached by the
// mariadb client with the server's certificate verified.
TEST(Certificates, MariadbServerSpeaksTlsWithTheGeneratedFiles) {
  for (const char* tool : {"mariadbd", "mariadb", "mariadb-install-db", "unshare", "setpriv"}) {
    if (!testing::HaveTool(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh)";
  }
  DockerSandbox box;
  Dockerize d = box.SiteOfContainerUser();
  ASSERT_TRUE(d.GenerateMariadbFiles());
  const fs::path work = box.root() / "mariadb";
  const fs::path data = work / "data";
  // A tmpdir of its own: a starting server deletes every "#sql" file in
  // its tmpdir, including the temporary tables of other servers there.
  const fs::path tmp = work / "tmp";
  fs::create_directories(data);
  fs::create_directories(tmp);
  auto installed = RunTool({"mariadb-install-db", "--no-defaults", "--datadir=" + data.string(),
                            "--tmpdir=" + tmp.string(), "--user=root",
                            "--auth-root-authentication-method=normal", "--skip-test-db"},
                           std::chrono::seconds(120));
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  const std::string user = std::to_string(testing::kContainerUser);
  ASSERT_EQ(RunTool({"chown", "-R", user + ":" + user, data.string(), tmp.string()}).exitCode, 0);

  const int port = testing::FreeLoopbackPort();
  const std::string socket = (data / "mysqld.sock").string();
  const std::string script =
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin; export PATH; "
      "mount --bind \"$1\" /etc/mysql && exec setpriv --reuid=\"$5\" --regid=\"$5\" "
      "--clear-groups mariadbd --defaults-file=/etc/mysql/config/mysqld.cnf --datadir=\"$2\" "
      "--socket=\"$3\" --port=\"$4\" --tmpdir=\"$6\" --bind-address=127.0.0.1 --skip-log-bin "
      "--pid-file=\"$2/server.pid\"";
  testing::BackgroundProcess server;
  // /etc/mysql in the server's private mount namespace is the site's tree.
  ASSERT_TRUE(server.Start(
      {testing::SystemTool("unshare"), "--mount", "/bin/sh", "-c", script, "sh",
       d.MariadbConfigPath, data.string(), socket, std::to_string(port), user, tmp.string()},
      (work / "server.log").string()));
  const std::string certs = d.MariadbConfigPath + "/certs/";
  auto query = [&](const std::string& caFile) {
    return RunTool(
        {"mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "root",
         "--ssl", "--ssl-verify-server-cert", "--ssl-ca=" + caFile,
         "--ssl-cert=" + certs + "client-cert.pem", "--ssl-key=" + certs + "client-key.pem", "-N",
         "-B", "-e", "SHOW STATUS LIKE 'Ssl_version'"},
        std::chrono::seconds(20));
  };
  platform::ProcessResult answer;
  for (int attempt = 0; attempt < 60 && server.Running(); ++attempt) {
    answer = query(certs + "root-ca.pem");
    if (answer.exitCode == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(answer.exitCode, 0) << answer.err << ReadFile(work / "server.log");
  EXPECT_TRUE(contains(answer.out, "Ssl_version\tTLSv1.")) << answer.out;

  // Another site's CA does not vouch for this server.
  const fs::path other = box.root() / "other-ca";
  fs::create_directories(other);
  ASSERT_TRUE(EnsureMariadbCerts(other.string(), {}));
  EXPECT_NE(query((other / "root-ca.pem").string()).exitCode, 0);
  server.Stop();
}

}  // namespace
}  // namespace coralvane::dockerize
