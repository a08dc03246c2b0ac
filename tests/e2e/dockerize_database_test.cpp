// The site commands against a real database server: a private mariadbd on
// a loopback address of the site range stands in for the site's database
// container or for an outside server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "dockerize_cli.h"
#include "handler/db_connection.h"
#include "support/mariadb_server.h"

namespace coralvane::testing {
namespace {

// A private server listening on `address`, stopped when the test ends.
class SiteDbServer {
 public:
  explicit SiteDbServer(const std::string& address) : address_(address) {
    MariaDbStartOptions options;
    options.extraArgs = {"--bind-address=" + address};
    options.ownerPid = ::getpid();
    auto started = StartMariaDb(options);
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return;
    }
    server_ = *started;
  }
  ~SiteDbServer() {
    if (server_) (void)StopMariaDb(*server_);
  }
  SiteDbServer(const SiteDbServer&) = delete;
  SiteDbServer& operator=(const SiteDbServer&) = delete;

  bool ok() const { return server_.has_value(); }
  int port() const { return server_->port; }
  std::string hostPort() const { return address_ + ":" + std::to_string(port()); }

  // Runs statements as root over the socket; fails the test on an error.
  void Exec(const std::vector<std::string>& statements) {
    auto root = rootConnection();
    ASSERT_TRUE(root) << root.error().message;
    for (const std::string& statement : statements) {
      auto done = (*root)->Exec(statement);
      ASSERT_TRUE(done) << statement << ": " << done.error().message;
    }
  }
  std::string Value(const std::string& query) {
    auto root = rootConnection();
    if (!root) return "error: " + root.error().message;
    auto value = (*root)->QueryValue(query);
    if (!value) return "error: " + value.error().message;
    return value->value_or("NULL");
  }
  // Whether the user logs in over TCP on the server's address.
  Result<void> Login(const std::string& user, const std::string& password,
                     const std::string& database) const {
    handler::DbConnectSettings settings;
    settings.Host = address_;
    settings.Port = port();
    settings.User = user;
    settings.Password = password;
    settings.Database = database;
    settings.Timeout = std::chrono::seconds(10);
    CV_ASSIGN(auto connection, handler::DbConnection::Open(settings));
    return connection->Ping();
  }

 private:
  Result<std::unique_ptr<handler::DbConnection>> rootConnection() const {
    handler::DbConnectSettings settings;
    settings.IsUnixSocket = true;
    settings.SocketPath = server_->socket;
    settings.User = "root";
    return handler::DbConnection::Open(settings);
  }

