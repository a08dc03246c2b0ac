#include "dockerize/addresses.h"

#include "dockerize_test_util.h"
#include "support/loopback_listener.h"

namespace coralvane::dockerize {
namespace {

using testing::DockerSandbox;
using testing::WriteFile;

// Only 1 to 254 in the last part is accepted. Leading zeros pass there ("007") but not in an
// earlier part ("03"). Signs, missing or extra parts and values over 255 are refused.
TEST(AddressRange, OnlyTheFourthPartMayVary) {
  for (const char* in : {"127.3.2.1", "127.3.2.254", "127.3.2.77", "127.3.2.007"}) {
    EXPECT_TRUE(IsIPInRange(in)) << in;
  }
  for (const char* out : {"127.3.2.0", "127.3.2.255", "127.03.2.5", "127.3.2", "127.3.2.1.1",
                          "127.3.2.-1", "127.3.2.+5", "127.3.2.", "10.3.2.5", "127.3.2.1000"}) {
    EXPECT_FALSE(IsIPInRange(out)) << out;
  }
}

TEST(AddressSearch, WrapsOnlyWhenAsked) {
  // The predicate returns true for a free address, so only .254 and .3 are free here.
  auto usedAbove = [](const std::string& ip) { return ip != "127.3.2.254" && ip != "127.3.2.3"; };
  // Starting at .254 without wrapping leaves nothing above it, so the search fails. With wrapping
  // it starts again at .1.
  auto plain = searchIPRange("127.3.2.254", false, usedAbove);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "no available IPs in range 127.3.2.1 - 127.3.2.254");
  auto wrapped = searchIPRange("127.3.2.254", true, usedAbove);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(*wrapped, "127.3.2.1");
  auto upward = searchIPRange("127.3.2.3", false, [](const std::string& ip) {
    return ip != "127.3.2.3" && ip != "127.3.2.4";
  });
  ASSERT_TRUE(upward);
  EXPECT_EQ(*upward, "127.3.2.5");
  auto outside = searchIPRange("127.3.3.1", true, usedAbove);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message,
            "IP 127.3.3.1 is not in allowed range 127.3.2.1 - 127.3.2.254");
  // A predicate that never finds a free address fails even with wrapping.
  auto none = searchIPRange("127.3.2.9", true, [](const std::string&) { return false; });
  ASSERT_FALSE(none);
}

TEST(AddressSearch, UsedAddressesFromDockerAndFromEnvironmentFiles) {
  EXPECT_EQ(ParseUsedIPs("crlvn-a-nginx|127.3.2.4:80->80/tcp, 127.3.2.4:443->443/tcp\n"
                         "crlvn-b-php|9000/tcp\n"
                         "crlvn-c-nginx|0.0.0.0:8080->80/tcp, [::]:8080->80/tcp\n"
                         "crlvn-d-db| 127.3.2.9:3306->3306/tcp\n"
                         "broken line\n"),
            (std::set<std::string>{"127.3.2.4", "127.3.2.9"}));

  DockerSandbox box;
  const auto sites = box.envRoot() / "sites";
  WriteFile(sites / "a.local" / ".env", "CONTAINER_IP=127.3.2.1\n");
  WriteFile(sites / "b.local" / ".env", "CONTAINER_IP=127.3.2.2\n");
  WriteFile(sites / "own.local" / ".env", "CONTAINER_IP=127.3.2.3\n");
  WriteFile(sites / "far.local" / ".env", "CONTAINER_IP=127.0.0.1\n");
  EXPECT_EQ(GetAllUsedIPsFromEnvFiles(box.envRoot().string(), "own.local"),
            (std::set<std::string>{"127.3.2.1", "127.3.2.2"}));
  // .1 and .2 belong to other sites, and own.local's .3 does not count, so .3 is returned.
  auto next = GetNextAvailableIPFromEnvFiles("127.3.2.1", box.envRoot().string(), "own.local");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "127.3.2.3");

  // Docker's view: the addresses of the running containers.
  WriteFile(box.root() / "ps",
            "1|crlvn-a-nginx|Up 1 minute|127.3.2.1:80->80/tcp\n"
            "2|crlvn-b-nginx|Exited (0)|127.3.2.2:80->80/tcp\n");
  box.Set("FAKE_DOCKER_PS", (box.root() / "ps").string());
  // Only the running container's address counts, so .2, which belongs to an exited container, is
  // free.
  auto running = GetNextAvailableIP("127.3.2.1");
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, "127.3.2.2");
  // When docker ps fails, the result is an error carrying that prefix, not an address.
  box.Set("FAKE_DOCKER_FAIL", "docker ps");
  auto failing = GetNextAvailableIP("127.3.2.1");
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message.rfind("failed to get used IPs: ", 0), 0u);
}

