/*
 * Tests the shell provisioning scripts that GeneratePhpFiles writes into CliScriptsPath. One test
 * runs shellcheck over all four scripts. The others run a script under /bin/sh with a PATH that
 * holds only symlinked system tools and generated stubs. The ScriptRun fixture builds that tools
 * directory in SetUp, Stub adds a fake command that logs its call, Run starts a script with PATH
 * and WP_CLI_DIR set, and StubLog reads back what the stubs recorded. Each test then checks exit
 * codes, exact stderr text, the files left on disk and the logged stub arguments.
 */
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

// All four names go to a single shellcheck call, so one nonzero exit code covers any of them.
const char* const kScripts[] = {"docker-wp-install", "docker-wp-update-url", "docker-wp-download",
                                "docker-lib"};

// Substring test for messages that embed paths or extra text; an empty `part` always matches
// because find("") returns 0.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ProvisioningScripts, PassShellcheck) {
  DockerSandbox box;
  Dockerize d = box.Site();
  // The scripts are generated before the shellcheck check, so a generation failure is still
  // reported on hosts without shellcheck.
  ASSERT_TRUE(d.GeneratePhpFiles());
  if (!testing::HaveTool("shellcheck"))
    GTEST_SKIP() << "shellcheck is missing (scripts/install-deps.sh)";
  // Run from the scripts' directory so "source=docker-lib" resolves.
  platform::ProcessOptions options;
  // "-s sh" checks the scripts as POSIX sh, and "-x" lets shellcheck follow sourced files, which
  // is why the working directory below matters.
  options.args = {"/usr/bin/shellcheck", "-s", "sh", "-x"};
  for (const char* script : kScripts) options.args.push_back(script);
  options.workingDir = d.CliScriptsPath;
  options.timeout = std::chrono::seconds(120);
  auto result = platform::RunProcess(options);
  ASSERT_TRUE(result);
  // Exit code 0 means shellcheck found nothing; on failure its output is printed so the findings
  // are visible.
  EXPECT_EQ(result->exitCode, 0) << result->out << result->err;
}

// The scripts run with sh over a PATH of basic tools and stubs of wp,
// mariadb and curl that record their arguments.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d_.GeneratePhpFiles());
    fs::create_directories(tools_);
    // Only these tools are linked, so a script cannot reach a real wp, mariadb or curl on the
    // host, and removing a stub simulates a missing command.
    for (const char* tool :
         {"sh",    "dirname", "cat",  "mktemp", "rm",        "awk",       "readlink", "find",
          "mkdir", "chmod",   "grep", "sleep",  "sha256sum", "sha512sum", "tr",       "id",
          "stat",  "wc",      "mv",   "sed",    "head",      "basename",  "env",      "ls"}) {
      // /usr/bin is tried before /bin, and the existence check on the link keeps the first match,
      // so create_symlink is never asked to overwrite a link.
      for (const char* dir : {"/usr/bin", "/bin"}) {
        fs::path source = fs::path(dir) / tool;
        if (fs::exists(source) && !fs::exists(tools_ / tool))
          fs::create_symlink(source, tools_ / tool);
      }
    }
    // The log file does not exist until some stub appends to it; StubLog treats that as an empty
    // log.
    log_ = box_.root() / "stubs.log";
  }

  // A stub that logs "NAME ARGS" and then runs the given shell body.
  void Stub(const std::string& name, const std::string& body = "exit 0") {
    // The stub appends its name and all its arguments to the log, then runs `body`, so tests can
    // fake output or side effects. For example, Stub("curl") with the default body records a line
    // such as "curl -o FILE ..." and exits 0.
    WriteFile(tools_ / name,
              "#!/bin/sh\necho \"" + name + " $*\" >>'" + log_.string() + "'\n" + body + "\n");
    // Mode 0755 makes the stub executable, so the script can find and run it through PATH.
    fs::permissions(tools_ / name, fs::perms(0755));
  }

  // `shell` is the command that runs the script file with its arguments.
  platform::ProcessResult Run(const std::string& script, std::vector<std::string> args,
                              std::map<std::string, std::optional<std::string>> env = {},
                              std::vector<std::string> shell = {"/bin/sh"}) {
    platform::ProcessOptions options;
    // `shell` is the argv prefix; the script path and its arguments follow it, so a wrapper can
    // read them as "$0" and "$@".
    options.args = std::move(shell);
    options.args.push_back(d_.CliScriptsPath + "/" + script);
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = env;
    // PATH and WP_CLI_DIR are set after copying `env`, so they override any value a caller passes
    // for them.
    options.env["PATH"] = tools_.string();
    options.env["WP_CLI_DIR"] = (box_.root() / "wp-cli").string();
    options.timeout = std::chrono::seconds(60);
    auto result = platform::RunProcess(options);
    EXPECT_TRUE(result);
    // If the process cannot be started, the EXPECT records a failure and an empty result is
    // returned, so the caller's checks still run and fail visibly.
    return result ? *result : platform::ProcessResult{};
  }

  // Returns "" when no stub ran, so tests can assert that a script called no external command.
  std::string StubLog() { return fs::exists(log_) ? ReadFile(log_) : ""; }

  // Members initialize in declaration order: d_ and tools_ are built from box_, so box_ must stay
  // first.
  DockerSandbox box_;
  Dockerize d_ = box_.Site();
  fs::path tools_ = box_.root() / "tools";
  fs::path log_;
};

