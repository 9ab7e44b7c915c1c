// The files a list or responder record names are stored relative to the
// configuration folder and read back against the folder of the home that
// reads them, in the flat files and in the ODBC tables alike, so a home
// copied with cp -a works on its own member files; an older record's
// absolute name is still read, but a file of another home is never
// written through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/address.h"
#include "common/home_folders.h"
#include "common/settings.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/temp_home.h"
#include "userdb/backend.h"
#include "userdb/flatfile_store.h"
#include "userdb/odbc_store.h"
#include "userdb/tvr_db.h"

namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;
using tavrin_test::HomeSwitch;
using tavrin_test::ReadTestFile;
using tavrin_test::TempHome;

enum class Store { Flat, Sqlite, Postgres };

std::string StoreName(const testing::TestParamInfo<Store>& info) {
  return info.param == Store::Flat ? "Flat" : info.param == Store::Sqlite ? "SQLite" : "PostgreSQL";
}

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  CopyBounded(field, text.c_str(), N);
}

// A prepared home (a settings store of its own) whose config folder holds
// the flat files, or whose settings name it under ODBC.
class RecordPathsTest : public testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    if (GetParam() != Store::Flat) {
      src_ = std::make_unique<OdbcTestSource>(GetParam() == Store::Sqlite ? Driver::Sqlite : Driver::Postgres);
      if (!src_->available()) GTEST_SKIP() << "TAVRIN_TEST_PG_PORT not set: no PostgreSQL";
      ASSERT_TRUE(userdb::OdbcCreateUserTable(src_->connect().c_str()));
    }
    Open(home_.path());
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock{});
  }

  // Opens the database of `home` as its programs do: the home's config
  // folder is the settings' ConfigPath (and the flat store's folder).
  void Open(const std::string& home) {
    TVR_DB_CloseDatabase(nullptr);
    setenv("TAVRIN_HOME", home.c_str(), 1);
    ASSERT_TRUE(platform::RegCreateKey(platform::Hive::LocalMachine, kControlParametersKey));
    const std::string config = home + "/config";
    ASSERT_TRUE(platform::MakeDirs(config));
    ServerSettingsBlock b;
    b.ConfigPath = config;
    SetServerSettings(b);
    const bool flat = GetParam() == Store::Flat;
    ASSERT_EQ(TVR_DB_InitDatabase(flat ? BackendFiles : BackendOdbc, flat ? config.c_str() : src_->connect().c_str(),
                                  0, false),
              1);
  }

  // The MemberFile, LogFile and Responder of the stored list as another
  // program reading the store finds them.
  std::string Stored(const char* column) {
    if (GetParam() == Store::Flat) {
      LISTSTRUCT l{};
      char domain[128] = "example.test";
      if (!userdb::FileGetList(&l, GetServerSettings()->ConfigPath + "/tvrlist", "staff", domain, false))
        return "<none>";
      const std::string c = column;
      return c == "MemberFile" ? l.MemberFile : c == "LogFile" ? l.LogFile : c == "Responder" ? l.Responder : l.HeaderFile;
    }
    auto conn = OdbcConnection::Open(src_->connect());
    OdbcStatement s(*conn);
    if (!s.Execute(std::string("SELECT ") + column + " FROM Lists") || !s.Fetch()) return "<none>";
    std::string v = s.Text(1, 300);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }

  LISTSTRUCT Staff(const std::string& config) {
    LISTSTRUCT l{};
    Set(l.Alias, "staff");
    Set(l.Domain, "example.test");
    Set(l.Name, "Staff");
    Set(l.MemberFile, config + "/staff_example_test.mls");
    Set(l.IndexFile, config + "/staff_example_test.mis");
    Set(l.LogFile, config + "/logs/staff.log");
    Set(l.Responder, config + "/welcome.txt");
    Set(l.HeaderFile, config + "/texts/header.txt");
    return l;
  }

  LISTMEMBER Member(const char* address) {
    LISTMEMBER m{};
    Set(m.Address, address);
    Set(m.Name, "A Member");
    return m;
  }

  // Stores `l` as an older program left it, past the rules of a save
  // (which no longer take its files): straight into the back end.
  void StoreAsItIs(LISTSTRUCT& l) {
    const bool flat = GetParam() == Store::Flat;
    userdb::BackendConfig c;
    c.kind = flat ? BackendFiles : BackendOdbc;
    c.location = flat ? GetServerSettings()->ConfigPath : src_->connect();
    std::unique_ptr<userdb::Backend> store =
        flat ? userdb::CreateFlatFileBackend(c) : userdb::CreateOdbcBackend(c);
    ASSERT_NE(store->Open(), 0);
    ASSERT_GE(store->Save(&l, c.location + "/tvrlist", nullptr), 0);
    store->Close();
  }

  TempHome home_;
  std::unique_ptr<OdbcTestSource> src_;
};

