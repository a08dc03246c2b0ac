/*
 * Checks the WordPress provisioning steps a site runs in its php container through docker compose
 * exec: the install, URL update and package download scripts with their exact argument lists,
 * passwords passed by environment name only, and database setup and checking through an injected
 * connector. The Provisioning fixture gives each test set-up directories, a minimal compose file
 * and an empty call record. lastCommand checks and strips the fixed docker prefix, while FakeDb
 * stands in for the database, recording hosts and statements and failing on demand. Sleepers
 * record their waits instead of sleeping.
 */
#include "dockerize/dockerize.h"
#include "dockerize/wp_cli_env.h"
#include "dockerize_test_util.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::WriteFile;

class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.ValidateCompose();
    ASSERT_TRUE(d_.SetupEnvDirs());
    WriteFile(d_.ComposeFilePath, "services: {}\n");
    box_.ClearCalls();
  }
  // The program and arguments of the one container command that ran, run
  // as they are, without a shell; `passed` are the variables it hands on
  // by name.
  std::vector<std::string> lastCommand(const std::vector<std::string>& passed = {}) {
    // Expects exactly one recorded docker call. After the 8 prefix words it checks for exec,
    // --no-TTY, the WP-CLI environment flags, one -e NAME per passed variable and the php
    // container, then returns the rest: the script and its arguments.
    auto calls = box_.DockerCalls();
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return {};
    const auto& call = calls.back();
    const size_t start = 8;  // docker compose --ansi never --progress plain --file FILE
    std::vector<std::string> head = {"exec", "--no-TTY"};
    for (const std::string& arg : getWpCliEnvVars(d_.App)) head.push_back(arg);
    for (const std::string& name : passed) {
      head.push_back("-e");
      head.push_back(name);
    }
    head.push_back("crlvn-my-site-local-php");
    EXPECT_GE(call.size(), start + head.size());
    // A short call returns empty, so the slicing below never runs past the end.
    if (call.size() < start + head.size()) return {};
    EXPECT_EQ(std::vector<std::string>(call.begin() + start, call.begin() + start + head.size()),
              head);
    return std::vector<std::string>(call.begin() + start + head.size(), call.end());
  }
  // NAME=value of each variable the last container command passed by name.
  std::vector<std::string> passedValues() {
    // The exec environment log holds one line per command with NAME=value words; the last line
    // belongs to the latest command.
    auto lines = DockerSandbox::Calls(box_.execEnvLog());
    return lines.empty() ? std::vector<std::string>{} : lines.back();
  }

  DockerSandbox box_;
  Dockerize d_ = box_.Site();
};

TEST_F(Provisioning, InstallArgumentsReachTheScriptUnchanged) {
  // A password with quotes and an empty admin user check that nothing is quoted or dropped on the
  // way: the empty user still yields --admin-user=.
  d_.Options.DockerizeWpAdminPass = "it's a 'pass' word";
  d_.Options.DockerizeWpAdminUser = "";
  ASSERT_TRUE(d_.InstallWordPress());
  std::vector<std::string> command = lastCommand({"CRLVN_WP_ADMIN_PASS", "CRLVN_WP_DB_PASS"});
  ASSERT_FALSE(command.empty());
  EXPECT_EQ(command[0], "/usr/libexec/cli/docker-wp-install");
  std::vector<std::string> words(command.begin() + 1, command.end());
  // The words equal installWordPressArgs exactly, so the script receives the list unchanged.
  EXPECT_EQ(words, d_.installWordPressArgs());
  EXPECT_EQ(words, (std::vector<std::string>{
                       "--path=/var/www", "--url=https://my.site.local", "--db-name=my_site_local",
                       "--db-user=wp_user", "--db-host=localhost", "--db-prefix=wp_",
                       "--admin-user=", "--admin-email=admin@example.com", "--wp=latest",
                       "--user-agent=Mozilla/5.0 (compatible; coralvane/1.4.2; "
                       "https://coralvane.example)",
                       "--container-ip=127.3.2.1", "--mailpit-url=http://127.3.2.1:8025"}));
  // The passwords travel in docker's environment, named on its command line
  // but never written there.
  EXPECT_EQ(passedValues(), (std::vector<std::string>{"CRLVN_WP_ADMIN_PASS=it's a 'pass' word",
                                                      "CRLVN_WP_DB_PASS=lanterns"}));
  // No word of any docker call carries either password.
  for (const auto& call : box_.DockerCalls()) {
    for (const std::string& word : call) {
      EXPECT_EQ(word.find("lanterns"), std::string::npos) << word;
      EXPECT_EQ(word.find("pass' word"), std::string::npos) << word;
    }
  }
}

