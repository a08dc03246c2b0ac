/*
 * Moves the extracted sections of a backup from the output directory into the site: uploads,
 * plugins, themes, languages, the rest of wp-content, the drop-in files, mu-plugins and the site
 * root. Each section builds a Section that maps one folder below the output directory onto the
 * same folder below the site path. Nothing happens when the skip/only filters leave the section
 * out or its source has nothing left to move. With overwrite, the target is cleared first, sparing
 * the section's kept paths, the executor's keepOut and protected paths. The contents are then
 * moved, leaving out held-back paths, and any error message is prefixed with the section's name.
 */
#include "restore/restore_files_executor.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "archive/extract_filters.h"
#include "platform/fs.h"
#include "util/dir_entries.h"
#include "util/path.h"
#include "util/remove_dir.h"

namespace coralvane::restore {

namespace fs = std::filesystem;

namespace {

// The WordPress names at the site root. RestoreWpRoot spares all of them when cleaning, and does
// not move the backup's copy of any the site already has.
constexpr const char* kWpRootNames[] = {
    "index.php",
    "license.txt",
    "readme.html",
    "wp-activate.php",
    "wp-admin",
    "wp-blog-header.php",
    "wp-comments-post.php",
    "wp-config.php",
    "wp-config-sample.php",
    "wp-content",
    "wp-cron.php",
    "wp-includes",
    "wp-links-opml.php",
    "wp-load.php",
    "wp-login.php",
    "wp-mail.php",
    "wp-settings.php",
    "wp-signup.php",
    "wp-trackback.php",
    "xmlrpc.php",
};

// Plugin folders that RestorePlugins keeps in the target and moves from the backup only when the
// site already has that folder.
constexpr const char* kVendorPlugins[] = {"coral-vane-dev", "coral-vane-pro", "coral-vane"};

// Normalizes the path, then returns what follows the last slash, e.g. "/srv/x/coralvane-output"
// gives "coralvane-output"; a path with no slash comes back whole.
std::string lastElement(const std::string& path) {
  const std::string normalized = util::NormalizePath(path);
  const size_t slash = normalized.find_last_of('/');
  return slash == std::string::npos ? normalized : normalized.substr(slash + 1);
}

// Whether the entry, relative to the section root, is one of the
// exclusions or lies below one.
bool isExcluded(std::string_view relative, const std::vector<std::string>& excluded) {
  // Matches whole path components: the entry "cache" excludes "cache" and "cache/a.txt", but not
  // "cache2/a.txt", because the character after the prefix must be '/'.
  for (const auto& entry : excluded) {
    if (relative == entry || (relative.starts_with(entry) && relative.size() > entry.size() &&
                              relative[entry.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// Whether the source holds a file that a move with these exclusions would
// take. A source that holds only held-back files (left from an earlier run
// that stopped) counts as empty, so its target is not cleared for nothing.
bool hasFilesToMove(const std::string& src, const std::vector<std::string>& excluded) {
  // An error while walking ends the loop with false, so the section is skipped rather than
  // cleared.
  std::error_code ec;
  fs::recursive_directory_iterator it(platform::FsPath(src), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string relative = util::NormalizePath(
        platform::GenericPathString(fs::relative(it->path(), platform::FsPath(src), ec)));
    if (isExcluded(relative, excluded)) {
      // An excluded directory is not entered, so files below a held-back folder never count.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // Only non-directories count: a tree of empty folders is treated as empty.
    if (!it->is_directory(ec)) return true;
  }
  return false;
}

// Keeps the count and puts the step name in front of any error, so the caller can tell which
// section failed.
util::CountResult prefixed(std::string_view prefix, util::CountResult result) {
  if (result.error) result.error->message = std::string(prefix) + result.error->message;
  return result;
}

}  // namespace

namespace {

// The frame every section shares.
struct Section {
  // The Section borrows the executor and must not outlive it.
  RestoreFilesExecutor& self;
  std::string folder;  // below both roots; "" for the roots themselves
  std::string src;
  std::string dst;

  Section(RestoreFilesExecutor& self, std::string folderName)
      : self(self), folder(std::move(folderName)) {
    // For "wp-content/uploads" this gives OutputDir/wp-content/uploads and
    // SitePath/wp-content/uploads; with "" it gives the two roots.
    src = util::NormalizePath(self.options.OutputDir + "/" + folder);
    dst = util::NormalizePath(self.options.SitePath + "/" + folder);
  }

  // The held-back paths below this section's source, relative to it.
  std::vector<std::string> heldBack() const {
    // For the root section every held-back path is kept. Otherwise only paths under "folder/" are
    // kept, with that prefix cut off: "wp-content/uploads/a/b.jpg" becomes "a/b.jpg". A path equal
    // to the folder itself is dropped.
    std::vector<std::string> relative;
    for (const auto& path : self.heldBack) {
      const std::string normalized = util::NormalizePath(path);
      if (folder.empty()) {
        relative.push_back(normalized);
      } else if (normalized.starts_with(folder + "/")) {
        relative.push_back(normalized.substr(folder.size() + 1));
      }
    }
    return relative;
  }

  std::vector<util::RemoveDirOption> removeOptions(std::vector<std::string> exclude) const {
    // The executor's keepOut is added to every removal. The exclusion option is passed only when
    // the list is not empty; protected paths are always passed.
    exclude.insert(exclude.end(), self.keepOut.begin(), self.keepOut.end());
    std::vector<util::RemoveDirOption> opts;
    if (!exclude.empty()) opts.push_back(util::WithRemoveDirExclude(std::move(exclude)));
    opts.push_back(util::WithRemoveDirProtectedPaths(self.protectedPaths));
    return opts;
  }

  util::CountResult clear(std::vector<std::string> exclude = {}) const {
    return util::RemoveDir(dst, removeOptions(std::move(exclude)));
  }

  util::CountResult move(std::vector<std::string> excludeRelative, bool removeSrcParent) const {
    // The exclusions are relative to src; existing target files are replaced only when IsOverwrite
    // is set.
    std::vector<util::MoveDirOption> opts = {
        util::WithMoveDirExcludeRelative(std::move(excludeRelative)),
        util::WithMoveDirOverwrite(self.options.IsOverwrite),
        util::WithMoveDirRemoveSrcParent(removeSrcParent),
    };
    opts.push_back(util::WithMoveDirProtectedPaths(self.protectedPaths));
    return util::MoveDir(src, dst, opts);
  }

  bool isProtected(const std::string& path) const {
    return util::IsProtectedPathIn(path, self.protectedPaths);
  }
};

// Skip wins. When any only flag is set, the section also needs its own: with --only-plugins given,
// the themes section gets false. With no only flag set, every section that is not skipped is
// selected.
bool selected(const types::Options& o, bool types::FilterIsOnlyOptions::*only,
              bool types::FilterIsSkipOptions::*skip) {
  if (o.*skip) return false;
  return !(archive::IsHasOnly(o) && !(o.*only));
}

// Clear (when overwriting), then move, for the four sections of one folder
// each.
util::CountResult clearAndMove(const Section& section, const std::vector<std::string>& keepTarget,
                               std::vector<std::string> excludeRelative) {
  // A failed clear returns before the move, with a count of 0, so the backup's files stay in the
  // output directory.
  if (section.self.options.IsOverwrite) {
    auto cleared = section.clear(keepTarget);
    if (!cleared.ok()) return {0, cleared.error};
  }
  return section.move(std::move(excludeRelative), section.self.maybeMoveDirRemoveSrcParent());
}

}  // namespace

// True only when the output directory's last element is appName + "-output", e.g.
// "coralvane-output". The moves then get the option to remove the source's parent.
bool RestoreFilesExecutor::maybeMoveDirRemoveSrcParent() const {
  return lastElement(options.OutputDir) == appName + "-output";
}

std::vector<std::string> RestoreFilesExecutor::wpRootNames() const {
  std::vector<std::string> names(std::begin(kWpRootNames), std::end(kWpRootNames));
  names.push_back(appName);
  names.push_back(appName + ".exe");
  names.push_back(lastElement(options.OutputDir));
  names.push_back(".maintenance");
  names.push_back(".coral-vane");
  return names;
}

util::CountResult RestoreFilesExecutor::RestoreUploads() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyUploads,
                &types::FilterIsSkipOptions::IsSkipUploads)) {
    return {};
  }
  Section section(*this, "wp-content/uploads");
  // The site's own backups and cache stay as they are, and on a network
  // the uploads of all sites.
  std::vector<std::string> kept = {"coral-vane/backups", "coral-vane/cache"};
  // The kept folders are left out of the move as well, so the backup's own backups and cache never
  // reach the site.
  std::vector<std::string> excludeRelative = section.heldBack();
  excludeRelative.insert(excludeRelative.end(), kept.begin(), kept.end());
  if (!hasFilesToMove(section.src, excludeRelative)) return {};
  // "sites" is added after the emptiness check and after excludeRelative was copied. On a network
  // it therefore only keeps the target's sites folder from being cleared; the backup's sites files
  // are still moved.
  if (options.IsWpMultisite) kept.push_back("sites");
  std::vector<std::string> keepTarget;
  for (const auto& name : kept) keepTarget.push_back(section.dst + "/" + name);
  return prefixed("restoreUploads: ", clearAndMove(section, keepTarget, excludeRelative));
}

util::CountResult RestoreFilesExecutor::RestorePlugins() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyPlugins,
                &types::FilterIsSkipOptions::IsSkipPlugins)) {
    return {};
  }
  Section section(*this, "wp-content/plugins");
  std::vector<std::string> excludeRelative = section.heldBack();
  // The vendor plugin comes from the site's own copy: a folder the site
  // lacks is not brought in from the backup either.
  std::vector<std::string> keepTarget;
  for (const char* name : kVendorPlugins) {
    keepTarget.push_back(name);
    // For example, a site without a coral-vane-pro folder gets no coral-vane-pro from the backup.
    if (!util::IsDirExists(section.dst + "/" + name)) excludeRelative.push_back(name);
  }
  if (!hasFilesToMove(section.src, excludeRelative)) return {};
  return prefixed("restorePlugins: ", clearAndMove(section, keepTarget, excludeRelative));
}

util::CountResult RestoreFilesExecutor::RestoreThemes() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyThemes,
                &types::FilterIsSkipOptions::IsSkipThemes)) {
    return {};
  }
  Section section(*this, "wp-content/themes");
  const auto excludeRelative = section.heldBack();
  if (!hasFilesToMove(section.src, excludeRelative)) return {};
  return prefixed("restoreThemes: ", clearAndMove(section, {}, excludeRelative));
}