  std::string address_;
  std::optional<MariaDbServerInfo> server_;
};

TEST(DockerizeDatabase, AddWithAnOutsideDatabaseInstallsWithTheValuesIntact) {
  SiteDbServer db("127.3.2.221");
  ASSERT_TRUE(db.ok());
  const std::string dbPass = "s3cret 'db\" pass";
  db.Exec({"CREATE DATABASE shop", "CREATE USER 'shopper'@'%' IDENTIFIED BY 's3cret \\'db\" pass'",
           "GRANT ALL PRIVILEGES ON shop.* TO 'shopper'@'%'"});
  DockerCli cli;
  const std::string adminPass = "it's my pass";
  RunResult r = cli.Run({"add", "shop.local", "--yes", "--external-db",
                         "--container-ip=127.3.2.222", "--db-host=" + db.hostPort(),
                         "--db-name=shop", "--db-user=shopper", "--db-pass=" + dbPass,
                         "--admin-pass=" + adminPass, "--admin-email=owner@shop.example"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Holds(r.out, "Dockerize: Validating external database connection...\n"));
  const fs::path site = cli.site("shop.local");
  EXPECT_FALSE(cli.DockerCalls({"compose", (site / "docker-compose.yml").string(), "up"}).empty());

  // The script gets every value as one argument, quotes and blanks included;
  // the passwords come through docker's environment, by name.
  std::vector<std::string> install;
  for (auto& words : DockerCli::Calls(cli.execLog())) {
    if (!words.empty() && words[0] == "/usr/libexec/cli/docker-wp-install") install = words;
  }
  ASSERT_FALSE(install.empty()) << ReadFile(cli.execLog());
  auto has = [&install](const std::string& word) {
    return std::find(install.begin(), install.end(), word) != install.end();
  };
  auto passed = DockerCli::Calls(cli.execEnvLog());
  ASSERT_FALSE(passed.empty());
  EXPECT_EQ(passed.back(), (std::vector<std::string>{"CRLVN_WP_ADMIN_PASS=" + adminPass,
                                                     "CRLVN_WP_DB_PASS=" + dbPass}));
  EXPECT_TRUE(has("--db-host=" + db.hostPort()));
  EXPECT_TRUE(has("--db-name=shop"));
  EXPECT_TRUE(has("--admin-email=owner@shop.example"));
  EXPECT_TRUE(has("--url=https://shop.local"));
  EXPECT_TRUE(has("--container-ip=127.3.2.222"));

  // The passwords live in the site's files only.
  EXPECT_EQ(r.out.find(adminPass), std::string::npos);
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);

  // It ends with what it made: where the site is, how to log in, where the
  // password is kept, the mail catcher, and what changed on the system.
  const std::string rule = "Dockerize: " + std::string(80, '-') + "\n";
  EXPECT_TRUE(r.out.ends_with(
      rule +
      "Dockerize: Site ready: https://shop.local\n"
      "Dockerize:   Admin login : https://shop.local/wp-admin/\n"
      "Dockerize:   Admin user  : admin\n"
      "Dockerize:   Password    : kept in " +
      (site / ".env").string() +
      " (WP_ADMIN_PASSWORD)\n"
      "Dockerize:   Mailpit     : http://127.3.2.222:8025\n"
      "Dockerize: Changes to this system:\n"
      "Dockerize:   Hosts file  : " +
      cli.hostsFile().string() +
      " maps shop.local to 127.3.2.222\n"
      "Dockerize:   Certificate authority: installed into the system's trust store (" +
      (cli.envRoot() / "stack/mkcert/ca").string() + ")\n" + rule))
      << r.out;
  EXPECT_TRUE(Holds(ReadFile(cli.hostsFile()), "127.3.2.222\tshop.local\n"));
  // In a pipe: plain lines only. The Pro package was not asked for.
  EXPECT_TRUE(PlainLines(r.out)) << r.out;
  EXPECT_EQ(r.out.find("Coral Vane Pro"), std::string::npos) << r.out;
  auto env = ReadEnvFile(site);
  EXPECT_EQ(env["EXTERNAL_DB"], "true");
  EXPECT_EQ(env["DB_HOST"], db.hostPort());
}

TEST(DockerizeDatabase, ResetCreatesTheSitesDatabaseAndUserWithTheRootLogin) {
  SiteDbServer db("127.3.2.223");
  ASSERT_TRUE(db.ok());
  DockerCli cli;
  // A site whose outside database did not answer: the setting is dropped,
  // so a reset gives it a database of its own, here on the server's address
  // and port.
  RunResult made = cli.Run({"add", "r.local", "--yes", "--ip=127.3.2.223", "--secure-credentials",
                            "--external-db", "--db-host=127.3.2.250:3306"});
  ASSERT_EQ(made.exitCode, 1) << made.out;
  ASSERT_TRUE(Holds(made.out, "Updated .env file (removed EXTERNAL_DB)"));
  const fs::path site = cli.site("r.local");
  std::string envText = ReadFile(site / ".env");
  envText = util::ReplaceAll(envText, "DB_PORT=3306", "DB_PORT=" + std::to_string(db.port()));
  WriteFile(site / ".env", envText);
  auto env = ReadEnvFile(site);
  ASSERT_EQ(env["DB_PORT"], std::to_string(db.port()));
  ASSERT_EQ(env["DB_ROOT_PASSWORD"].size(), 32u);
  // The container's root account, with the generated password.
  db.Exec({"CREATE USER 'root'@'%' IDENTIFIED BY '" + env["DB_ROOT_PASSWORD"] + "'",
           "GRANT ALL PRIVILEGES ON *.* TO 'root'@'%' WITH GRANT OPTION"});

  // Every command line of the machine, read while the install script runs.
  const fs::path processes = cli.base() / "processes";
  RunResult r =
      cli.Run({"reset", "r.local", "--yes"}, true, {{"FAKE_DOCKER_EXEC_PS", processes.string()}});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Holds(r.out, "Dockerize: Site reset successfully: https://r.local\n"));
  const std::string commandLines = ReadFile(processes);
  ASSERT_TRUE(Holds(commandLines, "docker-wp-install"));
  for (const char* key : {"DB_PASSWORD", "DB_ROOT_PASSWORD", "WP_ADMIN_PASSWORD"}) {
    EXPECT_EQ(commandLines.find(env[key]), std::string::npos) << key;
  }
  auto passed = DockerCli::Calls(cli.execEnvLog());
  ASSERT_FALSE(passed.empty());
  EXPECT_EQ(passed.back(),
            (std::vector<std::string>{"CRLVN_WP_ADMIN_PASS=" + env["WP_ADMIN_PASSWORD"],
                                      "CRLVN_WP_DB_PASS=" + env["DB_PASSWORD"]}));
  EXPECT_EQ(db.Value("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                     "'r_local'"),
            "r_local");
  auto login = db.Login("wp_user", env["DB_PASSWORD"], "r_local");
  EXPECT_TRUE(login) << login.error().message;
  EXPECT_FALSE(db.Login("wp_user", "lanterns", "r_local"));
  for (const char* key : {"DB_PASSWORD", "DB_ROOT_PASSWORD", "WP_ADMIN_PASSWORD"}) {
    EXPECT_EQ(r.out.find(env[key]), std::string::npos) << key;
  }

  // Again: the existing database and user stay as they are.
  db.Exec({"ALTER USER 'wp_user'@'%' IDENTIFIED BY 'changed meanwhile'"});
  RunResult again = cli.Run({"reset", "r.local", "--yes"});
  ASSERT_EQ(again.exitCode, 0) << again.out;
  EXPECT_TRUE(db.Login("wp_user", "changed meanwhile", "r_local"));

  // A statement the server refuses is named, with the password hidden.
  env["DB_USER"] = std::string(300, 'u');  // longer than any user name the server takes
  envText =
      util::ReplaceAll(ReadFile(site / ".env"), "DB_USER=wp_user", "DB_USER=" + env["DB_USER"]);
  WriteFile(site / ".env", envText);
  RunResult refused = cli.Run({"reset", "r.local", "--yes"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Holds(refused.out, "failed executing statement [CREATE USER IF NOT EXISTS '" +
                                     env["DB_USER"] + "'@'%' IDENTIFIED BY '****']: Error "));
  EXPECT_EQ(refused.out.find(env["DB_PASSWORD"]), std::string::npos);
}

}  // namespace
}  // namespace coralvane::testing
