// What the user manager stores into a local database is held to the rules
// the control service holds a remote session's stores to, and every
// refusal comes with its reason for the message box.
#include "usermgr/record_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "usermgr/session.h"
#include "usermgr/user_db_test_support.h"

namespace usermgr {
namespace {

class RecordStoreTest : public usermgr_test::UserDbFixture {
 protected:
  void SetUp() override {
    UserDbFixture::SetUp();
    State().Database = 1;
    State().ControlSocket = 0;
    State().ServerConfigPath = config_;  // as a local session has it
  }
  void TearDown() override {
    State() = UserManagerState{};
    UserDbFixture::TearDown();
  }
};

// A responder's, a list's or a list file's file outside the configuration
// folder is refused before the library is asked; one inside is stored.
TEST_F(RecordStoreTest, FilesOutsideTheConfigurationFolderAreRefused) {
  ASSERT_EQ(symlink("/etc", (config_ + "/etc-link").c_str()), 0);
  const struct {
    const char* what;
    std::string path;
    bool stored;
  } cases[] = {
      {"climbing out", "../../etc/shadow", false},
      {"absolute, outside", "/etc/shadow", false},
      {"a link leading out", "etc-link/shadow", false},
      {"another folder of the home", home_ / "mail/x.txt", false},
      {"a name in the folder", "replies/away.txt", true},
      {"the same, absolute", config_ + "/replies/away2.txt", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AUTOSTRUCT a{};
    usermgr_test::Put(a.Name, "away" + std::to_string(++n));
    usermgr_test::Put(a.FileName, c.path);
    RecordValue responder(a);
    EXPECT_EQ(SaveToDatabase(responder) >= 0, c.stored);
    EXPECT_EQ(StoreRefusalText(),
              c.stored ? "" : "FileName: \"" + c.path + "\" does not lie in the configuration folder");

    LISTSTRUCT l{};
    usermgr_test::Put(l.Alias, "list" + std::to_string(n));
    usermgr_test::Put(l.Domain, "example.test");
    usermgr_test::Put(l.FooterFile, c.path);
    RecordValue list(l);
    EXPECT_EQ(SaveToDatabase(list) >= 0, c.stored);

    LISTFILE f{};
    usermgr_test::Put(f.FileName, "faq");
    usermgr_test::Put(f.Path, c.path);
    EXPECT_EQ(SaveListFileToDatabase(f, (config_ + "/list.mis").c_str()), c.stored);
  }
}

// The library's own refusal (one record per key) reaches the box too.
TEST_F(RecordStoreTest, TheLibrarysReasonIsTold) {
  Domain("example.test");
  User("amy", "example.test");
  RecordValue again(usermgr_test::SampleRecord<USERSTRUCT>("amy", "example.test"));
  EXPECT_EQ(SaveToDatabase(again), -1);
  EXPECT_EQ(StoreRefusalText().rfind("the user amy@example.test is stored already (Id ", 0), 0u)
      << StoreRefusalText();
  EXPECT_NE(WithStoreRefusal("Not stored.", nullptr).find("is stored already"), std::string::npos);
}

// A reason belongs to the save it refused: a member save that then fails
// (its file's folder is missing) is not told with the reason an earlier
// list file was refused for here.
TEST_F(RecordStoreTest, AnEarlierRefusalIsNotToldForALaterSave) {
  LISTFILE f{};
  usermgr_test::Put(f.FileName, "faq");
  usermgr_test::Put(f.Path, "/etc/shadow");
  ASSERT_FALSE(SaveListFileToDatabase(f, (config_ + "/list.mis").c_str()));
  const std::string earlier = StoreRefusalText();
  ASSERT_NE(earlier, "");

  LISTMEMBER m{};
  usermgr_test::Put(m.Address, "amy@example.test");
  usermgr_test::Put(m.Name, "Amy");
  EXPECT_FALSE(SaveListMemberToDatabase(m, std::string(home_ / "no-such-folder/list.mls").c_str()));
  EXPECT_NE(StoreRefusalText(), earlier);
  EXPECT_TRUE(SaveListMemberToDatabase(m, (config_ + "/list.mls").c_str()));
}

}  // namespace
}  // namespace usermgr
