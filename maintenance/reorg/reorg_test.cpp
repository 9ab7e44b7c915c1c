// The reorganisation tool on a flat-file home: messages and exit codes,
// compaction, the index rebuild with and without the domain filter, the
// user list, failures that leave the files as they were, and the table
// lock shared with the services.
#include "maintenance/reorg/reorg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "common/record_traits.h"
#include "common/scramble.h"
#include "maintenance/dbfiles/flat_tables.h"
#include "maintenance/toolbase/tool_test_support.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/sample_records.h"
#include "tests/support/wait_until.h"
#include "userdb/flatfile_io.h"
#include "userdb/flatfile_store.h"
#include "userdb/record_codec.h"

namespace reorg {
namespace {

using tool_test::Store;
using tool_test::ToolHome;

// Runs the reorganisation tool on a throwaway flat-file home and compares what it prints, its exit
// code and the bytes it leaves on disk. Tests fill the tables through the userdb write functions,
// call ReorgMain in this process, and read the files back raw through ReadIndex and ReadRecords,
// so a result does not rest on the store's own reading. Because the call is in-process, a clock,
// file fault or file hook set by a test acts on the tool too. The two lock tests at the end add a
// child process, since they need a second party that really blocks.
const std::string kBanner = "TAVRIN Database Reorganisation Utility (Version 3.0)\n\n";

using Entry = std::pair<std::string, int32_t>;

// Decodes the index into (key, data file offset) pairs in stored order, so a comparison checks the
// sorting as well as the content. A key is read up to its first zero byte; what follows it in the
// key field is not compared.
std::vector<Entry> ReadIndex(const std::string& path) {
  std::string bytes = tavrin_test::ReadTestFile(path);
  std::vector<Entry> out;
  for (size_t at = 0; at + userdb::kIndexEntrySize <= bytes.size(); at += userdb::kIndexEntrySize) {
    const auto* e = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    out.emplace_back(std::string(reinterpret_cast<const char*>(e)), userdb::GetInt32(e + userdb::kIndexKeyWidth));
  }
  // The loop stops before a partial entry, so a torn tail would go unseen without this check. It
  // is EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(bytes.size() % userdb::kIndexEntrySize, 0u) << path;
  return out;
}

// Decodes the data file as whole images in file order. Nothing is filtered: a deleted record that
// still lies in the file is returned too, which is how the tests see whether a compaction dropped
// it.
template <class R>
std::vector<R> ReadRecords(const std::string& path) {
  std::string bytes = tavrin_test::ReadTestFile(path);
  EXPECT_EQ(bytes.size() % userdb::kImageSize<R>, 0u) << path;
  std::vector<R> out;
  for (size_t at = 0; at + userdb::kImageSize<R> <= bytes.size(); at += userdb::kImageSize<R>) {
    R r;
    userdb::DecodeRecord(reinterpret_cast<const unsigned char*>(bytes.data() + at), r);
    out.push_back(r);
  }
  return out;
}

class ReorgTest : public ::testing::Test {
 protected:
  // The path without extension is the form the userdb write functions take; Dat and Idx name the
  // two files behind it.
  std::string Table(const char* base) const { return home_.config() + "/" + base; }
  std::string Dat(const char* base) const { return Table(base) + ".dat"; }
  std::string Idx(const char* base) const { return Table(base) + ".idx"; }

  // A user as the installer writes one: the Id as given (0: none yet).
  USERSTRUCT AddUser(const char* alias, const char* domain, int32_t id, const char* password = "") {
    USERSTRUCT u = tavrin_test::SampleRecord<USERSTRUCT>(alias, domain);
    u.Id = id;
    tavrin_test::SetText(u.Password, password);
    tavrin_test::SetText(u.Name, std::string("Name of ") + alias);
    // The third argument has the password stored scrambled; the user list test passes false to get
    // one in clear.
    EXPECT_GE(userdb::FileAppend(u, Table("tvruser"), true, userdb::kInstallerInsert), 0);
    return u;
  }
  void AddDomain(const char* name) {
    DOMAINSTRUCT d = tavrin_test::SampleRecord<DOMAINSTRUCT>(name);
    // A failed ASSERT here leaves this helper, not the test that called it.
    ASSERT_GE(userdb::FileSaveDomain(&d, Table("tvrdom"), true, nullptr), 0);
  }
  void DeleteUser(USERSTRUCT u) { ASSERT_EQ(userdb::FileDeleteUser(&u, Table("tvruser"), nullptr), 1); }

