// The hand-over of settings to the elevated copy: a private file that only
// its path names. Shared code, so these run on every platform.
#include "platform/elevated_handover.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/system.h"
#include "support/testutil.h"

namespace coralvane::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;
using Variables = std::map<std::string, std::string>;

// Values the command interpreter, the quoting of arguments or the file's own
// format could mangle.
const Variables kAwkward = {
    {"CRLVNCLI_ELEVATED_DB_PASS", "two words \"quoted\" and 'single'"},
    {"CRLVNCLI_ELEVATED_DB_ROOT", "100%PATH% ^caret^ & amp && | pipe < > ( ) !bang!"},
    {"CRLVNCLI_ELEVATED_ADMIN_PASS", "Passwört ü 日本 😀"},
    {"CRLVNCLI_ELEVATED_DB_PASSWORD", "a=b==c; trailing backslash\\"},
    {"CRLVNCLI_ELEVATED_MARIADB_ROOT", "line\nbreak\r\ttab %0A literal"},
    {"CRLVNCLI_ELEVATED_MYSQL_ROOT", ""},
    {"CRLVNCLI_ELEVATED_CACHE_PATH", "C:\\Users\\Zoë\\AppData\\Local\\coralvane cache"},
};

// Gives the set of names that TakeHandoverFile is told to accept; the tests pass all names of the
// map that was written.
std::set<std::string> namesOf(const Variables& variables) {
  std::set<std::string> names;
  for (const auto& entry : variables) names.insert(entry.first);
  return names;
}

// A written file lies directly in the given directory. Taking it returns the same map and deletes
// the file, so a second take fails with NotFound.
TEST(ElevatedHandover, ValuesComeBackUnchangedAndTheFileGoes) {
  TempDir dir;
  auto path = WriteHandoverFile(kAwkward, dir.str());
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(FsPath(*path).parent_path(), dir.path());
  EXPECT_TRUE(fs::is_regular_file(FsPath(*path)));

  auto taken = TakeHandoverFile(*path, namesOf(kAwkward));
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, kAwkward);
  EXPECT_FALSE(fs::exists(FsPath(*path))) << "removed once read";

  // Read once only.
  auto again = TakeHandoverFile(*path, namesOf(kAwkward));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::NotFound)) << again.error().message;
}

TEST(ElevatedHandover, EachValueIsOneLineWithItsLineBreaksEscaped) {
  // The format is a header line and then one NAME=value line per entry, each ending in a newline.
  // A percent sign, a line break and 0x7F become % plus two upper-case hex digits. Non-ASCII text,
  // blanks and further equals signs in a value pass through unchanged.
  EXPECT_EQ(EncodeHandover({{"A", "x%y\nz\x7f"}, {"B", "ü = ü"}}),
            "coralvane elevated handover 1\nA=x%25y%0Az%7F\nB=ü = ü\n");
  EXPECT_EQ(EncodeHandover({}), "coralvane elevated handover 1\n");
  auto empty = DecodeHandover("coralvane elevated handover 1\n");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());
}

TEST(ElevatedHandover, MalformedTextIsRefused) {
  const std::string head = "coralvane elevated handover 1\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", "line 1: not a handover file"},
      {"CRLVNCLI_ELEVATED_DB_PASS=x\n", "line 1: not a handover file"},
      {"coralvane elevated handover 2\n", "line 1: not a handover file"},
      {head + "A=x", "line 2: no line end"},
      {head + "no equals sign\n", "line 2: no NAME=value"},
      {head + "=value\n", "line 2: no NAME=value"},
      {head + "A=1\nA=2\n", "line 3: repeated name A"},
      {head + "A=%G0\n", "line 2: bad escape"},
      {head + "A=%4\n", "line 2: bad escape"},
      {head + "A=50%\n", "line 2: bad escape"},
      {head + "A=cr\r\n", "line 2: control character"},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = DecodeHandover(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().message, error) << text;
    EXPECT_TRUE(decoded.error().is(ErrorKind::InvalidInput)) << text;
  }
}