TEST_F(Provisioning, InstallUsesStoredCredentialsAndOptionalArguments) {
  // Values stored in the site's .env take precedence for database name, user and password and for
  // admin user and email; the empty WP_ADMIN_PASSWORD leaves the configured admin password in
  // place, as passedValues shows.
  WriteFile(fs::path(d_.WorkingPath) / ".env",
            "DB_NAME=stored_db\nDB_USER=stored_user\nDB_PASSWORD=stored pass\nWP_ADMIN_USER=boss\n"
            "WP_ADMIN_PASSWORD=\nWP_ADMIN_EMAIL=boss@a.test\n");
  // A non-default MariaDB port adds --host-db-port, SSL adds --db-ssl, multisite adds --multisite
  // and a known package digest adds --pro-sha256, while a disabled Mailpit drops --mailpit-url.
  d_.Options.DockerizeMariadbPort = 3307;
  d_.Options.IsDockerizeDisableMailpit = true;
  d_.Options.IsDockerizeWpDbUseSSL = true;
  d_.Options.IsDockerizeWpMultisite = true;
  d_.ProPackageSha256 = std::string(64, 'a');
  ASSERT_TRUE(d_.InstallWordPress());
  std::vector<std::string> words = lastCommand({"CRLVN_WP_ADMIN_PASS", "CRLVN_WP_DB_PASS"});
  auto has = [&words](const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
  };
  for (const char* word :
       {"--db-name=stored_db", "--db-user=stored_user", "--admin-user=boss",
        "--admin-email=boss@a.test", "--host-db-port=3307", "--db-ssl", "--multisite"}) {
    EXPECT_TRUE(has(word)) << word;
  }
  EXPECT_EQ(passedValues(), (std::vector<std::string>{"CRLVN_WP_ADMIN_PASS=qwilt",
                                                      "CRLVN_WP_DB_PASS=stored pass"}));
  EXPECT_TRUE(has("--pro-sha256=" + std::string(64, 'a')));
  for (const std::string& word : words)
    EXPECT_EQ(word.rfind("--mailpit-url", 0), std::string::npos);
}

TEST_F(Provisioning, UrlUpdateAndCompanionDownload) {
  ASSERT_TRUE(d_.GenerateEnvFile());
  box_.ClearCalls();
  d_.Options.DockerizeHttpsPort = 8443;
  ASSERT_TRUE(d_.UpdateUrlWordPress());
  // The update script gets only the path and the port; on success the .env SiteURL gains the port.
  EXPECT_EQ(lastCommand(), (std::vector<std::string>{"/usr/libexec/cli/docker-wp-update-url",
                                                     "--path=/var/www", "--port=8443"}));
  EXPECT_EQ(LoadEnvFile(d_.WorkingPath)->SiteURL, "https://my.site.local:8443");

  box_.ClearCalls();
  // The fake fails the update script, so the call fails and the stored URL keeps the earlier port.
  box_.Set("FAKE_DOCKER_FAIL", "docker-wp-update-url");
  d_.Options.DockerizeHttpsPort = 9443;
  EXPECT_FALSE(d_.UpdateUrlWordPress());
  EXPECT_EQ(LoadEnvFile(d_.WorkingPath)->SiteURL, "https://my.site.local:8443");
  box_.Set("FAKE_DOCKER_FAIL", std::nullopt);

  // Without a known digest the package is never fetched.
  box_.ClearCalls();
  auto refused = d_.DownloadCoralVanePro();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(box_.DockerCalls().empty());
  // With a digest set and CRLVNCLI_DEBUG=1, the download runs with --sha256 and --debug=true.
  d_.ProPackageSha256 = std::string(64, 'b');
  box_.Set("CRLVNCLI_DEBUG", "1");
  ASSERT_TRUE(d_.DownloadCoralVanePro());
  EXPECT_EQ(lastCommand(),
            (std::vector<std::string>{
                "/usr/libexec/cli/docker-wp-download",
                "--user-agent=Mozilla/5.0 (compatible; coralvane/1.4.2; https://coralvane.example)",
                "--output=/wp-cli/coral-vane-pro.zip", "--sha256=" + std::string(64, 'b'),
                "--debug=true"}));
}

// A connection that records what it is asked.
struct FakeDb {
  // Number of upcoming connection attempts refused with code 2003; each refusal counts it down.
  int failConnects = 0;
  // When non-empty, any Exec whose SQL contains this text fails with code 1045.
  std::string failOn;
  std::string databaseName;
  std::vector<std::string> hosts;
  std::vector<std::string> statements;
  int closed = 0;

  // The lambdas capture this, so the FakeDb must outlive the connector and every session it hands
  // out; each attempt records user@host/db, plus " tls" when SSL is asked for.
  DbConnector connector() {
    return [this](const types::Options& o) -> Result<DbSession> {
      hosts.push_back(o.DbUser + "@" + o.DbHost + "/" + o.DbName + (o.IsDbUseSSL ? " tls" : ""));
      if (failConnects > 0) {
        --failConnects;
        return fail("connection refused", ErrorKind::Database, 2003);
      }
      DbSession session;
      session.Exec = [this](const std::string& sql) -> Result<void> {
        statements.push_back(sql);
        if (!failOn.empty() && sql.find(failOn) != std::string::npos) {
          return fail("Access denied", ErrorKind::Database, 1045);
        }
        return {};
      };
      // Records its SQL and always answers databaseName.
      session.QueryValue = [this](const std::string& sql) -> Result<std::string> {
        statements.push_back(sql);
        return databaseName;
      };
      session.Close = [this] { ++closed; };
      return session;
    };
  }
};

