#include "cmd/help.h"

#include <gtest/gtest.h>

#include "cmd/command.h"

namespace coralvane::cmd {
namespace {

std::unique_ptr<Command> named(const std::string& name, const std::string& order = "") {
  auto cmd = std::make_unique<Command>();
  cmd->Use = name;
  if (!order.empty()) cmd->Annotations["order"] = order;
  return cmd;
}

std::vector<std::string> names(const std::vector<Command*>& commands) {
  std::vector<std::string> out;
  for (Command* cmd : commands) out.push_back(cmd->Name());
  return out;
}

TEST(CommandOrder, AnnotationOrFallbackByName) {
  EXPECT_EQ(commandOrder(*named("extract", "1")), 1);
  EXPECT_EQ(commandOrder(*named("help")), 4);
  EXPECT_EQ(commandOrder(*named("completion")), 3);
  EXPECT_EQ(commandOrder(*named("other")), 9999);
  // Text that is not a whole decimal number counts as absent.
  EXPECT_EQ(commandOrder(*named("x", "12a")), 9999);
  EXPECT_EQ(commandOrder(*named("help", "abc")), 4);
  EXPECT_EQ(commandOrder(*named("x", "-3")), -3);
}

TEST(SortCommandsByOrder, SwapsOnlyOnStrictlySmallerNumbers) {
  std::vector<std::unique_ptr<Command>> owned;
  owned.push_back(named("a", "5"));
  owned.push_back(named("b", "2"));
  owned.push_back(named("c", "5"));
  owned.push_back(named("d", "1"));
  owned.push_back(named("help"));
  std::vector<Command*> list;
  for (auto& cmd : owned) list.push_back(cmd.get());

  std::vector<Command*> sorted = sortCommandsByOrder(list);
  // Position 0 takes b (2) then d (1); a moves to b's old place, and the
  // swaps of equal numbers never happen, so c stays behind help.
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"d", "b", "help", "a", "c"}));
  // The input list is a copy, not changed.
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c", "d", "help"}));
}

TEST(SortCommandsByOrder, EqualNumbersSwapThroughTheSelectionRule) {
  std::vector<std::unique_ptr<Command>> owned;
  owned.push_back(named("x", "9"));
  owned.push_back(named("y", "3"));
  owned.push_back(named("z", "3"));
  std::vector<Command*> list;
  for (auto& cmd : owned) list.push_back(cmd.get());
  // i=0: y (3) < x (9) swaps -> y x z; z (3) is not < y (3). i=1: z < x swaps.
  EXPECT_EQ(names(sortCommandsByOrder(list)), (std::vector<std::string>{"y", "z", "x"}));
}

Flag makeFlag(const std::string& name, const std::string& shorthand, FlagKind kind,
              const std::string& defValue = "", const std::string& usage = "Usage") {
  Flag flag;
  flag.Name = name;
  flag.Shorthand = shorthand;
  flag.Kind = kind;
  flag.DefValue = defValue;
  flag.Usage = usage;
  return flag;
}

