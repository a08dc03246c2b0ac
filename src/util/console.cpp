#include "util/console.h"

namespace coralvane::util {

Result<void> EnableVirtualTerminalProcessing() { return {}; }

}  // namespace coralvane::util