TEST_P(RecordPathsTest, FilesAreStoredRelativeToTheConfigFolderAndReadAgainstIt) {
  const std::string config = home_ / "config";
  LISTSTRUCT l = Staff(config);
  ASSERT_GE(TVR_DB_SaveList(1, &l), 0);
  EXPECT_EQ(std::string(l.MemberFile), config + "/staff_example_test.mls");  // the caller's copy as it gave it
  EXPECT_EQ(Stored("MemberFile"), "staff_example_test.mls");
  EXPECT_EQ(Stored("LogFile"), "logs/staff.log");
  EXPECT_EQ(Stored("Responder"), "welcome.txt");
  EXPECT_EQ(Stored("HeaderFile"), "texts/header.txt");

  LISTSTRUCT read{};
  char domain[128] = "example.test";
  ASSERT_TRUE(TVR_DB_GetList(1, "staff", domain, &read));
  EXPECT_EQ(std::string(read.MemberFile), config + "/staff_example_test.mls");
  EXPECT_EQ(std::string(read.IndexFile), config + "/staff_example_test.mis");
  EXPECT_EQ(std::string(read.HeaderFile), config + "/texts/header.txt");

  // A responder's reply text and log the same way.
  AUTOSTRUCT a{};
  Set(a.Name, "away");
  Set(a.Domain, "example.test");
  Set(a.FileName, config + "/away.txt");
  Set(a.LogFile, config + "/away.log");
  ASSERT_GE(TVR_DB_SaveAuto(1, &a), 0);
  AUTOSTRUCT got{};
  ASSERT_TRUE(TVR_DB_GetAuto(1, "away", domain, &got));
  EXPECT_EQ(std::string(got.FileName), config + "/away.txt");
  if (GetParam() == Store::Flat) {
    AUTOSTRUCT raw{};
    ASSERT_TRUE(userdb::FileGetAuto(&raw, config + "/tvrauto", "away", domain, false));
    EXPECT_EQ(std::string(raw.FileName), "away.txt");
    EXPECT_EQ(std::string(raw.LogFile), "away.log");
  }

  // Members go into the file the record names, a relative name into the
  // config folder (never the working folder of the program).
  LISTMEMBER m = Member("amy@example.test");
  ASSERT_TRUE(TVR_DB_SaveListMember(1, &m, read.MemberFile));
  EXPECT_EQ(ReadTestFile(config + "/staff_example_test.mls").size(), 256u);
  LISTMEMBER n = Member("ben@example.test");
  ASSERT_TRUE(TVR_DB_SaveListMember(1, &n, "staff_example_test.mls"));
  EXPECT_EQ(ReadTestFile(config + "/staff_example_test.mls").size(), 512u);
  LISTMEMBER row{};
  ASSERT_TRUE(TVR_DB_GetFirstListMember(1, &row, "staff_example_test.mls"));
  EXPECT_STREQ(row.Address, "amy@example.test");
}

