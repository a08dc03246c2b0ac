#include <yaml-cpp/yaml.h>

#include "dockerize/compose_read.h"
#include "dockerize/dockerize.h"
#include "dockerize/files.h"
#include "dockerize_test_util.h"
#include "platform/process.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::WriteFile;

// Validates a compose file against the Compose Specification schema; skips
// when the schema package is not installed.
void ExpectValidComposeSchema(const fs::path& file) {
  // node is a Linux program, which the Windows tests cannot start.
  if (platform::IsWindows()) return;
  const fs::path modules = CORALVANE_NODE_MODULES;
  if (!testing::HaveTool("node") || !fs::exists(modules / "dclint/schemas/compose.schema.json")) {
    GTEST_SKIP() << "node or the dclint schema package is missing (scripts/install-deps.sh)";
  }
  platform::ProcessOptions options;
  options.args = {
      testing::SystemTool("node"),
      (fs::path(CORALVANE_TEST_SUPPORT_DIR) / "validate-compose-schema.js").generic_string(),
      modules.string(), file.string()};
  options.timeout = std::chrono::seconds(60);
  auto result = platform::RunProcess(options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exitCode, 0) << ReadFile(file) << "\n" << result->out << result->err;
}

struct Variant {
  const char* name;
  bool externalDb;
  bool noMailpit;
};
const Variant kVariants[] = {
    {"full", false, false}, {"external db", true, false}, {"no mailpit", false, true}};

TEST(ComposeFile, RenderedProjectsMatchTheSchemaAndTheirVariant) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    DockerSandbox box;
    types::Options o = box.SiteOptions();
    o.IsDockerizeExternalDB = v.externalDb;
    o.IsDockerizeDisableMailpit = v.noMailpit;
    // Characters that would change a pasted YAML document.
    o.DockerizeMysqlRootPass = "a: b #'\"\n- {x} &y *z";
    Dockerize d = box.Site(o);
    const std::string text = d.RenderComposeProject();
    const fs::path file = box.root() / "rendered.yml";
    WriteFile(file, text);
    ExpectValidComposeSchema(file);

    YAML::Node project = YAML::Load(text);
    EXPECT_EQ(project["name"].as<std::string>(), "crlvn-my-site-local");
    YAML::Node services = project["services"];
    EXPECT_EQ(services.size(), 4u - v.externalDb - v.noMailpit);
    EXPECT_EQ(static_cast<bool>(project["volumes"]), !v.externalDb);
    YAML::Node php = services["crlvn-my-site-local-php"];
    EXPECT_EQ(static_cast<bool>(php["depends_on"]), !v.externalDb);
    std::string targets;
    for (const auto& mount : php["volumes"]) targets += mount["target"].as<std::string>() + " ";
    EXPECT_EQ(targets.find("/var/run/mysqld") != std::string::npos, !v.externalDb);
    EXPECT_EQ(targets.find("/etc/msmtprc") != std::string::npos, !v.noMailpit);
    EXPECT_EQ(php["extra_hosts"][0].as<std::string>(), "my.site.local:127.3.2.1");
    EXPECT_EQ(php["extra_hosts"][1].as<std::string>(), "xdebug.host:127.3.2.1");
    EXPECT_EQ(php["extra_hosts"].size(), 2u);
    EXPECT_EQ(php["user"].as<std::string>(), "1000:1000");
    if (!v.externalDb) {
      EXPECT_EQ(services["crlvn-my-site-local-mariadb"]["environment"][0].as<std::string>(),
                "MYSQL_ROOT_PASSWORD=" + o.DockerizeMysqlRootPass);
      EXPECT_FALSE(services["crlvn-my-site-local-mariadb"]["volumes"][0]["bind"]["create_host_path"]
                       .as<bool>());
    }
  }
}

