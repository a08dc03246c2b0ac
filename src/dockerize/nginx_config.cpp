/*
 * Writes the nginx files of a Docker site: the shared config and snippets, the certificate snippet
 * and one site file per host. GenerateNginxFiles creates the directories and the host-independent
 * templates. GenerateNginxSiteConfig checks a host, makes it Options.DockerizeWpHostname for the
 * duration of the call, has GenerateNginxSslConfig choose an mkcert or fallback certificate for
 * it, then renders site.conf. UpdateExistingSiteConfigs reruns the site step for each existing
 * *.conf file, and the temporary hostname override lets one Dockerize object serve many hosts in
 * turn.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "dockerize/certs.h"
#include "dockerize/dockerize.h"
#include "dockerize/embedded_files.h"
#include "dockerize/files.h"
#include "dockerize/hosts_file.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "util/debug.h"
#include "util/dir_entries.h"
#include "util/path.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;

// The final path component: "/x/nginx/sites" gives "sites", which is the only form of the site
// directory the templates receive.
std::string lastElement(const std::string& path) {
  return platform::PathString(platform::FsPath(path).filename());
}

// Puts the earlier host name back when the operation ends, on every path.
class HostnameRestore {
 public:
  // The old value is copied into saved_ before the slot is overwritten; the slot is held by
  // reference, so its owner must outlive this object.
  HostnameRestore(std::string& slot, const std::string& value) : slot_(slot), saved_(slot) {
    slot_ = value;
  }
  ~HostnameRestore() { slot_ = saved_; }
  HostnameRestore(const HostnameRestore&) = delete;
  HostnameRestore& operator=(const HostnameRestore&) = delete;

 private:
  std::string& slot_;
  std::string saved_;
};

}  // namespace

// The directories are made first because writeTemplate writes into them. Each step stops at its
// first error, and files written before that error stay in place.
Result<void> Dockerize::GenerateNginxFiles() const {
  const std::string config = NginxConfigPath + "/config";
  const std::string snippets = config + "/snippets";
  const std::string certs = NginxConfigPath + "/certs";
  for (const std::string& dir : {config, snippets, NginxSiteConfigPath, certs}) {
    CV_TRY(makeDirectory(dir));
  }
  // The same two substitutions serve nginx.conf and all three snippets; dhparam.pem is written
  // with no substitutions.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"CONTAINER_PHP", GetContainerName("crlvn-php")},
      {"NGINX_SITE_CONFIG_DIR", lastElement(NginxSiteConfigPath)}};
  CV_TRY(writeTemplate("nginx/nginx.conf", config + "/nginx.conf", values, 0644));
  for (const char* snippet : {"ssl-global.conf", "gzip.conf", "php-fastcgi.conf"}) {
    CV_TRY(writeTemplate(std::string("nginx/") + snippet, snippets + "/" + snippet, values, 0644));
  }
  return writeTemplate("nginx/dhparam.pem", certs + "/dhparam.pem", {}, 0644);
}

// The snippet file is always named self-signed.conf, whichever pair it points at. For host
// "blog.test", when mkcert succeeds, it names blog.test.crt and blog.test.key.
Result<void> Dockerize::GenerateNginxSslConfig(const InstallCACallback& installCA) {
  const std::string host = Options.DockerizeWpHostname;
  const std::string certs = NginxConfigPath + "/certs";
  std::string cert = host + ".crt";
  std::string key = host + ".key";
  auto issued = GenerateMkcertCerts(host, certs, installCA);
  if (!issued) {
    // A site without a locally trusted certificate still serves HTTPS.
    util::Debugf("dockerize.GenerateNginxSslConfig: using the fallback certificate: %s",
                 issued.error().message);
    // The fallback pair is shared by every host and reused when both files exist; if either one is
    // missing, a new pair is made.
    cert = "self-signed.crt";
    key = "self-signed.key";
    const FileOwner owner = ContainerFileOwner();
    if (!util::IsFileExists(certs + "/" + cert) || !util::IsFileExists(certs + "/" + key)) {
      CV_TRY(CreateSelfSignedCert(certs + "/" + cert, certs + "/" + key, owner));
    } else {
      // Written by an older version, perhaps readable by everyone.
      CV_TRY_WRAP("failed to protect " + key + ": ",
                  platform::SetPathAccess(certs + "/" + key, 0600, owner.uid, owner.gid));
    }
  }
  const std::string snippet = fmt::format(
      "ssl_certificate /etc/nginx/certs/{};\nssl_certificate_key /etc/nginx/certs/{};\n", cert,
      key);
  auto written =
      WriteFileAtomic(NginxConfigPath + "/config/snippets/self-signed.conf", snippet, 0644);
  if (!written) return wrap("failed to write self-signed.conf: ", written.error());
  return {};
}

Result<void> Dockerize::GenerateNginxSiteConfig(const InstallCACallback& installCA,
                                                const std::string& hostname) {
  // An empty argument means the configured hostname. The chosen host becomes both the file name
  // "<host>.conf" and the certificate name.
  const std::string host = hostname.empty() ? Options.DockerizeWpHostname : hostname;
  if (host.empty()) return fail("nginx hostname is empty", ErrorKind::InvalidInput);
  // The name becomes a file name and an nginx directive.
  if (!IsPlainHostname(host)) {
    return fail("invalid nginx hostname: " + util::Quote(host), ErrorKind::InvalidInput);
  }
  // Until this method returns, Options.DockerizeWpHostname holds host, which
  // GenerateNginxSslConfig reads. The destructor puts the old value back on every return, error
  // returns included.
  HostnameRestore restore(Options.DockerizeWpHostname, host);
  CV_TRY_WRAP("failed to generate SSL config: ", GenerateNginxSslConfig(installCA));

  std::string multisite;
  if (Options.IsDockerizeWpMultisite) {
    auto block = ReadEmbeddedFile("nginx/multisite.conf");
    if (!block) return wrap("failed to read embedded file nginx/multisite.conf: ", block.error());
    multisite = *block;
  }
  // HTTPS_PORT_SUFFIX is empty for port 443 and ":8443" for port 8443.
  const int httpsPort = Options.DockerizeHttpsPort;
  const std::string path = util::NormalizePath(NginxSiteConfigPath + "/" + host + ".conf");
  auto text =
      RenderTemplate("nginx/site.conf",
                     {{"HOSTNAME", host},
                      {"HTTPS_PORT_SUFFIX", httpsPort != 443 ? fmt::format(":{}", httpsPort) : ""},
                      {"DOCUMENT_ROOT", AppBindTargetPath},
                      {"MULTISITE", multisite}});
  if (!text) return wrap("failed to read embedded file nginx/site.conf: ", text.error());
  auto written = WriteFileAtomic(path, *text, 0644);
  if (!written) return wrap("failed to write " + path + ": ", written.error());
  return {};
}

// Rebuilds each site file from its file name, so "blog.test.conf" regenerates host blog.test,
// passing an empty InstallCACallback. A name that fails the hostname checks stops the loop with an
// error, and files rewritten before it stay rewritten.
Result<void> Dockerize::UpdateExistingSiteConfigs() {
  if (!util::IsDirExists(NginxSiteConfigPath)) {
    return fail("nginx site config path does not exist: " + NginxSiteConfigPath,
                ErrorKind::NotFound);
  }
  auto entries = util::ListDirSorted(NginxSiteConfigPath);
  if (!entries) return wrap("failed to read nginx site config directory: ", entries.error());
  int updated = 0;
  for (const auto& entry : *entries) {
    std::error_code ec;
    if (entry.is_directory(ec)) continue;
    std::string name = platform::PathString(entry.path().filename());
    const std::string suffix = ".conf";
    // The name must be longer than the suffix, so a file named just ".conf" is skipped.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::string host = name.substr(0, name.size() - suffix.size());
    CV_TRY_WRAP("failed to regenerate config for " + host + ": ",
                GenerateNginxSiteConfig({}, host));
    ++updated;
  }
  // A directory with no site file is reported as NotFound, not as success.
  if (updated == 0) return fail("no site configuration files found to update", ErrorKind::NotFound);
  return {};
}

}  // namespace coralvane::dockerize
