/*
 * Tests how the dockerize executor completes its options from values stored in a site's .env file,
 * from command-line flags and from built-in defaults. Completion builds an executor over a fresh
 * temporary working directory and fixed app info. Its run loads the env file and then applies
 * defaults, so a test must set options and write the env file before calling run. The cases cover
 * precedence, derived names and credentials, and the refusal of an invalid IP or port.
 */
#include <gtest/gtest.h>

#include "sites/dockerize_executor.h"
#include "support/testutil.h"

namespace coralvane::sites {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// The fixture owns everything the executor points to. Members are built in declaration order, so
// dir exists before options refers to it, and the executor's options pointer is valid for the
// fixture's lifetime.
struct Completion {
  TempDir dir;
  ScopedEnv app{"CRLVNCLI_APPINFO", "coralvane 1.0.0 unknown https://coralvane.example"};
  types::Options options;
  DockerizeExecutor executor;

  Completion(const std::string& command, const std::string& site) {
    options.DockerizeCmd = command;
    options.DockerizeWorkingDir = dir.str();
    options.DockerizeWpSiteUrl = site;
    executor.options = &options;
    executor.appInfo = {"coralvane", "1.0.0", "unknown", "https://coralvane.example", ""};
    // Only add counts as a site command; the status cases below run with this flag false.
    executor.state.isSiteCommands = command == "add";
  }
  Result<void> run() {
    // Loading the stored values comes first, so the defaults step fills only what neither the file
    // nor a flag set.
    executor.loadEnvFileAndApplyFlags();
    return executor.applyDefaultFlags();
  }
};

TEST(DockerizeOptions, StoredSettingsWinOverFlagsAndDefaultsFillTheRest) {
  Completion c("add", "my.site.local");
  // The env file lives under the working directory at <app name>/sites/<host>/.env. HTTP_PORT=0
  // there counts as unset, so the default 80 fills it and the port is not marked custom.
  WriteFile(c.dir.path() / "coralvane/sites/my.site.local/.env",
            "PHP_VERSION=8.3\nCONTAINER_IP=127.3.2.9\nHTTPS_PORT=8443\nDB_PASSWORD=stored\n"
            "HTTP_PORT=0\n");
  // The flag asks for 8.2, but the stored 8.3 wins, and a value taken from the file marks that
  // setting as custom.
  c.options.DockerizeVersionPHP = "8.2";
  c.options.DockerizeHttpPort = 0;
  // The word default is replaced by admin@ followed by the host name.
  c.options.DockerizeWpAdminEmail = "default";
  ASSERT_TRUE(c.run());
  const types::Options& o = c.options;
  EXPECT_EQ(o.DockerizeVersionPHP, "8.3");
  EXPECT_EQ(o.DockerizeContainerIP, "127.3.2.9");
  EXPECT_EQ(o.DockerizeHttpPort, 80);
  EXPECT_EQ(o.DockerizeHttpsPort, 8443);
  // The stored HTTPS port 8443 is not 443, so it is appended to the site URL.
  EXPECT_EQ(o.DockerizeWpSiteUrl, "https://my.site.local:8443");
  EXPECT_EQ(o.DockerizeWpHostname, "my.site.local");
  EXPECT_EQ(o.DockerizeWpSiteName, "my.site.local");
  EXPECT_EQ(o.DockerizeWpDbPass, "stored");
  // Dots in the host become underscores in the database name: my.site.local gives my_site_local.
  EXPECT_EQ(o.DockerizeWpDbName, "my_site_local");
  EXPECT_EQ(o.DockerizeWpDbUser, "wp_user");
  EXPECT_EQ(o.DockerizeWpAdminEmail, "admin@my.site.local");
  EXPECT_TRUE(c.executor.state.isPhpVersionCustom);
  EXPECT_TRUE(c.executor.state.isNginxHttpsPortCustom);
  EXPECT_FALSE(c.executor.state.isNginxHttpPortCustom);
}

TEST(DockerizeOptions, CredentialsWithAndWithoutSecureGeneration) {
  Completion plain("add", "a-b.local");
  ASSERT_TRUE(plain.run());
  // Hyphens are replaced as well: a-b.local gives a_b_local.
  EXPECT_EQ(plain.options.DockerizeWpDbName, "a_b_local");
  EXPECT_EQ(plain.options.DockerizeWpDbPass, "lanterns");
  EXPECT_EQ(plain.options.DockerizeMysqlRootPass, "480917");
  EXPECT_EQ(plain.options.DockerizeWpAdminPass, "qwilt");

  Completion secure("add", "a-b.local");
  // With secure credentials on, each unset password gets a generated 32-character value, but a
  // password the user gave is kept.
  secure.options.IsDockerizeSecureCredentials = true;
  secure.options.DockerizeWpAdminPass = "chosen";
  ASSERT_TRUE(secure.run());
  EXPECT_EQ(secure.options.DockerizeWpDbPass.size(), 32u);
  EXPECT_EQ(secure.options.DockerizeMysqlRootPass.size(), 32u);
  EXPECT_EQ(secure.options.DockerizeWpAdminPass, "chosen");

  // With no site URL, the database name falls back to a fixed name.
  Completion none("status", "");
  ASSERT_TRUE(none.run());
  EXPECT_EQ(none.options.DockerizeWpDbName, "crlvn");
}

TEST(DockerizeOptions, InvalidAddressOrPortEndsTheRun) {
  Completion ip("status", "");
  ip.options.DockerizeContainerIP = "127.3.2";
  // An address with only three parts stops the run, with the Dockerize prefix on the message.
  EXPECT_EQ(ip.run().error().message, "Dockerize: error: Invalid container IP address: 127.3.2");
  Completion port("status", "");
  // 65536 is one past the highest valid port.
  port.options.DockerizeMariadbPort = 65536;
  EXPECT_EQ(port.run().error().message,
            "Dockerize: error: Invalid MariaDB port: 65536 (must be 1-65535)");
}

}  // namespace
}  // namespace coralvane::sites