  // Takes the arguments without the program name and returns the exit code with the whole output,
  // banner included.
  std::pair<int, std::string> Reorg(std::vector<std::string> args) {
    toolbase::StringOutput out;
    int code = ReorgMain(args, out);
    return {code, out.text()};
  }

  ToolHome home_{Store::Files};
};

TEST_F(ReorgTest, MessagesAndExitCodes) {
  std::string usage;
  {
    toolbase::StringOutput out;
    PrintReorgUsage(out);
    usage = out.text();
  }
  // 40 characters are the 30 of the usage line, two newlines and the 8 of "Modes:  ". The rest of
  // the usage is checked through the cases below, which must print the same text.
  EXPECT_EQ(usage.substr(0, 40), "Usage:    tvreorg <modes> [-r]\n\nModes:  ");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  } cases[] = {
      {{}, 0, usage},
      {{"-?"}, 0, usage},
      {{"-?x", "-r"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"QU"}, 3, "Error: Unknown mode 'Q'\n"},
      {{"uq"}, 3, "Error: Unknown mode 'q'\n"},
      {{"U-r"}, 3, "Error: Unknown mode '-'\n"},
      {{"U", "-x"}, 4, "Error: Invalid switch '-x'\n"},
      {{"U", "r"}, 4, "Error: Invalid switch 'r'\n"},
      // Nothing to reorganise: tables without files are passed over silently.
      {{"A"}, 0, ""},
      {{"a", "-R", "-whatever"}, 0, ""},
  };
  // The output is compared whole, so anything said beyond the expected line fails a case. The mode
  // word is judged letter by letter: "U-r" is refused for its '-', not for the U.
  for (const Case& c : cases) {
    auto [code, said] = Reorg(c.args);
    EXPECT_EQ(code, c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(said, kBanner + c.said) << testing::PrintToString(c.args);
  }
  // Through the real program, on a home without ConfigPath.
  ASSERT_TRUE(platform::RegDeleteValue(platform::Hive::LocalMachine, kControlParametersKey, "ConfigPath"));
  tool_test::ToolRun run = home_.Run("tvreorg", {"U"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.output, kBanner + "Error: The service is not installed\n");
}

TEST_F(ReorgTest, CompactionDropsDeletedRecordsAndNumbersIdZeroInIndexOrder) {
  // A clock that stands still, days ahead of the Ids this process gave
  // before: the save below comes in the second of the compaction.
  platform::SetClock(platform::Now() + 3 * 86400);
  // A destructor, because a failed ASSERT returns from the test early and the stopped clock would
  // otherwise stay set for later tests.
  struct ClockCleared {
    ~ClockCleared() { platform::ClearClock(); }
  } cleared;
  // The records are added out of key order, so that a compaction in file order (carol first)
  // differs from one in index order (alice first).
  AddUser("carol", "x.test", 0);
  USERSTRUCT bob = AddUser("bob", "x.test", 77);
  AddUser("alice", "x.test", 0, "secret");
  AddUser("dave", "x.test", 12345);
  DeleteUser(bob);
  // With the clock stopped this is the packed time the compaction will see, and so the lowest Id
  // it may give.
  const int32_t before = userdb::RecordIdTime(platform::Now());

  auto [code, said] = Reorg({"u", "-d"});  // -d alone filters nothing: a compaction
  EXPECT_EQ(code, 0);
  EXPECT_EQ(said, kBanner + "Compacting datafile: " + Dat("tvruser") + "\n...\n\n");

  const int32_t size = userdb::kImageSize<USERSTRUCT>;
  // The old offsets were carol 0, bob 1, alice 2 and dave 3 record sizes. Copying live records in
  // key order moves alice to 0, carol to 1 and dave to 2, and the index must hold these new
  // offsets.
  EXPECT_EQ(ReadIndex(Idx("tvruser")), (std::vector<Entry>{{"alice", 0}, {"carol", size}, {"dave", 2 * size}}));
  std::vector<USERSTRUCT> users = ReadRecords<USERSTRUCT>(Dat("tvruser"));
  ASSERT_EQ(users.size(), 3u);
  EXPECT_STREQ(users[0].Alias, "alice");
  EXPECT_GE(users[0].Id, before);
  // Numbers are given in index order: alice gets the first, carol the next, and dave keeps the Id
  // he had.
  EXPECT_EQ(users[1].Id, users[0].Id + 1);
  EXPECT_EQ(users[2].Id, 12345);
  // The replacements are gone, and the store reads the result.
  EXPECT_FALSE(std::filesystem::exists(home_.config() + "/tvruser.da$"));
  EXPECT_FALSE(std::filesystem::exists(home_.config() + "/tvruser.id$"));
  home_.OpenDb();
  USERSTRUCT u;
  char domain[128] = "x.test";
  ASSERT_TRUE(TVR_DB_GetUser(1, "alice", domain, &u));
  EXPECT_STREQ(u.Password, "secret");
  EXPECT_EQ(u.Id, users[0].Id);
  EXPECT_FALSE(TVR_DB_GetUser(1, "bob", domain, &u));
  // The Ids it gave are issued: a new record gets none of them.
  USERSTRUCT fresh = tavrin_test::SampleRecord<USERSTRUCT>("fresh", "x.test");
  // Id 0 asks the store for a new one. The clock has not moved, so the time alone would lead back
  // to the numbers just given to alice and carol.
  fresh.Id = 0;
  ASSERT_GE(TVR_DB_SaveUser(1, &fresh), 0);
  EXPECT_NE(fresh.Id, users[0].Id);
  EXPECT_NE(fresh.Id, users[1].Id);
  home_.CloseDb();
}

TEST_F(ReorgTest, RebuildWithDomainFilterLeavesOutUsersOfUnknownDomains) {
  AddDomain("known.test");
  // The domain differs from the stored one in case, so zed stays in the index only if the
  // comparison ignores case.
  AddUser("zed", "KNOWN.test", 5);
  AddUser("gone", "gone.test", 6);
  AddUser("nodomain", "", 7);
  USERSTRUCT old = AddUser("old", "known.test", 8);
  AddUser("amy", "known.test", 9);
  DeleteUser(old);

  auto [code, said] = Reorg({"U", "-r", "-d"});
  EXPECT_EQ(code, 0);
  // Five dots for five data records: one left out of the index is counted as well.
  EXPECT_EQ(said, kBanner + "Rebuilding indexfile: " + Idx("tvruser") + "\n.....\n\n");
  const int32_t size = userdb::kImageSize<USERSTRUCT>;
  // The deleted record keeps an entry under the empty key; "gone" has none.
  EXPECT_EQ(ReadIndex(Idx("tvruser")),
            (std::vector<Entry>{{"", 3 * size}, {"amy", 4 * size}, {"nodomain", 2 * size}, {"zed", 0}}));

  // Without the filter every record is entered again.
  std::tie(code, said) = Reorg({"U", "-r"});
  EXPECT_EQ(ReadIndex(Idx("tvruser")).size(), 5u);
  // The unfiltered run entered "gone" again. Compaction follows the index, so the filter has to
  // run once more before it can drop that record.
  std::tie(code, said) = Reorg({"U", "-r", "-d"});

  // A compaction then drops the deleted record and the left-out one.
  std::tie(code, said) = Reorg({"U"});
  EXPECT_EQ(code, 0);
  std::vector<USERSTRUCT> users = ReadRecords<USERSTRUCT>(Dat("tvruser"));
  std::vector<std::string> aliases;
  for (const USERSTRUCT& u : users) aliases.push_back(u.Alias);
  EXPECT_EQ(aliases, (std::vector<std::string>{"amy", "nodomain", "zed"}));
}

TEST_F(ReorgTest, RebuildSortsAnIndexAndReachesEveryTable) {
  // Records of every table, their index emptied: "A -r" enters them again.
  auto save = [&]<class R>(R*) {
    // Neither sorted nor of one case, so a rebuild that kept file order would not match.
    for (const char* key : {"zeta", "Alpha", "mid"}) {
      R r = tavrin_test::SampleRecord<R>(key, "x.test");
      ASSERT_GE(userdb::FileSave(&r, Table(records::Kind<R>::kFile), true, nullptr), 0);
    }
  };
  // The null pointer only carries the record type to the lambda's template parameter; it is not
  // dereferenced.
  save(static_cast<USERSTRUCT*>(nullptr));
  save(static_cast<LISTSTRUCT*>(nullptr));
  save(static_cast<AUTOSTRUCT*>(nullptr));
  save(static_cast<EXECSTRUCT*>(nullptr));
  save(static_cast<ACCOUNTSTRUCT*>(nullptr));
  save(static_cast<ROUTESTRUCT*>(nullptr));
  save(static_cast<DOMAINSTRUCT*>(nullptr));
  std::vector<std::pair<std::string, std::vector<Entry>>> before;
  for (const dbfiles::FlatTable& t : dbfiles::FlatTables()) {
    before.emplace_back(t.base, ReadIndex(Idx(t.base)));
    // An empty index here means a table from FlatTables has no save above, and its comparison
    // below would prove nothing.
    ASSERT_FALSE(before.back().second.empty()) << t.base;
    tavrin_test::WriteTestFile(Idx(t.base), "");
  }
  auto [code, said] = Reorg({"A", "-r"});
  EXPECT_EQ(code, 0) << said;
  // The saves built the expected index entry by entry; the rebuild must reach the same order and
  // offsets from the data file alone.
  for (const auto& [base, entries] : before) EXPECT_EQ(ReadIndex(Idx(base.c_str())), entries) << base;
}

TEST_F(ReorgTest, UserListInIndexOrFileOrderWithPasswordsNeverInClear) {
  USERSTRUCT bob = AddUser("bob", "x.test", 3, "bobpw");
  AddUser("ann", "x.test", 4, "annpw");
  DeleteUser(bob);
  const std::string stored = ScrambleText("annpw", true);
  struct Case {
    const char* name;
    bool encrypt;  // EncryptPasswords: the data file holds scrambled passwords
    std::vector<std::string> args;
    std::string list;
  } cases[] = {
      {"index order, all tables", true, {"A", "-l"}, "ann@x.test (Name of ann), " + stored + "\r\n"},
      {"index order as third word", true, {"U", "-r", "-l"}, "ann@x.test (Name of ann), " + stored + "\r\n"},
      {"file order keeps deleted records", true, {"U", "-N"},
       "@x.test (Name of bob), \r\nann@x.test (Name of ann), " + stored + "\r\n"},
  };
  const int64_t datSize = std::filesystem::file_size(Dat("tvruser"));
  for (const Case& c : cases) {
    auto [code, said] = Reorg(c.args);
    // An exported list and an invalid switch share exit code 4; the bare banner, with no error
    // line, tells them apart.
    EXPECT_EQ(code, 4) << c.name;
    EXPECT_EQ(said, kBanner) << c.name;
    const std::string list = home_.config() + "/tvruser.log";
    // The cases write the same list file in turn, so equality also shows that a new list replaces
    // the old one instead of being added to it.
    EXPECT_EQ(tavrin_test::ReadTestFile(list), c.list) << c.name;
    struct stat st;
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
  }
  // Nothing was reorganised.
  EXPECT_EQ(std::filesystem::file_size(Dat("tvruser")), static_cast<uintmax_t>(datSize));

  // Passwords kept in clear are scrambled for the list, not shown.
  platform::RegWriteDword(platform::Hive::LocalMachine, kControlParametersKey, "EncryptPasswords", 0);
  USERSTRUCT plain = tavrin_test::SampleRecord<USERSTRUCT>("cy", "x.test");
  tavrin_test::SetText(plain.Password, "cypw");
  tavrin_test::SetText(plain.Name, "Cy");
  ASSERT_GE(userdb::FileAppend(plain, Table("tvruser"), false, userdb::kInstallerInsert), 0);
  EXPECT_EQ(Reorg({"U", "-l"}).first, 4);
  std::string list = tavrin_test::ReadTestFile(home_.config() + "/tvruser.log");
  // A search, not a whole comparison: the list also holds the records added earlier in the test.
  EXPECT_NE(list.find("cy@x.test (Cy), " + ScrambleText("cypw", true) + "\r\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("cypw"), std::string::npos);
}

TEST_F(ReorgTest, AFailedStepLeavesTheTableAsItWas) {
  AddUser("b", "x.test", 0);
  USERSTRUCT gone = AddUser("a", "x.test", 0);
  AddUser("c", "x.test", 0);
  DeleteUser(gone);
  // Taken after the deletion. With a deleted record and Id-0 records present, a compaction that
  // went through would change these bytes.
  const std::string dat = tavrin_test::ReadTestFile(Dat("tvruser"));
  const std::string idx = tavrin_test::ReadTestFile(Idx("tvruser"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    platform::FileFault step;
    int skip;  // operations of that step on tvruser files let through first
  } cases[] = {
      {"compaction: a record write fails", {"U"}, platform::FileFault::Write, 1},
      {"compaction: the index cannot be synced", {"U"}, platform::FileFault::Sync, 0},
      {"compaction: the index is replaced, the data file is not", {"U"}, platform::FileFault::Rename, 1},
      {"compaction: the index cannot be replaced", {"U"}, platform::FileFault::Rename, 0},
      {"rebuild: the new index cannot be made", {"U", "-r"}, platform::FileFault::Create, 0},
      {"rebuild: the new index cannot be installed", {"U", "-r"}, platform::FileFault::Rename, 0},
  };
  for (const Case& c : cases) {
    platform::SetFileFaultForTest(c.step, EIO, c.skip, "tvruser");
    auto [code, said] = Reorg(c.args);
    // Cleared before the checks, so a fault that did not strike cannot reach the next case.
    platform::ClearFileFaultForTest();
    EXPECT_EQ(code, kExitTableFailed) << c.name << "\n" << said;
    EXPECT_NE(said.find("tvruser is unchanged\n"), std::string::npos) << c.name << "\n" << said;
    EXPECT_EQ(tavrin_test::ReadTestFile(Dat("tvruser")), dat) << c.name;
    // In the case where the second rename fails, the new index is already in place, so equality
    // requires the old one to be put back.
    EXPECT_EQ(tavrin_test::ReadTestFile(Idx("tvruser")), idx) << c.name;
    EXPECT_FALSE(std::filesystem::exists(home_.config() + "/tvruser.da$")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(home_.config() + "/tvruser.id$")) << c.name;
  }
}

// flock() waiters show in /proc/locks as "->" lines with their pid.
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  // The spaces keep pid 12 from matching 123.
  const std::string tag = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(tag) != std::string::npos) return true;
  return false;
}

TEST_F(ReorgTest, TvreorgWaitsForAWriterAndLosesNothing) {
  AddDomain("x.test");
  AddUser("b", "x.test", 0);
  // A writer in the middle of a save: it holds the table lock and has
  // appended its record, its index entry still to come.
  auto writer = std::make_unique<userdb::LockedFile>();
  // This lock on the data file is the one tvreorg must wait for.
  ASSERT_TRUE(writer->Open(Dat("tvruser"), O_RDWR, userdb::LockedFile::Lock::Exclusive));
  tavrin_test::ChildProcess reorg;
  std::string error;
  const std::string output = home_.home() / "reorg.out";
  ASSERT_TRUE(reorg.Start({platform::JoinPath(platform::TavrinBin(), "tvreorg"), "U"}, {.output = output}, error))
      << error;
  // Without this wait the record might be finished before tvreorg reached the lock, and the test
  // would pass without any contention.
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return WaitsForALock(reorg.pid()); }));
  USERSTRUCT a = tavrin_test::SampleRecord<USERSTRUCT>("a", "x.test");
  a.Id = 99;
  userdb::RecordImage<USERSTRUCT> image = userdb::EncodeRecord(a);
  // The end of the file is the new record's offset, which its index entry must carry.
  const int64_t at = writer->Size();
  ASSERT_TRUE(userdb::WriteExact(writer->fd(), image.data(), image.size(), at));
  ASSERT_TRUE(userdb::IndexInsert("a", at, Idx("tvruser")));
  // Closing the file releases the lock and lets tvreorg go on.
  writer.reset();
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !reorg.Running(); }));
  reorg.Stop();
  EXPECT_EQ(WEXITSTATUS(reorg.status()), 0) << tavrin_test::ReadTestFile(output);
  std::vector<USERSTRUCT> users = ReadRecords<USERSTRUCT>(Dat("tvruser"));
  // Had tvreorg read the table before it held the lock, "a" would be missing. It comes first
  // because of its key, though it was appended second.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_STREQ(users[0].Alias, "a");
  EXPECT_EQ(users[0].Id, 99);
}

