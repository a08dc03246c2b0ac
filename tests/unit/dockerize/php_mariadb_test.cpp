#include <sys/stat.h>

#include "dockerize/dockerize.h"
#include "dockerize_test_util.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::RunTool;
using testing::WriteFile;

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
  WriteFile(config / "php.ini", "user edit\n");
  ASSERT_TRUE(d.GeneratePhpFiles());
  for (const char* file :
       {"php.ini", "ext-xdebug.ini", "ext-redis.ini", "pool-www.conf", "mailpit-msmtprc"}) {
    EXPECT_EQ(modeOf(config / file), 0644u) << file;
    EXPECT_FALSE(contains(ReadFile(config / file), "{{")) << file;
  }
  // Regeneration replaces user edits; Mailpit's relay file is there even when disabled.
  std::string ini = ReadFile(config / "php.ini");
  EXPECT_TRUE(contains(ini, "\nmemory_limit = 256M\n"));
  EXPECT_TRUE(contains(ini, "\nmysqli.default_socket = /var/run/mysqld/mysqld.sock\n"));
  EXPECT_TRUE(contains(ini, "\ncgi.fix_pathinfo = 0\n"));
  std::string msmtp = ReadFile(config / "mailpit-msmtprc");
  EXPECT_TRUE(contains(msmtp, "host crlvn-my-site-local-mailpit\n"));
  EXPECT_TRUE(contains(msmtp, "from mailpit@crlvn-my-site-local-php\n"));
  EXPECT_TRUE(contains(ReadFile(config / "ext-xdebug.ini"), "\n;zend_extension=xdebug\n"));
  EXPECT_EQ(ReadFile(config / "ext-redis.ini"), ";extension=redis\n");

  for (const char* script :
       {"docker-wp-install", "docker-wp-update-url", "docker-wp-download", "docker-lib"}) {
    EXPECT_EQ(modeOf(fs::path(d.CliScriptsPath) / script), 0755u) << script;
  }
  EXPECT_EQ(modeOf(d.MysqlClientCnfPath), 0644u);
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
  EXPECT_EQ(pool.exitCode, 0) << pool.out << pool.err;
  EXPECT_TRUE(contains(pool.out + pool.err, "test is successful")) << pool.out << pool.err;
  auto ini = RunTool({"php", "-n", "-c", (config / "php.ini").string(), "-r",
                      "echo ini_get('memory_limit'), ' ', ini_get('date.timezone'), ' ', "
                      "ini_get('post_max_size');"});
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
  EXPECT_TRUE(contains(cnf, "#skip-ssl\n"));
  EXPECT_TRUE(fs::exists(fs::path(d.MariadbConfigPath) / "certs/client-req.pem"));
  // The certificate directory cannot be made: the failure names it.
  Dockerize blocked = box.Site("blocked.test");
  WriteFile(fs::path(blocked.MariadbConfigPath) / "certs", "file in the way");
  auto failed = blocked.GenerateMariadbFiles();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind(
                "failed to create directory " + blocked.MariadbConfigPath + "/certs: ", 0),
            0u)
      << failed.error().message;
}

}  // namespace
}  // namespace coralvane::dockerize
