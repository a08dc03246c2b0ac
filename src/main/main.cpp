#include "cmd/root.h"
#include "util/console.h"

int main(int argc, char** argv) {
  // A console that cannot switch modes still prints; the control sequences
  // then show up as text, which is no reason to stop.
  (void)coralvane::util::EnableVirtualTerminalProcessing();
  return coralvane::cmd::Execute(argc, argv, "coralvane", "1.4.2", "20251130-141412",
                                 "https://coralvane.example", "./coralvane-output");
}
