/*
 * Checks the PHP and MariaDB configuration a site generates: PHP templates, helper scripts and the
 * MySQL client options, with their modes and filled placeholders; the PHP files as judged by
 * php-fpm and php themselves when installed; and the MariaDB server settings plus the generated
 * certificate set, including who may read each key. Each test builds a fresh sandbox site.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "dockerize/dockerize.h"
#include "dockerize_test_util.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::RunTool;
using testing::WriteFile;

// Keeps the permission bits plus setuid, setgid and sticky and drops the file type, so a regular
// file compares equal to 0644 or 0755.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PhpFiles, TemplatesScriptsAndClientOptions) {
  DockerSandbox box;
  types::Options o = box.SiteOptions();
  o.IsDockerizeDisableMailpit = true;
  Dockerize d = box.Site(o);
  const fs::path config = fs::path(d.PhpConfigPath) / "config";
  // A hand edit written before generation; the ini checks below show it replaced.
  WriteFile(config / "php.ini", "user edit\n");
  ASSERT_TRUE(d.GeneratePhpFiles());
  for (const char* file :
       {"php.ini", "ext-xdebug.ini", "ext-redis.ini", "pool-www.conf", "mailpit-msmtprc"}) {
    EXPECT_EQ(modeOf(config / file), 0644u) << file;
    EXPECT_FALSE(contains(ReadFile(config / file), "{{")) << file;
  }
  // Regeneration replaces user edits; Mailpit's relay file is there even when disabled.
  std::string ini = ReadFile(config / "php.ini");
  // Each setting is matched with the newlines around it, so a commented-out or longer line does
  // not satisfy it.
  EXPECT_TRUE(contains(ini, "\nmemory_limit = 256M\n"));
  EXPECT_TRUE(contains(ini, "\nmysqli.default_socket = /var/run/mysqld/mysqld.sock\n"));
  EXPECT_TRUE(contains(ini, "\ncgi.fix_pathinfo = 0\n"));
  std::string msmtp = ReadFile(config / "mailpit-msmtprc");
  // Mail is relayed to the site's mailpit container and sent from an address at the php container.
  EXPECT_TRUE(contains(msmtp, "host crlvn-my-site-local-mailpit\n"));
  EXPECT_TRUE(contains(msmtp, "from mailpit@crlvn-my-site-local-php\n"));
  // Xdebug and redis are listed but commented out with a leading semicolon.
  EXPECT_TRUE(contains(ReadFile(config / "ext-xdebug.ini"), "\n;zend_extension=xdebug\n"));
  EXPECT_EQ(ReadFile(config / "ext-redis.ini"), ";extension=redis\n");

  for (const char* script :
       {"docker-wp-install", "docker-wp-update-url", "docker-wp-download", "docker-lib"}) {
    // Scripts are 0755, executable by all, while config files stay 0644.
    EXPECT_EQ(modeOf(fs::path(d.CliScriptsPath) / script), 0755u) << script;
  }
  EXPECT_EQ(modeOf(d.MysqlClientCnfPath), 0644u);
  // The client file turns off server certificate checks in its mysql section.
  EXPECT_EQ(ReadFile(d.MysqlClientCnfPath).find("[mysql]\nssl-verify-server-cert=0\n") !=
                std::string::npos,
            true);
}

TEST(PhpFiles, PoolAndIniPassTheirPrograms) {
  DockerSandbox box;
  Dockerize d = box.Site();
  ASSERT_TRUE(d.GeneratePhpFiles());
  const fs::path config = fs::path(d.PhpConfigPath) / "config";
  if (!testing::HaveTool("php-fpm8.2"))
    GTEST_SKIP() << "php-fpm8.2 is missing (scripts/install-deps.sh)";
  // As root a pool needs its user line, which the pool file has.
  auto pool = RunTool({"php-fpm8.2", "-t", "-y", (config / "pool-www.conf").string(), "-c",
                       (config / "php.ini").string()});
  // Exit 0 from -t means php-fpm accepted the pool given with -y and the ini given with -c without
  // starting the daemon.
  EXPECT_EQ(pool.exitCode, 0) << pool.out << pool.err;
  EXPECT_TRUE(contains(pool.out + pool.err, "test is successful")) << pool.out << pool.err;
  auto ini = RunTool({"php", "-n", "-c", (config / "php.ini").string(), "-r",
                      "echo ini_get('memory_limit'), ' ', ini_get('date.timezone'), ' ', "
                      "ini_get('post_max_size');"});
  // The three values printed with spaces show that the ini sets memory_limit, date.timezone and
  // post_max_size; an empty stderr shows it loads without warnings.
  EXPECT_EQ(ini.out, "256M UTC 100M") << ini.err;
  EXPECT_EQ(ini.err, "");
}

TEST(MariadbFiles, ServerSettingsAndCertificates) {
  DockerSandbox box;
  Dockerize d = box.Site();
  ASSERT_TRUE(d.GenerateMariadbFiles());
  std::string cnf = ReadFile(fs::path(d.MariadbConfigPath) / "config/mysqld.cnf");
  EXPECT_TRUE(contains(cnf, "[mysqld]\nmax_allowed_packet = 64M\n"));
  EXPECT_TRUE(contains(cnf, "ssl-key=/etc/mysql/certs/server-key.pem\n"));
  // skip-ssl appears only commented out, so SSL stays on.
  EXPECT_TRUE(contains(cnf, "#skip-ssl\n"));
  EXPECT_TRUE(fs::exists(fs::path(d.MariadbConfigPath) / "certs/client-req.pem"));
  // The certificate directory cannot be made: the failure names it.
  Dockerize blocked = box.Site("blocked.test");
  // A regular file where the certs directory should go makes directory creation fail, and the
  // message begins with that path.
  WriteFile(fs::path(blocked.MariadbConfigPath) / "certs", "file in the way");
  auto failed = blocked.GenerateMariadbFiles();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind(
                "failed to create directory " + blocked.MariadbConfigPath + "/certs: ", 0),
            0u)
      << failed.error().message;
}

// Each key is readable by its reader alone: the server's by the database
// container's user, which it is given to; the CA's and the client's by this
// process's user, as no container reads them. Certificates and requests are
// public. A set whose keys an older version left readable is tightened.
TEST(MariadbFiles, KeysAreForTheirReaderAlone) {
  DockerSandbox box;
  Dockerize d = box.SiteOfContainerUser();
  ASSERT_TRUE(d.GenerateMariadbFiles());
  const fs::path certs = fs::path(d.MariadbConfigPath) / "certs";
  // The effective uid, expected as owner of every file but the server key.
  const int self = static_cast<int>(::geteuid());
  const std::map<std::string, testing::FileAccess> want = {
      {"root-ca.pem", {0644, self}},     {"root-ca-key.pem", {0600, self}},
      {"server-cert.pem", {0644, self}}, {"server-key.pem", {0600, testing::kContainerUser}},
      {"server-req.pem", {0644, self}},  {"client-cert.pem", {0644, self}},
      {"client-key.pem", {0600, self}},  {"client-req.pem", {0644, self}}};
  auto expectAccess = [&] {
    for (const auto& [file, access] : want)
      EXPECT_EQ(testing::AccessOf(certs / file), access) << file;
  };
  expectAccess();
  if (testing::HaveTool("setpriv")) {
    EXPECT_TRUE(testing::ReadableAs(certs / "server-key.pem", testing::kContainerUser));
    EXPECT_FALSE(testing::ReadableAs(certs / "root-ca-key.pem", testing::kContainerUser));
    for (const char* key : {"root-ca-key.pem", "server-key.pem", "client-key.pem"}) {
      EXPECT_FALSE(testing::ReadableAs(certs / key, testing::kNobody)) << key;
    }
    EXPECT_TRUE(testing::ReadableAs(certs / "server-cert.pem", testing::kNobody));
  }

  // Kept to show that tightening an existing set does not issue new keys.
  const std::string key = ReadFile(certs / "server-key.pem");
  for (const char* file : {"root-ca-key.pem", "server-key.pem", "client-key.pem"}) {
    // Each key is loosened and handed to root; the assertion needs the test to have the privilege
    // to chown.
    fs::permissions(certs / file, fs::perms(0644));
    ASSERT_EQ(::chown((certs / file).c_str(), 0, 0), 0);
  }
  ASSERT_TRUE(d.GenerateMariadbFiles());
  EXPECT_EQ(ReadFile(certs / "server-key.pem"), key);
  expectAccess();
}

}  // namespace
}  // namespace coralvane::dockerize
