/*
 * Checks the rows behind the mailbox statistics at three depths: user records grouped in memory,
 * whole passes over message files in a temporary home, and users loaded from a real database, as
 * flat files and through ODBC. Grouped rows are flattened to text, so that one comparison covers
 * their content and their order. The folder test keeps one table across its passes, because what a
 * pass does depends on the rows and counts the one before it left. The sort order is checked on
 * two hand-made rows without a table.
 */
#include "monitor/models/stats_model.h"

#include <gtest/gtest.h>

#include "common/records.h"
#include "common/settings.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/sample_records.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace monitor {
namespace {

using tavrin_test::SetText;
using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

// Builds a record from zeroed memory, so fields not named here are 0. `limit` is in KBytes and
// counts only together with UserFlagLimit; an empty `name` makes the row fall back to the alias.
USERSTRUCT User(const char* alias, const char* name, const char* mailbox, int32_t flags = 0, int32_t limit = 0) {
  USERSTRUCT u{};
  SetText(u.Alias, alias);
  SetText(u.Name, name);
  SetText(u.Domain, "mail.test");
  SetText(u.Mailbox, mailbox);
  SetText(u.Account, alias);
  u.Flags = flags;
  u.Limit = limit;
  return u;
}

// Shows MailboxDir rather than Mailbox, so that the "/inbox" of an IMAP4 user is part of the
// compared text.
std::vector<std::string> Users(const std::vector<std::unique_ptr<MBStatItem>>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(b->Users + " @ " + b->MailboxDir);
  return out;
}

TEST(StatModelTest, UsersGroupIntoTheirMailboxes) {
  std::vector<std::unique_ptr<MBStatItem>> boxes;
  AddMailboxUser(boxes, User("ann", "Ann", "mail.test/ann", UserFlagLimit, 100));
  AddMailboxUser(boxes, User("bob", "Bob", "MAIL.TEST/ANN"));           // shares Ann's folder
  AddMailboxUser(boxes, User("ann2", "Ann", "mail.test/ann"));          // a name already there
  AddMailboxUser(boxes, User("fwd", "Fwd", "fwd@far.test", UserFlagRemote));  // forward only
  AddMailboxUser(boxes, User("ima", "", "mail.test/ima", UserFlagImap4));     // no name: the alias
  AddMailboxUser(boxes, User("pop", "Pop", "mail.test/ima"));  // the IMAP4 user's folder, not its inbox
  // Bob's folder was given in capitals, yet the row keeps the spelling of Ann, who came first and
  // started it.
  EXPECT_EQ(Users(boxes), (std::vector<std::string>{"Ann;Bob @ mail.test/ann", "ima @ mail.test/ima/inbox",
                                                    "Pop @ mail.test/ima"}));
  // 100 KBytes * 1024 = 102400 bytes, taken from the first user of the folder.
  EXPECT_EQ(boxes[0]->MaxSize, 102400);
  EXPECT_EQ(boxes[0]->Domain, "mail.test");
  EXPECT_EQ(boxes[0]->Mailbox, "mail.test/ann");
  EXPECT_EQ(boxes[1]->MaxSize, 0);
  EXPECT_EQ(boxes[1]->CellText(5), "no limit");
  EXPECT_EQ(boxes[0]->CellText(5), "102400 Bytes");

  // Users stays below 128 characters: a name that would reach it is left out.
  std::vector<std::unique_ptr<MBStatItem>> full;
  AddMailboxUser(full, User("a", std::string(120, 'a').c_str(), "box"));
  AddMailboxUser(full, User("b", "bbbbbb", "box"));  // 120 + 1 + 6 = 127
  AddMailboxUser(full, User("c", "c", "box"));       // would make 129
  EXPECT_EQ(full[0]->Users.size(), 127u);
  EXPECT_EQ(full[0]->Users.substr(120), ";bbbbbb");
}

// Points the server settings at a temporary home and runs complete passes, worker half and GUI
// half, one after the other on the test's thread.
class StatFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from a copy of the current settings, so only the two paths and the flags differ. They
    // must be installed before a pass, as the folders are looked up below MailPath.
    ServerSettingsBlock s = *GetServerSettings();
    s.MailPath = home_ / "mail";
    s.ConfigPath = home_ / "config";
    s.Flags = 0;
    SetServerSettings(s);
  }
  // One pass over `table_`; `users` stands in for the database and is read only while the table is
  // still empty. Returns ApplyStatScan's answer: false means the pass found nothing to change.
  bool Pass(std::vector<USERSTRUCT> users) {
    StatScanRequest request = MakeStatScanRequest(table_);
    request.loadUsersFrom = [&](std::vector<std::unique_ptr<MBStatItem>>& boxes) {
      for (const USERSTRUCT& u : users) AddMailboxUser(boxes, u);
      return true;
    };
    // The empty stop function means that nobody asks the scan to stop, so it has to cope with one
    // that cannot be called.
    StatScan scan = ScanMailboxes(request, {});
    return ApplyStatScan(table_, scan);
  }
  const MBStatItem* Item(size_t i) { return dynamic_cast<const MBStatItem*>(table_.item(i)); }

  TempHome home_;
  ListTable table_;
};

