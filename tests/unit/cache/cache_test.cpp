/*
 * Tests the file cache, which keeps one file per key under the cache directory of the path in
 * CRLVNCLI_WORKING_PATH. The fixture points that variable at a temporary directory with a leading
 * space and a trailing line feed, so every test also relies on the value being trimmed; the old
 * value is restored afterwards. Set writes an entry, GetOptions reports its file and hashed group,
 * Get returns it until its expiry passes and deletes it then, Delete removes it, and Cleanup
 * removes old "cache-" files by age.
 */
#include "cache/cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/testutil.h"
#include "util/hash.h"

namespace coralvane::cache {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Builds options that differ from the defaults only in the group.
Options inGroup(std::string group) {
  Options options;
  options.Group = std::move(group);
  return options;
}

// Builds options that differ from the defaults only in the expiry, in seconds.
Options withExpiry(double seconds) {
  Options options;
  options.Expiry = seconds;
  return options;
}

// Points the cache at a private working directory for one test.
class CacheTest : public ::testing::Test {
 protected:
  // Saves any existing value first, so TearDown can put it back rather than leave the temporary
  // path set for later tests.
  void SetUp() override {
    if (const char* old = std::getenv("CRLVNCLI_WORKING_PATH")) saved_ = old;
    ::setenv("CRLVNCLI_WORKING_PATH", (" " + tmp_.str() + "/work\n").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("CRLVNCLI_WORKING_PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("CRLVNCLI_WORKING_PATH");
    }
  }
  fs::path cacheDir() const { return tmp_.path() / "work" / "cache"; }
  // Expiry and cleanup both go by the file's modification time, so moving it back in time stands
  // in for waiting.
  static void age(const fs::path& file, std::chrono::seconds by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
  }

  TempDir tmp_;
  std::optional<std::string> saved_;
};

// The file name is "cache-", the first 12 hex digits of the group's MD5, a dash, then the key's
// MD5. The content is stored byte for byte, and the default expiry is 86400 seconds.
TEST_F(CacheTest, StoresOneFilePerEntryNamedByGroupAndKeyHash) {
  ASSERT_TRUE(Set("key one", "value\nwith bytes \x01", inGroup("dbrestore")));
  auto options = GetOptions("key one", inGroup("dbrestore"));
  ASSERT_TRUE(options) << options.error().message;
  std::string name =
      "cache-" + util::MD5Hash("dbrestore").substr(0, 12) + "-" + util::MD5Hash("key one");
  EXPECT_EQ(options->CacheFile, (cacheDir() / name).string());
  EXPECT_EQ(options->KeyHash, util::MD5Hash("key one"));
  EXPECT_EQ(options->Group, util::MD5Hash("dbrestore").substr(0, 12));
  EXPECT_EQ(options->Expiry, 86400);
  EXPECT_EQ(ReadFile(options->CacheFile), "value\nwith bytes \x01");
  EXPECT_EQ(fs::status(options->CacheFile).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(cacheDir()).permissions() & fs::perms::owner_all, fs::perms::owner_all);

  auto value = Get("key one", inGroup("dbrestore"));
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, "value\nwith bytes \x01");
  // Another group is another entry.
  EXPECT_FALSE(Get("key one", inGroup("other")));
}

// Only letters and digits of the group are hashed, so "db restore!" and "-- dbrestore --" both map
// to the "dbrestore" entry. Non-ASCII letters are kept, and an empty group counts as "config".
TEST_F(CacheTest, GroupHashIgnoresEverythingButLettersAndDigits) {
  auto plain = GetOptions("k", inGroup("dbrestore"));
  auto noisy = GetOptions("k", inGroup("db restore!"));
  auto unicode = GetOptions("k", inGroup("grüppe"));
  auto stripped = GetOptions("k", inGroup("grppe"));
  auto empty = GetOptions("k");
  auto config = GetOptions("k", inGroup("config"));
  ASSERT_TRUE(plain && noisy && unicode && stripped && empty && config);
  EXPECT_EQ(plain->CacheFile, noisy->CacheFile);
  EXPECT_NE(unicode->Group, stripped->Group) << "non-ASCII letters are kept";
  EXPECT_EQ(empty->Group, config->Group) << "an empty group is \"config\"";

  ASSERT_TRUE(Set("k", "shared", inGroup("dbrestore")));
  auto value = Get("k", inGroup("-- dbrestore --"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "shared");
}

// A missing entry and an expired one give the same "cache expired" error. An expired file is also
// deleted, here after a 1-second expiry and 2 seconds of age.
TEST_F(CacheTest, StaleOrMissingEntriesAreExpiredAndRemoved) {
  auto missing = Get("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cache expired");

  ASSERT_TRUE(Set("short", "v", withExpiry(1)));
  auto path = GetOptions("short")->CacheFile;
  EXPECT_TRUE(Get("short", withExpiry(1)));
  age(path, std::chrono::seconds(2));
  auto expired = Get("short", withExpiry(1));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "cache expired");
  EXPECT_FALSE(fs::exists(path));

  // The default limit is one day.
  ASSERT_TRUE(Set("day", "v"));
  path = GetOptions("day")->CacheFile;
  age(path, std::chrono::hours(23));
  EXPECT_TRUE(Get("day"));
  age(path, std::chrono::hours(25));
  EXPECT_FALSE(Get("day"));
  EXPECT_FALSE(fs::exists(path));
}

// Delete succeeds whether or not the file exists.
TEST_F(CacheTest, DeleteRemovesTheEntry) {
  ASSERT_TRUE(Set("gone", "v"));
  auto path = GetOptions("gone")->CacheFile;
  ASSERT_TRUE(fs::exists(path));
  EXPECT_TRUE(Delete("gone"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(Delete("gone")) << "deleting a missing entry is not an error";
}

// Cleanup removes regular files whose names start with "cache-" and that are older than the given
// number of days, including files in subdirectories. At 4 days, files aged 5 days go and a file
// aged 3 days stays. Other names and directories are kept.
TEST_F(CacheTest, CleanupRemovesOldCacheFilesOnly) {
  WriteFile(cacheDir() / "cache-old", "x");
  WriteFile(cacheDir() / "cache-young", "x");
  WriteFile(cacheDir() / "nested" / "cache-old-nested", "x");
  WriteFile(cacheDir() / "other-old", "x");
  fs::create_directories(cacheDir() / "cache-dir");
  for (auto name : {"cache-old", "nested/cache-old-nested", "other-old", "cache-dir"}) {
    age(cacheDir() / name, std::chrono::hours(24 * 5));
  }
  age(cacheDir() / "cache-young", std::chrono::hours(24 * 3));

  ASSERT_TRUE(Cleanup(4));
  EXPECT_FALSE(fs::exists(cacheDir() / "cache-old"));
  EXPECT_FALSE(fs::exists(cacheDir() / "nested" / "cache-old-nested"));
  EXPECT_TRUE(fs::exists(cacheDir() / "cache-young"));
  EXPECT_TRUE(fs::exists(cacheDir() / "other-old"));
  EXPECT_TRUE(fs::exists(cacheDir() / "cache-dir"));

  // Zero days removes every cache file written before now.
  ASSERT_TRUE(Set("fresh", "v"));
  ASSERT_TRUE(Cleanup(0));
  EXPECT_FALSE(fs::exists(cacheDir() / "cache-young"));
  EXPECT_FALSE(fs::exists(GetOptions("fresh")->CacheFile));
  EXPECT_TRUE(fs::exists(cacheDir() / "other-old"));
}

// A missing directory counts as success, and nothing is created.
TEST_F(CacheTest, CleanupOfAMissingDirectoryDoesNothing) {
  EXPECT_TRUE(Cleanup(0));
  EXPECT_FALSE(fs::exists(cacheDir())) << "cleanup must not create the directory";
}

TEST_F(CacheTest, BlankWorkingPathIsAnError) {
  for (const char* blank : {"", "  \t"}) {
    ::setenv("CRLVNCLI_WORKING_PATH", blank, 1);
    // map turns the options into the file path, so both results have one type and can share the
    // loop.
    for (auto result : {GetPath(), GetOptions("k").map([](auto o) { return o.CacheFile; })}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "failed to get value for CRLVNCLI_WORKING_PATH");
    }
    EXPECT_FALSE(Set("k", "v"));
    EXPECT_FALSE(Cleanup(0));
  }
}

// A plain file where the working directory should be makes each operation fail. Get then reports
// an error other than "cache expired", so callers can tell an I/O failure from a miss.
TEST_F(CacheTest, UncreatableDirectoryFailsEveryOperation) {
  WriteFile(tmp_.path() / "work", "a file where the directory should be");
  EXPECT_FALSE(GetPath());
  EXPECT_FALSE(Set("k", "v"));
  auto got = Get("k");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message, "cache expired");
  EXPECT_FALSE(Delete("k"));
}

}  // namespace
}  // namespace coralvane::cache