// The same store read by a copy of the home (the flat files copied with it,
// or the data source both name) gives the copy's own files, and a member
// the copy adds lands in its own file only.
TEST_P(RecordPathsTest, ACopyOfTheHomeNamesItsOwnFiles) {
  const std::string config = home_ / "config";
  LISTSTRUCT l = Staff(config);
  ASSERT_GE(TVR_DB_SaveList(1, &l), 0);
  LISTMEMBER m = Member("amy@example.test");
  ASSERT_TRUE(TVR_DB_SaveListMember(1, &m, l.MemberFile));
  TVR_DB_CloseDatabase(nullptr);

  const std::string copy = home_.path() + ".copy";
  std::filesystem::copy(home_.path(), copy, std::filesystem::copy_options::recursive);
  const std::string original = ReadTestFile(config + "/staff_example_test.mls");
  {
    HomeSwitch back(home_.path());
    Open(copy);
    LISTSTRUCT read{};
    char domain[128] = "example.test";
    ASSERT_TRUE(TVR_DB_GetList(1, "staff", domain, &read));
    EXPECT_EQ(std::string(read.MemberFile), copy + "/config/staff_example_test.mls");
    LISTMEMBER n = Member("ben@example.test");
    EXPECT_TRUE(TVR_DB_SaveListMember(1, &n, read.MemberFile));
    EXPECT_EQ(ReadTestFile(copy + "/config/staff_example_test.mls").size(), 512u);
    TVR_DB_CloseDatabase(nullptr);
  }
  EXPECT_EQ(ReadTestFile(config + "/staff_example_test.mls"), original);
  std::filesystem::remove_all(copy);
}

// The first row of a member file or file index makes the folder the file
// lies in when that is below the configuration folder (a domain
// administrator's list keeps its files in its domain's folder there, which
// nothing made before), relative or absolute alike; a folder anywhere else
// is never made.
TEST_P(RecordPathsTest, AFirstRowMakesTheFoldersOfItsFileOnlyInTheConfigFolder) {
  const std::string config = home_ / "config";
  LISTMEMBER m = Member("amy@example.test");
  ASSERT_TRUE(TVR_DB_SaveListMember(1, &m, (config + "/example.test/staff.mls").c_str()));
  EXPECT_EQ(ReadTestFile(config + "/example.test/staff.mls").size(), 256u);
  LISTFILE f{};
  Set(f.FileName, "faq.txt");
  Set(f.Path, config + "/example.test/faq.txt");
  ASSERT_TRUE(TVR_DB_SaveListFile(1, &f, "other.test/deep/staff.mis"));
  EXPECT_EQ(ReadTestFile(config + "/other.test/deep/staff.mis").size(), 652u);
  EXPECT_EQ(std::filesystem::status(config + "/example.test").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  const std::string outside = home_ / "elsewhere";
  for (const std::string& file : {outside + "/staff.mls", std::string("../elsewhere/staff.mls")}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(TVR_DB_SaveListMember(1, &m, file.c_str()));
    EXPECT_FALSE(std::filesystem::exists(outside));
  }
}

// A record written with the absolute names of an older version is read as
// it is; in a copy of that home those names are the original's, and the
// store writes no member there: it says whose file it is.
TEST_P(RecordPathsTest, AnOlderRecordsAbsoluteFileOfAnotherHomeIsReadButNotWritten) {
  TempHome other;  // the original, with a settings store of its own
  ASSERT_TRUE(platform::RegCreateKey(platform::Hive::LocalMachine, kControlParametersKey));
  const std::string theirs = other / "config/staff.mls";
  tavrin_test::WriteTestFile(theirs, "");
  Open(home_.path());
  LISTSTRUCT l = Staff(other / "config");
  // No save takes such a record any more (its files lie outside this
  // home's folder); one stored before is still read.
  EXPECT_LT(TVR_DB_SaveList(1, &l), 0);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)),
            "MemberFile: \"" + other / "config/staff_example_test.mls" + "\" does not lie in the configuration folder");
  StoreAsItIs(l);
  EXPECT_EQ(Stored("MemberFile"), other / "config/staff_example_test.mls");

  LISTSTRUCT read{};
  char domain[128] = "example.test";
  ASSERT_TRUE(TVR_DB_GetList(1, "staff", domain, &read));
  EXPECT_EQ(std::string(read.MemberFile), other / "config/staff_example_test.mls");
  LISTMEMBER m = Member("amy@example.test");
  EXPECT_FALSE(TVR_DB_SaveListMember(1, &m, theirs.c_str()));
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)),
            "the file " + theirs + " lies in the home " + other.path() + ", not in this home " + home_.path());
  EXPECT_EQ(TVR_DB_DeleteListMember(1, &m, theirs.c_str()), 0);
  EXPECT_EQ(ReadTestFile(theirs), "");
}

INSTANTIATE_TEST_SUITE_P(Stores, RecordPathsTest, testing::Values(Store::Flat, Store::Sqlite, Store::Postgres),
                         StoreName);

}  // namespace
