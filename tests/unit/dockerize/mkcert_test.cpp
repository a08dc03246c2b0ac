/*
 * Exercises the mkcert helpers against a sandbox: version parsing and the v1.4.4 minimum,
 * per-platform asset names and their pinned SHA-256 digests, copying a system mkcert into the
 * site, issuing a certificate pair, installing the CA after asking, and downloading with retries
 * from a local PHP server. DockerSandbox supplies a fake mkcert whose reported version and failure
 * are steered through sandbox settings and whose invocations are recorded, so tests clear the
 * record before counting calls. Tests that need the tool first copy it in with DownloadMkcert, and
 * the download tests skip when php is absent.
 */
#include "dockerize/mkcert.h"

#include <fstream>
#include <thread>

#include "dockerize/dockerize.h"
#include "dockerize_test_util.h"
#include "support/background_process.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::WriteFile;

TEST(Mkcert, VersionsAssetsAndPinnedDigests) {
  struct Case {
    const char* version;
    bool parses;
    bool compatible;  // with v1.4.4
  } cases[] = {{"v1.4.4", true, true}, {"1.4.4", true, true},     {"v1.5.0", true, true},
               {"v2.0.0", true, true}, {"v1.4.3", true, false},   {"v1.3.9", true, false},
               {"v1.4", false, false}, {"1.4.4.1", false, false}, {"v1.4.x", false, false},
               {"", false, false},     {"vv1.4.4", false, false}, {"v1.4.-4", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(parseVersion(c.version).has_value(), c.parses) << c.version;
    EXPECT_EQ(isVersionCompatible(c.version, "v1.4.4"), c.compatible) << c.version;
  }
  // Names follow mkcert-v1.4.4-OS-ARCH, with .exe only for windows; an unsupported pair such as
  // windows/mips yields an empty name.
  EXPECT_EQ(getMkcertBinaryName("windows", "amd64"), "mkcert-v1.4.4-windows-amd64.exe");
  EXPECT_EQ(getMkcertBinaryName("linux", "arm"), "mkcert-v1.4.4-linux-arm");
  EXPECT_EQ(getMkcertBinaryName("windows", "mips"), "");
  // Seven assets are pinned; builds that do not exist have no digest.
  int pinned = 0;
  for (const char* os : {"windows", "linux", "darwin"}) {
    for (const char* arch : {"amd64", "arm64", "arm", "386"}) {
      // Twelve os/arch pairs are tried; a 64-character digest is the hex form of a SHA-256, and a
      // pair without a pinned build gives no digest.
      auto digest = KnownMkcertDigest(getMkcertBinaryName(os, arch));
      if (digest) {
        ++pinned;
        EXPECT_EQ(digest->size(), 64u);
      }
    }
  }
  EXPECT_EQ(pinned, 7);
  EXPECT_FALSE(KnownMkcertDigest("mkcert-v1.4.4-windows-386.exe"));
  EXPECT_FALSE(KnownMkcertDigest("mkcert-v1.4.4-windows-arm.exe"));
  EXPECT_EQ(*KnownMkcertDigest("mkcert-v1.4.4-linux-amd64"),
            "6d31c65b03972c6dc4a14ab429f2928300518b26503f58723e532d1b0a3bbb52");
}

TEST(Mkcert, SystemToolIsCopiedWhenNewEnough) {
  DockerSandbox box;
  Dockerize d = box.Site();
  // Before InstallSystemMkcert the sandbox has no mkcert to find, so the copy fails with the
  // lookup message.
  auto none = copySystemMkcert(d.getMkcertPath());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "mkcert not found in system PATH");

  box.InstallSystemMkcert();
  box.Set("FAKE_MKCERT_VERSION", "v1.4.3");
  auto old = copySystemMkcert(d.getMkcertPath());
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message,
            "system mkcert version v1.4.3 is below minimum required version v1.4.4");
  // Output that does not parse as a version is quoted verbatim in the same below-minimum message,
  // and neither refused attempt leaves a file at the target path.
  box.Set("FAKE_MKCERT_VERSION", "mkcert version unknown");
  EXPECT_EQ(
      copySystemMkcert(d.getMkcertPath()).error().message,
      "system mkcert version mkcert version unknown is below minimum required version v1.4.4");
  EXPECT_FALSE(fs::exists(d.getMkcertPath()));

  box.Set("FAKE_MKCERT_VERSION", "v1.5.0");
  // With a new enough system tool, DownloadMkcert copies it instead of downloading: the copied
  // bytes equal the fake script and the owner execute bit is set.
  ASSERT_TRUE(d.DownloadMkcert());
  EXPECT_EQ(ReadFile(d.getMkcertPath()),
            ReadFile(fs::path(CORALVANE_TEST_SUPPORT_DIR) / "fake-mkcert"));
  EXPECT_EQ(fs::status(d.getMkcertPath()).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // Present now: nothing is looked at again.
  box.Set("PATH", "/nonexistent");
  EXPECT_TRUE(d.DownloadMkcert());
}

