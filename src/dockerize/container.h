// Docker and Docker Compose requirements and the operations that look at
// containers and images without a site.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

inline constexpr const char* kMinDockerVersion = "20.10.0";
inline constexpr const char* kMinComposeVersion = "2.19.0";

// Checks that docker and a compose command of the minimum versions answer,
// and fixes the compose command used everywhere. The message texts are
// matched by the command layer ("is not installed", "`docker` version too
// old", "docker compose" with "not available" or "version too old",
// "running in Windows container mode").
// Which requirement a failed CheckRequirement found missing (kind
// NotFound) or unsupported (kind Unsupported), in the error's code.
enum class Requirement : int {
  other = 0,  // the probe itself failed (kind Process)
  docker,
  dockerVersion,
  linuxContainers,
  compose,
  composeVersion,
};
Result<void> CheckRequirement();

// The compose command validated by CheckRequirement; fails with
// "`docker compose` command not validated" before it.
Result<std::vector<std::string>> getDockerComposeCommand();
// Forgets the validated command (a new check must run first).
void ResetDockerComposeCommand();

// Whether any container whose name contains the text is running; false
// when docker fails.
bool IsContainerRunning(const std::string& namepart);

// Running crlvn containers mapped to the host sides of their published
// ports. Fails when docker fails or "no running containers found with
// prefix: crlvn".
Result<std::map<std::string, std::vector<std::string>>> GetContainersListeningAddresses();

// Whether the image is present locally; false when docker fails.
bool IsImageExists(const std::string& image);
// Pulls the image; fails with its exit status and output.
Result<void> PullDockerImage(const std::string& image);

}  // namespace coralvane::dockerize
