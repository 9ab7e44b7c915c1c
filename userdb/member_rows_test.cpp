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

}  // namespace
}  // namespace userdb_test
