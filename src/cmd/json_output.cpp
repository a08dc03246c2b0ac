/*
 * Holds a run's JSON-output state as a single descriptor. beginJsonOutput sets standard output
 * aside once and records the descriptor it gets back. exitWithJson writes the pretty-printed
 * document there, or to descriptor 1 when JSON output was never begun, then exits with status 0.
 */
#include "cmd/json_output.h"

#include <cstdio>

#include "cmd/exit.h"
#include "platform/system.h"
#include "util/json.h"

namespace coralvane::cmd {
namespace {

// The descriptor of the real standard output while JSON output is on.
int jsonFd = -1;

}  // namespace

bool IsJsonOutput() { return jsonFd >= 0; }

void beginJsonOutput() {
  if (IsJsonOutput()) return;
  auto kept = platform::SetStandardOutputAside();
  if (!kept)
    exitWithError("error: Failed to keep standard output for --json: " + kept.error().message);
  jsonFd = *kept;
}

void exitWithJson(const nlohmann::json& value) {
  auto text = util::PrettyJson(value);
  if (!text) exitWithError("error: Encoding JSON: " + text.error().message);
  // Pending stdio text is flushed first, so it cannot land after the document written straight to
  // the descriptor.
  std::fflush(stdout);
  if (auto written = platform::WriteAll(IsJsonOutput() ? jsonFd : 1, *text); !written) {
    exitWithError("error: Writing JSON: " + written.error().message);
  }
  Exit(0);
}

}  // namespace coralvane::cmd