class MkcertIssue : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each fixture test starts with the fake tool copied into the site and an empty certs
    // directory; clearing the record last means the tests count only their own calls.
    box_.InstallSystemMkcert();
    ASSERT_TRUE(d_.DownloadMkcert());
    certs_ = fs::path(d_.NginxConfigPath) / "certs";
    fs::create_directories(certs_);
    box_.ClearCalls();
  }
  DockerSandbox box_;
  Dockerize d_ = box_.Site();
  fs::path certs_;
};

TEST_F(MkcertIssue, NamesCaRootAndReissue) {
  ASSERT_TRUE(d_.GenerateMkcertCerts("my.site.local", certs_.string(), {}));
  auto calls = box_.MkcertCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{d_.getMkcertCAPath(), "-cert-file",
                                      (certs_ / "my.site.local.crt").string(), "-key-file",
                                      (certs_ / "my.site.local.key").string(), "my.site.local",
                                      "localhost", "127.0.0.1", "::1", "127.3.2.1"}));
  // An existing pair is kept; a missing key renews both.
  ASSERT_TRUE(d_.GenerateMkcertCerts("my.site.local", certs_.string(), {}));
  EXPECT_EQ(box_.MkcertCalls().size(), 1u);
  fs::remove(certs_ / "my.site.local.key");
  ASSERT_TRUE(d_.GenerateMkcertCerts("my.site.local", certs_.string(), {}));
  EXPECT_EQ(box_.MkcertCalls().size(), 2u);

  d_.Options.DockerizeContainerIP = "127.0.0.1";
  ASSERT_TRUE(d_.GenerateMkcertCerts("b.test", certs_.string(), {}));
  EXPECT_EQ(box_.MkcertCalls().back().size(), 9u);
}