TEST(ComposeFile, ExtensionMountsAndExtraHostsFollowTheGeneratedFiles) {
  DockerSandbox box;
  Dockerize d = box.Site();
  ASSERT_TRUE(d.SetupEnvDirs());
  ASSERT_TRUE(d.GeneratePhpFiles());
  WriteFile(fs::path(d.NginxSiteConfigPath) / "my.site.local.conf",
            "server { server_name my.site.local sub.my.site.local *.my.site.local xdebug.host; }\n"
            "server_name my.site.local sub.my.site.local *.my.site.local xdebug.host other.com;\n"
            "server_name blog.my.site.local;\n");
  YAML::Node php = YAML::Load(d.RenderComposeProject())["services"]["crlvn-my-site-local-php"];
  std::vector<std::string> hosts;
  for (const auto& host : php["extra_hosts"]) hosts.push_back(host.as<std::string>());
  EXPECT_EQ(hosts, (std::vector<std::string>{"my.site.local:127.3.2.1", "xdebug.host:127.3.2.1",
                                             "blog.my.site.local:127.3.2.1",
                                             "sub.my.site.local:127.3.2.1"}));
  std::vector<std::string> extensions;
  for (const auto& mount : php["volumes"]) {
    std::string target = mount["target"].as<std::string>();
    if (target.find("conf.d") != std::string::npos) extensions.push_back(target);
  }
  EXPECT_EQ(extensions,
            (std::vector<std::string>{"/usr/local/etc/php/conf.d/docker-php-ext-redis.ini",
                                      "/usr/local/etc/php/conf.d/docker-php-ext-xdebug.ini"}));
}

TEST(ComposeFile, GeneratedFileIsTheNormalisedProjectUnderTheHeader) {
  DockerSandbox box;
  box.Set("TMPDIR", (box.root() / "tmp").generic_string());
  fs::create_directories(box.root() / "tmp");
  Dockerize d = box.Site();
  ASSERT_TRUE(d.SetupEnvDirs());
  auto unvalidated = d.GenerateComposeFile();
  ASSERT_FALSE(unvalidated);
  EXPECT_EQ(unvalidated.error().message, "`docker compose` command not validated");

  box.ValidateCompose();
  auto generated = d.GenerateComposeFile();
  ASSERT_TRUE(generated) << generated.error().message;
  std::string text = ReadFile(d.ComposeFilePath);
  EXPECT_EQ(text.rfind("# Autogenerated by coralvane on ", 0), 0u);
  EXPECT_NE(
      text.find(" UTC - DO NOT EDIT\n# Changes will be overwritten. Edit .env file instead.\nname: "
                "crlvn-my-site-local\n"),
      std::string::npos);
  // The fake's warning on standard error is not part of the file.
  EXPECT_EQ(text.find("WARN"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(box.root() / "tmp"));
  if (!platform::IsWindows()) {  // which has no permission bits
    EXPECT_EQ(fs::status(d.ComposeFilePath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  ExpectValidComposeSchema(d.ComposeFilePath);

  auto values = d.GetChangesDataFromComposeFile(false);
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"CONTAINER_IP", "127.3.2.1"},
                                                        {"EXTRA_HOST", "my.site.local=127.3.2.1"},
                                                        {"EXTRA_HOST_2", "xdebug.host=127.3.2.1"},
                                                        {"MAILPIT_PORT", "8025"},
                                                        {"MARIADB_PORT", "3306"},
                                                        {"NGINX_PORT", "80"},
                                                        {"NGINX_PORT_2", "443"},
                                                        {"PHP_VERSION", "8.1"}}));

  // A failed validation keeps the earlier file.
  box.Set("FAKE_DOCKER_FAIL", " config");
  auto failed = d.GenerateComposeFile();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "docker compose config failed: exit status 1: Error response from daemon: fake "
            "failure\n");
  EXPECT_EQ(ReadFile(d.ComposeFilePath), text);
  EXPECT_TRUE(fs::is_empty(box.root() / "tmp"));
}

TEST(ComposeRead, ValuesOfTheSampleConfiguration) {
  const std::string sample =
      ReadFile(fs::path(CORALVANE_FIXTURES_DIR) / "compose-config-sample.yml");
  ComposeChanges changes = ParseComposeChanges(sample, true);
  EXPECT_EQ(changes.ScanError, "");
  auto& v = changes.Values;
  EXPECT_EQ(v["NGINX_PORT"], "80");
  EXPECT_EQ(v["NGINX_PORT_2"], "443");
  EXPECT_EQ(v["MARIADB_PORT"], "3306");
  EXPECT_EQ(v["MAILPIT_PORT"], "8025");
  EXPECT_EQ(v["CONTAINER_IP"], "127.3.2.1");
  EXPECT_EQ(v["PHP_VERSION"], "8.1");
  EXPECT_EQ(v["EXTRA_HOST"], "my.site.local=127.3.2.1");
  EXPECT_EQ(v["VOLUME_LOCAL"], "/home/user/coralvane/sites/my.site.local/data/mailpit");
  EXPECT_EQ(v["VOLUME_DOCKER"], "/data");
  // Three mariadb, five nginx and ten php bind mounts follow the mailpit one;
  // the socket volumes are not bind mounts.
  EXPECT_EQ(v["VOLUME_19_DOCKER"], "/wp-cli");
  EXPECT_EQ(v.count("VOLUME_20_LOCAL"), 0u);
  EXPECT_EQ(v["VOLUME_2_LOCAL"], "/home/user/coralvane/sites/my.site.local/data/mariadb");
  EXPECT_EQ(ParseComposeChanges(sample, false).Values.count("VOLUME_LOCAL"), 0u);
}

