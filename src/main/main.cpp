#include <string>
#include <vector>

#include "cmd/root.h"
#include "platform/system.h"
#include "util/console.h"

int main(int argc, char** argv) {
  // A console that cannot switch modes still prints; the control sequences
  // then show up as text, which is no reason to stop.
  (void)coralvane::util::EnableVirtualTerminalProcessing();
  // Every argument as UTF-8, whatever the system hands main().
  std::vector<std::string> args = coralvane::platform::CommandLineArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return coralvane::cmd::Execute(static_cast<int>(args.size()), pointers.data(), "coralvane",
                                 "1.4.2", "20251130-141412", "https://coralvane.example",
                                 "./coralvane-output");
}
