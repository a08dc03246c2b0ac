/*
 * Tests the choice of a fallback port for a site's service when its wanted port is busy, and the
 * padding of status table rows. chooseFallbackPort takes the container IP, the ports other sites
 * claim, one service's fallback table, and two probes: one for the IP and one for all interfaces.
 * It returns a port or nothing, and sets the flag to say whether the port came from the random
 * last-resort table.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sites/dockerize_executor.h"

namespace coralvane::sites {
namespace {

using dockerize::SitePortClaim;

TEST(FallbackPorts, FirstFreeUnclaimedFallbackThenTheLastResort) {
  const std::string ip = "127.3.2.5";
  std::set<int> busy;
  // Test probes: a port is free on the address unless it is in busy, and free everywhere unless it
  // is in busyAnywhere.
  auto isFree = [&](const std::string&, int port) { return busy.count(port) == 0; };
  std::set<int> busyAnywhere;
  auto isFreeAnywhere = [&](int port) { return busyAnywhere.count(port) == 0; };
  bool random = true;

  // With nothing busy or claimed, the first HTTP fallback is chosen and the random flag is
  // cleared.
  EXPECT_EQ(chooseFallbackPort(ip, {}, HttpFallbackPorts(), isFree, isFreeAnywhere, &random), 8844);
  EXPECT_FALSE(random);

  // A claim on another address does not count; one on this address does.
  std::vector<SitePortClaim> claims = {{"a.local", "127.3.2.6", 8844, "HTTP"},
                                       {"b.local", ip, 8845, "HTTP"}};
  busy = {8844};
  EXPECT_EQ(chooseFallbackPort(ip, claims, HttpFallbackPorts(), isFree, isFreeAnywhere, &random),
            8846);

  // Every fallback taken: the first last-resort port free on all interfaces.
  busy = {HttpsFallbackPorts().begin(), HttpsFallbackPorts().end()};
  // 49152 is busy on every interface, so the search moves on to 49315 and sets the random flag.
  busyAnywhere = {49152};
  EXPECT_EQ(chooseFallbackPort(ip, {}, HttpsFallbackPorts(), isFree, isFreeAnywhere, &random),
            49315);
  EXPECT_TRUE(random);

  // That port claimed by a site on this address: no port at all.
  claims = {{"c.local", ip, 49315, "Unknown"}};
  // 49315, the first last-resort port free everywhere, is claimed on this IP, and the result is no
  // port rather than a later entry of the table.
  EXPECT_EQ(chooseFallbackPort(ip, claims, HttpsFallbackPorts(), isFree, isFreeAnywhere, &random),
            std::nullopt);
  busyAnywhere.clear();
  // With every last-resort port busy everywhere, nothing is left either.
  for (int port : RandomFallbackPorts()) busyAnywhere.insert(port);
  EXPECT_EQ(chooseFallbackPort(ip, {}, HttpsFallbackPorts(), isFree, isFreeAnywhere, &random),
            std::nullopt);
}

TEST(FallbackPorts, TheTablesOfTheFourServices) {
  EXPECT_EQ(HttpFallbackPorts(),
            (std::vector<int>{8844, 8845, 8846, 8855, 8866, 8877, 8878, 8879, 8888, 8889}));
  EXPECT_EQ(HttpsFallbackPorts(),
            (std::vector<int>{4444, 4445, 4446, 4455, 4456, 4466, 4467, 4468, 4477, 4499}));
  EXPECT_EQ(MariadbFallbackPorts(),
            (std::vector<int>{3344, 3345, 3346, 3355, 3356, 3357, 3358, 3359, 3360, 3370}));
  EXPECT_EQ(MailpitFallbackPorts(),
            (std::vector<int>{8044, 8045, 8046, 8055, 8056, 8066, 8067, 8077, 8088, 8099}));
  ASSERT_EQ(RandomFallbackPorts().size(), 100u);
  EXPECT_EQ(RandomFallbackPorts()[1], 49315);
  EXPECT_EQ(RandomFallbackPorts().back(), 65289);
}

TEST(StatusRow, PadsEveryCellIncludingTheLast) {
  // Each cell is padded to its column width and cells are joined by three spaces. CONTAINER at
  // width 12 is followed by 3 spaces of padding and 3 of separator, and the last cell PORTS is
  // still padded to 7.
  EXPECT_EQ(formatStatusRow({"CONTAINER", "STATUS", "PORTS"}, {12, 8, 7}),
            "CONTAINER      STATUS     PORTS  ");
  // An empty last cell of width 0 adds nothing, so the row ends with the separator after Up.
  EXPECT_EQ(formatStatusRow({"crlvn-a-php", "Up", ""}, {11, 2, 0}), "crlvn-a-php   Up   ");
}

}  // namespace
}  // namespace coralvane::sites
