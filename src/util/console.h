// Console conventions shared by every command.
#pragma once

#include "util/result.h"

namespace coralvane::util {

// Switches the console to interpret control sequences where that needs a
// switch; elsewhere a no-op.
Result<void> EnableVirtualTerminalProcessing();

}  // namespace coralvane::util
