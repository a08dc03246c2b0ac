/*
 * Obtains the mkcert tool, sets up its certificate authority and issues a certificate and key for
 * each host. DownloadMkcert first copies a system mkcert whose version meets the minimum;
 * otherwise it downloads the release asset for this OS and architecture and keeps it only if its
 * SHA-256 matches the pinned table. Either way the tool lands under the stack's mkcert/bin
 * directory. InstallMkcertCA asks the user through callbacks before running the tool's install
 * step with CAROOT set to this program's CA directory. GenerateMkcertCerts needs the tool already
 * in place; it runs the tool with the same CAROOT and then restricts the key's access.
 */
#include "dockerize/mkcert.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dockerize/certs.h"
#include "dockerize/docker_cli.h"
#include "dockerize/dockerize.h"
#include "dockerize/files.h"
#include "dockerize/hosts_file.h"
#include "dockerize/wp_cli_env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "util/debug.h"
#include "util/dir_entries.h"
#include "util/file.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;

// SHA-256 digests of the assets of the pinned mkcert release. An asset
// that is not listed here is never downloaded.
struct AssetDigest {
  // The asset file name exactly as getMkcertBinaryName builds it.
  std::string_view asset;
  // Lowercase hex, compared as text with the output of fileSha256.
  std::string_view sha256;
};
// KnownMkcertDigest scans these by exact name. getMkcertBinaryName also builds names for "386" and
// for Windows "arm", which have no entry here, so DownloadMkcert fails with NotFound for those.
constexpr std::array<AssetDigest, 7> kMkcertDigests = {{
    {"mkcert-v1.4.4-windows-amd64.exe",
     "d2660b50a9ed59eada480750561c96abc2ed4c9a38c6a24d93e30e0977631398"},
    {"mkcert-v1.4.4-windows-arm64.exe",
     "793747256c562622d40127c8080df26add2fb44c50906ce9db63b42a5280582e"},
    {"mkcert-v1.4.4-linux-amd64",
     "6d31c65b03972c6dc4a14ab429f2928300518b26503f58723e532d1b0a3bbb52"},
    {"mkcert-v1.4.4-linux-arm64",
     "b98f2cc69fd9147fe4d405d859c57504571adec0d3611c3eefd04107c7ac00d0"},
    {"mkcert-v1.4.4-linux-arm", "2f22ff62dfc13357e147e027117724e7ce1ff810e30d2b061b05b668ecb4f1d7"},
    {"mkcert-v1.4.4-darwin-amd64",
     "a32dfab51f1845d51e810db8e47dcf0e6b51ae3422426514bf5a2b8302e97d4e"},
    {"mkcert-v1.4.4-darwin-arm64",
     "c8af0df44bce04359794dad8ea28d750437411d632748049d08644ffb66a60c6"},
}};

// With 10 attempts and a sleep of 2 × attempt seconds between them, the waits add up to 2+4+…+18 =
// 90 seconds at most, on top of up to 300 seconds per attempt.
constexpr int kDownloadAttempts = 10;
constexpr long kDownloadTimeoutSeconds = 300;

// Streams the file through EVP SHA-256 in 64 KiB chunks and renders each digest byte as two
// lowercase hex digits, giving 64 characters for SHA-256.
Result<std::string> fileSha256(const std::string& path) {
  CV_ASSIGN(util::File file, util::File::Open(path, util::OpenMode::Read));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) return fail("sha256 init");
  char buffer[65536];
  while (true) {
    CV_ASSIGN(size_t n, file.Read(buffer, sizeof buffer));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer, n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// curl write callback; a short fwrite count makes curl stop the transfer with CURLE_WRITE_ERROR,
// which attemptDownload reports as a save failure.
size_t writeToFile(char* data, size_t size, size_t count, void* stream) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(stream));
}

// A failed mode change is ignored; the copy or download still counts as done.
void makeExecutable(const std::string& path) { (void)platform::SetMode(path, 0755); }

}  // namespace

std::string getMkcertBinaryName(std::string_view os, std::string_view arch) {
  // Any other architecture gives an empty name, which DownloadMkcert reports as not available.
  if (arch != "amd64" && arch != "arm64" && arch != "arm" && arch != "386") return "";
  if (os == "windows") return fmt::format("mkcert-{}-windows-{}.exe", kMkcertVersion, arch);
  if (os == "linux" || os == "darwin")
    return fmt::format("mkcert-{}-{}-{}", kMkcertVersion, os, arch);
  return "";
}