TEST_F(StatFolderTest, CountsFollowTheFoldersAndTheLimitImage) {
  const std::vector<USERSTRUCT> users = {User("ann", "Ann", "mail.test/ann", UserFlagLimit, 1),
                                         User("ima", "Ima", "mail.test/ima", UserFlagImap4)};
  WriteTestFile(home_ / "mail/mail.test/ann/1.in", std::string(600, 'x'));
  // This name ends in ".in" too but must not count: the row is expected to show 1 message of 600
  // bytes, not 2 of 604.
  WriteTestFile(home_ / "mail/mail.test/ann/.tvrpart.1.2.in", "part");
  WriteTestFile(home_ / "mail/mail.test/ima/inbox/1.i3", std::string(10, 'x'));
  WriteTestFile(home_ / "mail/mail.test/ima/Sent/2.in", std::string(10, 'x'));
  ASSERT_TRUE(Pass(users));
  ASSERT_EQ(table_.size(), 2u);
  EXPECT_EQ(table_.row(0).label, "Ann");
  EXPECT_EQ(Item(0)->Messages, 1);
  EXPECT_EQ(Item(0)->CurrentSize, 600);
  EXPECT_EQ(table_.row(0).image, kImageMailbox);
  EXPECT_EQ(Item(1)->Messages, 1);  // the inbox only
  EXPECT_EQ(Item(1)->CurrentSize, 10);
  // The same files again: the rows exist and the counts are equal, so the pass must report no
  // change.
  EXPECT_FALSE(Pass(users));

  // Reaching the limit of 1 KByte turns the image; the users are not read
  // again while the list has rows.
  WriteTestFile(home_ / "mail/mail.test/ann/2.in", std::string(424, 'x'));
  // An empty user list does not empty the table, since the loader is not called now. 600 + 424 =
  // 1024 bytes is exactly the limit, which already counts as full.
  ASSERT_TRUE(Pass({}));
  EXPECT_EQ(Item(0)->CurrentSize, 1024);
  EXPECT_EQ(table_.row(0).image, kImageMailboxFull);
  EXPECT_EQ(table_.CellText(0, 4), "1024 Bytes");
  EXPECT_EQ(table_.size(), 2u);

  // A folder that has vanished counts as empty: its row stays, with 0 messages, and the image goes
  // back from full to normal.
  std::filesystem::remove_all(home_ / "mail/mail.test/ann");
  ASSERT_TRUE(Pass({}));
  EXPECT_EQ(Item(0)->Messages, 0);
  EXPECT_EQ(table_.row(0).image, kImageMailbox);
}

TEST(StatComparatorTest, TextColumnsIgnoreCaseAndSizesWithoutALimitComeFirst) {
  MBStatItem a, b;
  // Compared byte by byte, "Bob" would come before "ann", as capitals have the lower codes; the
  // expected -1 for column 0 therefore proves that case is ignored.
  a.Users = "ann";
  b.Users = "Bob";
  a.Domain = b.Domain = "mail.test";
  a.Messages = 5;
  b.Messages = 3;
  a.MaxSize = 0;
  b.MaxSize = 1024;
  struct Case {
    int column;
    // Columns 6 and -1 lie outside the table's columns and must compare as equal.
    int sign;
  } cases[] = {{0, -1}, {1, 0}, {3, 1}, {4, 0}, {5, -1}, {6, 0}, {-1, 0}};
  for (const Case& c : cases) {
    const int r = TStatComparator{c.column}.Compare(&a, &b);
    // Compare promises only a sign, so its result is reduced to -1, 0 or 1 first.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << "column " << c.column;
  }
}

// The users as the database gives them, from flat files and over ODBC.
class StatDatabaseTest : public ::testing::TestWithParam<bool> {};

TEST_P(StatDatabaseTest, LoadUsersReadsTheDatabaseTheSettingsName) {
  TempHome home;
  ServerSettingsBlock s = *GetServerSettings();
  s.ConfigPath = home / "config";
  s.Flags = 0;
  // Declared outside the branch so that the ODBC source lives until the users have been read back.
  std::unique_ptr<tavrin_odbc_test::OdbcTestSource> source;
  int h = 0;
  if (GetParam()) {
    source = std::make_unique<tavrin_odbc_test::OdbcTestSource>(tavrin_odbc_test::Driver::Sqlite);
    ASSERT_TRUE(TVR_DB_CreateUserTable(source->connect().c_str()));
    s.Flags = SysFlagOdbcUsers;
    s.ODBCUserSource = source->dsn();
    s.ODBCUserLogin = "tavrin";
    h = TVR_DB_InitDatabase(BackendOdbc, source->connect().c_str(), 0, false);
  } else {
    std::filesystem::create_directories(s.ConfigPath);
    h = TVR_DB_InitDatabase(BackendFiles, s.ConfigPath.c_str(), 0, false);
  }
  ASSERT_NE(h, 0);
  for (USERSTRUCT u : {User("ann", "Ann", "mail.test/ann"), User("bob", "Bob", "mail.test/ann"),
                       User("fwd", "Fwd", "x@far.test", UserFlagRemote)})
    ASSERT_GE(TVR_DB_SaveUser(h, &u), 0);
  // The database has one state per process, so the handle used for writing is closed before
  // LoadMailboxUsers opens the database itself.
  TVR_DB_CloseDatabase(nullptr);

  std::vector<std::unique_ptr<MBStatItem>> boxes;
  ASSERT_TRUE(LoadMailboxUsers(s, boxes));
  EXPECT_EQ(Users(boxes), (std::vector<std::string>{"Ann;Bob @ mail.test/ann"}));

  // `boxes` still holds the row from above, so this also proves that a failed load clears old
  // content. It runs for both parameters.
  s.Flags = SysFlagOdbcUsers;
  s.ODBCUserSource = "no_such_source";
  EXPECT_FALSE(LoadMailboxUsers(s, boxes));
  EXPECT_TRUE(boxes.empty());
}

// The names end in "/Files" and "/Odbc" instead of an index, so one store can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Stores, StatDatabaseTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Odbc" : "Files"; });

}  // namespace
}  // namespace monitor
