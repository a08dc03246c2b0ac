/*
 * Checks the nginx files a site generates: the static configuration with its placeholders filled,
 * per-host server files with their port, multisite and hostname handling, the SSL snippet pointing
 * at either the fallback self-signed pair or the mkcert pair, key ownership and mode, and the
 * rewrite of existing server files. Tests call GenerateNginxFiles first; before it,
 * UpdateExistingSiteConfigs finds no site directory. Where nginx and unshare are installed, the
 * generated tree is also run through nginx -t.
 */
#include "dockerize/dockerize.h"
#include "dockerize_test_util.h"
#include "platform/process.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::WriteFile;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// nginx -t on the site's tree mounted where the container has it.
void ExpectNginxAccepts(const Dockerize& d, const fs::path& work) {
  // GTEST_SKIP here returns from this helper and marks the test skipped; callers invoke it last,
  // so no later checks are lost.
  if (!testing::HaveTool("nginx") || !testing::HaveTool("unshare")) {
    GTEST_SKIP() << "nginx or unshare is missing (scripts/install-deps.sh)";
  }
  platform::ProcessOptions options;
  // The script gets the config root, a scratch directory and the php container's name, which the
  // generated upstream points at.
  options.args = {(fs::path(CORALVANE_TEST_SUPPORT_DIR) / "nginx-check.sh").string(),
                  d.NginxConfigPath, work.string(), d.GetContainerName("crlvn-php")};
  // The sbin directories are listed so the script can find nginx and unshare there, whatever PATH
  // the test runs with.
  options.env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  options.timeout = std::chrono::seconds(60);
  auto result = platform::RunProcess(options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exitCode, 0) << result->out << result->err;
  EXPECT_TRUE(contains(result->out + result->err, "test is successful"))
      << result->out << result->err;
}

TEST(NginxConfig, StaticFilesWithTheirPlaceholdersFilled) {
  DockerSandbox box;
  Dockerize d = box.Site();
  ASSERT_TRUE(d.GenerateNginxFiles());
  const fs::path config = fs::path(d.NginxConfigPath) / "config";
  std::string main = ReadFile(config / "nginx.conf");
  // The php upstream uses the site's container name, crlvn- plus the host with dots turned to
  // dashes plus -php, on port 9000.
  EXPECT_TRUE(contains(main, "server crlvn-my-site-local-php:9000;"));
  EXPECT_TRUE(contains(main, "include /etc/nginx/www/*.conf;"));
  EXPECT_FALSE(contains(main, "{{"));
  EXPECT_TRUE(
      contains(ReadFile(config / "snippets/php-fastcgi.conf"), "fastcgi_pass container-php-fpm;"));
  EXPECT_TRUE(contains(ReadFile(config / "snippets/ssl-global.conf"),
                       "ssl_dhparam /etc/nginx/certs/dhparam.pem;"));
  EXPECT_TRUE(contains(ReadFile(config / "snippets/gzip.conf"), "gzip_min_length 1100;"));
  EXPECT_TRUE(contains(ReadFile(fs::path(d.NginxConfigPath) / "certs/dhparam.pem"),
                       "-----BEGIN DH PARAMETERS-----"));
  EXPECT_TRUE(fs::is_directory(d.NginxSiteConfigPath));
  // Only the permission bits are compared; generated files are written 0644.
  EXPECT_EQ(fs::status(config / "nginx.conf").permissions() & fs::perms::all, fs::perms(0644));
}