TEST_F(ReorgTest, AServiceWriteThatWaitedForTvreorgGoesIntoTheNewFiles) {
  AddDomain("x.test");
  USERSTRUCT gone = AddUser("gone", "x.test", 0);
  AddUser("b", "x.test", 0);
  DeleteUser(gone);
  // Just before the new files are put in place, tvruser starts a save and
  // waits for the table lock that the compaction holds.
  tavrin_test::ChildProcess tvruser;
  bool started = false;
  platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
    // Acts once, at the rename of the index.
    if (started || step != platform::FileFault::Rename || path != Idx("tvruser")) return;
    started = true;
    std::string error;
    ASSERT_TRUE(tvruser.Start({platform::JoinPath(platform::TavrinBin(), "tvruser"), "USER", "ADD", "-a", "newbie",
                               "-d", "x.test", "-p", "pw"},
                              {.output = home_.home() / "tvruser.out"}, error))
        << error;
    // The hook holds the rename back until tvruser is queued on the lock, so the files are
    // replaced while it waits.
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return WaitsForALock(tvruser.pid()); }));
  });
  auto [code, said] = Reorg({"U"});
  // The hook refers to locals of this test and must not outlive them.
  platform::SetFileHookForTest(nullptr);
  EXPECT_EQ(code, 0) << said;
  ASSERT_TRUE(started);
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !tvruser.Running(); }));
  tvruser.Stop();
  EXPECT_EQ(WEXITSTATUS(tvruser.status()), 0) << tavrin_test::ReadTestFile(home_.home() / "tvruser.out");
  home_.OpenDb();
  USERSTRUCT u;
  char domain[128] = "x.test";
  EXPECT_TRUE(TVR_DB_GetUser(1, "newbie", domain, &u));
  EXPECT_TRUE(TVR_DB_GetUser(1, "b", domain, &u));
  home_.CloseDb();
  // "b" and "newbie": the compaction dropped "gone", and the late save landed in the new data
  // file.
  EXPECT_EQ(ReadRecords<USERSTRUCT>(Dat("tvruser")).size(), 2u);
}

}  // namespace
}  // namespace reorg