util::CountResult RestoreFilesExecutor::RestoreLang() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyLanguages,
                &types::FilterIsSkipOptions::IsSkipLanguages)) {
    return {};
  }
  Section section(*this, "wp-content/languages");
  const auto excludeRelative = section.heldBack();
  if (!hasFilesToMove(section.src, excludeRelative)) return {};
  return prefixed("restoreLang: ", clearAndMove(section, {}, excludeRelative));
}

util::CountResult RestoreFilesExecutor::RestoreWpContent() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyWpContent,
                &types::FilterIsSkipOptions::IsSkipWpContent)) {
    return {};
  }
  Section section(*this, "wp-content");
  // The drop-ins follow after the database. The folders of the sections
  // before are theirs alone: what they left behind (a file that could not
  // be moved, or one a filter held back) is not taken now.
  std::vector<std::string> excludeRelative = section.heldBack();
  // Every drop-in name and the four folders handled by their own sections are left out.
  for (auto name : archive::kDropInFileNames) excludeRelative.emplace_back(name);
  for (auto folder : {"uploads", "plugins", "themes", "languages"})
    excludeRelative.emplace_back(folder);
  if (!hasFilesToMove(section.src, excludeRelative)) return {};
  if (options.IsOverwrite) {
    auto cleared = section.clear({"wp-content/uploads", "wp-content/themes", "wp-content/plugins",
                                  "wp-content/mu-plugins", "wp-content/languages"});
    if (!cleared.ok()) return prefixed("restoreWpContent: ", {0, cleared.error});
  }
  // The source parent is kept because RestoreDropins still reads the drop-ins from this folder.
  return prefixed("restoreWpContent: ", section.move(excludeRelative, false));
}