TEST(NginxConfig, ServerFilesPassNginxTestWithTheFallbackCertificate) {
  DockerSandbox box;
  types::Options o = box.SiteOptions();
  o.DockerizeHttpsPort = 8443;
  o.IsDockerizeWpMultisite = true;
  Dockerize d = box.Site(o);
  ASSERT_TRUE(d.GenerateNginxFiles());
  // No mkcert was set up, so the site falls back to its own certificate.
  auto site = d.GenerateNginxSiteConfig({});
  ASSERT_TRUE(site) << site.error().message;
  // A second host gets its own server file; passing it explicitly leaves the stored hostname as it
  // was.
  ASSERT_TRUE(d.GenerateNginxSiteConfig({}, "blog.my.site.local"));
  EXPECT_EQ(d.Options.DockerizeWpHostname, "my.site.local");

  std::string server = ReadFile(fs::path(d.NginxSiteConfigPath) / "my.site.local.conf");
  EXPECT_TRUE(contains(server, "server_name my.site.local;"));
  // The custom HTTPS port 8443 is carried in the redirect; multisite adds a rewrite that drops a
  // leading site path before /wp- paths, so /blog/wp-admin becomes /wp-admin via $2.
  EXPECT_TRUE(contains(server, "return 302 https://$host:8443$request_uri;"));
  EXPECT_TRUE(contains(server, "root /var/www;"));
  EXPECT_TRUE(contains(server, "rewrite ^(/[^/]+)?(/wp-.*) $2 last;"));
  // With no mkcert pair, the SSL snippet names self-signed.crt and self-signed.key in the
  // container's certs directory.
  EXPECT_EQ(ReadFile(fs::path(d.NginxConfigPath) / "config/snippets/self-signed.conf"),
            "ssl_certificate /etc/nginx/certs/self-signed.crt;\n"
            "ssl_certificate_key /etc/nginx/certs/self-signed.key;\n");
  ExpectNginxAccepts(d, box.root() / "nginx-check");
}

// nginx reads the site's key as the containers' user and nobody else may:
// the fallback key and mkcert's, new or left readable by an older version.
TEST(NginxConfig, KeysAreForTheContainersUserAlone) {
  DockerSandbox box;
  Dockerize d = box.SiteOfContainerUser();
  ASSERT_TRUE(d.GenerateNginxFiles());
  const fs::path certs = fs::path(d.NginxConfigPath) / "certs";
  // Mode 0600, owned by the containers' user.
  const testing::FileAccess keyAccess{0600, testing::kContainerUser};
  // Without mkcert: the fallback certificate.
  ASSERT_TRUE(d.GenerateNginxSslConfig({}));
  EXPECT_EQ(testing::AccessOf(certs / "self-signed.key"), keyAccess);
  EXPECT_EQ(testing::AccessOf(certs / "self-signed.crt").mode, 0644u);
  // A loosened key must be tightened again on regeneration, not left as it is found.
  fs::permissions(certs / "self-signed.key", fs::perms(0644));
  ASSERT_TRUE(d.GenerateNginxSslConfig({}));
  EXPECT_EQ(testing::AccessOf(certs / "self-signed.key"), keyAccess);

  // mkcert's key, which the fake writes as the umask gives.
  box.InstallSystemMkcert();
  ASSERT_TRUE(d.DownloadMkcert());
  // With mkcert available, the issued key gets the same owner and mode as the fallback key.
  ASSERT_TRUE(d.GenerateNginxSslConfig({}));
  const fs::path key = certs / "my.site.local.key";
  EXPECT_EQ(testing::AccessOf(key), keyAccess);
  fs::permissions(key, fs::perms(0644));
  ASSERT_TRUE(d.GenerateNginxSslConfig({}));
  EXPECT_EQ(testing::AccessOf(key), keyAccess);
  // setpriv is needed to try a read as another user; without it only ownership and mode are
  // checked.
  if (testing::HaveTool("setpriv")) {
    EXPECT_TRUE(testing::ReadableAs(key, testing::kContainerUser));
    EXPECT_FALSE(testing::ReadableAs(key, testing::kNobody));
    EXPECT_FALSE(testing::ReadableAs(certs / "self-signed.key", testing::kNobody));
  }
}