TEST_F(Provisioning, SetupDbCreatesDatabaseUserAndGrant) {
  FakeDb db;
  db.failConnects = 2;
  std::vector<long> waits;
  Sleeper sleep = [&waits](std::chrono::milliseconds ms) { waits.push_back(ms.count()); };
  d_.Options.DockerizeWpDbName = "my`db";
  d_.Options.DockerizeWpDbUser = "o'user";
  d_.Options.DockerizeWpDbPass = "p'w\\";
  ASSERT_TRUE(d_.SetupDb(db.connector(), sleep));
  // The waits fit one 3000 ms wait up front and 2000 ms after each refused connection: two
  // refusals give 3000, 2000 and 2000.
  EXPECT_EQ(waits, (std::vector<long>{3000, 2000, 2000}));
  // It connects as root to the container address on port 3306 with no database selected.
  EXPECT_EQ(db.hosts.back(), "root@127.3.2.1:3306/");
  EXPECT_EQ(db.statements, (std::vector<std::string>{
                               "CREATE DATABASE IF NOT EXISTS `my``db`",
                               "CREATE USER IF NOT EXISTS 'o\\'user'@'%' IDENTIFIED BY 'p\\'w\\\\'",
                               "GRANT ALL PRIVILEGES ON `my``db`.* TO 'o\\'user'@'%'"}));
  EXPECT_EQ(db.closed, 1);

  FakeDb denied;
  denied.failOn = "CREATE USER";
  auto failed = d_.SetupDb(denied.connector(), sleep);
  ASSERT_FALSE(failed);
  // The failing statement is quoted with its password replaced by ****; execution stops there,
  // after two statements, and the session is still closed once.
  EXPECT_EQ(failed.error().message,
            "failed executing statement [CREATE USER IF NOT EXISTS 'o\\'user'@'%' IDENTIFIED BY "
            "'****']: Access denied");
  EXPECT_EQ(denied.statements.size(), 2u);
  EXPECT_EQ(denied.closed, 1);

  FakeDb down;
  down.failConnects = 100;
  waits.clear();
  auto unreachable = d_.SetupDb(down.connector(), sleep);
  ASSERT_FALSE(unreachable);
  // The message names the host, the user and where the root password comes from, and the refusal
  // code 2003 is kept.
  EXPECT_EQ(unreachable.error().message,
            "cannot connect to the site's database container (DB_HOST 127.3.2.1:3306, user root, "
            "password DB_ROOT_PASSWORD of the site's .env) after 10 attempts: no database server "
            "answers at 127.3.2.1:3306");
  EXPECT_EQ(unreachable.error().code, 2003);
  EXPECT_EQ(down.hosts.size(), 10u);
  long total = 0;
  for (long ms : waits) total += ms;
  // Ten refused attempts: 3000 + 10 × 2000 = 23000 ms in all.
  EXPECT_EQ(total, 23000);
}

TEST_F(Provisioning, DatabaseCheckHostsAndName) {
  struct Case {
    bool external;
    std::string host;
    std::string want;
  } cases[] = {{false, "db.example:3310", "127.3.2.1:3307"},
               {true, "", "127.3.2.1:3307"},
               {true, "db.example:3310", "db.example:3310"},
               {true, "db.example", "db.example:3307"}};
  // Without an external database, the host option is ignored in favour of the container address
  // and the MariaDB port. An external host is used as given, gaining the MariaDB port when it has
  // none, and an empty one falls back to the container address.
  for (const Case& c : cases) {
    d_.Options.IsDockerizeExternalDB = c.external;
    d_.Options.DockerizeWpDbHost = c.host;
    d_.Options.DockerizeMariadbPort = 3307;
    d_.setupDatabaseOptions();
    EXPECT_EQ(d_.Options.DbHost, c.want) << c.host;
  }
  FakeDb db;
  db.databaseName = "my_site_local";
  d_.Options.IsDockerizeWpDbUseSSL = true;
  // Uses the DbHost left by the last case: the check connects as the WordPress user to the named
  // database with TLS and asks SELECT DATABASE().
  ASSERT_TRUE(d_.CheckDatabaseConnection(db.connector()));
  EXPECT_EQ(db.hosts.back(), "wp_user@db.example:3307/my_site_local tls");
  EXPECT_EQ(db.statements, std::vector<std::string>{"SELECT DATABASE()"});
  db.databaseName = "other";
  // A different database name is an error, and the session is closed after both the match and the
  // mismatch.
  EXPECT_EQ(d_.CheckDatabaseConnection(db.connector()).error().message,
            "database mismatch: expected 'my_site_local', got 'other'");
  EXPECT_EQ(db.closed, 2);
  FakeDb down;
  down.failConnects = 1;
  // A refused connection is reported with the connector's own message behind the prefix.
  EXPECT_EQ(d_.CheckDatabaseConnection(down.connector()).error().message,
            "failed connecting to database: connection refused");
}

}  // namespace
}  // namespace coralvane::dockerize
