// Where a collection keeps its UID files and removal ledger: an account of a
// domain in a folder of that domain, a global one where its files always
// were, and the files of an earlier version taken over once.
#include "collect/account_files.h"

#include <gtest/gtest.h>

#include "common/address.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

class AccountFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.CachePath = home_ / "cache";
    platform::MakeDirs(g.CachePath);
    SetServerSettings(g);
  }
  static ACCOUNTSTRUCT Account(const char* name, const char* domain) {
    ACCOUNTSTRUCT a{};
    CopyBounded(a.Name, name, sizeof a.Name);
    CopyBounded(a.Domain, domain, sizeof a.Domain);
    return a;
  }
  std::string Cache(const std::string& rel) const { return home_ / ("cache/" + rel); }

  tavrin_test::TempHome home_;
};

TEST_F(AccountFilesTest, EachAccountHasFilesOfItsOwn) {
  using P = CollectorProtocol;
  const ACCOUNTSTRUCT global = Account("isp", ""), local = Account("isp", "Local.Test"),
                      other = Account("isp", "aaa.test");
  struct Case {
    ACCOUNTSTRUCT account;
    P protocol;
    const char* userDomain;
    std::string uid;
  } cases[] = {
      {global, P::Pop3, "", Cache("isp.uid")},
      {global, P::Imap4, "", Cache(".isp")},
      {local, P::Pop3, "", Cache("domains/local.test/isp.uid")},
      {local, P::Imap4, "", Cache("domains/local.test/.isp")},
      {other, P::Pop3, "", Cache("domains/aaa.test/isp.uid")},
      {local, P::Pop3, "local.test", Cache("isp.local.test.uid")},
      {global, P::Imap4, "local.test", Cache("local.test.isp")},
      {Account("../x", ""), P::Pop3, "", ""},
      {Account("x", "../.."), P::Pop3, "", ""},
      {Account("x", ".."), P::Imap4, "", ""},
      {Account("x", ""), P::Pop3, "a/b", ""},
      {Account("", ""), P::Imap4, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account.Name) + " of '" + c.account.Domain + "' for '" + c.userDomain + "'");
    EXPECT_EQ(CollectionUidFile(c.account, c.protocol, c.userDomain), c.uid);
  }
  EXPECT_EQ(CollectionLedgerFile(global), Cache("removing/isp"));
  EXPECT_EQ(CollectionLedgerFile(local), Cache("domains/local.test/removing/isp"));
  EXPECT_EQ(CollectionLedgerFile(Account("..", "")), "");
  EXPECT_EQ(CollectionLedgerFile(Account("x", "a/b")), "");
}

// An upgrade: the files the name alone named are copied once for each
// domain's account of that name and stay for the global one; a later change
// of the old file is not copied again, not even over an emptied file.
TEST_F(AccountFilesTest, FilesOfTheNameAloneAreTakenOverOnce) {
  ASSERT_TRUE(platform::WriteFileAtomic(Cache("isp.uid"), "old uids"));
  ASSERT_TRUE(platform::MakeDirs(Cache("removing")));
  ASSERT_TRUE(platform::WriteFileAtomic(Cache("removing/isp"), "boss 1/7\n"));
  const ACCOUNTSTRUCT local = Account("isp", "local.test"), other = Account("isp", "aaa.test");
  for (const ACCOUNTSTRUCT& a : {local, other}) {
    for (const std::string& path : {CollectionUidFile(a, CollectorProtocol::Pop3, ""), CollectionLedgerFile(a)}) {
      ASSERT_TRUE(TakeOverCollectionFile(a, path)) << path;
    }
  }
  std::string text;
  ASSERT_TRUE(platform::ReadFile(Cache("domains/local.test/isp.uid"), text));
  EXPECT_EQ(text, "old uids");
  ASSERT_TRUE(platform::ReadFile(Cache("domains/aaa.test/removing/isp"), text));
  EXPECT_EQ(text, "boss 1/7\n");
  ASSERT_TRUE(platform::ReadFile(Cache("isp.uid"), text));
  EXPECT_EQ(text, "old uids");

  // Nothing old for IMAP4: an empty file of its own, kept as it is.
  const std::string imap = CollectionUidFile(local, CollectorProtocol::Imap4, "");
  ASSERT_TRUE(TakeOverCollectionFile(local, imap));
  ASSERT_TRUE(platform::ReadFile(imap, text));
  EXPECT_EQ(text, "");

  ASSERT_TRUE(platform::WriteFileAtomic(Cache("domains/local.test/removing/isp"), ""));
  ASSERT_TRUE(platform::WriteFileAtomic(Cache("removing/isp"), "boss 1/8\n"));
  ASSERT_TRUE(TakeOverCollectionFile(local, CollectionLedgerFile(local)));
  ASSERT_TRUE(platform::ReadFile(Cache("domains/local.test/removing/isp"), text));
  EXPECT_EQ(text, "");

  // A global account and a per-user UID file never change their names.
  const std::string perUser = CollectionUidFile(local, CollectorProtocol::Pop3, "local.test");
  ASSERT_TRUE(TakeOverCollectionFile(local, perUser));
  EXPECT_FALSE(platform::ReadFile(perUser, text));
  EXPECT_FALSE(TakeOverCollectionFile(local, ""));
}

// A UID remembered for one run is known to that run only: not to the
// account of that name of another domain, nor to a per-user run, nor to
// the other protocol's files.
TEST_F(AccountFilesTest, AUidIsKnownOnlyWhereItWasRemembered) {
  const ACCOUNTSTRUCT local = Account("isp", "local.test"), other = Account("isp", "aaa.test");
  EXPECT_FALSE(ImapUidKnown(local, "", "17"));  // no file yet
  ASSERT_TRUE(ImapRememberUid(local, "", "17"));
  EXPECT_TRUE(ImapUidKnown(local, "", "17"));
  EXPECT_FALSE(ImapUidKnown(local, "", "1"));
  EXPECT_FALSE(ImapUidKnown(other, "", "17"));
  EXPECT_FALSE(ImapUidKnown(local, "local.test", "17"));
  EXPECT_FALSE(Pop3UidKnown(local, "", "17"));
  ASSERT_TRUE(Pop3RememberUid(local, "local.test", "uid-9\r\n"));
  EXPECT_TRUE(Pop3UidKnown(local, "local.test", "UID-9\r\n"));  // without regard to case
  EXPECT_FALSE(ImapRememberUid(Account("..", ""), "", "1"));
}

}  // namespace
