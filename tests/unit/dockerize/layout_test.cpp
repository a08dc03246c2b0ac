/*
 * Tests how a site derives its directories, slug, container names, site URL and PHP version check
 * from its options. Most tests build a DockerSandbox, so HOME, PATH and the hosts file point into
 * a temporary directory, and get a site through box.Site, which runs SetWorkingPath and checks the
 * hosts file path. Expected paths are built as generic strings from the sandbox's envRoot, which
 * is envBase/coralvane. Tests of slugs, URLs and PHP versions call the free functions or a default
 * Dockerize without a sandbox.
 */
#include <sys/stat.h>

#include "dockerize/dockerize.h"
#include "dockerize_test_util.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;

TEST(DockerizeLayout, PathsOfASiteBelowTheEnvPath) {
  DockerSandbox box;
  // The site directory keeps the host's case, while SiteSlug lowercases it and turns dots into
  // dashes: "My.Site.local" gives "my-site-local".
  Dockerize d = box.Site("My.Site.local");
  const std::string root = box.envRoot().generic_string();
  const std::string site = root + "/sites/My.Site.local";
  EXPECT_EQ(d.WorkingPath, site);
  EXPECT_EQ(d.ParentWorkingPath, root);
  EXPECT_EQ(d.SiteSlug, "my-site-local");
  EXPECT_EQ(d.StackPath, root + "/stack");
  EXPECT_EQ(d.NginxSiteConfigPath, site + "/docker/nginx/config/www");
  EXPECT_EQ(d.MysqlClientCnfPath, root + "/stack/docker/docker-mysql-client.cnf");
  EXPECT_EQ(d.CliScriptsPath, root + "/stack/docker/cli");
  EXPECT_EQ(d.WpCliDataPath, root + "/stack/wp-cli");
  EXPECT_EQ(d.ComposeFilePath, site + "/docker-compose.yml");
  EXPECT_EQ(d.WpTargetPath, "/var/www");
  // SetWorkingPath also writes the resolved site directory and compose file back into the options.
  EXPECT_EQ(d.Options.DockerizeWorkingDir, site);
  EXPECT_EQ(d.Options.DockerizeComposeFile, site + "/docker-compose.yml");
  EXPECT_EQ(d.getMkcertPath(),
            root + "/stack/mkcert/bin/mkcert" + (platform::IsWindows() ? ".exe" : ""));
  EXPECT_EQ(d.getMkcertCAPath(), root + "/stack/mkcert/ca");
}

// The env path decides site and root: a path holding coralvane/sites/<host> has the coralvane
// folder as root, a sites/<host> path without it is its own root, and any other path gets
// coralvane/sites/<host> appended after its doubled and trailing slashes are dropped (base//z/
// gives base/z/coralvane). An empty host becomes default.default.
TEST(DockerizeLayout, SiteRootsForEachFormOfEnvPath) {
  DockerSandbox box;
  const std::string base = box.root().generic_string();
  struct Case {
    std::string envPath, host, site, root;
  } cases[] = {
      // No env path: the home directory holds the application's folder.
      {"", "", box.home().generic_string() + "/coralvane/sites/default.default",
       box.home().generic_string() + "/coralvane"},
      {base + "/x/coralvane/sites/a.test", "a.test", base + "/x/coralvane/sites/a.test",
       base + "/x/coralvane"},
      // A site path without the application's folder is its own root.
      {base + "/y/sites/b.test", "b.test", base + "/y/sites/b.test", base + "/y/sites/b.test"},
      {base + "//z/", "c.test", base + "/z/coralvane/sites/c.test", base + "/z/coralvane"},
  };
  for (const Case& c : cases) {
    types::Options o;
    o.DockerizeWorkingDir = c.envPath;
    o.DockerizeWpHostname = c.host;
    Dockerize d = box.Site(o);
    EXPECT_EQ(d.WorkingPath, c.site) << c.envPath;
    EXPECT_EQ(d.ParentWorkingPath, c.root) << c.envPath;
    EXPECT_EQ(d.StackPath, c.root + "/stack") << c.envPath;
  }
}

TEST(DockerizeLayout, ComposeFileOptionBecomesAbsolute) {
  DockerSandbox box;
  types::Options o = box.SiteOptions();
  // The "./" segment is removed as the path is made absolute, giving other/compose.yml.
  o.DockerizeComposeFile = box.root().generic_string() + "/other/./compose.yml";
  Dockerize d = box.Site(o);
  EXPECT_EQ(d.ComposeFilePath, box.root().generic_string() + "/other/compose.yml");
}