TEST_F(ScriptRun, InstallChecksItsArgumentsBeforeTouchingAnything) {
  // All three commands are stubbed, so every failure below comes from argument checks and not from
  // a missing command.
  Stub("mariadb");
  Stub("curl");
  Stub("wp");
  // `valid` has no --path; each use below appends the path under test.
  const std::vector<std::string> valid = {"--url=https://a.test", "--db-name=a", "--db-user=u",
                                          "--db-pass=p"};
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "Dockerize: [ERROR] Missing required arguments: path url db-name db-user db-pass\n"},
      {{"--path=/var/www", "--bogus"}, "Dockerize: [ERROR] Unknown argument: --bogus\n"},
      {{"--path=/var/www", "--url=ftp://a.test", "--db-name=a", "--db-user=u", "--db-pass=p"},
       "Dockerize: [ERROR] Invalid SITE_URL: ftp://a.test\n"},
  };
  // Each rejected call must exit 1 and print exactly one error line on stderr.
  for (const Case& c : cases) {
    auto result = Run("docker-wp-install", c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.error);
  }
  // The password may come from the environment instead, where no process
  // list shows it.
  auto fromEnvironment = Run(
      "docker-wp-install", {"--path=/var/www", "--url=ftp://a.test", "--db-name=a", "--db-user=u"},
      {{"CRLVN_WP_DB_PASS", std::string("p")}});
  // With the password taken from CRLVN_WP_DB_PASS, the missing --db-pass is not reported, and the
  // URL check is the first to fail.
  EXPECT_EQ(fromEnvironment.err, "Dockerize: [ERROR] Invalid SITE_URL: ftp://a.test\n");
  auto help = Run("docker-wp-install", {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(contains(help.out, "Usage: docker-wp-install"));

  // A path outside /var/www is refused and nothing in it is deleted.
  const fs::path outside = box_.root() / "outside";
  // The hidden file shows that a refused path is left untouched.
  WriteFile(outside / ".hidden", "keep");
  std::vector<std::string> args = valid;
  args.push_back("--path=" + outside.string());
  auto refused = Run("docker-wp-install", args);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "Dockerize: [ERROR] SITE_PATH must be within /var/www (got: " +
                             outside.string() + ")\n");
  EXPECT_TRUE(fs::exists(outside / ".hidden"));
  // A path that starts with /var/www but climbs out with ".." is refused as well, so the check
  // does not rely on the string prefix alone.
  args.back() = "--path=/var/www/../tmp";
  EXPECT_TRUE(contains(Run("docker-wp-install", args).err, "SITE_PATH must be within /var/www"));
  // None of the stubs ran during any of the rejections above.
  EXPECT_EQ(StubLog(), "");

  fs::remove(tools_ / "mariadb");
  // `args` still holds the refused ".." path, yet the error names mariadb, so the command check
  // runs before the path check.
  EXPECT_EQ(Run("docker-wp-install", args).err, "Dockerize: [ERROR] mariadb command not found\n");
}

