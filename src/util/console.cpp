#include "util/console.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/system.h"
#include "util/strings.h"

namespace coralvane::util {

Result<void> EnableVirtualTerminalProcessing() { return platform::EnableVirtualTerminal(); }

bool IsQuietEnabled() {
  auto value = platform::GetEnv("CRLVNCLI_QUIET");
  return value && TrimSpace(*value) == "1";
}

namespace {

std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void WriteOut(std::string_view text) {
  std::lock_guard lock(outputMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteOut(line);
}

}  // namespace coralvane::util
