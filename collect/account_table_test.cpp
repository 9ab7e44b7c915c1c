// The remote-account table: what a load takes, the busy guard across
// reloads, and the scheduler starting due and SMTP-following accounts.
#include "collect/account_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/address.h"
#include "common/schedule.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "userdb/tvr_db.h"

namespace {

// Gives each test its own home directory and user database, so the accounts one test saves are not
// seen by the next.
class AccountTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    g.CachePath = home_ / "cache";
    platform::MakeDirs(g.ConfigPath);
    SetServerSettings(g);
    ASSERT_NE(TVR_DB_InitDatabase(1, g.ConfigPath.c_str(), 0, false), 0);
    // The same handle the database was opened under: LoadRemoteAccounts reads through MailDb(), so
    // the table sees what AddAccount saves.
    SetMailDatabaseHandle(1);
  }
  void TearDown() override { TVR_DB_CloseDatabase(nullptr); }

  // An account without a domain is saved as a global one, so tests that pass no domain work with
  // global accounts.
  void AddAccount(const std::string& name, int32_t flags, const std::string& schedule = "",
                  const std::string& domain = "") {
    ACCOUNTSTRUCT a{};
    CopyBounded(a.Name, name.c_str(), sizeof a.Name);
    CopyBounded(a.Domain, domain.c_str(), sizeof a.Domain);
    CopyBounded(a.Host, "127.0.0.1", sizeof a.Host);
    CopyBounded(a.Schedule, schedule.c_str(), sizeof a.Schedule);
    a.Flags = flags | (domain.empty() ? AccountFlagGlobal : 0);
    ASSERT_GE(TVR_DB_SaveAccount(MailDb(), &a), 0);
  }

  // Destroyed after TearDown, so the database is closed before its directory goes.
  tavrin_test::TempHome home_;
};

TEST_F(AccountTableTest, LoadTakesTheServicesAccountsAndKeepsRunningOnesBusy) {
  AddAccount("pop-a", 0);
  AddAccount("imap-b", AccountFlagImap4);
  AddAccount("pop-c", AccountFlagSyncOutbasket);
  RemoteAccountTable pop;
  ASSERT_EQ(pop.LoadRemoteAccounts(false), 2u);
  std::vector<RemoteAccountEntry> rows = pop.Rows();
  EXPECT_EQ(rows[0].name, "pop-a");
  EXPECT_FALSE(rows[0].followsSmtp);
  EXPECT_EQ(rows[1].name, "pop-c");
  EXPECT_TRUE(rows[1].followsSmtp);
  RemoteAccountTable imap;
  ASSERT_EQ(imap.LoadRemoteAccounts(true), 1u);

  // The different case shows that names are matched without regard to it. The request records row
  // 1, the place of pop-c behind pop-a.
  std::vector<CollectionRequest> started = pop.TryStartByName("POP-C");
  ASSERT_EQ(started.size(), 1u);
  CollectionRequest r = started[0];
  CollectionRequest second;
  EXPECT_TRUE(pop.TryStartByName("pop-c").empty());  // busy: not started twice
  EXPECT_TRUE(pop.TryStartByName("gone").empty());
  // The first account is deleted meanwhile: the reload moves pop-c, busy.
  ACCOUNTSTRUCT a{};
  ASSERT_TRUE(TVR_DB_GetAccount(MailDb(), "pop-a", nullptr, &a));
  ASSERT_EQ(TVR_DB_DeleteAccount(MailDb(), &a), 1);
  ASSERT_EQ(pop.LoadRemoteAccounts(false), 1u);
  EXPECT_TRUE(pop.Rows()[0].busy);
  EXPECT_FALSE(pop.TryStart(0, second));
  // The request still says row 1 while the account now sits in row 0. Finish frees it because it
  // goes by name and domain and ignores the row number.
  pop.Finish(r);
  EXPECT_FALSE(pop.Rows()[0].busy);
  EXPECT_TRUE(pop.TryStart(0, second));
}

// Two domains' accounts of one name are two accounts: each its own row,
// busy on its own, both started by a run-now request of the name.
TEST_F(AccountTableTest, AccountsOfOneNameInTwoDomainsAreTwoRows) {
  AddAccount("isp", 0, "", "aaa.test");
  AddAccount("isp", 0, "", "local.test");
  RemoteAccountTable table;
  ASSERT_EQ(table.LoadRemoteAccounts(false), 2u);
  CollectionRequest first;
  ASSERT_TRUE(table.TryStart(0, first));
  EXPECT_EQ(first.accountDomain, "aaa.test");
  // Row 0 is already claimed, so the name matches two rows but only the second is started.
  std::vector<CollectionRequest> rest = table.TryStartByName("isp");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].accountDomain, "local.test");
  // A reload keeps both busy; each collection gives back its own row only.
  ASSERT_EQ(table.LoadRemoteAccounts(false), 2u);
  // Both rows share the name, so the domain alone keeps this call from freeing the second one too.
  table.Finish(first);
  std::vector<RemoteAccountEntry> rows = table.Rows();
  EXPECT_FALSE(rows[0].busy);
  EXPECT_TRUE(rows[1].busy);
}

TEST_F(AccountTableTest, SizeLimitComesFromTheDueEntry) {
  EXPECT_EQ(CollectionSizeLimit(""), 0);
  // The entry is written by FormatSchedule and read back by ParseSchedule, so the limit of 100 has
  // to survive the text form before it becomes 102400 bytes.
  std::string entry;
  SCHEDULESTRUCT s;
  s.periodic = 1;
  s.interval = 5;
  s.days = 127;
  s.limit = 100;
  FormatSchedule(s, entry);
  EXPECT_EQ(CollectionSizeLimit(entry), 100 * 1024);
}

TEST_F(AccountTableTest, SchedulerStartsAccountsThatFollowSmtpExchanges) {
  AddAccount("follows", AccountFlagSyncOutbasket);
  AddAccount("quiet", 0);
  RemoteAccountTable table;
  table.LoadRemoteAccounts(false);
  std::mutex mutex;
  std::vector<std::string> started;
  AccountSchedulerOptions o;
  o.tickMs = 10;
  // At 10 ms a tick, a minute would take 10000 seconds, so no minute pass happens during the test
  // and only the SMTP marker can cause a start.
  o.ticksPerMinute = 1000000;
  o.startPauseMs = 0;
  o.clearSmtpUpdating = true;
  // Runs on the scheduler's thread, hence the lock around the list the test reads later. Finish
  // can be called right here because the scheduler holds no table lock during the callback;
  // otherwise this would deadlock.
  o.startCollection = [&](const CollectionRequest& r) {
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(r.accountName);
    table.Finish(r);
  };
  // Set before the scheduler starts, so its first tick already finds the exchange. The start-up
  // pass ignores the marker and starts nothing here, as neither account has a schedule.
  ASSERT_TRUE(SetSmtpUpdating());
  AccountScheduler scheduler(table, o);
  ASSERT_TRUE(scheduler.Start());
  // The marker is deleted once the pass that started the account is over.
  EXPECT_TRUE(tavrin_test::WaitUntil([] { return !IsSmtpUpdating(); }));
  // Joins the thread, so no further start can be added while the list is checked.
  scheduler.Stop();
  EXPECT_FALSE(IsSmtpUpdating());
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(started.empty());
  for (const std::string& n : started) EXPECT_EQ(n, "follows");
}

}  // namespace