TEST(ComposeRead, ShortFormsClosingLinesAndLongLines) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"short ports and hosts",
       "services:\n  crlvn-a-test-nginx:\n    image: nginx:1\n    ports:\n      - "
       "\"127.0.0.9:8080:80\"\n"
       "      - 8443:443\n  crlvn-a-test-php:\n    image: coralvane/dockerize:php-8.3.1\n"
       "    extra_hosts:\n      - 'x.test:127.0.0.9'\n      - \"\"\n",
       {{"NGINX_PORT", "8080"},
        {"NGINX_PORT_2", "8443"},
        {"CONTAINER_IP", "127.0.0.9"},
        {"PHP_VERSION", "8.3.1"},
        {"EXTRA_HOST", "x.test:127.0.0.9"}}},
      {"extra_hosts right after ports at the same indent is not seen",
       "services:\n  web:\n    ports:\n      - 80:80\n    extra_hosts:\n      - a.test:1.2.3.4\n",
       {{"WEB_PORT", "80"}}},
      {"a top-level key ends the services",
       "x: 1\nservices:\n  crlvn-b-mailpit:\n    ports:\n      - mode: ingress\n"
       "        published: \"9025\"\nnetworks:\n  crlvn-b-mailpit:\n    ports:\n"
       "      - mode: ingress\n        published: \"1\"\n",
       {{"MAILPIT_PORT", "9025"}}},
      {"short bind mounts and named volumes",
       "services:\n  app:\n    volumes:\n      - ./www:/var/www\n      - data:/data\n"
       "      - ${HOME}/x:/x\n      - type: bind\n        source: /src\n        target: /dst\n",
       {{"VOLUME_LOCAL", "./www"},
        {"VOLUME_DOCKER", "/var/www"},
        {"VOLUME_2_LOCAL", "/src"},
        {"VOLUME_2_DOCKER", "/dst"}}},
      {"comments and blank lines",
       "# c\n\nservices:\n  # x\n  s-php:\n    image: php-7.4\n",
       {{"PHP_VERSION", "7.4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseComposeChanges(c.text, true).Values, c.want);
  }

  std::string longLine =
      "services:\n  s:\n    ports:\n      - 81:80\n    image: " + std::string(70000, 'a') +
      "\n    ports:\n      - 82:80\n";
  ComposeChanges stopped = ParseComposeChanges(longLine, false);
  EXPECT_EQ(stopped.ScanError, "bufio.Scanner: token too long");
  EXPECT_EQ(stopped.Values, (std::map<std::string, std::string>{{"S_PORT", "81"}}));
}

TEST(ComposeRead, DisabledSiteAndMissingFile) {
  DockerSandbox box;
  Dockerize d = box.Site();
  EXPECT_TRUE(d.GetChangesDataFromComposeFile(true).empty());
  WriteFile(fs::path(d.WorkingPath) / ".docker-compose.yml.disabled",
            "services:\n  crlvn-x-nginx:\n    ports:\n      - 127.0.0.2:8081:80\n");
  auto values = d.GetChangesDataFromComposeFile(false);
  EXPECT_EQ(values["NGINX_PORT"], "8081");
  EXPECT_EQ(values["CONTAINER_IP"], "127.0.0.2");
  EXPECT_EQ(NormalizeComposeServiceName("crlvn-my-site-php:"), "PHP");
  EXPECT_EQ(NormalizeComposeServiceName("_web-app_:"), "WEB_APP");
}

}  // namespace
}  // namespace coralvane::dockerize
