#include "platform/home_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/home.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

using tavrin_test::HomeSwitch;
using tavrin_test::TempHome;

// Both directions against one home: what a writer stores and what a reader
// of the stored text gets. Outside the home nothing changes, so a folder an
// administrator put on another disk stays where it is.
TEST(HomePaths, StoredRelativeInsideTheHomeAndReadAgainstIt) {
  TempHome home;
  ASSERT_TRUE(MakeDirs(home / "mail"));
  const std::string h = home.path();
  const struct {
    std::string path;    // as a program has it
    std::string stored;  // as it is written
  } cases[] = {
      {h + "/config", "config"},
      {h + "/mail/", "mail"},
      {h + "/html/en", "html/en"},
      {h, "."},
      {h + "//log", "log"},
      {h + "/mail/../../etc", h + "/mail/../../etc"},  // climbs out: stays as written
      {h + "x/config", h + "x/config"},                // a sibling whose name starts alike
      {"/srv/mail", "/srv/mail"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(StoredHomePath(c.path), c.stored);
  }
  const struct {
    std::string stored;
    std::string path;
  } reads[] = {
      {"config", h + "/config"},
      {"html/en", h + "/html/en"},
      {".", h},
      {"/srv/mail", "/srv/mail"},
      {"", ""},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(HomePath(c.stored), c.path);
  }
  // The same stored text names the folder of whichever home runs.
  TempHome copy;
  EXPECT_EQ(HomePath("config"), copy.path() + "/config");
}

// A home reached through a link of its own: the path written with the real
// folder is still in the home.
TEST(HomePaths, HomeBehindALinkKeepsItsFoldersRelative) {
  TempHome real;
  const std::string link = real.path() + ".link";
  ASSERT_EQ(::symlink(real.path().c_str(), link.c_str()), 0);
  {
    HomeSwitch through(link);
    EXPECT_EQ(StoredHomePath(real.path() + "/config"), "config");
    EXPECT_EQ(HomePath("config"), link + "/config");
  }
  ::unlink(link.c_str());
}

// Only a folder that holds a settings store of its own is another home; the
// running home and plain folders elsewhere are none.
TEST(HomePaths, OtherHomeIsTheFolderHoldingAStore) {
  TempHome original;
  ASSERT_TRUE(RegCreateKey(Hive::LocalMachine, "Software\\Test"));
  const std::string o = original.path();
  TempHome copy;
  ASSERT_TRUE(RegCreateKey(Hive::LocalMachine, "Software\\Test"));
  const struct {
    std::string path;
    std::string other;
  } cases[] = {
      {o + "/config", o},
      {o + "/mail/example.test", o},
      {o, o},
      {copy.path() + "/config", ""},
      {"/srv/mail", ""},
      {"config", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OtherHomeOf(c.path), c.other);
  }
}

// A record's file against its folder (the configuration folder): the same
// two directions, but a relative name is already the stored form.
TEST(HomePaths, RecordFilesAgainstTheirFolder) {
  TempHome home;
  const std::string config = home / "config";
  const struct {
    std::string path;
    std::string stored;
  } cases[] = {
      {config + "/staff.mls", "staff.mls"},
      {config + "/lists/a.test_team.mls", "lists/a.test_team.mls"},
      {"lists/a.test_team.mls", "lists/a.test_team.mls"},  // relative names always meant the folder
      {home / "other/staff.mls", home / "other/staff.mls"},
      {"/srv/lists/staff.mls", "/srv/lists/staff.mls"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(StoredPathIn(config, c.path), c.stored);
    EXPECT_EQ(PathIn(config, c.stored), c.path[0] == '/' || c.path.empty() ? c.path : config + "/" + c.path);
  }
  EXPECT_EQ(StoredPathIn("", config + "/staff.mls"), config + "/staff.mls");
  EXPECT_EQ(PathIn("", "staff.mls"), "staff.mls");
}

// What a copy takes as its own: the same place in the running home.
TEST(HomePaths, InThisHomeMovesOnlyAnotherHomesPaths) {
  TempHome original;
  ASSERT_TRUE(RegCreateKey(Hive::LocalMachine, "Software\\Test"));
  TempHome copy;
  EXPECT_EQ(InThisHome(original / "config/staff.mls"), copy / "config/staff.mls");
  EXPECT_EQ(InThisHome(original.path()), copy.path());
  EXPECT_EQ(InThisHome(copy / "config/staff.mls"), copy / "config/staff.mls");
  EXPECT_EQ(InThisHome("/srv/lists/staff.mls"), "/srv/lists/staff.mls");
}

}  // namespace
}  // namespace platform