std::string currentOS() {
  // The runtime Windows check comes before the compile-time checks, so it decides first.
  if (platform::IsWindows()) return "windows";
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string currentArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

std::string currentMkcertBinaryName() { return getMkcertBinaryName(currentOS(), currentArch()); }

std::optional<std::string> KnownMkcertDigest(std::string_view asset) {
  for (const AssetDigest& entry : kMkcertDigests) {
    if (entry.asset == asset) return std::string(entry.sha256);
  }
  return std::nullopt;
}

std::optional<SemVersion> parseVersion(std::string_view text) {
  // Accepts an optional leading "v" and then exactly three dot-separated parts of digits only:
  // "v1.4.4" parses, while "1.4" and "1.4.4-rc" do not.
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  std::vector<std::string> parts = util::Split(text, ".");
  if (parts.size() != 3) return std::nullopt;
  int numbers[3];
  for (size_t i = 0; i < 3; ++i) {
    const std::string& part = parts[i];
    // At most 9 digits (999999999) keeps std::stoi inside the int range.
    if (part.empty() || part.size() > 9) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    numbers[i] = std::stoi(part);
  }
  return SemVersion{numbers[0], numbers[1], numbers[2]};
}

bool isVersionCompatible(std::string_view found, std::string_view minimum) {
  auto a = parseVersion(found);
  auto b = parseVersion(minimum);
  if (!a || !b) return false;
  // Compared field by field: a found "1.10.0" passes a minimum of "1.4.4" on Minor 10 > 4, and
  // unparsable text on either side fails.
  if (a->Major != b->Major) return a->Major > b->Major;
  if (a->Minor != b->Minor) return a->Minor > b->Minor;
  return a->Patch >= b->Patch;
}

std::string getSystemMkcertVersion() {
  auto output = RunCaptured({"mkcert", "-version"}, std::chrono::seconds(10));
  if (!output || !output->ok()) return "";
  // Both output streams are joined and trimmed; anything but a bare version makes parseVersion
  // fail, and the system copy is then not used.
  return util::TrimSpace(output->combined());
}

Result<void> copySystemMkcert(const std::string& dest) {
  std::string source = platform::FindExecutable("mkcert");
  if (source.empty()) return fail("mkcert not found in system PATH", ErrorKind::NotFound);
  std::string version = getSystemMkcertVersion();
  if (version.empty()) return fail("could not determine mkcert version");
  if (!isVersionCompatible(version, kMkcertVersion)) {
    return fail(fmt::format("system mkcert version {} is below minimum required version {}",
                            version, kMkcertVersion));
  }
  // The parent directory of dest is created first, since the bin directory may not exist yet.
  auto made = util::MakeDirs(platform::PathString(platform::FsPath(dest).parent_path()));
  if (!made) return wrap("failed to create bin directory: ", made.error());
  auto in = util::File::Open(source, util::OpenMode::Read);
  if (!in) return wrap("failed to open system mkcert: ", in.error());
  auto out = util::File::Open(dest, util::OpenMode::Write);
  if (!out) return wrap("failed to create destination file: ", out.error());
  auto copy = [&]() -> Result<void> {
    char buffer[65536];
    while (true) {
      CV_ASSIGN(size_t n, in->Read(buffer, sizeof buffer));
      if (n == 0) break;
      CV_TRY(out->Write(std::string_view(buffer, n)));
    }
    return out->Close();
  };
  // On a copy error the partial destination is closed and removed; otherwise DownloadMkcert would
  // find the file on a later run and return early.
  if (auto copied = copy(); !copied) {
    (void)out->Close();
    platform::RemoveFile(dest);
    return wrap("failed to copy mkcert binary: ", copied.error());
  }
  makeExecutable(dest);
  return {};
}

Result<void> attemptDownload(const std::string& url, const std::string& dest,
                             const std::string& expectedSha256, const std::string& agent) {
  // Downloads to "dest.tmp" and renames it into place only after the digest matches, so dest only
  // ever appears with checked content.
  const std::string temp = dest + ".tmp";
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("failed to create download request: curl init failed");
  std::FILE* file = platform::OpenFile(temp, "wb");
  if (!file) {
    return fail(fmt::format("failed to create temp file: open {}: {}", temp, std::strerror(errno)),
                ErrorKind::Io);
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kDownloadTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // Release downloads redirect to the asset store; redirects stay on HTTPS.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeToFile);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file);
  // Stops curl from using signals for its timeouts.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // The file is closed before any check so the digest reads flushed content; the result of the
  // close is only acted on after the transfer and status checks.
  bool closed = std::fclose(file) == 0;
  auto discard = [&temp]() { platform::RemoveFile(temp); };
  if (code != CURLE_OK) {
    discard();
    if (code == CURLE_WRITE_ERROR) {
      return fail(std::string("failed to save binary: ") + curl_easy_strerror(code), ErrorKind::Io);
    }
    return fail(std::string("download failed: ") + curl_easy_strerror(code));
  }
  // Any status but 200 fails, including other 2xx codes; after a followed redirect the code is
  // that of the last response.
  if (status != 200) {
    discard();
    return fail(fmt::format("HTTP {}", status));
  }
  if (!closed) {
    discard();
    return fail("failed to save binary: close failed", ErrorKind::Io);
  }
  auto digest = fileSha256(temp);
  // A digest that cannot be computed counts as a mismatch, and its error message stands in the
  // "got" field.
  if (!digest || *digest != expectedSha256) {
    discard();
    return fail(fmt::format("SHA-256 mismatch for {}: expected {}, got {}", url, expectedSha256,
                            digest ? *digest : digest.error().message),
                ErrorKind::InvalidInput);
  }
  std::error_code ec;
  // The temp file sits beside dest, so the rename stays within one directory.
  fs::rename(platform::FsPath(temp), platform::FsPath(dest), ec);
  if (ec) {
    discard();
    return fail("failed to finalize download: " + ec.message(), ErrorKind::Io);
  }
  makeExecutable(dest);
  return {};
}

Result<void> downloadWithRetries(const std::string& url, const std::string& dest,
                                 const std::string& expectedSha256, const std::string& agent,
                                 const Sleeper& sleep) {
  Result<void> last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    last = attemptDownload(url, dest, expectedSha256, agent);
    if (last) return {};
    util::Debugf("dockerize.DownloadMkcert: attempt %d failed: %s", attempt, last.error().message);
    // No sleep follows the last attempt; only the last attempt's error is wrapped and returned.
    if (attempt < kDownloadAttempts) sleep(std::chrono::seconds(2 * attempt));
  }
  return wrap(fmt::format("failed to download mkcert after {} attempts: ", kDownloadAttempts),
              last.error());
}

Result<std::string> ensureMkcert(const std::string& path) {
  if (!util::IsFileExists(path)) {
    return fail(fmt::format("mkcert binary not found at {}, please download it first", path),
                ErrorKind::NotFound);
  }
  return path;
}

bool isCAInstalled(const std::string& toolPath, const std::string& caDir) {
  auto pem = ReadWholeFile(util::NormalizePath(caDir + "/rootCA.pem"));
  // The CA counts as installed only when its PEM can be read and the system trusts it.
  return pem && IsTrustedBySystem(*pem);
}

Result<bool> InstallMkcertCA(const std::string& toolPath, const std::string& caDir,
                             const InstallCANotifications& notify) {
  auto made = util::MakeDirs(caDir);
  if (!made) return wrap("failed to create CA directory: ", made.error());
  if (isCAInstalled(toolPath, caDir)) return true;
  // A CA made earlier that the system does not trust: the user was asked then.
  if (util::IsFileExists(util::NormalizePath(caDir + "/rootCA.pem"))) return true;

  // Without an Ask callback the answer is no.
  bool yes = notify.Ask ? notify.Ask() : false;
  if (!yes) {
    // The user declined: the system's trust store is left alone.
    if (notify.Skipped) notify.Skipped();
    return false;
  }
  if (notify.Installing) notify.Installing();
  platform::ProcessOptions options;
  options.args = {toolPath, "-install"};
  // CAROOT points the tool at this program's CA directory instead of the tool's own default.
  options.env["CAROOT"] = caDir;
  // The tool may ask for elevation or a password on the terminal.
  options.stdinMode = platform::Stream::inherit;
  options.stdoutMode = platform::Stream::null;
  options.stderrMode = platform::Stream::null;
  auto result = platform::RunProcess(options);
  if (!result) return wrap("failed to create mkcert CA: ", result.error());
  // A non-zero exit is turned into a CommandOutput so that ExitError builds the message; stdout
  // and stderr went to null, so no text is captured.
  if (result->exitCode != 0) {
    CommandOutput output;
    output.exitCode = result->exitCode;
    output.timedOut = result->timedOut;
    return wrap("failed to create mkcert CA: ", ExitError(output));
  }
  if (notify.Done) notify.Done();
  return true;
}

std::string Dockerize::getMkcertDataPath() const {
  return util::NormalizePath(StackPath + "/mkcert");
}

std::string Dockerize::getMkcertPath() const {
  return util::NormalizePath(getMkcertDataPath() + "/bin/" +
                             (platform::IsWindows() ? "mkcert.exe" : "mkcert"));
}

std::string Dockerize::getMkcertCAPath() const {
  return util::NormalizePath(getMkcertDataPath() + "/ca");
}

Result<void> Dockerize::DownloadMkcert() const {
  const std::string dest = getMkcertPath();
  // Any file already at the path ends this step, whichever source it came from.
  if (util::IsFileExists(dest)) return {};
  auto copied = copySystemMkcert(dest);
  if (copied) return {};
  util::Debugf("dockerize.DownloadMkcert: no usable system mkcert: %s", copied.error().message);

  // From here on the pinned download is used; getting here means no system copy was found, its
  // version could not be read or was too low, or the copy failed.
  const std::string asset = currentMkcertBinaryName();
  if (asset.empty()) {
    return fail(fmt::format("mkcert is not available for {}/{}", currentOS(), currentArch()),
                ErrorKind::NotFound);
  }
  std::optional<std::string> digest = KnownMkcertDigest(asset);
  if (!digest) {
    return fail(fmt::format("mkcert is not available for {}/{}: no known SHA-256 digest for {}",
                            currentOS(), currentArch(), asset),
                ErrorKind::NotFound);
  }
  const std::string url = fmt::format("{}/{}/{}", kMkcertReleaseURL, kMkcertVersion, asset);
  auto made = util::MakeDirs(platform::PathString(platform::FsPath(dest).parent_path()));
  if (!made) return wrap("failed to create bin directory: ", made.error());
  return downloadWithRetries(url, dest, *digest, UserAgent(App), RealSleep);
}

Result<void> Dockerize::GenerateMkcertCerts(const std::string& hostname, const std::string& certDir,
                                            const InstallCACallback& installCA) const {
  CV_ASSIGN_WRAP(std::string tool, "mkcert setup failed: ", ensureMkcert(getMkcertPath()));
  // The CA step runs through the caller's callback with the tool path found above, and its failure
  // stops certificate generation.
  if (installCA) CV_TRY_WRAP("CA installation failed: ", installCA(tool));
  // Names go to the tool as arguments, so only plain host names are taken.
  if (!IsPlainHostname(hostname)) {
    return fail("failed to generate certificates: invalid host name " + util::Quote(hostname),
                ErrorKind::InvalidInput);
  }
  const std::string cert = util::NormalizePath(certDir + "/" + hostname + ".crt");
  const std::string key = util::NormalizePath(certDir + "/" + hostname + ".key");
  // nginx reads the key as the containers' user, and nobody else may.
  auto protectKey = [&]() -> Result<void> {
    const FileOwner owner = ContainerFileOwner();
    CV_TRY_WRAP("failed to protect " + key + ": ",
                platform::SetPathAccess(key, 0600, owner.uid, owner.gid));
    return {};
  };
  // An existing pair is reused and only protected again; if just one of the two exists, both are
  // removed so the tool writes a matching pair.
  if (util::IsFileExists(cert) && util::IsFileExists(key)) return protectKey();
  platform::RemoveFile(cert);
  platform::RemoveFile(key);

  platform::ProcessOptions options;
  options.args = {tool,     "-cert-file", cert,        "-key-file", key,
                  hostname, "localhost",  "127.0.0.1", "::1"};
  const std::string& ip = Options.DockerizeContainerIP;
  if (!ip.empty() && ip != "127.0.0.1") options.args.push_back(ip);
  options.env["CAROOT"] = getMkcertCAPath();
  auto result = platform::RunProcess(options);
  if (!result) {
    return fail("failed to generate certificates: " + result.error().message + "\nOutput: ",
                ErrorKind::Process);
  }
  // A timeout counts as failure even with exit code 0, and the captured output is attached to the
  // message.
  if (result->exitCode != 0 || result->timedOut) {
    CommandOutput output;
    output.exitCode = result->exitCode;
    output.timedOut = result->timedOut;
    return fail("failed to generate certificates: " + ExitError(output).message +
                    "\nOutput: " + result->out + result->err,
                ErrorKind::Process, result->exitCode);
  }
  // A zero exit without both files present is still a failure.
  if (!util::IsFileExists(cert) || !util::IsFileExists(key)) {
    return fail("certificate generation failed: files not created", ErrorKind::NotFound);
  }
  // The key is set to 0600 and given to the container user when ContainerFileOwner returns one.
  return protectKey();
}

}  // namespace coralvane::dockerize