TEST(AddressSearch, WithDetailsTellsWhyTheRequestedAddressWasNotUsed) {
  DockerSandbox box;
  WriteFile(box.envRoot() / "sites" / "a.local" / ".env", "CONTAINER_IP=127.3.2.211\n");
  auto bySite = GetNextAvailableIPWithDetails("127.3.2.211", box.envRoot().string(), "new.local");
  ASSERT_TRUE(bySite);
  EXPECT_EQ(bySite->AvailableIP, "127.3.2.212");
  EXPECT_EQ(bySite->ConflictReason, IPConflictReason::UsedBySite);

  // A real listener on port 443 of .213 makes that address an external service's, so .214 is
  // returned.
  testing::LoopbackListener web("127.3.2.213", 443);
  ASSERT_TRUE(web.ok()) << web.error();
  auto byService =
      GetNextAvailableIPWithDetails("127.3.2.213", box.envRoot().string(), "new.local");
  ASSERT_TRUE(byService);
  EXPECT_EQ(byService->AvailableIP, "127.3.2.214");
  EXPECT_EQ(byService->ConflictReason, IPConflictReason::ExternalService);

  auto free = GetNextAvailableIPWithDetails("127.3.2.215", box.envRoot().string(), "new.local");
  ASSERT_TRUE(free);
  EXPECT_EQ(free->AvailableIP, "127.3.2.215");
  EXPECT_EQ(free->ConflictReason, IPConflictReason::None);
}

TEST(ExternalServices, OnlyWellKnownPortsOthersListenOn) {
  DockerSandbox box;
  testing::LoopbackListener web("127.3.2.216", 80);
  testing::LoopbackListener mail("127.3.2.216", 8025);
  testing::LoopbackListener other("127.3.2.216", 8080);
  ASSERT_TRUE(web.ok() && mail.ok() && other.ok());
  // The site's own container publishes 8025 there.
  WriteFile(box.root() / "ps", "1|crlvn-a-mailpit|Up 1 minute|127.3.2.216:8025->8025/tcp\n");
  box.Set("FAKE_DOCKER_PS", (box.root() / "ps").string());
  // 8025 is published by the site's own container, and 8080 is not among the checked ports. That
  // leaves only the port 80 listener.
  auto found = CheckExternalServicesOnIP("127.3.2.216");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].IP, "127.3.2.216");
  EXPECT_EQ(found[0].Port, 80);
  EXPECT_EQ(found[0].PortName, "HTTP");
  EXPECT_EQ(found[0].ServiceName, "external service");
  EXPECT_TRUE(isIPPortsInUse("127.3.2.216"));
  EXPECT_FALSE(isIPPortsInUse("127.3.2.217"));
}

TEST(PortClaims, FromEnvironmentFilesElseFromComposeFiles) {
  // Quoted entries and a "/tcp" suffix are accepted. The commented line, the entry without a host
  // address, host port 0 and the volume line give nothing. Each claim is named after its container
  // port, and 9000 gets "Unknown".
  EXPECT_EQ(ParseComposePortClaims("services:\n"
                                   "  nginx:\n"
                                   "    ports:\n"
                                   "      - \"127.3.2.5:8443:443\"\n"
                                   "      - '127.3.2.5:80:80/tcp'\n"
                                   "      # - 127.3.2.5:81:80\n"
                                   "      - 127.3.2.5:9000:9000\n"
                                   "      - :3306:3306\n"
                                   "      - 127.3.2.5:0:80\n"
                                   "    volumes:\n"
                                   "      - /srv/www:/var/www:rw\n",
                                   "c.local"),
            (std::vector<SitePortClaim>{{"c.local", "127.3.2.5", 8443, "HTTPS"},
                                        {"c.local", "127.3.2.5", 80, "HTTP"},
                                        {"c.local", "127.3.2.5", 9000, "Unknown"}}));

  DockerSandbox box;
  const auto sites = box.envRoot() / "sites";
  WriteFile(sites / "a.local" / ".env",
            "CONTAINER_IP=127.3.2.1\nHTTP_PORT=80\nHTTPS_PORT=443\nDB_PORT=3306\n"
            "MAILPIT_HTTP_PORT=8025\nEXTERNAL_DB=true\n");
  WriteFile(sites / "b.local" / ".docker-compose.yml.disabled", "      - 127.3.2.2:8080:80\n");
  WriteFile(sites / "own.local" / ".env", "CONTAINER_IP=127.3.2.3\nHTTP_PORT=80\n");
  // a.local's claims come from its .env, and its DB_PORT does not appear among them. b.local has
  // only a disabled compose file, which is still read, and own.local is left out.
  EXPECT_EQ(GetAllSitesPortClaims(box.envRoot().string(), "own.local"),
            (std::vector<SitePortClaim>{{"a.local", "127.3.2.1", 80, "HTTP"},
                                        {"a.local", "127.3.2.1", 443, "HTTPS"},
                                        {"a.local", "127.3.2.1", 8025, "Mailpit"},
                                        {"b.local", "127.3.2.2", 8080, "HTTP"}}));
}

TEST(LoopbackAliases, TheTestSwitchDemandsAnInterfaceAddress) {
  DockerSandbox box;
  EXPECT_TRUE(IsLoopbackIPConfigured("127.3.2.218"));
  box.Set("CRLVNCLI_MACOS_IP_TEST", "1");
  EXPECT_FALSE(IsLoopbackIPConfigured("127.3.2.218"));
  EXPECT_TRUE(IsLoopbackIPConfigured("127.0.0.1"));
}

}  // namespace
}  // namespace coralvane::dockerize
