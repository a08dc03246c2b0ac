// The option dump shown by --options, and which options hold passwords.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "types/options.h"

namespace coralvane::types {

// What a password shows as wherever the program prints it.
inline constexpr const char* kPasswordMask = "********";

// The options that take a password, by name (no dashes).
const std::vector<std::string>& PasswordOptions();
// The option an argument names: without its leading dashes, cut at the
// first "="; empty for "--" and for an argument not beginning with "-".
std::string_view OptionNameOf(std::string_view arg);

// Whether the option named (without dashes) takes a password.
bool IsPasswordOption(std::string_view name);

// The arguments with the value of every password option replaced by
// kPasswordMask, in each spelling the parser takes: "--name=value",
// "-name=value", and "--name" or "-name" followed by the value.
std::vector<std::string> MaskPasswordArgs(std::vector<std::string> args);

// Every field of the options in declaration order, "Name: value" a line,
// each embedded record opened by "=== TypeName ===". Passwords that are set
// show as a fixed mask, never their value or length.
std::string formatOptions(const Options& options);

}  // namespace coralvane::types
