// Fuzzes the options file: the reader that appends its lines to the
// argument list and the application of those lines to a command with flags
// of every kind, a checked text flag among them.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/options_file.h"
#include "scratch_file.h"

namespace {

using namespace coralvane::cmd;

struct Places {
  bool verify = false;
  std::string outputdir;
  std::string overwrite = "yes";
  int timeout = 180;
  std::vector<std::string> skip;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = coralvane::fuzz::ScratchPath("options.conf");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A fresh tree each time: a flag set by one input counts as set.
  Places places;
  auto root = NewRootCommand("coralvane");
  AddIntFlag(*root, "prompt-timeout", "", places.timeout, "180", "time-out")->Persistent = true;
  auto child = std::make_unique<Command>();
  child->Use = "extract [flags] <backupfile.crlvn>";
  Command* extract = AddCommand(*root, std::move(child));
  AddBoolFlag(*extract, "verify", "", places.verify, "verify");
  AddStringFlag(*extract, "outputdir", "o", places.outputdir, "", "output");
  SetValueCheck(AddStringFlag(*extract, "overwrite", "", places.overwrite, "yes", "overwrite"),
                [](const std::string& value) { return value == "no" ? "" : "use no"; });
  AddStringsFlag(*extract, "skip-file", "", places.skip, "skip");

  const std::vector<std::string> start = {"coralvane", "extract", "--outputdir=cli", "x.crlvn"};
  std::vector<std::string> args = start;
  (void)parseFlagsFromFile(path, args, true);
  // The command line stays as it was, in front of what the file added.
  if (args.size() < start.size() || !std::equal(start.begin(), start.end(), args.begin())) {
    __builtin_trap();
  }
  (void)applyFlagsFromConfigFile(*extract, args, true);
  // The command line wins over the file.
  if (places.outputdir != "cli") __builtin_trap();
  return 0;
}