TEST_F(MkcertIssue, FailuresAndTheCallback) {
  int called = 0;
  // The callback receives the path of the site's copied tool and succeeds, so issuing goes ahead,
  // with the callback run once.
  InstallCACallback callback = [&called, this](const std::string& tool) -> Result<void> {
    EXPECT_EQ(tool, d_.getMkcertPath());
    ++called;
    return {};
  };
  ASSERT_TRUE(d_.GenerateMkcertCerts("a.test", certs_.string(), callback));
  EXPECT_EQ(called, 1);
  // a.test's pair already exists, yet the callback is still consulted, and its error comes back
  // prefixed.
  auto refused = d_.GenerateMkcertCerts(
      "a.test", certs_.string(), [](const std::string&) -> Result<void> { return fail("no"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "CA installation failed: no");

  // A name that the tool could read as an option is never handed to it.
  auto option = d_.GenerateMkcertCerts("-install", certs_.string(), {});
  ASSERT_FALSE(option);
  // Still the single call from the first a.test issue: neither the refused callback nor the
  // option-like name reached the tool.
  EXPECT_EQ(box_.MkcertCalls().size(), 1u);

  // FAKE_MKCERT_FAIL makes the fake exit 1 after printing an error; the message carries the exit
  // status and the captured output.
  box_.Set("FAKE_MKCERT_FAIL", "1");
  auto failed = d_.GenerateMkcertCerts("b.test", certs_.string(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "failed to generate certificates: exit status 1\nOutput: ERROR: failed to issue the "
            "certificate\n");
  // With the copied binary gone, setup fails before issuing and names the path where the tool was
  // expected.
  fs::remove(d_.getMkcertPath());
  auto missing = d_.GenerateMkcertCerts("b.test", certs_.string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "mkcert setup failed: mkcert binary not found at " +
                                         d_.getMkcertPath() + ", please download it first");
}

TEST_F(MkcertIssue, InstallingTheCaFollowsTheAnswer) {
  std::vector<std::string> events;
  bool answer = false;
  // InstallCANotifications holds, in order, the question, whose answer decides, then the skipped,
  // installing and done notices; each appends to events so the order of calls can be compared.
  InstallCANotifications notify{[&] {
                                  events.push_back("ask");
                                  return answer;
                                },
                                [&] { events.push_back("skipped"); },
                                [&] { events.push_back("installing"); },
                                [&] { events.push_back("done"); }};
  const std::string tool = d_.getMkcertPath();
  const std::string ca = d_.getMkcertCAPath();
  // Declined: a success holding false, the question then the skipped notice, no tool run, yet the
  // CA directory exists afterwards.
  auto declined = InstallMkcertCA(tool, ca, notify);
  ASSERT_TRUE(declined);
  EXPECT_FALSE(*declined);
  EXPECT_EQ(events, (std::vector<std::string>{"ask", "skipped"}));
  // After a no the system's trust store is not touched.
  EXPECT_TRUE(box_.MkcertCalls().empty());
  EXPECT_TRUE(fs::is_directory(ca));

  answer = true;
  events.clear();
  // Accepted: a success holding true, and the tool runs exactly once with the CA root and
  // -install.
  auto accepted = InstallMkcertCA(tool, ca, notify);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(*accepted);
  EXPECT_EQ(events, (std::vector<std::string>{"ask", "installing", "done"}));
  ASSERT_EQ(box_.MkcertCalls().size(), 1u);
  EXPECT_EQ(box_.MkcertCalls()[0], (std::vector<std::string>{ca, "-install"}));

  // A CA made earlier that the system does not trust: no question, no install.
  WriteFile(fs::path(ca) / "rootCA.pem", "earlier CA");
  events.clear();
  // A rootCA.pem already in the CA directory counts as installed: true comes back without a
  // question and without running the tool.
  EXPECT_TRUE(*InstallMkcertCA(tool, ca, notify));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(box_.MkcertCalls().size(), 1u);
}

// A download server on the loopback address: php's built-in server with a
// router that answers 404 until a given request count, then the file.
class DownloadServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveTool("php")) GTEST_SKIP() << "php is missing (scripts/install-deps.sh)";
    WriteFile(box_.root() / "www/asset", "pretend mkcert build");
    // The router keeps a request count in www/count and answers 404 while the count is at most the
    // number in www/fail; until FailFirst writes that file the threshold reads as 0, so every
    // request gets the asset.
    WriteFile(box_.root() / "www/router.php",
              "<?php\n$n = (int)@file_get_contents(__DIR__ . '/count') + 1;\n"
              "file_put_contents(__DIR__ . '/count', $n);\n"
              "if ($n <= (int)file_get_contents(__DIR__ . '/fail')) { http_response_code(404); "
              "echo 'missing'; return true; }\n"
              "readfile(__DIR__ . '/asset');\nreturn true;\n");
    port_ = testing::FreeLoopbackPort();
    ASSERT_TRUE(server_.Start({"/usr/bin/php", "-S", "127.0.0.1:" + std::to_string(port_),
                               (box_.root() / "www/router.php").string()},
                              (box_.root() / "server.log").string()));
    // Polls up to 100 times, 50 ms apart, until a probe download fails for any reason other than a
    // refused connection, which shows the server is listening.
    for (int i = 0; i < 100; ++i) {
      if (attemptDownload(url(), (box_.root() / "probe").string(), "", "").error().message !=
          "download failed: Couldn't connect to server") {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Removing the count restarts the numbering, so the next n requests get 404 whatever the probes
  // made earlier.
  void FailFirst(int n) {
    WriteFile(box_.root() / "www/fail", std::to_string(n));
    fs::remove(box_.root() / "www/count");
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/asset"; }

  DockerSandbox box_;
  testing::BackgroundProcess server_;
  int port_ = 0;
};

TEST_F(DownloadServer, RetriesWithGrowingWaitsAndChecksTheDigest) {
  auto sha = testing::RunTool({"sha256sum", (box_.root() / "www/asset").string()});
  const std::string digest = sha.out.substr(0, 64);
  const std::string dest = (box_.root() / "bin/mkcert").string();
  fs::create_directories(box_.root() / "bin");

  // Three 404s, then success on the fourth attempt: the waits grow by 2000 ms per failed attempt,
  // giving 2000, 4000 and 6000, and the .tmp file used during the download is gone afterwards.
  FailFirst(3);
  std::vector<long> waits;
  Sleeper record = [&waits](std::chrono::milliseconds ms) { waits.push_back(ms.count()); };
  ASSERT_TRUE(downloadWithRetries(url(), dest, digest, "", record));
  EXPECT_EQ(waits, (std::vector<long>{2000, 4000, 6000}));
  EXPECT_EQ(ReadFile(dest), "pretend mkcert build");
  EXPECT_FALSE(fs::exists(dest + ".tmp"));

  fs::remove(dest);
  FailFirst(0);
  waits.clear();
  // A digest that differs from the asset's fails every one of the 10 attempts; the nine waits
  // between them end at 9 × 2000 = 18000 ms, and neither the target nor the .tmp file remains.
  auto mismatch = downloadWithRetries(url(), dest, std::string(64, '0'), "", record);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message.rfind("failed to download mkcert after 10 attempts: SHA-256 "
                                           "mismatch for ",
                                           0),
            0u)
      << mismatch.error().message;
  EXPECT_EQ(waits.size(), 9u);
  EXPECT_EQ(waits.back(), 18000);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dest + ".tmp"));

  FailFirst(100);
  // A single attempt that gets a 404 reports the HTTP status and leaves no partial file.
  auto notFound = attemptDownload(url(), dest, digest, "");
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().message, "HTTP 404");
  EXPECT_FALSE(fs::exists(dest + ".tmp"));
}

}  // namespace
}  // namespace coralvane::dockerize
