// What the Windows implementations share: text at the system-call
// boundary (UTF-8 inside, UTF-16 for the system) and error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::platform {

// UTF-8 to UTF-16 and back; malformed input becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The errno value closest to a system error code (0 when none is).
int ErrnoOf(DWORD error);
// The reason for a system error code as text: the C library's text for the
// codes that have an errno value (so messages read the same on every
// system), else the system's own.
std::string ErrorText(DWORD error);

// The security descriptor, in the system's text form, of the files only
// the user may open (WritePrivateFile): full access for the user and the
// administrators, nothing inherited.
Result<std::wstring> PrivateFileSecurity();

}  // namespace coralvane::platform