TEST(NginxConfig, PortAndMultisiteVariantsAndBadNames) {
  DockerSandbox box;
  Dockerize d = box.Site();
  ASSERT_TRUE(d.GenerateNginxFiles());
  ASSERT_TRUE(d.GenerateNginxSiteConfig({}));
  std::string server = ReadFile(fs::path(d.NginxSiteConfigPath) / "my.site.local.conf");
  // Without a custom HTTPS port the redirect carries no port, and without multisite there is no
  // rewrite.
  EXPECT_TRUE(contains(server, "return 302 https://$host$request_uri;"));
  EXPECT_FALSE(contains(server, "rewrite"));

  // An empty stored hostname fails before anything is written.
  d.Options.DockerizeWpHostname = "";
  auto empty = d.GenerateNginxSiteConfig({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "nginx hostname is empty");
  // Names with path separators, semicolons, a leading dash or spaces are refused; none replaces
  // the stored hostname, and "../escape" writes nothing where it would have landed.
  for (const char* bad : {"../escape", "a.test;evil", "-install", "a b.test"}) {
    auto refused = d.GenerateNginxSiteConfig({}, bad);
    EXPECT_FALSE(refused) << bad;
  }
  EXPECT_EQ(d.Options.DockerizeWpHostname, "");
  EXPECT_FALSE(fs::exists(fs::path(d.NginxConfigPath) / "config/escape.conf"));
}

TEST(NginxConfig, UpdateExistingSiteConfigsRewritesOnlyServerFiles) {
  DockerSandbox box;
  Dockerize d = box.Site();
  // Before GenerateNginxFiles the site directory is missing; right after it, the directory exists
  // but holds no server file. Both cases are errors.
  auto missing = d.UpdateExistingSiteConfigs();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "nginx site config path does not exist: " + d.NginxSiteConfigPath);
  ASSERT_TRUE(d.GenerateNginxFiles());
  auto none = d.UpdateExistingSiteConfigs();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no site configuration files found to update");

  ASSERT_TRUE(d.GenerateNginxSiteConfig({}));
  ASSERT_TRUE(d.GenerateNginxSiteConfig({}, "b.my.site.local"));
  const fs::path www = d.NginxSiteConfigPath;
  // Decoys: a file named only ".conf", a disabled config and a directory ending in .conf; the
  // update rewrites the two server files, leaves these alone and does not fail on the directory.
  WriteFile(www / ".conf", "keep");
  WriteFile(www / "c.test.conf.disabled", "keep");
  fs::create_directories(www / "d.conf");
  const fs::path certs = fs::path(d.NginxConfigPath) / "certs";
  const std::string fallback = ReadFile(certs / "self-signed.crt");

  // Changing the port and updating rewrites both redirects to 9443; the fallback certificate is
  // not regenerated.
  d.Options.DockerizeHttpsPort = 9443;
  ASSERT_TRUE(d.UpdateExistingSiteConfigs());
  EXPECT_TRUE(contains(ReadFile(www / "my.site.local.conf"), "https://$host:9443$request_uri"));
  EXPECT_TRUE(contains(ReadFile(www / "b.my.site.local.conf"), "https://$host:9443$request_uri"));
  EXPECT_EQ(ReadFile(www / ".conf"), "keep");
  EXPECT_EQ(ReadFile(www / "c.test.conf.disabled"), "keep");
  EXPECT_EQ(ReadFile(certs / "self-signed.crt"), fallback);

  // A locally trusted certificate that becomes available later takes over;
  // the fallback files stay.
  box.InstallSystemMkcert();
  ASSERT_TRUE(d.DownloadMkcert());
  ASSERT_TRUE(d.GenerateNginxSslConfig({}));
  // The snippet now points at the host's mkcert pair.
  EXPECT_EQ(ReadFile(fs::path(d.NginxConfigPath) / "config/snippets/self-signed.conf"),
            "ssl_certificate /etc/nginx/certs/my.site.local.crt;\n"
            "ssl_certificate_key /etc/nginx/certs/my.site.local.key;\n");
  EXPECT_EQ(ReadFile(certs / "self-signed.crt"), fallback);
}

}  // namespace
}  // namespace coralvane::dockerize
