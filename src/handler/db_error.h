// Server error numbers in client error messages.
#pragma once

#include <string_view>

namespace coralvane::handler {

// The server error number of a message of the form "Error <number> ...",
// or 0 when the message does not begin that way (or the number overflows).
int ParseDbErrNo(std::string_view message);

}  // namespace coralvane::handler