util::CountResult RestoreFilesExecutor::RestoreDropins() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyDropInFile,
                &types::FilterIsSkipOptions::IsSkipDropInFile)) {
    return {};
  }
  Section section(*this, "wp-content");
  // With no wp-content in the output directory there is nothing to do, and the result is empty.
  if (!util::IsDirExists(section.src)) return {};
  util::CountResult result;
  for (auto name : archive::kDropInFileNames) {
    const std::string from = section.src + "/" + std::string(name);
    const std::string to = section.dst + "/" + std::string(name);
    // With overwrite, the site's copy is removed before the backup's copy is looked at.
    if (options.IsOverwrite && util::IsFileExists(to)) (void)util::RemoveEntry(to);
    std::error_code ec;
    // symlink_status leaves out links, directories and names missing from the backup.
    if (!fs::is_regular_file(fs::symlink_status(platform::FsPath(from), ec))) continue;
    // A failed move is counted and the loop goes on with the next name.
    if (auto moved = util::Move(from, to); !moved) {
      result.AddFailure(1, moved.error().message);
      continue;
    }
    ++result.count;
  }
  // The emptied wp-content source is removed only when overwriting and only when it is not
  // protected.
  if (options.IsOverwrite && util::IsEmptyDir(section.src) && !section.isProtected(section.src)) {
    (void)util::RemoveEntry(section.src);
  }
  return result;
}

