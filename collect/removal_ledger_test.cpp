// The record of delivered messages whose remote removal is not confirmed.
#include "collect/removal_ledger.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

class RemovalLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.CachePath = home_ / "cache";
    platform::MakeDirs(g.CachePath);
    SetServerSettings(g);
  }
  // The ledger file of an account of that name.
  std::string File(const std::string& account) const { return home_ / ("cache/removing/" + account); }

  tavrin_test::TempHome home_;
};

// Entries survive the run that wrote them, belong to one remote mailbox (a
// login, however it is spelt), and go once the removal is confirmed or the
// message is seen gone from a complete listing - never before.
TEST_F(RemovalLedgerTest, EntriesLastUntilTheRemovalIsConfirmed) {
  {
    RemovalLedger ann(File("acct"), "ann smith");
    ASSERT_TRUE(ann.usable());
    EXPECT_TRUE(ann.Add("u1"));
    EXPECT_TRUE(ann.Add("u2"));
    EXPECT_TRUE(ann.Add("u3"));
    RemovalLedger bob(File("acct"), "bob%20smith");
    EXPECT_TRUE(bob.Add("u1"));
  }
  RemovalLedger ann(File("acct"), "ann smith");
  EXPECT_TRUE(ann.Holds("u1") && ann.Holds("u2") && ann.Holds("u3"));
  EXPECT_FALSE(RemovalLedger(File("acct"), "ann").Holds("u1"));
  EXPECT_FALSE(RemovalLedger(File("other"), "ann smith").Holds("u1"));

  // A session that saw u1 and u3 and asked for u1's removal; u2 is gone.
  ann.Present("u1");
  ann.Present("u3");
  ann.RemovalAsked("u1");
  EXPECT_TRUE(ann.Confirm(false));  // the listing was not complete: u2 stays
  EXPECT_EQ(RemovalLedger(File("acct"), "ann smith").entries(), (std::set<std::string>{"u2", "u3"}));
  EXPECT_TRUE(ann.Confirm(true));
  EXPECT_EQ(RemovalLedger(File("acct"), "ann smith").entries(), std::set<std::string>{"u3"});
  // The other mailbox's entry is untouched.
  EXPECT_TRUE(RemovalLedger(File("acct"), "bob%20smith").Holds("u1"));
}

// Without a file (an account name that names none, collect/account_files.h)
// nothing is held and nothing is written.
TEST_F(RemovalLedgerTest, WithoutAFileNothingIsWritten) {
  RemovalLedger l("", "ann");
  EXPECT_FALSE(l.usable());
  EXPECT_FALSE(l.Add("u1"));
  EXPECT_FALSE(l.Confirm(true));
  EXPECT_TRUE(platform::ListDir(home_.path(), "*").empty());
  EXPECT_TRUE(platform::ListDir(home_ / "cache", "*", true).empty());
}

}  // namespace