// Every process on the host lists the container's processes too: the
// passwords reach wp-cli on its input, never as arguments. The script runs
// to its end in a mount namespace of its own, with /var/www on a tmpfs.
TEST_F(ScriptRun, InstallHandsThePasswordsToWpCliOnItsInput) {
  for (const char* tool : {"unshare", "mount"}) {
    // Without unshare or mount, the script cannot get a private /var/www, so the test is skipped.
    if (!testing::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  Stub("mariadb", "echo a");
  Stub("curl");
  // The wp stub drops a leading --allow-root. For "config create" and "core install" it logs
  // everything it reads on stdin as one "input ..." line, and "config create" also leaves an empty
  // wp-config.php in the current directory.
  Stub("wp",
       "[ \"$1\" = --allow-root ] && shift\n"
       "case \"$1 $2\" in 'config create'|'core install') echo \"input $(cat)\" >>'" +
           log_.string() + "';; esac\n[ \"$1 $2\" = 'config create' ] && : >wp-config.php\nexit 0");
  // unshare gives the shell its own mount namespace, where a tmpfs is mounted over /var and
  // /var/www is created. It then execs /bin/sh with the script path as $0 and the script's
  // arguments as $@.
  auto result = Run("docker-wp-install",
                    {"--path=/var/www/site", "--url=https://a.test", "--db-name=a", "--db-user=u"},
                    {{"CRLVN_WP_DB_PASS", "db-secret"}, {"CRLVN_WP_ADMIN_PASS", "admin-secret"}},
                    {testing::SystemTool("unshare"), "--mount", "/bin/sh", "-c",
                     "/bin/mount -t tmpfs tmpfs /var && /bin/mkdir -p /var/www && "
                     "exec /bin/sh \"$0\" \"$@\""});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string log = StubLog();
  std::vector<std::string> inputs;
  // "input " lines hold what wp read on stdin. Every other log line is a recorded argument list
  // and must not contain either password.
  for (const std::string& line : util::Split(log, "\n")) {
    if (line.starts_with("input ")) {
      inputs.push_back(line);
    } else {
      EXPECT_FALSE(contains(line, "secret")) << line;
    }
  }
  // The database password reaches "config create" first, then the admin password reaches "core
  // install".
  EXPECT_EQ(inputs, (std::vector<std::string>{"input db-secret", "input admin-secret"})) << log;
}

TEST_F(ScriptRun, InstallStopsOnABrokenWpCliDownload) {
  Stub("mariadb");
  // Writes the checksum file and the PHAR with a checksum that does not match.
  Stub("curl",
       "while [ $# -gt 0 ]; do case \"$1\" in -o) out=$2; shift 2;; *) shift;; esac; done\n"
       "case \"$out\" in *.sha512) echo 'deadbeef  wp-cli.phar' >\"$out\";; *) echo phar "
       ">\"$out\";; esac");
  auto result = Run("docker-wp-install", {"--path=/var/www", "--url=https://a.test", "--db-name=a",
                                          "--db-user=u", "--db-pass=p"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(contains(result.err, "Dockerize: [ERROR] Installing wp-cli: SHA512 mismatch!"))
      << result.out << result.err;
  // WP_CLI_DIR is box_.root()/wp-cli (set in Run), and neither the PHAR nor its temporary file is
  // left there after the mismatch.
  EXPECT_FALSE(fs::exists(box_.root() / "wp-cli/wp-cli.phar"));
  EXPECT_FALSE(fs::exists(box_.root() / "wp-cli/wp-cli.phar.tmp"));
}

TEST_F(ScriptRun, UpdateUrlPortRules) {
  // With no arguments the script prints its usage and exits 0.
  auto usage = Run("docker-wp-update-url", {});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_TRUE(contains(usage.out, "Usage: docker-wp-update-url"));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--path=/x"}, "Missing required parameter --port=PORT"},
      {{"--port=8a"}, "Invalid port number: 8a (must be numeric)"},
      {{"--port=-1"}, "Invalid port number: -1 (must be numeric)"},
      {{"--port=0"}, "Port must be between 1 and 65535 (got: 0)"},
      {{"--port=70000"}, "Port must be between 1 and 65535 (got: 70000)"},
      {{"--port=443"}, "Required command 'wp-cli' not found. Please install WP-CLI"},
      {{"--port=443", "--x"}, "Unknown argument: --x"},
  };
  for (const Case& c : cases) {
    auto result = Run("docker-wp-update-url", c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Dockerize: [ERROR] " + c.error + "\n");
  }
  // With wp stubbed, the path checks are reached.
  Stub("wp");
  EXPECT_EQ(Run("docker-wp-update-url", {"--port=443", "--path=/nowhere/x"}).err,
            "Dockerize: [ERROR] Specified path not found: /nowhere/x\n");
  fs::create_directories(box_.root() / "empty");
  // The directory exists but has no WordPress files; the message prefixes the path with
  // "(container)".
  EXPECT_EQ(
      Run("docker-wp-update-url", {"--port=443", "--path=" + (box_.root() / "empty").string()}).err,
      "Dockerize: [ERROR] No WordPress installation found at: (container)" +
          (box_.root() / "empty").string() + "\n");
}

TEST_F(ScriptRun, UpdateUrlRewritesHomeAndSiteUrl) {
  const fs::path wp = box_.root() / "wp";
  // The empty directory above was refused; these two files and two directories make a tree the
  // script accepts as an installation.
  for (const char* file : {"wp-config.php", "wp-load.php"}) WriteFile(wp / file, "<?php\n");
  fs::create_directories(wp / "wp-includes");
  fs::create_directories(wp / "wp-admin");
  // home and siteurl come from the environment; updates are only logged.
  Stub("wp",
       "[ \"$1\" = --allow-root ] && shift\ncase \"$1 $2 $3\" in 'option get home') echo "
       "\"$HOME_URL\";; 'option get siteurl') echo "
       "\"$SITE_URL_NOW\";; esac");
  struct Case {
    std::string home, site, port;
    std::string want;  // the logged updates
  } cases[] = {
      {"https://a.test", "https://a.test", "8443",
       "option update home https://a.test:8443|option update siteurl https://a.test:8443|"
       "search-replace https://a.test https://a.test:8443"},
      {"https://a.test:8443/blog", "https://a.test:8443/blog", "443",
       "option update home https://a.test/blog|option update siteurl https://a.test/blog|"
       "search-replace https://a.test:8443/blog https://a.test/blog"},
      {"http://a.test:8080", "https://a.test:9000/wp", "80",
       "option update home http://a.test|option update siteurl https://a.test:80/wp|"
       "search-replace http://a.test:8080 http://a.test|"
       "search-replace https://a.test:9000/wp https://a.test:80/wp"},
      {"https://a.test", "https://a.test", "443", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + " " + c.port);
    // Each case starts with an empty log, so only its own updates are collected.
    fs::remove(log_);
    auto result = Run("docker-wp-update-url", {"--port=" + c.port, "--path=" + wp.string()},
                      {{"HOME_URL", c.home}, {"SITE_URL_NOW", c.site}});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::vector<std::string> updates;
    for (const std::string& line : util::Split(StubLog(), "\n")) {
      if (contains(line, "option update") || contains(line, "search-replace")) {
        std::string words = util::ReplaceAll(line.substr(3), "--allow-root ", "");
        if (size_t cut = words.find(" --"); cut != std::string::npos) words.resize(cut);
        updates.push_back(words);
      }
    }
    EXPECT_EQ(util::Join(updates, "|"), c.want);
    // With no expected updates, the script must say the URLs are already correct; otherwise it
    // must report success.
    EXPECT_TRUE(contains(result.out, c.want.empty() ? "URLs already correct, no update needed"
                                                    : "WordPress URLs updated successfully"))
        << result.out;
  }
}

TEST_F(ScriptRun, DownloadKeepsOnlyAPackageWithTheGivenDigest) {
  const fs::path out = box_.root() / "wp-cli/coral-vane-pro.zip";
  fs::create_directories(out.parent_path());
  // The curl stub writes 2000 'z' bytes to the -o file. When -w was given, it prints 200 as the
  // write-out value.
  Stub("curl",
       "while [ $# -gt 0 ]; do case \"$1\" in -o) out=$2; shift 2;; -w) w=1; shift 2;; *) shift;; "
       "esac; done\nhead -c 2000 /dev/zero | tr '\\0' 'z' >\"$out\"\n[ -n \"${w:-}\" ] && printf "
       "200\nexit 0");
  // The expected digest is computed from the same 2000 bytes with sha256sum; the first 64
  // characters are the hex digest.
  auto digest = RunTool({"sh", "-c", "head -c 2000 /dev/zero | tr '\\0' 'z' | sha256sum"});
  const std::string good = digest.out.substr(0, 64);

  auto noOutput = Run("docker-wp-download", {"--sha256=" + good});
  EXPECT_EQ(noOutput.err,
            "Dockerize: [ERROR] Missing required parameter: --output=PATH (file path to save Coral "
            "Vane Pro)\n");
  // Without --sha256 the script exits 1 before running curl, as the empty log confirms.
  auto noDigest = Run("docker-wp-download", {"--output=" + out.string()});
  EXPECT_EQ(noDigest.exitCode, 1);
  EXPECT_TRUE(contains(noDigest.err, "No SHA-256 digest given")) << noDigest.err;
  EXPECT_EQ(StubLog(), "");

  // 64 'a' characters form a well-formed digest that cannot match; after the mismatch neither the
  // output nor its .part file remains.
  auto mismatch =
      Run("docker-wp-download", {"--output=" + out.string(), "--sha256=" + std::string(64, 'a')});
  EXPECT_EQ(mismatch.exitCode, 1);
  EXPECT_TRUE(contains(mismatch.err, "does not match")) << mismatch.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out.string() + ".part"));

  auto ok = Run("docker-wp-download",
                {"--output=" + out.string(), "--sha256=" + good, "--user-agent=test-agent"});
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  EXPECT_TRUE(contains(ok.out, "Dockerize: Download completed successfully"));
  // 2000 bytes rounds to 0.00 MB in the size line.
  EXPECT_TRUE(contains(ok.out, "Dockerize: Size: 0.00 MB"));
  EXPECT_TRUE(fs::exists(out));
  // The user agent is passed to curl as -A, and "--proto =https" restricts the transfer to HTTPS.
  EXPECT_TRUE(contains(StubLog(), "-A test-agent"));
  EXPECT_TRUE(contains(StubLog(), "--proto =https"));

  // An existing package ends the script at once.
  fs::remove(log_);
  // The output file from the successful run already exists, so the script exits 0 without a digest
  // and without running curl.
  EXPECT_EQ(Run("docker-wp-download", {"--output=" + out.string()}).exitCode, 0);
  EXPECT_EQ(StubLog(), "");
}

}  // namespace
}  // namespace coralvane::dockerize
