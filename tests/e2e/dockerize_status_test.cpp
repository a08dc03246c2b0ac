// The status table and the compose data display.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dockerize_cli.h"

namespace coralvane::testing {
namespace {

// Widens text with trailing spaces to at least width and never cuts it: pad("PHP", 5) gives "PHP
// ", while a ten-character text padded to 5 comes back unchanged.
std::string pad(std::string text, size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

// Builds one expected table line: the "Dockerize: " prefix, then three cells each padded to its
// width in w, joined by three spaces. The last cell is padded too, so shorter lines end in
// trailing spaces. w must hold at least three widths.
std::string row(const std::string& a, const std::string& b, const std::string& c,
                const std::vector<size_t>& w) {
  return "Dockerize: " + pad(a, w[0]) + "   " + pad(b, w[1]) + "   " + pad(c, w[2]) + "\n";
}

// With no sites, status fails and points to list. Then three sites in three states must produce
// one table with a group per state. The expected text is built with the same width rule the table
// uses.
TEST(DockerizeStatus, RunningStoppedAndDisabledGroups) {
  DockerCli cli;
  // Exit code 1 here is the empty case, not a crash; the two message lines must appear together,
  // in this order.
  RunResult empty = cli.Run({"status"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(Holds(empty.out,
                    "Dockerize: No running containers found.\n"
                    "Dockerize: Run 'list' command to display available site.\n"));

  // Each site gets its own loopback address, so the ports column can tell the sites apart.
  cli.MakeSite("run.local", "127.3.2.241");
  cli.MakeSite("off.local", "127.3.2.242");
  cli.MakeSite("dis.local", "127.3.2.243");
  // Disabling dis.local moves it into the third group; --yes skips the confirmation question.
  ASSERT_EQ(cli.Run({"disable", "dis.local", "--yes"}).exitCode, 0);
  // The running site uses an outside database.
  std::string env = ReadFile(cli.site("run.local") / ".env");
  // The extra keys in run.local's .env make the expected table show an "externaldb" row with
  // status "Active" and DB_HOST:DB_PORT as its port cell, in place of a mariadb row.
  WriteFile(cli.site("run.local") / ".env",
            env + "EXTERNAL_DB=true\nDB_HOST=db.example.local\nDB_PORT=3307\n");
  // Each faked container line is "id|name|status|ports". Only run.local's containers are listed,
  // so off.local counts as stopped and dis.local keeps its disabled state.
  cli.SetContainers(
      "1|crlvn-run-local-nginx|Up 3 minutes|127.3.2.241:80->80/tcp, 127.3.2.241:443->443/tcp\n"
      "2|crlvn-run-local-php|Up 3 minutes|9000/tcp\n"
      "3|crlvn-run-local-mailpit|Up 3 minutes|1025/tcp, 1110/tcp, 127.3.2.241:8025->8025/tcp\n");

  RunResult r = cli.Run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  using Row = std::vector<std::string>;
  // Groups in output order: running, stopped, disabled. Within a group the order is nginx, php,
  // database, mailpit. Rows of containers that are not running still show ports, built from the
  // site's own address.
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
  // Each width grows to its widest cell: STATUS starts at 6 and becomes 12 from "Up 3 minutes",
  // and PORTS takes the length of the longest port list.
  std::vector<size_t> w = {9, 6, 5};  // the headers
  for (const auto& group : groups) {
    for (const Row& cells : group) {
      for (size_t i = 0; i < 3; ++i) w[i] = std::max(w[i], cells[i].size());
    }
  }
  // The dashes cover the three columns plus the two three-space gaps between them, hence the 6.
  const std::string rule = "Dockerize: " + std::string(w[0] + w[1] + w[2] + 6, '-') + "\n";
  // The header is followed by a rule. Each later group starts with a rule, and none follows the
  // last group.
  std::string expected = row("CONTAINER", "STATUS", "PORTS", w) + rule;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) expected += rule;
    for (const Row& cells : groups[g]) expected += row(cells[0], cells[1], cells[2], w);
  }
  // A pipe: the table alone, no control sequences.
  EXPECT_EQ(r.out, expected);
}

// The .env is replaced by two port settings only, leaving the site without an address or database
// settings. status must still list it as stopped, and compose-info must still answer.
TEST(DockerizeStatus, AStoppedSiteWithoutAddressAndComposeInfo) {
  DockerCli cli;
  cli.MakeSite("bare.local", "127.3.2.244");
  WriteFile(cli.site("bare.local") / ".env", "HTTP_PORT=80\nHTTPS_PORT=443\n");
  RunResult r = cli.Run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(
      Holds(r.out, "Dockerize: crlvn-bare-local-nginx   Stopped   " + std::string(8, ' ') + "\n"));
  // "crlvn-bare-local-php" has 20 characters against the 22 of the nginx name: 2 spaces of padding
  // plus the 3-space gap give 5. "Stopped" (7) sets the STATUS width, so no padding follows it.
  EXPECT_TRUE(Holds(r.out, "Dockerize: crlvn-bare-local-php     Stopped   9000/tcp\n"));
  // No database settings in this .env, so no mariadb row is expected.
  EXPECT_EQ(r.out.find("mariadb"), std::string::npos);

  RunResult info = cli.Run({"compose-info", "bare.local", "--show-all"});
  ASSERT_EQ(info.exitCode, 0) << info.out;
  // Sorted keys padded to the longest one, no message prefix.
  EXPECT_TRUE(info.out.starts_with("CONTAINER_IP     : 127.3.2.244\nEXTRA_HOST       : "))
      << info.out;
  // The key lines of compose-info carry no "Dockerize: " prefix.
  EXPECT_EQ(info.out.find("Dockerize: CONTAINER_IP"), std::string::npos);
}

// Parses a command's JSON output. Any byte below 0x20 other than a newline, including tab,
// carriage return and escape, is recorded as a non-fatal failure with its code. A parse error is
// recorded with the whole output, and null is returned so the test goes on; a key lookup on that
// null yields null, and the comparisons then fail.
nlohmann::json ParseJsonOutput(const RunResult& r, const std::string& label) {
  for (unsigned char c : r.out) EXPECT_TRUE(c >= 0x20 || c == '\n') << label << ": " << int(c);
  try {
    return nlohmann::json::parse(r.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": " << e.what() << "\n" << r.out;
    return nullptr;
  }
}

// Without sites, both status and list answer with empty arrays and exit 0. Then the JSON of status
// and list, and the text details of one site, are checked against one running and one disabled
// site.
TEST(DockerizeStatus, JsonAndTheDetailsOfOneSite) {
  DockerCli cli;
  // Nothing there is an empty answer, not a failure.
  RunResult none = cli.Run({"status", "--json"});
  EXPECT_EQ(none.exitCode, 0) << none.out << none.err;
  EXPECT_EQ(ParseJsonOutput(none, "status"),
            nlohmann::json({{"containers", nlohmann::json::array()}}));
  RunResult noSites = cli.Run({"list", "--json"});
  EXPECT_EQ(noSites.exitCode, 0) << noSites.out << noSites.err;
  EXPECT_EQ(ParseJsonOutput(noSites, "list")["sites"], nlohmann::json::array());

  // run.local pins PHP 8.3. off.local is made without mailpit, so its mailpit_url must be null.
  cli.MakeSite("run.local", "127.3.2.245", {"--php=8.3"});
  cli.MakeSite("off.local", "127.3.2.246", {"--disable-mailpit"});
  ASSERT_EQ(cli.Run({"disable", "off.local", "--yes"}).exitCode, 0);
  // The disabled site uses an outside database.
  std::string env = ReadFile(cli.site("off.local") / ".env");
  WriteFile(cli.site("off.local") / ".env",
            env + "EXTERNAL_DB=true\nDB_HOST=db.example.local\nDB_PORT=3307\n");
  // Only run.local's nginx and php are running; its database and mailpit are absent from the fake
  // list.
  cli.SetContainers(
      "1|crlvn-run-local-nginx|Up 3 minutes|127.3.2.245:80->80/tcp\n"
      "2|crlvn-run-local-php|Up 3 minutes|9000/tcp\n");

  RunResult status = cli.Run({"status", "--json"});
  ASSERT_EQ(status.exitCode, 0) << status.out << status.err;
  auto containers = ParseJsonOutput(status, "status")["containers"];
  // The running rows come first, in the fake listing's order, and the last row belongs to the
  // disabled group. At least four rows are needed for the checks on both ends to mean anything.
  ASSERT_GE(containers.size(), 4u) << containers.dump(2);
  EXPECT_EQ(containers[0], nlohmann::json({{"name", "crlvn-run-local-nginx"},
                                           {"status", "Up 3 minutes"},
                                           {"ports", "127.3.2.245:80->80/tcp"},
                                           {"group", "running"}}));
  EXPECT_EQ(containers[1]["name"], "crlvn-run-local-php");
  EXPECT_EQ(containers.back()["group"], "disabled");

  RunResult list = cli.Run({"list", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.out << list.err;
  auto listed = ParseJsonOutput(list, "list");
  // Counts over both sites: two sites, one running (run.local), one disabled (off.local).
  EXPECT_EQ(listed["total"], 2);
  EXPECT_EQ(listed["running"], 1);
  EXPECT_EQ(listed["disabled"], 1);
  ASSERT_EQ(listed["sites"].size(), 2u);
  // Sites come in host order: "off.local" sorts before "run.local".
  const auto& off = listed["sites"][0];
  const auto& run = listed["sites"][1];
  EXPECT_EQ(off["host"], "off.local");
  EXPECT_EQ(off["state"], "disabled");
  EXPECT_EQ(off["running"], false);
  EXPECT_EQ(off["status"], "Disabled - Stopped");
  EXPECT_TRUE(off["mailpit_url"].is_null());
  // The database name is compared with itself, so only host, port and external are pinned, and the
  // object may hold no other keys.
  EXPECT_EQ(off["database"], nlohmann::json({{"host", "db.example.local"},
                                             {"port", 3307},
                                             {"name", off["database"]["name"]},
                                             {"external", true}}));
  EXPECT_EQ(run["host"], "run.local");
  EXPECT_EQ(run["url"], "https://run.local");
  EXPECT_EQ(run["admin_url"], "https://run.local/wp-admin/");
  EXPECT_EQ(run["http_url"], "http://run.local");
  EXPECT_EQ(run["mailpit_url"], "http://127.3.2.245:8025");
  EXPECT_EQ(run["php_version"], "8.3");
  EXPECT_EQ(run["container_ip"], "127.3.2.245");
  // A local database uses the site's address, port 3306, and the host with its dot turned into an
  // underscore: "run.local" gives "run_local".
  EXPECT_EQ(
      run["database"],
      nlohmann::json(
          {{"host", "127.3.2.245"}, {"port", 3306}, {"name", "run_local"}, {"external", false}}));
  EXPECT_EQ(run["running"], true);
  EXPECT_EQ(run["status"], "Enabled - Running");
  // env_file is a full path inside the sandbox, so only its tail is fixed.
  EXPECT_TRUE(run["env_file"].get<std::string>().ends_with("sites/run.local/.env"));

  // The one site the help promises details of, as text.
  RunResult one = cli.Run({"list", "run.local"});
  ASSERT_EQ(one.exitCode, 0) << one.out;
  // Each line must appear somewhere in the output. The .env line is matched by its tail only,
  // because the full path depends on the sandbox.
  for (const std::string line :
       {"Dockerize: Host   : run.local\n", "Dockerize: URL    : https://run.local\n",
        "Dockerize: Admin  : https://run.local/wp-admin/\n",
        "Dockerize: HTTP   : http://run.local\n", "Dockerize: Mailpit: http://127.3.2.245:8025\n",
        "Dockerize: DB     : 127.3.2.245:3306, database run_local\n", "Dockerize: PHP    : 8.3\n",
        "/sites/run.local/.env\n", "Dockerize: Status : Enabled - Running\n",
        "Dockerize: Total: 1, Running: 1, Stopped: 0\n"}) {
    EXPECT_TRUE(Holds(one.out, line)) << line << "\n" << one.out;
  }
  // Naming one site restricts the output to that site.
  EXPECT_FALSE(Holds(one.out, "off.local"));
  // The whole list keeps its four lines per site.
  RunResult all = cli.Run({"list"});
  // The full list leaves out the Admin line that the single-site view shows.
  EXPECT_FALSE(Holds(all.out, "Admin  :")) << all.out;
  EXPECT_TRUE(Holds(all.out, "Dockerize: Status : Disabled - Stopped\n")) << all.out;
  RunResult outside = cli.Run({"list", "off.local"});
  // An external database is shown as host:port with a marker, and a mailpit that was never enabled
  // as "(off)".
  EXPECT_TRUE(Holds(outside.out, "Dockerize: DB     : db.example.local:3307 (outside server)"))
      << outside.out;
  EXPECT_TRUE(Holds(outside.out, "Dockerize: Mailpit: (off)\n")) << outside.out;
}

}  // namespace
}  // namespace coralvane::testing
