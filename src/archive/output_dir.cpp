/*
 * Guards the output directory before an extraction clears or fills it. CheckOutputDirRemovable
 * resolves the output directory, the working directory and the archive's folder to absolute,
 * link-followed paths, and refuses when clearing would delete the place the process runs in or the
 * archive it reads. ConfirmOutputDir then rejects a path that is a file and asks the user before a
 * non-empty directory is used. Both functions only report a failure; nothing here removes files.
 */
#include "archive/output_dir.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "util/path.h"

namespace coralvane::archive {
namespace {

namespace fs = std::filesystem;

// The path absolute, with "." and ".." resolved and every symbolic link of
// its existing part followed.
fs::path resolved(const fs::path& path) {
  // Errors fall back step by step: when the absolute path cannot be formed only lexical clean-up
  // is done, and when canonicalisation fails the absolute path is kept.
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return path.lexically_normal();
  fs::path real = fs::weakly_canonical(absolute, ec);
  if (ec) real = absolute;
  // "dir/" and "dir" are the same folder.
  if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

// Whether `inner` is `outer` or lies below it; both resolved.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  // Compares whole path elements, not characters, so /a/b/c lies within /a/b but /a/bc does not; a
  // shorter inner path runs out first and gives false.
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Result<void> CheckOutputDirRemovable(const types::Options& options) {
  // Without --overwrite the directory is not cleared, so there is nothing to refuse.
  if (!options.IsOverwrite) return {};
  // An empty OutputDir stands for the working directory.
  const std::string given = options.OutputDir.empty() ? "." : options.OutputDir;
  const fs::path out = resolved(platform::FsPath(given));

  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail("error: Failed to get current working directory: " + ec.message());
  const fs::path here = resolved(cwd);

  const char* reason = nullptr;
  if (here == out) {
    reason = "it is the current directory";
  } else if (isWithin(here, out)) {
    reason = "it holds the current directory";
  } else if (!options.BackupFile.empty()) {
    // Both the listed folder and the folder a symbolic link leads to are checked, so an archive
    // reached through a link inside the output directory is caught either way.
    const fs::path archive =
        fs::absolute(platform::FsPath(options.BackupFile), ec).lexically_normal();
    // The folder the archive is listed in, and the one a link leads to.
    if (!ec && (isWithin(resolved(archive.parent_path()), out) ||
                isWithin(resolved(archive).parent_path(), out))) {
      reason = "it holds the backup archive";
    }
  }
  if (reason == nullptr) return {};

  const std::string shownOut = platform::PathString(out);
  // The name is shown as typed, and the resolved path is added in parentheses only when it
  // differs.
  const std::string shown = shownOut == given ? given : given + " (" + shownOut + ")";
  return fail(
      fmt::format("error: refusing to clear the output directory {}: {}. Choose another folder "
                  "with --outputdir, or keep its content with --overwrite=no",
                  shown, reason),
      ErrorKind::InvalidInput);
}

Result<void> ConfirmOutputDir(const types::Options& options, const Reporter& reporter,
                              const std::function<bool(std::string_view question)>& confirm) {
  reporter.ClearLine();
  const std::string& dir = options.OutputDir;
  if (util::IsFileExists(dir) && !util::IsDirExists(dir)) {
    return fail("The output directoy is exists and is not a directory", ErrorKind::InvalidInput);
  }
  // A directory that IsDirEmpty reports as empty needs no question.
  if (util::IsDirEmpty(dir)) return {};
  std::string question = fmt::sprintf("The \"%s\" directory is not empty. ", dir);
  if (options.IsOverwrite) question += "Continuing will remove the directory and its content.\n";
  question += "Do you want to continue?";
  // --yes answers on the user's behalf; otherwise a missing confirm callback counts as a no and
  // ends with ErrorKind::Cancelled.
  if (options.IsConfirmYes) return {};
  if (!confirm || !confirm(question)) return fail("Cancelled.", ErrorKind::Cancelled);
  return {};
}

}  // namespace coralvane::archive
