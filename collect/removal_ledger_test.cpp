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

// A message kept on the server after a copy failed: the recipients it
// reached are known to the next runs of that mailbox, until the message is
// let go or gone; entries written before recipients were recorded read as
// they always did.
TEST_F(RemovalLedgerTest, RecipientsServedLastUntilTheMessageIsLetGo) {
  ASSERT_TRUE(platform::MakeDirs(home_ / "cache/removing"));
  ASSERT_TRUE(platform::WriteFileAtomic(File("acct"), "ann u0\n"));
  {
    RemovalLedger ann(File("acct"), "ann");
    EXPECT_TRUE(ann.AddServed("u1", "joe@mail.test"));
    EXPECT_TRUE(ann.AddServed("u1", "odd one%@mail.test"));
    EXPECT_TRUE(ann.AddServed("u2", "kim@mail.test"));
    EXPECT_FALSE(ann.AddServed("u 3", "kim@mail.test"));
    EXPECT_TRUE(RemovalLedger(File("acct"), "bob").AddServed("u1", "bob@mail.test"));
  }
  RemovalLedger ann(File("acct"), "ann");
  EXPECT_TRUE(ann.Holds("u0"));
  EXPECT_FALSE(ann.Holds("u1"));
  EXPECT_EQ(ann.Served("u1"), (std::set<std::string>{"joe@mail.test", "odd one%@mail.test"}));
  EXPECT_TRUE(ann.Served("u3").empty());

  // u1 let go, u2 still there, u0 gone from a complete listing.
  ann.Settle("u1");
  ann.Present("u1");
  ann.Present("u2");
  EXPECT_TRUE(ann.Confirm(true));
  RemovalLedger again(File("acct"), "ann");
  EXPECT_TRUE(again.Served("u1").empty());
  EXPECT_EQ(again.Served("u2"), std::set<std::string>{"kim@mail.test"});
  EXPECT_TRUE(again.entries().empty());
  EXPECT_EQ(RemovalLedger(File("acct"), "bob").Served("u1"), std::set<std::string>{"bob@mail.test"});
}

// What a delivery did while a recipient is still owed - the done parts and
// the recipients the stop cut off - is known to the next run of that
// mailbox, whatever the texts hold, and goes with the message's other
// entries; a line an older version would not know spoils nothing else.
TEST_F(RemovalLedgerTest, DoneAndOwedPartsLastUntilTheMessageIsLetGo) {
  const std::string copy = "program-copy\tpa@mail.test\t/mail/kat/1 2%.in";
  {
    RemovalLedger ann(File("acct"), "ann");
    EXPECT_TRUE(ann.AddDone("7/1", copy));
    EXPECT_TRUE(ann.AddOwed("7/1", "pa@mail.test"));
    EXPECT_TRUE(ann.AddOwed("7/1", "pa@mail.test"));
    EXPECT_TRUE(ann.AddServed("7/1", "joe@mail.test"));
    EXPECT_TRUE(ann.AddOwed("7/2", "[X]pb@mail.test"));
    EXPECT_FALSE(ann.AddDone("7 3", copy));
    EXPECT_FALSE(ann.AddOwed("7/3", ""));
    EXPECT_TRUE(RemovalLedger(File("acct"), "bob").AddDone("7/1", "program-copy\tpb@mail.test\t"));
  }
  RemovalLedger ann(File("acct"), "ann");
  EXPECT_EQ(ann.Done("7/1"), std::vector<std::string>{copy});
  EXPECT_EQ(ann.Owed("7/1"), std::set<std::string>{"pa@mail.test"});
  EXPECT_EQ(ann.Served("7/1"), std::set<std::string>{"joe@mail.test"});
  EXPECT_EQ(ann.Owed("7/2"), std::set<std::string>{"[X]pb@mail.test"});
  EXPECT_TRUE(ann.Done("7/2").empty());
  EXPECT_TRUE(ann.entries().empty());

  // 7/1 removed, 7/2 still there.
  ann.Present("7/1");
  ann.Present("7/2");
  ann.RemovalAsked("7/1");
  EXPECT_TRUE(ann.Confirm(true));
  RemovalLedger again(File("acct"), "ann");
  EXPECT_TRUE(again.Done("7/1").empty());
  EXPECT_TRUE(again.Owed("7/1").empty());
  EXPECT_TRUE(again.Served("7/1").empty());
  EXPECT_EQ(again.Owed("7/2"), std::set<std::string>{"[X]pb@mail.test"});
  EXPECT_EQ(RemovalLedger(File("acct"), "bob").Done("7/1"), std::vector<std::string>{"program-copy\tpb@mail.test\t"});
}

// Without a file (an account name that names none, collect/account_files.h)
// nothing is held and nothing is written.
TEST_F(RemovalLedgerTest, WithoutAFileNothingIsWritten) {
  RemovalLedger l("", "ann");
  EXPECT_FALSE(l.usable());
  EXPECT_FALSE(l.Add("u1"));
  EXPECT_FALSE(l.AddDone("u1", "program-copy\tpa@mail.test\t"));
  EXPECT_FALSE(l.AddOwed("u1", "pa@mail.test"));
  EXPECT_FALSE(l.Confirm(true));
  EXPECT_TRUE(platform::ListDir(home_.path(), "*").empty());
  EXPECT_TRUE(platform::ListDir(home_ / "cache", "*", true).empty());
}

}  // namespace
