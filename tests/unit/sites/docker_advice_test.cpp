/*
 * Checks that the advice for a missing or outdated Docker engine or Compose, and the port lookup
 * advice, fit the given operating system. For each system, the advice for all four requirement
 * kinds is joined into one text. That text must contain the system's install line. The port advice
 * must begin with the system's lookup command. Neither may contain any word from the case's
 * foreign list. A requirement of kind other gives no advice on any system.
 */
#include "sites/docker_advice.h"

#include <gtest/gtest.h>

#include "util/strings.h"

namespace coralvane::sites {
namespace {

using dockerize::Requirement;
using platform::System;

// Each system is sent to its own installer and its own port lookup; no
// text names another system's tool.
TEST(DockerAdvice, NamesTheToolsOfEachSystem) {
  // One row per system: the install line to find, the port command line to find, and words from
  // other systems' tools that must not appear anywhere.
  struct Case {
    System system;
    std::string install;  // a part of the advice for a missing engine
    std::string port;     // the lookup command for port 8080
    std::vector<std::string> foreign;
  } cases[] = {
      {System::Windows,
       "  - Download Docker Desktop from: "
       "https://docs.docker.com/desktop/setup/install/windows-install/",
       "  netstat -ano | findstr :8080",
       {"ss -ltnp", "lsof", "mac-install", "package"}},
      {System::MacOS,
       "  - Download Docker Desktop from: "
       "https://docs.docker.com/desktop/setup/install/mac-install/",
       "  lsof -nP -iTCP:8080 -sTCP:LISTEN",
       {"netstat", "ss -ltnp", "windows", "package"}},
      {System::Linux,
       "  - Or from Docker's own repository: https://docs.docker.com/engine/install/",
       "  ss -ltnp 'sport = :8080'",
       {"netstat", "lsof", "Docker Desktop", "windows"}},
      {System::Other,
       "  - Install your distribution's Docker package",
       "  ss -ltnp 'sport = :8080'",
       {"netstat", "Docker Desktop"}},
  };
  for (const Case& c : cases) {
    std::string all;
    // The advice for all four requirements is pooled, so the install line may come from any of
    // them, and a foreign word in any of them fails the case.
    for (Requirement r : {Requirement::docker, Requirement::dockerVersion, Requirement::compose,
                          Requirement::composeVersion}) {
      std::vector<std::string> lines = dockerRequirementAdvice(c.system, r);
      // Each advice is a heading that starts with "To ", followed by at least one step line.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_TRUE(lines[0].starts_with("To ")) << lines[0];
      all += util::Join(lines, "\n") + "\n";
    }
    EXPECT_NE(all.find(c.install), std::string::npos) << all;
    const std::string port = portLookupAdvice(c.system, "8080");
    EXPECT_TRUE(port.starts_with("To check which service is using a port:\n" + c.port + ""))
        << port;
    for (const std::string& word : c.foreign) {
      EXPECT_EQ((all + port).find(word), std::string::npos) << word << "\n" << all << port;
    }
    // Only the four Docker requirement kinds have advice; other yields an empty list.
    EXPECT_TRUE(dockerRequirementAdvice(c.system, Requirement::other).empty());
  }
}

}  // namespace
}  // namespace coralvane::sites