TEST(DockerizeLayout, SetupEnvDirsCreatesTheTwelveDirectories) {
  DockerSandbox box;
  Dockerize d = box.Site();
  // The count is checked first, so a directory added to or removed from GetEnvDirs fails here.
  ASSERT_EQ(d.GetEnvDirs().size(), 12u);
  ASSERT_TRUE(d.SetupEnvDirs());
  for (const std::string& dir : d.GetEnvDirs()) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
  }
  // A file in the way stops the creation with the directory named.
  types::Options o = box.SiteOptions("other.test");
  // A plain file at blocked/coralvane/stack stands where StackPath must be created.
  o.DockerizeWorkingDir = (box.root() / "blocked").generic_string();
  testing::WriteFile(box.root() / "blocked/coralvane/stack", "not a directory");
  Dockerize other = box.Site(o);
  auto failed = other.SetupEnvDirs();
  ASSERT_FALSE(failed);
  // rfind from position 0 tests a prefix only, since the rest of the message carries the system's
  // error text.
  EXPECT_EQ(failed.error().message.rfind("failed to create directory " + other.StackPath + ": ", 0),
            0u)
      << failed.error().message;
}

TEST(DockerizeLayout, SlugsAndContainerNames) {
  struct Case {
    const char* host;
    const char* slug;
  } cases[] = {{"My.Site.local", "my-site-local"},
               {"default.default", "default-default"},
               {"--A..b--", "a-b"},
               {"x_y.test", "xy-test"},
               {"...", ""}};
  // Runs of separators and dashes at either end collapse ("--A..b--" gives "a-b"), underscores
  // vanish ("x_y" gives "xy"), and a name of dots alone gives an empty slug.
  for (const Case& c : cases) EXPECT_EQ(HostnameToSlug(c.host), c.slug) << c.host;

  Dockerize d;
  d.SiteSlug = "my-site-local";
  // An empty service name gives the bare site name; otherwise the "crlvn-" prefix is stripped and
  // the rest appended.
  EXPECT_EQ(d.GetContainerName(), "crlvn-my-site-local");
  EXPECT_EQ(d.GetContainerName(""), "crlvn-my-site-local");
  EXPECT_EQ(d.GetContainerName("crlvn-php"), "crlvn-my-site-local-php");
  EXPECT_EQ(d.GetContainerName("crlvn-mailpit"), "crlvn-my-site-local-mailpit");
}

TEST(DockerizeLayout, SiteUrlWithPort) {
  struct Case {
    const char* url;
    int port;
    const char* want;
  } cases[] = {
      {"https://a.test:8443/x?y=1", 443, "https://a.test/x?y=1"},
      {"https://a.test:8443", 8443, "https://a.test:8443"},
      {"https://a.test", 0, "https://a.test"},
      {"HTTPS://a.test/", 9443, "HTTPS://a.test:9443/"},
      {"http://a.test", 8443, "http://a.test"},
      {"https://user@a.test:1/p", 2, "https://user@a.test:2/p"},
      {"https://[::1]:8443/", 443, "https://[::1]/"},
      {"not a url", 8443, "not a url"},
      {"https://", 8443, "https://"},
  };
  // Only https URLs get a port: 443 drops an existing one, 0 leaves the URL alone, the scheme is
  // matched in any case, IPv6 brackets stay, and text without a host is returned as given.
  for (const Case& c : cases) EXPECT_EQ(BuildSiteUrlWithPort(c.url, c.port), c.want) << c.url;
}

TEST(DockerizeLayout, RecognisesPathsInsideSites) {
  DockerSandbox box;
  const std::string root = box.envRoot().generic_string();
  EXPECT_EQ(ExtractHostnameFromSitePath(root + "/sites/a.test/www/wp-content", "coralvane"),
            "a.test");
  EXPECT_EQ(ExtractHostnameFromSitePath(root + "/sites/", "coralvane"), "");
  EXPECT_EQ(ExtractHostnameFromSitePath("/srv/www", "coralvane"), "");
  EXPECT_EQ(ExtractHostnameFromSitePath("", "coralvane"), "");
  EXPECT_EQ(GetSitePathFromPath(root + "/sites/a.test/www/wp-content", "coralvane"),
            root + "/sites/a.test");
  EXPECT_EQ(GetSiteUrlFromPath(root + "/sites/a.test/www", "coralvane"), "");

  Dockerize d = box.Site("a.test");
  ASSERT_TRUE(d.SetupEnvDirs());
  ASSERT_TRUE(d.GenerateEnvFile());
  EXPECT_EQ(GetSiteUrlFromPath(root + "/sites/a.test/www", "coralvane"), "https://a.test");
}

TEST(DockerizeLayout, SupportedPhpVersions) {
  Dockerize d;
  EXPECT_EQ(util::Join(SupportedPHPVersions(), ", "), "7.4, 8.1, 8.2, 8.3, 8.4");
  // A version with a patch part, such as "8.3.1", is accepted when its major and minor parts are
  // supported.
  for (auto [version, ok] :
       {std::pair{"7.3", false}, {"7.4", true}, {"8.3.1", true}, {"x", false}}) {
    d.Options.DockerizeVersionPHP = version;
    EXPECT_EQ(d.IsSupportedPHPVersion(), ok) << version;
  }
}

}  // namespace
}  // namespace coralvane::dockerize
