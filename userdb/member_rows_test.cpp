// The member-row rule of every door that stores a member, and the opening
// of a list's row files below the configuration folder.
#include <unistd.h>

#include "common/settings.h"
#include "platform/home.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

class MemberRows : public FlatDb {
 protected:
  void SetUp() override {
    FlatDb::SetUp();
    ServerSettingsBlock b;
    b.ConfigPath = dir_;
    SetServerSettings(b);
  }
  void TearDown() override {
    SetServerSettings(ServerSettingsBlock{});
    FlatDb::TearDown();
  }
  bool Save(const std::string& address, const std::string& file) {
    LISTMEMBER m{};
    Set(m.Address, address);
    Set(m.Name, "N");
    return TVR_DB_SaveListMember(1, &m, File(file).c_str());
  }
};

// A member's address is handed to the router as the distribution reads it:
// one the router would read as a delivery kind of its own is refused, with
// the reason, and nothing is written.
TEST_F(MemberRows, OnlyAPlainAddressIsStored) {
  for (const char* address : {"[N]other.test/eve@local.test", "[N]ghost@local.test", "[S]listserv@local.test",
                              "[P]x@local.test", "[U]eve@other.test", "a@b.test,[N]ghost@local.test",
                              "a@b.test;c@d.test", "x@#evil.test", "grabme", "XXXXtvruser.dat", "\"a\"@b.test"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(Save(address, "news.mbr"));
    EXPECT_NE(std::string(TVR_DB_GetLastRefusal(1)).find("is no plain mail address"), std::string::npos)
        << TVR_DB_GetLastRefusal(1);
  }
  EXPECT_EQ(FileSize("news.mbr"), -1);
  EXPECT_TRUE(Save("o'brien+lists@sub.example.ie", "news.mbr"));
  EXPECT_STREQ(TVR_DB_GetLastRefusal(1), "");
  // A row already stored is removed as it stands.
  LISTMEMBER old{};
  Set(old.Address, "o'brien+lists@sub.example.ie");
  EXPECT_EQ(TVR_DB_DeleteListMember(1, &old, File("news.mbr").c_str()), 1);
  EXPECT_EQ(FileSize("news.mbr"), 0);
}

// A member file is judged as the file found without regard to case (as the
// rules of a save compare files), and a member is added to that same file,
// whatever the spelling of the request: the list reads him. A deletion and
// a read under another spelling reach the same file.
TEST_F(MemberRows, ARowGoesIntoTheFileItWasJudgedBy) {
  ASSERT_TRUE(platform::MakeDirs(dir_ + "/lists"));
  ASSERT_TRUE(Save("ann@far.test", "lists/team.mls"));
  for (const char* spelling : {"LISTS/TEAM.MLS", "Lists/team.MLS"}) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(Save("bob@far.test", spelling)) << TVR_DB_GetLastRefusal(1);
    LISTMEMBER m{};
    ASSERT_TRUE(TVR_DB_GetListMemberPos(1, &m, File("lists/team.mls").c_str(), 1));
    EXPECT_STREQ(m.Address, "bob@far.test");
    ASSERT_TRUE(TVR_DB_GetListMemberPos(1, &m, File(spelling).c_str(), 1));
    EXPECT_STREQ(m.Address, "bob@far.test");
    EXPECT_EQ(TVR_DB_DeleteListMember(1, &m, File(spelling).c_str()), 1);
    EXPECT_EQ(FileSize("lists/team.mls"), kListMemberRecordSize);
  }
  EXPECT_EQ(platform::ListDir(dir_, "*", true), std::vector<std::string>{"lists"});
  EXPECT_EQ(platform::ListDir(dir_ + "/lists", "*"), std::vector<std::string>{"team.mls"});
}

// A member file (or a folder on its way) replaced by a link after the list
// was stored: neither a save nor a read goes through it to the file it
// names, and the read is no end of the rows (the members are unknown).
TEST_F(MemberRows, NoRowFileIsReachedThroughALink) {
  ASSERT_TRUE(platform::MakeDirs(home_ / "outside"));
  ASSERT_TRUE(platform::MakeDirs(dir_ + "/dom.test"));
  tavrin_test::WriteTestFile(home_ / "outside/file", "outside");
  ASSERT_EQ(::symlink((home_ / "outside/file").c_str(), File("dom.test/news.mbr").c_str()), 0);
  ASSERT_EQ(::symlink((home_ / "outside").c_str(), File("other.test").c_str()), 0);
  for (const char* file : {"dom.test/news.mbr", "other.test/news.mbr", "other.test/file"}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(Save("a@b.test", file));
    LISTMEMBER m{};
    EXPECT_FALSE(TVR_DB_GetListMemberPos(1, &m, File(file).c_str(), 0));
    EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
  }
  EXPECT_EQ(tavrin_test::ReadTestFile(home_ / "outside/file"), "outside");
  EXPECT_NE(::access((home_ / "outside/news.mbr").c_str(), F_OK), 0);
}

// A member file or file index that has become a second name of one of the
// server's own files (a hard link made after the list was stored) is none:
// its rows are not read (they would be the table's records: EXPN and a
// post would hand them out) nor deleted, a member is not added, and the
// read is no end of the rows. The same file under one name is read.
TEST_F(MemberRows, NoRowFileIsOneOfTheServersOwnUnderAnotherName) {
  USERSTRUCT u{};
  Set(u.Alias, "bob");
  Set(u.Domain, "dom.test");
  Set(u.Password, "bobpw");
  ASSERT_GE(TVR_DB_SaveUser(1, &u), 0) << TVR_DB_GetLastRefusal(1);
  tavrin_test::WriteTestFile(File("bob@dom.test.password"), std::string(256, 'p'));
  ASSERT_TRUE(Save("ann@far.test", "news.mbr"));
  const std::string users = tavrin_test::ReadTestFile(File("tvruser.dat"));
  for (const char* own : {"tvruser.dat", "bob@dom.test.password"}) {
    SCOPED_TRACE(own);
    ASSERT_EQ(::link(File(own).c_str(), File("hard.mbr").c_str()), 0);
    LISTMEMBER m{};
    EXPECT_FALSE(TVR_DB_GetListMemberPos(1, &m, File("hard.mbr").c_str(), 0));
    EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
    LISTFILE f{};
    EXPECT_FALSE(TVR_DB_GetListFilePos(1, &f, File("hard.mbr").c_str(), 0));
    Set(m.Address, "x@y.test");
    EXPECT_EQ(TVR_DB_DeleteListMember(1, &m, File("hard.mbr").c_str()), 0);
    EXPECT_FALSE(Save("x@y.test", "hard.mbr"));
    ASSERT_EQ(::unlink(File("hard.mbr").c_str()), 0);
  }
  EXPECT_EQ(tavrin_test::ReadTestFile(File("tvruser.dat")), users);
  // A member file of two names, neither the server's, is read as ever.
  ASSERT_EQ(::link(File("news.mbr").c_str(), File("also.mbr").c_str()), 0);
  LISTMEMBER m{};
  ASSERT_TRUE(TVR_DB_GetListMemberPos(1, &m, File("also.mbr").c_str(), 0));
  EXPECT_STREQ(m.Address, "ann@far.test");
}

}  // namespace
}  // namespace userdb_test