util::CountResult RestoreFilesExecutor::RestoreMuPlugins() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyMuPlugins,
                &types::FilterIsSkipOptions::IsSkipMuPlugins)) {
    return {};
  }
  Section section(*this, "wp-content/mu-plugins");
  const auto excludeRelative = section.heldBack();
  if (!hasFilesToMove(section.src, excludeRelative)) return {};
  // Mu-plugins are never cleared first: the backup's files are merged into the site's folder.
  auto result = section.move(excludeRelative, maybeMoveDirRemoveSrcParent());
  if (!result.ok()) return prefixed("restoreMuPlugins: ", result);
  const std::string optimizer = section.dst + "/coral-vane-optimizer.php";
  // The optimizer is removed after the move, and a successful removal adds one to the count.
  if (util::IsFileExists(optimizer) && util::RemoveEntry(optimizer)) {
    reporter.Notice(
        "Counting coral-vane-optimizer.php as a restored Mu-Plugins file. The file will then be "
        "installed by the coral-vane plugin");
    ++result.count;
  }
  return result;
}

util::CountResult RestoreFilesExecutor::RestoreWpRoot() {
  if (!selected(options, &types::FilterIsOnlyOptions::IsOnlyWpRootFile,
                &types::FilterIsSkipOptions::IsSkipWpRootFile)) {
    return {};
  }
  Section section(*this, "");
  std::vector<std::string> names = wpRootNames();
  // An empty output directory leaves the site root untouched.
  if (util::IsDirEmpty(section.src)) return {};
  // Cleaning lists the site root itself: a protected one is not entered.
  if (section.isProtected(section.dst)) {
    return {0, Error{"restoreWpRoot: protected path: " + section.dst}};
  }

  // Cleaning needs both flags; with only IsOverwrite set, nothing at the root is removed.
  if (options.IsOverwrite && options.IsOverwriteWpRoot) {
    std::vector<std::string> kept = keepOut;
    for (const auto& name : names) kept.push_back(section.dst + "/" + name);
    auto entries = util::ListDirSorted(section.dst);
    if (!entries) return prefixed("restoreWpRoot: ", {0, entries.error()});
    for (const auto& entry : *entries) {
      const std::string name = platform::PathString(entry.path().filename());
      // For example, a root file named "site.crlvn" is kept.
      if (name.ends_with(".crlvn")) kept.push_back(section.dst + "/" + name);
    }
    for (const auto& entry : *entries) {
      const std::string path = util::NormalizePath(platform::PathString(entry.path()));
      // Protected and kept paths are skipped. The first failed removal returns, and later entries
      // stay.
      if (section.isProtected(path) || util::IsPathExclude(path, kept)) continue;
      if (util::IsRealDirectory(entry)) {
        auto removed = util::RemoveDir(path, section.removeOptions({}));
        if (!removed.ok()) return prefixed("restoreWpRoot: ", {0, removed.error});
      } else if (auto removed = util::RemoveEntry(path); !removed) {
        return prefixed("restoreWpRoot: ", {0, removed.error()});
      }
    }
  }

  // The site's own configuration, the program, the output directory and
  // the maintenance files always stay; a WordPress file or folder of the
  // backup only completes a site that lacks it, never replaces the site's.
  std::vector<std::string> excludeRelative = section.heldBack();
  // For example, a site with index.php but no wp-login.php gets only wp-login.php from the backup.
  // wp-config.php, wp-content and every name that is not a core name are never moved.
  for (const auto& name : names) {
    const bool core =
        std::find(std::begin(kWpRootNames), std::end(kWpRootNames), name) != std::end(kWpRootNames);
    const bool always = !core || name == "wp-config.php" || name == "wp-content";
    std::error_code ec;
    // symlink_status makes a link in the site count as present, even when it points nowhere.
    if (always || fs::exists(fs::symlink_status(platform::FsPath(section.dst + "/" + name), ec))) {
      excludeRelative.push_back(name);
    }
  }
  return prefixed("restoreWpRoot: ", section.move(excludeRelative, maybeMoveDirRemoveSrcParent()));
}

}  // namespace coralvane::restore
