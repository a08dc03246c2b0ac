// The status table and the compose data display.
#include <gtest/gtest.h>

#include "dockerize_cli.h"

namespace coralvane::testing {
namespace {

std::string pad(std::string text, size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

std::string row(const std::string& a, const std::string& b, const std::string& c,
                const std::vector<size_t>& w) {
  return "Dockerize: " + pad(a, w[0]) + "   " + pad(b, w[1]) + "   " + pad(c, w[2]) + "\n";
}

TEST(DockerizeStatus, RunningStoppedAndDisabledGroups) {
  DockerCli cli;
  RunResult empty = cli.Run({"status"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(Holds(empty.out,
                    "Dockerize: No running containers found.\n"
                    "Dockerize: Run 'list' command to display available site.\n"));

  cli.MakeSite("run.local", "127.3.2.241");
  cli.MakeSite("off.local", "127.3.2.242");
  cli.MakeSite("dis.local", "127.3.2.243");
  ASSERT_EQ(cli.Run({"disable", "dis.local", "--yes"}).exitCode, 0);
  // The running site uses an outside database.
  std::string env = ReadFile(cli.site("run.local") / ".env");
  WriteFile(cli.site("run.local") / ".env",
            env + "EXTERNAL_DB=true\nDB_HOST=db.example.local\nDB_PORT=3307\n");
  cli.SetContainers(
      "1|crlvn-run-local-nginx|Up 3 minutes|127.3.2.241:80->80/tcp, 127.3.2.241:443->443/tcp\n"
      "2|crlvn-run-local-php|Up 3 minutes|9000/tcp\n"
      "3|crlvn-run-local-mailpit|Up 3 minutes|1025/tcp, 1110/tcp, 127.3.2.241:8025->8025/tcp\n");

  RunResult r = cli.Run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  using Row = std::vector<std::string>;
  const std::vector<std::vector<Row>> groups = {
      {{"crlvn-run-local-nginx", "Up 3 minutes",
        "127.3.2.241:80->80/tcp, 127.3.2.241:443->443/tcp"},
       {"crlvn-run-local-php", "Up 3 minutes", "9000/tcp"},
       {"crlvn-run-local-externaldb", "Active", "db.example.local:3307"},
       {"crlvn-run-local-mailpit", "Up 3 minutes",
        "1025/tcp, 1110/tcp, 127.3.2.241:8025->8025/tcp"}},
      {{"crlvn-off-local-nginx", "Stopped", "127.3.2.242:80->80/tcp, 127.3.2.242:443->443/tcp"},
       {"crlvn-off-local-php", "Stopped", "9000/tcp"},
       {"crlvn-off-local-mariadb", "Stopped", "127.3.2.242:3306->3306/tcp"},
       {"crlvn-off-local-mailpit", "Stopped", "1025/tcp, 1110/tcp, 127.3.2.242:8025->8025/tcp"}},
      {{"crlvn-dis-local-nginx", "Disabled", "127.3.2.243:80->80/tcp, 127.3.2.243:443->443/tcp"},
       {"crlvn-dis-local-php", "Disabled", "9000/tcp"},
       {"crlvn-dis-local-mariadb", "Disabled", "127.3.2.243:3306->3306/tcp"},
       {"crlvn-dis-local-mailpit", "Disabled", "1025/tcp, 1110/tcp, 127.3.2.243:8025->8025/tcp"}},
  };
  std::vector<size_t> w = {9, 6, 5};  // the headers
  for (const auto& group : groups) {
    for (const Row& cells : group) {
      for (size_t i = 0; i < 3; ++i) w[i] = std::max(w[i], cells[i].size());
    }
  }
  const std::string rule = "Dockerize: " + std::string(w[0] + w[1] + w[2] + 6, '-') + "\n";
  std::string expected = row("CONTAINER", "STATUS", "PORTS", w) + rule;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) expected += rule;
    for (const Row& cells : groups[g]) expected += row(cells[0], cells[1], cells[2], w);
  }
  // A pipe: the table alone, no control sequences.
  EXPECT_EQ(r.out, expected);
}

TEST(DockerizeStatus, AStoppedSiteWithoutAddressAndComposeInfo) {
  DockerCli cli;
  cli.MakeSite("bare.local", "127.3.2.244");
  WriteFile(cli.site("bare.local") / ".env", "HTTP_PORT=80\nHTTPS_PORT=443\n");
  RunResult r = cli.Run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(
      Holds(r.out, "Dockerize: crlvn-bare-local-nginx   Stopped   " + std::string(8, ' ') + "\n"));
  EXPECT_TRUE(Holds(r.out, "Dockerize: crlvn-bare-local-php     Stopped   9000/tcp\n"));
  EXPECT_EQ(r.out.find("mariadb"), std::string::npos);

  RunResult info = cli.Run({"compose-info", "bare.local", "--show-all"});
  ASSERT_EQ(info.exitCode, 0) << info.out;
  // Sorted keys padded to the longest one, no message prefix.
  EXPECT_TRUE(info.out.starts_with("CONTAINER_IP     : 127.3.2.244\nEXTRA_HOST       : "))
      << info.out;
  EXPECT_EQ(info.out.find("Dockerize: CONTAINER_IP"), std::string::npos);
}

}  // namespace
}  // namespace coralvane::testing
