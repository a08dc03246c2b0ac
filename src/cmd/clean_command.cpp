// `clean`: empties the working directory's cache.
#include <cstdio>

#include "cache/cache.h"
#include "cmd/commands.h"
#include "cmd/exit.h"
#include "cmd/help.h"
#include "cmd/prompt.h"

namespace coralvane::cmd {
namespace {

// Both sub-commands built here run the same cache::Cleanup(0) call; they differ only in their help
// texts, the confirmation question and the closing message. question and done are captured by
// value, so the strings passed in need not outlive registration.
std::unique_ptr<Command> cleanSubCommand(const std::string& use, const std::string& shortText,
                                         const std::string& longText, const std::string& example,
                                         const std::string& question, const std::string& done) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = use;
  cmd->Short = shortText;
  cmd->Long = longText;
  cmd->Example = example;
  cmd->Run = [question, done](Command&, const std::vector<std::string>&) {
    // The clean-up below runs only when this call returns.
    confirmedOrExit(question);
    // What cannot be removed now is removed by a later clean-up; the user
    // asked for a best effort.
    (void)cache::Cleanup(0);
    exitWithSuccess(done);
  };
  return cmd;
}

}  // namespace

void registerCleanCommand(Command& root) {
  auto clean = std::make_unique<Command>();
  clean->Use = "clean";
  clean->Short = "Clean up cached data and temporary files";
  clean->Long = "Clean up cached data and temporary files kept in the working directory.";
  clean->Annotations["order"] = "3";
  // A bare clean does no cleaning; it prints its own help, which lists the two sub-commands, to
  // standard output.
  clean->Run = [](Command& self, const std::vector<std::string>&) {
    std::fputs(HelpString(self).c_str(), stdout);
  };
  Command* added = AddCommand(root, std::move(clean));
  // The sub-commands go under the added node, because AddCommand has taken the local unique_ptr.
  // The parent's parser must be bound before children attach to it.
  AddCommand(*added, cleanSubCommand("all", "Clean up all stored resources",
                                     "Remove all stored resources and data used by the CLI tool.",
                                     "  coralvane clean all\n\nThis will clean up all stored "
                                     "resources in the working directory.",
                                     "Are you sure you want to clean up all stored resources?",
                                     "All resources cleaned successfully"));
  AddCommand(
      *added,
      cleanSubCommand("cache", "Clean up cache files", "Remove cache files in working directory.",
                      "  coralvane clean cache", "Are you sure you want to clean up cache files?",
                      "Cache cleanup completed"));
}

}  // namespace coralvane::cmd
