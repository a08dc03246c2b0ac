// What the Docker commands advise when something is missing or in the way,
// in the words and tools of the user's own system.
#pragma once

#include <string>
#include <vector>

#include "dockerize/container.h"
#include "platform/system.h"

namespace coralvane::sites {

// The lines that tell how to get or update what the requirement check found
// missing; empty for a requirement without advice.
std::vector<std::string> dockerRequirementAdvice(platform::System system,
                                                 dockerize::Requirement missing);

// How to find the program listening on a TCP port, as a heading line and an
// indented command.
std::string portLookupAdvice(platform::System system, const std::string& port);

}  // namespace coralvane::sites
