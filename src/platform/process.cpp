#include "platform/process.h"

#include <fmt/format.h>

namespace coralvane::platform {

namespace {

// A child past its deadline is killed; shells report that as 128 + 9.
constexpr int kKillSignal = 9;

}  // namespace

Result<void> CheckExit(std::string_view program, const ProcessResult& result) {
  if (result.timedOut) {
    return fail(fmt::format("{}: timed out", program), ErrorKind::Process, 128 + kKillSignal);
  }
  if (result.signal != 0) {
    return fail(fmt::format("{}: killed by signal {}", program, result.signal), ErrorKind::Process,
                128 + result.signal);
  }
  if (result.exitCode != 0) {
    return fail(fmt::format("{}: exit status {}", program, result.exitCode), ErrorKind::Process,
                result.exitCode);
  }
  return {};
}

}  // namespace coralvane::platform
