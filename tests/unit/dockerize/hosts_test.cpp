#include <sys/stat.h>

#include "dockerize/dockerize.h"
#include "dockerize/hosts_file.h"
#include "dockerize/nginx_hosts.h"
#include "dockerize_test_util.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::ReadFile;
using testing::WriteFile;

const std::string B = std::string(kHostsBeginMarker);
const std::string E = std::string(kHostsEndMarker);

TEST(HostsBlock, Rewrites) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> entries;
    std::optional<std::string> after;
  } cases[] = {
      {"new block at the end",
       "127.0.0.1\tlocalhost\n",
       {"127.3.2.1\tb.test", "127.3.2.1\ta.test"},
       "127.0.0.1\tlocalhost\n\n" + B + "\n127.3.2.1\ta.test\n127.3.2.1\tb.test\n" + E + "\n"},
      {"same entries: nothing to write",
       "x\n\n" + B + "\n127.3.2.1\ta.test\n" + E + "\n",
       {"127.3.2.1\ta.test"},
       std::nullopt},
      {"no entries before or after", "x\n", {}, std::nullopt},
      {"block in the middle moves to the end",
       "# top\n" + B + "\n127.0.0.9\told.test\n" + E + "\n10.0.0.1 mine\n\n\n",
       {"127.3.2.1\ta.test"},
       "# top\n10.0.0.1 mine\n\n" + B + "\n127.3.2.1\ta.test\n" + E + "\n"},
      {"a stray end marker is dropped",
       "user\n" + E + "\nmore\n",
       {"127.3.2.1\ta.test"},
       "user\nmore\n\n" + B + "\n127.3.2.1\ta.test\n" + E + "\n"},
      {"last site removed",
       "\n\nuser\n\n" + B + "\n127.3.2.1\ta.test\n" + E + "\n",
       {},
       std::string("user\n\n")},
      {"carriage returns: markers found, user lines kept",
       "127.0.0.1 localhost\r\n::1 ip6\r\n" + B + "\r\n127.0.0.9\told.test\r\n" + E + "\r\n",
       {"127.3.2.1\ta.test"},
       "127.0.0.1 localhost\r\n::1 ip6\r\n\n" + B + "\n127.3.2.1\ta.test\n" + E + "\n"},
      {"empty file", "", {"127.3.2.1\ta.test"}, B + "\n127.3.2.1\ta.test\n" + E + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rewritten = RewriteHostsFile(c.before, c.entries);
    ASSERT_TRUE(rewritten) << rewritten.error().message;
    EXPECT_EQ(*rewritten, c.after);
    if (c.after) {
      EXPECT_EQ(RewriteHostsFile(*c.after, c.entries), std::nullopt);
    }
  }
}

// Where a block without its end marker ends is unknown: rewriting it could
// drop the user's lines after it, so the file is refused with the line to
// fix, whatever the entries.
TEST(HostsBlock, AnUnclosedBlockIsRefusedWithItsLine) {
  struct Case {
    std::string text;
    size_t line;
  } cases[] = {
      {"user\n" + B + "\n127.0.0.9\told.test\nuser-line-after-the-block\n", 2},
      {B + "\r\n", 1},
      {"a\n" + B + "\nx\n" + E + "\nb\n  " + B + "  \nc\n", 6},
      {"a\n" + B + "\n" + B + "\nx\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitHostsFile(c.text).UnclosedBeginLine, c.line);
    for (const std::vector<std::string>& entries :
         {std::vector<std::string>{}, std::vector<std::string>{"127.3.2.1\ta.test"}}) {
      auto refused = RewriteHostsFile(c.text, entries);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, ErrorKind::InvalidInput);
      const std::string n = std::to_string(c.line);
      EXPECT_EQ(refused.error().message,
                "line " + n + ": \"" + B + "\" has no \"" + E +
                    "\" after it; add that line after this program's entries (or remove line " + n +
                    ") and run the command again");
    }
  }
  EXPECT_EQ(SplitHostsFile("a\n" + B + "\nx\n" + E + "\n").UnclosedBeginLine, 0u);
}

