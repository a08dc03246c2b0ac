// The elevated copy's start: the settings file its starter wrote is taken
// before anything reads the variables. Shared code, run on every platform.
#include "platform/elevated_handover.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/run_as_root.h"
#include "env/env.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

using platform::FsPath;
using platform::GetEnv;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

class ElevatedStart : public ::testing::Test {
 protected:
  // Every variable the tests may set, restored afterwards.
  ScopedEnv handover_{platform::kElevatedHandoverVar, std::nullopt};
  ScopedEnv dbPass_{"CRLVNCLI_ELEVATED_DB_PASS", std::nullopt};
  ScopedEnv adminPass_{"CRLVNCLI_ELEVATED_ADMIN_PASS", std::nullopt};
  ScopedEnv cache_{env::kElevatedCachePathVar, std::nullopt};
  ScopedEnv other_{"CRLVNCLI_ELEVATED_OTHER", std::nullopt};
  TempDir dir_;

  std::string write(const std::map<std::string, std::string>& variables) {
    auto path = platform::WriteHandoverFile(variables, dir_.str());
    EXPECT_TRUE(path) << path.error().message;
    EXPECT_TRUE(platform::SetEnv(platform::kElevatedHandoverVar, path.value_or("")));
    return path.value_or("");
  }
};

TEST_F(ElevatedStart, TheElevatedCopySetsThePasswordsAndTheCacheFolder) {
  const std::string path = write({{"CRLVNCLI_ELEVATED_DB_PASS", "s3cret & \"db\" %x%"},
                                  {"CRLVNCLI_ELEVATED_ADMIN_PASS", "Passwört 日本"},
                                  {env::kElevatedCachePathVar, "C:/Users/Zoë/cache"}});
  ASSERT_TRUE(takeElevatedHandover(true));
  EXPECT_FALSE(fs::exists(FsPath(path)));
  EXPECT_EQ(GetEnv(platform::kElevatedHandoverVar), std::nullopt);
  EXPECT_EQ(GetEnv(env::kElevatedCachePathVar), std::string("C:/Users/Zoë/cache"));

  // From here the passwords take the way they take after sudo.
  std::vector<std::string> args = {"prog", "add"};
  takeElevatedPasswords(args, true);
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "add", "--db-pass=s3cret & \"db\" %x%",
                                            "--admin-pass=Passwört 日本"}));
  EXPECT_EQ(GetEnv("CRLVNCLI_ELEVATED_DB_PASS"), std::nullopt);
}

TEST_F(ElevatedStart, WithoutTheRightsTheFileIsLeftAlone) {
  const std::string path = write({{"CRLVNCLI_ELEVATED_DB_PASS", "pw"}});
  ASSERT_TRUE(takeElevatedHandover(false));
  EXPECT_TRUE(fs::exists(FsPath(path)));
  EXPECT_EQ(GetEnv(platform::kElevatedHandoverVar), std::nullopt);
  EXPECT_EQ(GetEnv("CRLVNCLI_ELEVATED_DB_PASS"), std::nullopt);
}

TEST_F(ElevatedStart, AnUnexpectedNameSetsNothing) {
  const std::string path =
      write({{"CRLVNCLI_ELEVATED_DB_PASS", "pw"}, {"CRLVNCLI_ELEVATED_OTHER", "x"}});
  auto taken = takeElevatedHandover(true);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "read the settings handed over: " + path +
                                       ": unexpected variable CRLVNCLI_ELEVATED_OTHER");
  EXPECT_FALSE(fs::exists(FsPath(path)));
  EXPECT_EQ(GetEnv("CRLVNCLI_ELEVATED_DB_PASS"), std::nullopt);
  EXPECT_EQ(GetEnv("CRLVNCLI_ELEVATED_OTHER"), std::nullopt);
}

TEST_F(ElevatedStart, NoVariableNoWork) { EXPECT_TRUE(takeElevatedHandover(true)); }

}  // namespace
}  // namespace coralvane::cmd
