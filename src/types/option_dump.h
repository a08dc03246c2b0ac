// The option dump shown by --options, and which options hold passwords.
#pragma once

#include <string>
#include <string_view>

#include "types/options.h"

namespace coralvane::types {

// What a password shows as wherever options are displayed.
inline constexpr std::string_view PasswordMask = "********";

// Whether the command-line option (its name without dashes) takes a
// password.
bool IsPasswordOption(std::string_view name);

// Every field of the options in declaration order, "Name: value" a line,
// each embedded record opened by "=== TypeName ===". Passwords that are set
// show as a fixed mask, never their value or length.
std::string formatOptions(const Options& options);

}  // namespace coralvane::types