TEST(ElevatedHandover, AFileWithAnUnexpectedNameIsRefusedAndStillRemoved) {
  TempDir dir;
  // A name outside the expected set is refused, even PATH or a name with the elevated prefix, and
  // the file is deleted anyway.
  for (const char* name : {"PATH", "CRLVNCLI_ELEVATED_OTHER", "CRLVNCLI_ELEVATED_HANDOVER"}) {
    auto path = WriteHandoverFile({{"CRLVNCLI_ELEVATED_DB_PASS", "pw"}, {name, "x"}}, dir.str());
    ASSERT_TRUE(path) << path.error().message;
    auto taken = TakeHandoverFile(*path, {"CRLVNCLI_ELEVATED_DB_PASS"});
    ASSERT_FALSE(taken) << name;
    // Errors from taking a file start with the file's path.
    EXPECT_EQ(taken.error().message, *path + ": unexpected variable " + name);
    EXPECT_FALSE(fs::exists(FsPath(*path))) << name;
  }
  // Not a hand-over at all: refused, and gone too.
  const fs::path stray = dir / "stray";
  WriteFile(stray, "some text\n");
  auto taken = TakeHandoverFile(PathString(stray), {"A"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, PathString(stray) + ": line 1: not a handover file");
  EXPECT_FALSE(fs::exists(stray));
}

TEST(ElevatedHandover, OnlyAPlainFileIsReadAndRemoved) {
  TempDir dir;
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  // The second argument is the largest size in bytes to read; a directory is refused and left in
  // place.
  EXPECT_FALSE(ReadAndRemoveFile(PathString(folder), 100));
  EXPECT_TRUE(fs::is_directory(folder));

  // A second name could be one of a file the user may not remove.
  const fs::path original = dir / "original";
  WriteFile(original, "kept\n");
  std::error_code linked;
  // Runs only when the file system allows hard links. A file with a second name is refused without
  // reading it, and both names stay.
  fs::create_hard_link(original, dir / "second-name", linked);
  if (!linked) {
    auto read = ReadAndRemoveFile(PathString(dir / "second-name"), 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "open " + PathString(dir / "second-name") + ": not a plain file");
    EXPECT_EQ(ReadFile(original), "kept\n");
    EXPECT_TRUE(fs::exists(dir / "second-name"));
  }
  // A symbolic link is refused and the link itself is kept; the target's contents are checked
  // right after.
  if (!IsWindows()) {
    // Making a symbolic link on Windows needs a right few users hold.
    fs::create_symlink(original, dir / "link");
    EXPECT_FALSE(ReadAndRemoveFile(PathString(dir / "link"), 100));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
  }
  EXPECT_EQ(ReadFile(original), "kept\n");

  // Too large to be a hand-over: refused, but removed all the same.
  const fs::path large = dir / "large";
  // 101 bytes is one over the limit of 100: refused as InvalidInput but still deleted; exactly 100
  // bytes is read whole and deleted.
  WriteFile(large, std::string(101, 'x'));
  auto read = ReadAndRemoveFile(PathString(large), 100);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::InvalidInput)) << read.error().message;
  EXPECT_FALSE(fs::exists(large));
  WriteFile(large, std::string(100, 'x'));
  read = ReadAndRemoveFile(PathString(large), 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->size(), 100U);
  EXPECT_FALSE(fs::exists(large));
}

TEST(ElevatedHandover, PrivateFilesAreNewAndTheOwnersAlone) {
  TempDir dir;
  // Each call makes a new file with a different name that starts with the given prefix, and
  // returns its path.
  auto first = WritePrivateFile(dir.str(), "p-", "one");
  auto second = WritePrivateFile(dir.str(), "p-", "two");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ReadFile(FsPath(*first)), "one");
  EXPECT_EQ(ReadFile(FsPath(*second)), "two");
  EXPECT_EQ(FsPath(*first).filename().string().rfind("p-", 0), 0U) << *first;
  if (!IsWindows()) {
    // Whatever the umask lets through, nobody but the owner gets in. (The
    // Windows access list has its own test.)
    EXPECT_EQ(fs::status(FsPath(*first)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // A directory that does not exist is an error; it is not created.
  EXPECT_FALSE(WritePrivateFile(PathString(dir / "missing"), "p-", "x"));
}

TEST(ElevatedHandover, TheCommandLineCarriesThePathAndNoValue) {
  TempDir dir;
  const std::string exe = "C:\\Program Files\\coralvane\\coralvane.exe";
  const std::vector<std::string> args = {"add", "a.local", "--workingdir=C:/Users/Zoë/cv",
                                         "--allow-root"};
  // PrepareElevatedLaunch writes the values to a private file in the given directory. The command
  // then only sets kElevatedHandoverVar to that file's path.
  auto launch = PrepareElevatedLaunch(exe, args, kAwkward, dir.str());
  ASSERT_TRUE(launch) << launch.error().message;
  ASSERT_FALSE(launch->handoverFile.empty());
  const std::string& line = launch->command.parameters;
  EXPECT_EQ(launch->command.file, "cmd");
  EXPECT_EQ(line, "/C \"set " +
                      EscapeForCommandInterpreter(std::string(kElevatedHandoverVar) + "=" +
                                                  launch->handoverFile) +
                      "&& \"" + exe + "\" add a.local --workingdir=C:/Users/Zoë/cv --allow-root\"");
  // Neither a name nor a value appears in the command line, raw or caret-escaped. Values shorter
  // than four characters are skipped, since such short text, including the empty value, could
  // match by chance.
  for (const auto& [name, value] : kAwkward) {
    EXPECT_EQ(line.find(name), std::string::npos) << name;
    if (value.size() < 4) continue;
    EXPECT_EQ(line.find(value), std::string::npos) << value;
    EXPECT_EQ(line.find(EscapeForCommandInterpreter(value)), std::string::npos) << value;
  }
  auto taken = TakeHandoverFile(launch->handoverFile, namesOf(kAwkward));
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, kAwkward);

  // Nothing to hand over: no file, no variable.
  auto bare = PrepareElevatedLaunch(exe, args, {}, dir.str());
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->handoverFile.empty());
  EXPECT_EQ(bare->command.parameters, ElevatedCommandLine(exe, args).parameters);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace coralvane::platform