TEST(FlagLine, LeadTypeAndDefault) {
  struct Case {
    Flag flag;
    size_t width;
    std::string line;
  };
  const Case cases[] = {
      {makeFlag("outputdir", "o", FlagKind::String, "", "Dir"), 24,
       "  -o, --outputdir string   Dir"},
      {makeFlag("yes", "", FlagKind::Bool, "false", "Confirm"), 12, "      --yes    Confirm"},
      {makeFlag("prompt-timeout", "", FlagKind::Int, "180", "Timeout"), 26,
       "      --prompt-timeout int   Timeout (default 180)"},
      // A text default stays quoted however much it looks like a number.
      {makeFlag("php", "", FlagKind::String, "8.2", "PHP"), 18,
       "      --php string   PHP (default \"8.2\")"},
      // Booleans never show a default, even a true one.
      {makeFlag("on", "", FlagKind::Bool, "true", "On"), 10, "      --on   On"},
      // A lead longer than the width is not cut; one blank still separates.
      {makeFlag("overwrite", "", FlagKind::String, "yes", "Over"), 4,
       "      --overwrite string Over (default \"yes\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagLine(c.flag, c.width), c.line) << c.flag.Name;
  }
  EXPECT_EQ(flagLead(makeFlag("x", "x", FlagKind::Bool)), "  -x, --x");
}

TEST(FlagListings, WidthIsTakenOverTheListedFlagsOnly) {
  Flag help = makeFlag("help", "h", FlagKind::Bool, "false", "help for x");
  Flag path = makeFlag("path", "p", FlagKind::String, "", "Path");
  Flag longDb = makeFlag("db-ssl-ca-cert", "", FlagKind::String, "", "CA");
  Flag only = makeFlag("only-file", "f", FlagKind::String, "", "Only");
  Flag hidden = makeFlag("a-very-long-hidden-flag-name", "", FlagKind::String, "", "Hidden");
  hidden.Hidden = true;
  Command restore;
  restore.Use = "restore";
  std::vector<Flag*> flags = {&help, &path, &longDb, &only, &hidden};

  // "  -p, --path string" is the widest lead of the command listing: the
  // database and filter flags, and hidden ones, do not widen it.
  EXPECT_EQ(nonFilterFlagUsages(restore, flags),
            "  -p, --path string   Path\n"
            "  -h, --help          help for x");
  EXPECT_EQ(customDbFlagUsages(restore, flags),
            "\n\nWordpress DB-related Flags:\n"
            "  This flags overrides the DB-related configuration parsed from the wp-config.php "
            "file.\n"
            "      --db-ssl-ca-cert string   CA");
  EXPECT_EQ(customFilterFlagUsages(flags),
            "\n\nOnly-Filters Flags:\n"
            "  These flags can only be used once. Pair with `--only-file` to match specific file "
            "names.\n"
            "  -f, --only-file string   Only");
  Command other;
  other.Use = "extract";
  // Without database flags in its fixed order the database listing is empty
  // for every command but restore.
  EXPECT_EQ(customDbFlagUsages(other, flags), "");
}

TEST(FlagListings, RootGroupsThenAlphabeticalRest) {
  Flag help = makeFlag("help", "h", FlagKind::Bool);
  Flag debug = makeFlag("debug", "d", FlagKind::Bool);
  Flag yes = makeFlag("yes", "", FlagKind::Bool);
  Flag workingdir = makeFlag("workingdir", "", FlagKind::String);
  Flag zeta = makeFlag("zeta", "", FlagKind::Bool);
  Flag alpha = makeFlag("alpha", "", FlagKind::Bool);
  Flag skip = makeFlag("skip-uploads", "U", FlagKind::Bool);
  std::vector<Flag*> flags = {&help, &zeta, &yes, &alpha, &debug, &workingdir, &skip};
  std::string text = customFlagUsages(flags);
  std::vector<std::string> order;
  for (const char* name : {"--workingdir", "--yes", "--debug", "--help", "--alpha", "--zeta"}) {
    order.push_back(name);
  }
  size_t at = 0;
  for (const auto& name : order) {
    size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order in\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("skip-uploads"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST(FlagListings, DockerSectionsAndHelpLast) {
  Flag help = makeFlag("help", "h", FlagKind::Bool);
  Flag envPath = makeFlag("env-path", "", FlagKind::String);
  Flag php = makeFlag("php", "", FlagKind::String, "8.1");
  Flag dbHost = makeFlag("db-host", "", FlagKind::String, "localhost");
  Flag secure = makeFlag("secure-credentials", "", FlagKind::Bool);
  Flag hosts = makeFlag("skip-update-hosts-file", "", FlagKind::Bool);
  Flag ca = makeFlag("reinstall-ca", "", FlagKind::Bool);
  Command cmd;
  cmd.Use = "add";
  std::string text =
      customDockerizeFlagUsages(cmd, {&help, &hosts, &ca, &dbHost, &envPath, &php, &secure});
  size_t env = text.find("Env Flags:");
  size_t wp = text.find("\n\nWordPress Flags:\n");
  size_t other = text.find("\n\nOther Flags:\n");
  ASSERT_EQ(env, 0u);
  ASSERT_NE(wp, std::string::npos);
  ASSERT_NE(other, std::string::npos);
  EXPECT_LT(text.find("--php "), text.find("--env-path"));
  EXPECT_GT(text.find("--secure-credentials"), wp);
  EXPECT_LT(text.find("--secure-credentials"), other);
  EXPECT_LT(text.find("--reinstall-ca"), text.find("--skip-update-hosts-file"));
  EXPECT_GT(text.find("--help"), text.find("--skip-update-hosts-file"));
}

}  // namespace
}  // namespace coralvane::cmd
