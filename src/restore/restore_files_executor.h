// The file sections of a restore: moves the extracted files from the
// output directory into the WordPress installation one section at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/reporter.h"
#include "types/options.h"
#include "util/move_dir.h"
#include "util/protected_path.h"

namespace coralvane::restore {

struct RestoreFilesExecutor {
  explicit RestoreFilesExecutor(types::Options& options) : options(options) {}

  types::Options& options;
  // The notice of the mu-plugins section ("Counting ...").
  Reporter reporter;
  // The program's name: its file and the default output directory's
  // "NAME-output" are kept in the site root.
  std::string appName = "coralvane";
  // Paths relative to the output directory that no section moves (the
  // database dump, which stays where extraction put it, and an archive kept
  // there).
  std::vector<std::string> heldBack;
  // Absolute paths that no clearing or cleaning of the site removes (the
  // output directory and the archive, wherever they lie), nor the folders
  // that lead to them.
  std::vector<std::string> keepOut;
  // What no move or removal touches: the running system's protected
  // locations, or a test's own folders.
  util::ProtectedPaths protectedPaths = util::CurrentProtectedPaths();

  // Each section returns the number of files it moved, the files it could
  // not move (left in the output directory, with the first failures), and
  // the error that stopped it, prefixed with its name ("restoreUploads:
  // ..."). A section that the filters leave out, or whose source holds
  // nothing to move, returns 0 and leaves the target untouched.
  util::CountResult RestoreUploads();
  util::CountResult RestorePlugins();
  util::CountResult RestoreThemes();
  util::CountResult RestoreLang();
  util::CountResult RestoreWpContent();
  util::CountResult RestoreDropins();
  util::CountResult RestoreMuPlugins();
  util::CountResult RestoreWpRoot();

  // True when the output directory is the program's own ("NAME-output"),
  // whose emptied folders the moves remove.
  bool maybeMoveDirRemoveSrcParent() const;
  // The names kept in the site root: WordPress's own files and folders,
  // the program, the output directory, .maintenance and .coral-vane.
  std::vector<std::string> wpRootNames() const;
};

}  // namespace coralvane::restore
