/*
 * Turns a failed Docker requirement check or a busy port into advice lines suited to the user's
 * operating system. dockerRequirementAdvice picks the branch by system. Windows and macOS get the
 * desktop advice, each with its own download page, and every other system gets package-manager
 * advice. Within a branch, the missing requirement chooses the lines. portLookupAdvice builds a
 * heading line and one indented command that uses the system's own port tool.
 */
#include "sites/docker_advice.h"

#include <fmt/format.h>

namespace coralvane::sites {
namespace {

using dockerize::Requirement;
using platform::System;

// These pages are plain C strings. They are joined to std::string text before being put into a
// returned line.
constexpr const char* kDesktopWindows =
    "https://docs.docker.com/desktop/setup/install/windows-install/";
constexpr const char* kDesktopMac = "https://docs.docker.com/desktop/setup/install/mac-install/";
constexpr const char* kEngineRepository = "https://docs.docker.com/engine/install/";
constexpr const char* kComposePlugin = "https://docs.docker.com/compose/install/linux/";

// Docker Desktop brings the engine and Compose on Windows and macOS.
std::vector<std::string> desktopAdvice(Requirement missing, const std::string& page) {
  // Requirements with no case here, such as other or linuxContainers, reach default and yield an
  // empty list, so the caller appends nothing.
  switch (missing) {
    case Requirement::docker:
      return {"To install Docker:", "  - Download Docker Desktop from: " + page};
    case Requirement::dockerVersion:
      return {"To update Docker:", "  - Open Docker Desktop and check for updates",
              "  - Or reinstall from: " + page};
    case Requirement::compose:
      return {"To install Docker Compose:", "  - Docker Compose is included with Docker Desktop",
              "  - Reinstall or update Docker Desktop to get it"};
    case Requirement::composeVersion:
      return {"To update Docker Compose:",
              "  - Update Docker Desktop to get the latest Docker Compose"};
    default:
      return {};
  }
}

// Elsewhere the engine and the Compose plugin are packages.
std::vector<std::string> packageAdvice(Requirement missing) {
  // This line is built before the switch, but only the docker case below uses it. The other cases
  // spell out their own page lines.
  const std::string repository =
      std::string("  - Or from Docker's own repository: ") + kEngineRepository;
  switch (missing) {
    case Requirement::docker:
      return {"To install Docker:",
              "  - Install your distribution's Docker package (docker.io on Debian and Ubuntu, "
              "docker on Fedora and Arch)",
              repository,
              "  - Then start the service (sudo systemctl enable --now docker) and add yourself "
              "to the docker group"};
    case Requirement::dockerVersion:
      return {"To update Docker:", "  - Update the Docker package with your package manager",
              std::string("  - When your distribution's version is too old, install the current "
                          "one from Docker's own repository: ") +
                  kEngineRepository};
    case Requirement::compose:
      return {"To install Docker Compose:",
              "  - Install the Compose plugin package (docker-compose-v2 on Ubuntu, "
              "docker-compose-plugin from Docker's repository, docker-compose elsewhere)",
              std::string("  - See: ") + kComposePlugin};
    case Requirement::composeVersion:
      return {"To update Docker Compose:",
              "  - Update the Compose plugin package with your package manager",
              std::string("  - Or install the current one from Docker's own repository: ") +
                  kComposePlugin};
    default:
      return {};
  }
}

}  // namespace

std::vector<std::string> dockerRequirementAdvice(System system, Requirement missing) {
  switch (system) {
    case System::Windows:
      return desktopAdvice(missing, kDesktopWindows);
    case System::MacOS:
      return desktopAdvice(missing, kDesktopMac);
    default:
      return packageAdvice(missing);
  }
}

// The port text is placed into the command as given. For example, port "8080" on Linux gives the
// line "ss -ltnp 'sport = :8080'" under the heading.
std::string portLookupAdvice(System system, const std::string& port) {
  std::string lines = "To check which service is using a port:\n  ";
  switch (system) {
    case System::Windows:
      return lines + "netstat -ano | findstr :" + port;
    case System::MacOS:
      // Only the macOS and other non-Windows commands carry the note about sudo. The Windows
      // netstat line has none.
      return lines + fmt::format("lsof -nP -iTCP:{} -sTCP:LISTEN", port) +
             "\n  (with sudo it names the programs of other users too)";
    default:
      return lines + fmt::format("ss -ltnp 'sport = :{}'", port) +
             "\n  (with sudo it names the programs of other users too)";
  }
}

}  // namespace coralvane::sites