TEST(NginxDiscovery, ServerNamesAndRoots) {
  auto parsed = ParseNginxServerFile(
      "server {\n  listen 80;\n  SERVER_NAME  a.test\tb.test *.a.test a.test;\n"
      "  # server_name commented.test;\n  root /var/www/first;\n}\n"
      "server { server_name c.test; root /var/www; }\nserver_name   ;\n  root   /srv/last ;\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Names, (std::vector<std::string>{"a.test", "b.test"}));
  EXPECT_EQ(parsed->Root, "/srv/last ");
  EXPECT_FALSE(ParseNginxServerFile("server_name " + std::string(70000, 'x') + ";\n"));

  EXPECT_TRUE(HasSupportedTLD("a.local"));
  EXPECT_TRUE(HasSupportedTLD("x.y.docker"));
  EXPECT_FALSE(HasSupportedTLD("local"));
  EXPECT_FALSE(HasSupportedTLD("a.com"));
  EXPECT_FALSE(HasSupportedTLD("a.local."));
}

class HostsFileTest : public ::testing::Test {
 protected:
  // A site whose nginx server file names the given hosts.
  void AddSite(const std::string& host, const std::string& names, const std::string& ip) {
    Dockerize d = box_.Site(host);
    d.Options.DockerizeContainerIP = ip;
    ASSERT_TRUE(d.SetupEnvDirs());
    if (!ip.empty()) {
      ASSERT_TRUE(d.GenerateEnvFile());
    }
    WriteFile(fs::path(d.NginxSiteConfigPath) / (host + ".conf"),
              "server {\n  server_name " + names + ";\n  root /var/www;\n}\n");
  }
  DockerSandbox box_;
};

TEST_F(HostsFileTest, PublishesSitesOnceAndKeepsABackup) {
  AddSite("a.test", "a.test sub.a.test *.a.test", "127.3.2.1");
  AddSite("b.local", "b.local evil.com", "127.3.2.2");
  // A name without a site directory of its own is not published.
  ASSERT_FALSE(fs::exists(box_.envRoot() / "sites/sub.a.test"));
  const std::string original = "127.0.0.1\tlocalhost\r\n# mine\r\n";
  WriteFile(box_.hostsFile(), original);

  Dockerize current = box_.Site("new.test");
  current.Options.DockerizeContainerIP = "127.3.2.3";
  ASSERT_TRUE(current.SetupEnvDirs());
  WriteFile(fs::path(current.NginxSiteConfigPath) / "new.test.conf", "server_name new.test;\n");

  ASSERT_TRUE(current.UpdateHostsFile());
  const std::string updated = ReadFile(box_.hostsFile());
  EXPECT_EQ(updated, "127.0.0.1\tlocalhost\r\n# mine\r\n\n" + B +
                         "\n127.3.2.1\ta.test\n127.3.2.2\tb.local\n127.3.2.3\tnew.test\n" + E +
                         "\n");
  EXPECT_EQ(ReadFile(box_.hostsFile().generic_string() + ".bak"), original);
  if (!platform::IsWindows()) {  // which has no permission bits
    EXPECT_EQ(fs::status(box_.hostsFile()).permissions() & fs::perms::all, fs::perms(0644));
  }

  // A second run finds the same entries and writes nothing, not even the backup.
  fs::remove(box_.hostsFile().generic_string() + ".bak");
  ASSERT_TRUE(current.UpdateHostsFile());
  EXPECT_EQ(ReadFile(box_.hostsFile()), updated);
  EXPECT_FALSE(fs::exists(box_.hostsFile().generic_string() + ".bak"));
}

// The new file is written aside and renamed over the old one, so the old
// one stays whole until the new one is complete; a linked hosts file is
// replaced where it lives.
TEST_F(HostsFileTest, TheFileIsReplacedWholeWhereItLives) {
  if (platform::IsWindows()) GTEST_SKIP() << "symbolic links need a right few users hold";
  AddSite("a.test", "a.test", "127.3.2.1");
  const fs::path real = box_.root() / "etc" / "hosts";
  WriteFile(real, "127.0.0.1\tlocalhost\n");
  fs::remove(box_.hostsFile());
  fs::create_symlink(real, box_.hostsFile());
  struct stat before {};
  ASSERT_EQ(::stat(real.string().c_str(), &before), 0);

  Dockerize d = box_.Site("a.test");
  ASSERT_TRUE(d.UpdateHostsFile());
  EXPECT_TRUE(fs::is_symlink(box_.hostsFile()));
  EXPECT_EQ(ReadFile(real), "127.0.0.1\tlocalhost\n\n" + B + "\n127.3.2.1\ta.test\n" + E + "\n");
  struct stat after {};
  ASSERT_EQ(::stat(real.string().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  // Nothing of the temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(real.parent_path())) {
    names.push_back(entry.path().filename().generic_string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"hosts"});
}

TEST_F(HostsFileTest, EditedValuesNeverReachTheHostsFile) {
  AddSite("a.test", "a.test", "");
  // An address with more words in it, written into the site's .env by hand.
  WriteFile(box_.envRoot() / "sites/a.test/.env", "CONTAINER_IP=127.0.0.1 bank.example.com\n");
  AddSite("b.test", "b.test", "127.3.2.2");
  WriteFile(box_.envRoot() / "sites/b.test/docker/nginx/config/www/x.conf",
            "server_name b.test;\n");
  Dockerize d = box_.Site("b.test");
  ASSERT_TRUE(d.UpdateHostsFile());
  std::string text = ReadFile(box_.hostsFile());
  EXPECT_EQ(text.find("bank"), std::string::npos);
  EXPECT_NE(text.find("127.3.2.2\tb.test\n"), std::string::npos);
}

// Each name has a site directory of its own with an address, so only the
// name itself can keep it out of the system's name resolution.
TEST_F(HostsFileTest, OnlyPlainHostNamesArePublished) {
  std::vector<std::string> names = {
      "-rf.test",          // would read as an option where the name is a program argument
      "a..b.test",         // empty label
      ".a.test",           // leading dot
      "a_b.test",          // not a host name character
      "a$(id).test",       // shell syntax
      "x/y.test",          // a path below the sites directory
      "caf\xc3\xa9.test",  // not ASCII
  };
  // A line break of its own in the hosts file (no Windows folder name can
  // hold one).
  if (!platform::IsWindows()) names.push_back("a\rb.test");
  const fs::path sites = box_.envRoot() / "sites";
  auto addSite = [&](const std::string& name, const std::string& address) {
    WriteFile(sites / name / ".env", "CONTAINER_IP=" + address + "\n");
    WriteFile(sites / name / "docker/nginx/config/www/site.conf",
              "server {\n  server_name " + name + ";\n  root /var/www;\n}\n");
  };
  for (const std::string& name : names) addSite(name, "127.3.2.66");
  addSite("ok.test", "127.3.2.9");

  Dockerize d = box_.Site("ok.test");
  ASSERT_TRUE(d.UpdateHostsFile());
  EXPECT_EQ(ReadFile(box_.hostsFile()),
            "127.0.0.1\tlocalhost\n\n" + B + "\n127.3.2.9\tok.test\n" + E + "\n");
}

TEST_F(HostsFileTest, FailuresLeaveTheFileAlone) {
  Dockerize d = box_.Site("a.test");
  fs::remove(box_.hostsFile());
  d.Options.DockerizeContainerIP = "127.3.2.1";
  AddSite("a.test", "a.test", "127.3.2.1");
  auto missing = d.UpdateHostsFile();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("failed to read hosts file: ", 0), 0u);
  EXPECT_FALSE(fs::exists(box_.hostsFile()));

  WriteFile(box_.hostsFile(), "mine\n");
  fs::create_directories(box_.hostsFile().generic_string() +
                         ".bak");  // the backup cannot be written
  auto noBackup = d.UpdateHostsFile();
  ASSERT_FALSE(noBackup);
  EXPECT_EQ(noBackup.error().message.rfind("failed to backup hosts file: ", 0), 0u);
  EXPECT_EQ(ReadFile(box_.hostsFile()), "mine\n");
}

TEST_F(HostsFileTest, DiscoveryOverAllSites) {
  AddSite("a.test", "a.test", "127.3.2.1");
  AddSite("b.test", "b.test", "127.3.2.2");
  WriteFile(box_.envRoot() / "sites/b.test/docker/nginx/config/www/old.conf.disabled",
            "server_name old.test;\nroot /var/old;\n");
  WriteFile(box_.envRoot() / "sites/b.test/www/readme.txt", "server_name ignored.test;\n");
  Dockerize d = box_.Site("a.test");
  auto all = d.GetHostRootPathFromParentNginxConfigs();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (HostRootMap{
                      {"a.test", "/var/www"}, {"b.test", "/var/www"}, {"old.test", "/var/old"}}));
  auto own = d.GetLocalHostFromNginxConfigs();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, std::vector<std::string>{"a.test"});
  Dockerize empty = box_.Site("none.test");
  EXPECT_TRUE(empty.GetHostRootPathFromNginxConfigs()->empty());
}

}  // namespace
}  // namespace coralvane::dockerize
