// The set-up library through its C exports: the sample records and the
// domain read back through the user database, the byte layouts of what it
// appends, the previous version's files, and the dial-up entries.
#include "maintenance/setup/tvrinst.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "maintenance/toolbase/tool_test_support.h"
#include "platform/files.h"
#include "platform/ras.h"
#include "platform/registry.h"
#include "userdb/flatfile_index.h"
#include "userdb/record_codec.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Store;

const auto kLM = platform::Hive::LocalMachine;

// Splits an index file into (key, number) pairs in file order. An entry is kIndexEntrySize bytes:
// the key as NUL-terminated text at its start, the 32-bit number at kIndexKeyWidth. Entries are
// not sorted or merged here, so a key entered twice comes back twice.
std::vector<std::pair<std::string, int32_t>> ReadIndex(const std::string& path) {
  std::string bytes = tavrin_test::ReadTestFile(path);
  // An odd tail is reported here but does not stop the reading; the loop condition keeps the last
  // step from running past the end, so the whole entries before the tail are still returned.
  EXPECT_EQ(bytes.size() % userdb::kIndexEntrySize, 0u) << path;
  std::vector<std::pair<std::string, int32_t>> out;
  for (size_t at = 0; at + userdb::kIndexEntrySize <= bytes.size(); at += userdb::kIndexEntrySize) {
    const auto* e = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    out.emplace_back(reinterpret_cast<const char*>(e), userdb::GetInt32(e + userdb::kIndexKeyWidth));
  }
  return out;
}

// Gives each test a fresh home with a file-based store. The tests call the library on the config
// folder while the database is closed, then open it to see the same files through the user
// database's own lookups.
class SetupTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return home_.config() + "/" + name; }
  // File name to size for the config folder. Two equal snapshots mean that no file appeared,
  // vanished, grew or shrank between them; a change that keeps the size would not show.
  std::map<std::string, uintmax_t> Sizes() const {
    std::map<std::string, uintmax_t> sizes;
    for (const auto& e : fs::directory_iterator(home_.config())) sizes[e.path().filename()] = e.file_size();
    return sizes;
  }
  tool_test::ToolHome home_{Store::Files};
};

// Follows one domain and its samples from the call to the bytes on disk and then to the user
// database, and after that repeats the samples for the same domain and for a second one.
TEST_F(SetupTest, SampleRecordsForADomainReadBackThroughTheUserDatabase) {
  platform::RegWriteString(kLM, kControlParametersKey, "AdministratorName", "boss");
  platform::RegWriteString(kLM, kControlParametersKey, "AdministratorMailBox", "x.test/boss");
  // Given without and with a trailing "/": the same files.
  ASSERT_EQ(CreateDomain(home_.config().c_str(), "x.test", ""), 1);
  ASSERT_EQ(CreateDemoUser((home_.config() + "/").c_str(), "/opt/tavrin/bin/", "x.test"), 1);

  // Byte layouts: whole records with Id 0, 55-byte entries.
  const std::map<std::string, uintmax_t> sizes = Sizes();
  // The sizes are written as numbers, not taken from the record types: a layout change made in
  // writer and reader alike would still read back, but it fails here.
  EXPECT_EQ(sizes.at("tvrdom.dat"), 1560u);
  EXPECT_EQ(sizes.at("tvruser.dat"), 2234u);
  EXPECT_EQ(sizes.at("tvrlist.dat"), 2096u);
  EXPECT_EQ(sizes.at("tvrauto.dat"), 1556u);
  EXPECT_EQ(sizes.at("tvrexec.dat"), 1684u) << "one program alias: \"holiday\" is not made";
  // One member makes 256 bytes, so this also shows that the member was added once. The dot of
  // "x.test" became "_", while the ending ".mls" is appended after that replacement and keeps its
  // dot.
  EXPECT_EQ(sizes.at("demolist_x_test.mls"), 256u);
  for (const char* idx : {"tvrdom.idx", "tvruser.idx", "tvrlist.idx", "tvrauto.idx", "tvrexec.idx"})
    EXPECT_EQ(sizes.at(idx), 55u) << idx;
  EXPECT_EQ(ReadIndex(File("tvrexec.idx")), (std::vector<std::pair<std::string, int32_t>>{{"changepass", 0}}));
  // The record begins with its Id; four zero bytes are Id 0, whatever the byte order.
  EXPECT_EQ(tavrin_test::ReadTestFile(File("tvruser.dat")).substr(0, 4), std::string(4, '\0'));

  home_.OpenDb();
  DOMAINSTRUCT d;
  // The record was made as "x.test"; asking for "X.TEST" shows that the lookup ignores case.
  ASSERT_TRUE(TVR_DB_GetDomain(1, "X.TEST", &d));
  // The administrator comes from the two settings written at the start, which CreateDomain reads
  // through ReadControlValues and hands to DomainTemplate. The "." and "listserv" below were set
  // by nobody here: they are the template's own values.
  EXPECT_STREQ(d.AdminAlias, "boss");
  EXPECT_STREQ(d.AdminMailbox, "x.test/boss");
  EXPECT_STREQ(d.NTDomain, ".");
  EXPECT_STREQ(d.ListservAlias, "listserv");
  EXPECT_EQ(d.Flags, 0);
  char domain[128] = "x.test";
  USERSTRUCT u;
  ASSERT_TRUE(TVR_DB_GetUser(1, "demouser", domain, &u));
  EXPECT_STREQ(u.Name, "This is a demo user");
  EXPECT_STREQ(u.Mailbox, "demouser");
  EXPECT_EQ(u.Flags, 0);
  EXPECT_STREQ(u.Password, "");
  EXPECT_STREQ(u.Account, "");
  EXECSTRUCT e;
  ASSERT_TRUE(TVR_DB_GetExec(1, "changepass", domain, &e));
  // The install directory was given with a trailing "/", which is stripped before "/tvrpass" is
  // added; otherwise the path would hold "//".
  EXPECT_STREQ(e.Application, "/opt/tavrin/bin/tvrpass");
  EXPECT_STREQ(e.Arguments, "%%username%% %%oldpass%% %%newpass%%");
  EXPECT_STREQ(e.Keywords, "User: %%username%%\r\nOldPass: %%oldpass%%\r\nNewPass: %%newpass%%\r\n");
  EXPECT_EQ(e.Flags, ExecFlagKeywords);
  EXPECT_FALSE(TVR_DB_GetExec(1, "holiday", domain, &e));
  AUTOSTRUCT a;
  ASSERT_TRUE(TVR_DB_GetAuto(1, "response", nullptr, &a));
  // Append stores file names relative to the database folder, yet the full path is expected here:
  // the user database puts the folder back when it reads the record.
  EXPECT_STREQ(a.FileName, File("response.txt").c_str());
  EXPECT_STREQ(a.Mask, "mailer-deamon@*");
  EXPECT_EQ(a.Flags, AutoFlagGlobal);
  LISTSTRUCT l;
  ASSERT_TRUE(TVR_DB_GetList(1, "demolist", domain, &l));
  EXPECT_STREQ(l.MemberFile, File("demolist_x_test.mls").c_str());
  EXPECT_STREQ(l.IndexFile, File("demolist_x_test.mis").c_str());
  EXPECT_STREQ(l.OwnerAlias, "demouser");
  EXPECT_STREQ(l.OwnerDomain, "x.test");
  EXPECT_STREQ(l.Responder, File("response.txt").c_str());
  // 0x20 together with ListFlagOwnerToFrom and ListFlagLowPriority, which supply the remaining
  // 0x03.
  EXPECT_EQ(l.Flags, 0x23);
  // The five owner permissions combined. Members get just the right to send, and AllPerm keeps the
  // zero the record was initialised with.
  EXPECT_EQ(l.OwnerPerm, 0x1F);
  EXPECT_EQ(l.MemberPerm, ListPermSend);
  EXPECT_EQ(l.AllPerm, 0);
  LISTMEMBER m;
  ASSERT_TRUE(TVR_DB_GetFirstListMember(1, &m, l.MemberFile));
  EXPECT_STREQ(m.Address, "demouser@x.test");
  EXPECT_STREQ(m.Name, "This is a demo user");
  home_.CloseDb();

  // Again for the same domain: nothing; for another: all but the responder.
  ASSERT_EQ(CreateDemoUser(home_.config().c_str(), "/opt/tavrin/bin", "X.Test"), 1);
  // "X.Test" equals "x.test" under KeyEqual, so all four samples count as taken. The call then
  // returns before the member step; without that early return demouser would be entered again and
  // the member file would grow to 512 bytes.
  EXPECT_EQ(Sizes(), sizes);
  // No domain record was made for "y.test": the samples do not require one.
  ASSERT_EQ(CreateDemoUser(home_.config().c_str(), "/opt/tavrin/bin", "y.test"), 1);
  std::map<std::string, uintmax_t> now = Sizes();
  EXPECT_EQ(now.at("tvrexec.dat"), 2 * 1684u);
  EXPECT_EQ(now.at("tvruser.dat"), 2 * 2234u);
  EXPECT_EQ(now.at("tvrlist.dat"), 2 * 2096u);
  // The responder is looked for by name and AutoFlagGlobal, without a domain, so the second domain
  // finds the first one's and adds none.
  EXPECT_EQ(now.at("tvrauto.dat"), 1556u);
  // Each domain's list has its own member file with its own member.
  EXPECT_EQ(now.at("demolist_x_test.mls"), 256u);
  EXPECT_EQ(now.at("demolist_y_test.mls"), 256u);
  home_.OpenDb();
  for (const char* name : {"x.test", "y.test"}) {
    char dom[128];
    CopyBounded(dom, name, sizeof dom);
    ASSERT_TRUE(TVR_DB_GetList(1, "demolist", dom, &l)) << name;
    // The whole member list is collected and compared, so a member of the other domain or a
    // repeated one fails the check as well as a missing one.
    std::vector<std::string> members;
    for (bool more = TVR_DB_GetFirstListMember(1, &m, l.MemberFile); more;
         more = TVR_DB_GetNextListMember(1, &m, l.MemberFile))
      members.push_back(m.Address);
    EXPECT_EQ(members, std::vector<std::string>{std::string("demouser@") + name});
  }
  home_.CloseDb();
}

// Covers what a new domain takes from the control settings and from `forward`. The first case
// matches "nt.test" with the setting "NT.TEST" regardless of case and gets the account; the second
// has the same flags but another name and gets nothing.
TEST_F(SetupTest, DomainFromTheSettings) {
  platform::RegWriteString(kLM, kControlParametersKey, "NTDomain", "NT.TEST");
  platform::RegWriteString(kLM, kControlParametersKey, "NTUser", "mailusers");
  struct Case {
    const char* name;
    uint32_t flags;
    const char* forward;
    int32_t domainFlags;
    const char* ntAccount;
  } cases[] = {
      {"nt.test", 0x10, "", DomainFlagNtUsers, "mailusers"},
      {"other.test", 0x10, "", 0, ""},
      {"plain.test", 0, "fwd@else.test", DomainFlagForwardUnknown, ""},
  };
  for (const Case& c : cases) {
    // Written before each call because CreateDomain reads the control settings anew every time;
    // the value in force at the call decides the record.
    platform::RegWriteDword(kLM, kControlParametersKey, "Flags", c.flags);
    ASSERT_EQ(CreateDomain(home_.config().c_str(), c.name, c.forward), 1) << c.name;
  }
  const std::map<std::string, uintmax_t> sizes = Sizes();
  // The index lookup ignores case and finds "nt.test", so the call ends before a record is built.
  EXPECT_EQ(CreateDomain(home_.config().c_str(), "NT.test", ""), 0) << "the domain exists";
  EXPECT_EQ(Sizes(), sizes);
  home_.OpenDb();
  for (const Case& c : cases) {
    DOMAINSTRUCT d;
    ASSERT_TRUE(TVR_DB_GetDomain(1, c.name, &d)) << c.name;
    EXPECT_EQ(d.Flags, c.domainFlags) << c.name;
    EXPECT_STREQ(d.NTAccount, c.ntAccount) << c.name;
    EXPECT_STREQ(d.ForwardUnknown, c.forward) << c.name;
  }
  home_.CloseDb();
}

// Writes accounts with scrambling on and off into one table and reads each back. The dial-up case
// also checks that the 30-minute schedule set first is replaced by the 120-minute one and that
// AccountFlagRas is added.
TEST_F(SetupTest, RemoteAccountPasswordsReadBackUnderBothScrambleSettings) {
  struct Case {
    const char* name;
    uint32_t encrypt;
    const char* ras;
    const char* schedule;
    int32_t flags;
  } cases[] = {
      {"acct1", 1, "", "121000000310", AccountFlagShared | AccountFlagGlobal | AccountFlagDelete},
      {"acct2", 0, "", "121000000310", AccountFlagShared | AccountFlagGlobal | AccountFlagDelete},
      {"acct3", 1, "dialer", "11000000310",
       AccountFlagShared | AccountFlagRas | AccountFlagGlobal | AccountFlagDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegWriteDword(kLM, kControlParametersKey, "EncryptPasswords", c.encrypt);
    ASSERT_EQ(CreateRemoteAccount(home_.config().c_str(), c.name, "pop.test", "login", "pw-1", c.ras, "rasuser",
                                  "ras-pw"),
              1);
    // The database is opened with the same scramble setting the record was written under; with the
    // other one the password would not read back as "pw-1".
    home_.OpenDb(c.encrypt != 0);
    ACCOUNTSTRUCT a;
    ASSERT_TRUE(TVR_DB_GetAccount(1, c.name, nullptr, &a));
    home_.CloseDb();
    EXPECT_STREQ(a.Password, "pw-1");
    EXPECT_STREQ(a.Schedule, c.schedule);
    EXPECT_EQ(a.Flags, c.flags);
    EXPECT_EQ(a.Id, 0);
    // The dial-up login and password are passed in every case, but the library stores them only
    // when an entry name is given; otherwise both fields stay empty.
    EXPECT_STREQ(a.RasPassword, c.ras[0] ? "ras-pw" : "");
    EXPECT_STREQ(a.RasLogin, c.ras[0] ? "rasuser" : "");
  }
  // On disk: scrambled only where EncryptPasswords was set.
  const std::string dat = tavrin_test::ReadTestFile(File("tvrrpop.dat"));
  EXPECT_NE(dat.find(ScrambleText("pw-1", true)), std::string::npos);
  EXPECT_NE(dat.find("pw-1"), std::string::npos) << "acct2 keeps its password as given";
  // No existence test: a second call adds a second record.
  ASSERT_EQ(CreateRemoteAccount(home_.config().c_str(), "acct1", "h", "l", "p", "", "", ""), 1);
  // Three accounts from the loop and the repeated "acct1" make four entries: the installer's
  // insert accepts a key that is already there.
  EXPECT_EQ(ReadIndex(File("tvrrpop.idx")).size(), 4u);
}

// A value its record field cannot hold is never written cut (a cut
// password is one nobody gave, a cut domain or file name another one's):
// the call answers 0 and writes nothing.
TEST_F(SetupTest, AValueItsFieldCannotHoldWritesNothing) {
  ASSERT_EQ(CreateDomain(home_.config().c_str(), "x.test", ""), 1);
  const std::map<std::string, uintmax_t> before = Sizes();
  // 123 letters and the five of ".test" make 128 characters, one more than a domain may have. The
  // 255 of `deep` grow to 263 once "/tvrpass" is added.
  const std::string domain128 = std::string(123, 'd') + ".test", password(128, 'p'), deep(255, 'i');
  struct Case {
    const char* name;
    // Kept as a function so that the call runs in the loop below, after the `before` snapshot.
    std::function<int()> call;
  } cases[] = {
      {"a domain of 128", [&] { return CreateDomain(home_.config().c_str(), domain128.c_str(), ""); }},
      {"a forward address of 260",
       [&] { return CreateDomain(home_.config().c_str(), "y.test", std::string(260, 'f').c_str()); }},
      {"samples for a domain of 128", [&] { return CreateDemoUser(home_.config().c_str(), "/bin", domain128.c_str()); }},
      {"samples installed too deep", [&] { return CreateDemoUser(home_.config().c_str(), deep.c_str(), "x.test"); }},
      {"an account password of 128",
       [&] { return CreateRemoteAccount(home_.config().c_str(), "a", "h", "l", password.c_str(), "", "", ""); }},
      {"an account name of 32",
       [&] { return CreateRemoteAccount(home_.config().c_str(), std::string(32, 'n').c_str(), "h", "l", "p", "", "",
                                        ""); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), 0) << c.name;
  // No samples exist for x.test yet, so a user or list written before the oversized program path
  // was noticed would show here as a new file.
  EXPECT_EQ(Sizes(), before);
}

// Nor is a key any other door refuses: a domain that is no domain name or
// names a path, an account without a name.
TEST_F(SetupTest, AKeyEveryOtherDoorRefusesWritesNothing) {
  ASSERT_EQ(CreateDomain(home_.config().c_str(), "x.test", ""), 1);
  const std::map<std::string, uintmax_t> before = Sizes();
  for (const char* domain : {"../x", "a/b", "bad!name", "two words"})
    EXPECT_EQ(CreateDomain(home_.config().c_str(), domain, ""), 0) << domain;
  for (const char* domain : {"../x", "a/b", "two words"})
    EXPECT_EQ(CreateDemoUser(home_.config().c_str(), "/bin", domain), 0) << domain;
  // The installer's index insert would enter an empty key, so it is the key check before the
  // append that stops a nameless account.
  EXPECT_EQ(CreateRemoteAccount(home_.config().c_str(), "", "h", "l", "p", "", "", ""), 0);
  EXPECT_EQ(Sizes(), before);
}

// Makes writes to one data file fail as on a full disk and checks that table's two files. The rest
// of the folder is not compared: CreateDemoUser goes on with the other samples after one append
// fails and returns 0 at the end.
TEST_F(SetupTest, ARecordThatCannotBeWrittenGetsNoIndexEntry) {
  ASSERT_EQ(CreateDomain(home_.config().c_str(), "x.test", ""), 1);
  const std::map<std::string, uintmax_t> before = Sizes();
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* table;
  } cases[] = {
      {"account", [&] { return CreateRemoteAccount(home_.config().c_str(), "a", "h", "l", "p", "", "", ""); },
       "tvrrpop"},
      {"domain", [&] { return CreateDomain(home_.config().c_str(), "y.test", ""); }, "tvrdom"},
      {"samples", [&] { return CreateDemoUser(home_.config().c_str(), "/bin", "x.test"); }, "tvrexec"},
  };
  for (const Case& c : cases) {
    platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, std::string(c.table) + ".dat");
    EXPECT_EQ(c.call(), 0) << c.name;
    // Cleared before the next case, so that a fault does not reach beyond the call it is meant
    // for.
    platform::ClearFileFaultForTest();
    const std::string idx = File(std::string(c.table) + ".idx");
    // A missing file counts as 0 bytes, before and after, so an empty file left by the failed call
    // is accepted. For "domain" the index must stay at the 55 bytes of x.test.
    EXPECT_EQ(fs::exists(idx) ? fs::file_size(idx) : 0, before.count(std::string(c.table) + ".idx")
                                                             ? before.at(std::string(c.table) + ".idx")
                                                             : 0u)
        << c.name;
    const std::string dat = File(std::string(c.table) + ".dat");
    EXPECT_EQ(fs::exists(dat) ? fs::file_size(dat) : 0,
              before.count(std::string(c.table) + ".dat") ? before.at(std::string(c.table) + ".dat") : 0u)
        << c.name << ": no torn record is left";
  }
}

// The two directories differ only in case, so this test needs a file system that tells "old" from
// "Old".
TEST_F(SetupTest, PreviousVersionFilesAreFoundKeptAndDeleted) {
  const std::string old = home_.home() / "old", other = home_.home() / "Old";
  fs::create_directories(old);
  fs::create_directories(other);
  tavrin_test::WriteTestFile(old + "/USER.DAT", "users");
  tavrin_test::WriteTestFile(old + "/routes.idx", "routes");
  tavrin_test::WriteTestFile(old + "/unrelated.dat", "keep");
  // stat follows the link, so "same" and "old" give the same device and inode and count as one
  // directory.
  fs::create_symlink(old, home_.home() / "same");

  // The copying case must come last: "backup20" stays once it is made, and the cases before it
  // expect it to be absent. The first case passes one directory twice and still copies nothing,
  // because finding no files ends the call before the comparison.
  struct Case {
    const char* name;
    std::string oldDir, newDir;
    int result;
    bool copied;
  } cases[] = {
      {"no old files", other, other, 0, false},
      {"another directory", old, home_.config(), 1, false},
      {"a name differing in case is another directory", old, other, 1, false},
      {"the same directory by another name", old + "/", home_.home() / "same", 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateOldVersion(c.oldDir.c_str(), c.newDir.c_str()), c.result) << c.name;
    EXPECT_EQ(fs::exists(old + "/backup20"), c.copied) << c.name;
  }
  // The copy keeps the spelling found on disk, "USER.DAT", not the "user.dat" of the library's
  // list.
  EXPECT_EQ(tavrin_test::ReadTestFile(old + "/backup20/USER.DAT"), "users");
  EXPECT_EQ(tavrin_test::ReadTestFile(old + "/backup20/routes.idx"), "routes");
  EXPECT_FALSE(fs::exists(old + "/backup20/unrelated.dat"));

  EXPECT_EQ(DeleteOldVersionFiles(old.c_str()), 1);
  EXPECT_FALSE(fs::exists(old + "/USER.DAT"));
  EXPECT_FALSE(fs::exists(old + "/routes.idx"));
  EXPECT_TRUE(fs::exists(old + "/unrelated.dat"));
  // Deleting looks in the directory itself and not below it, so the backup survives; for the same
  // reason the next call finds nothing and returns 0.
  EXPECT_TRUE(fs::exists(old + "/backup20/USER.DAT"));
  EXPECT_EQ(UpdateOldVersion(old.c_str(), old.c_str()), 0);
}

TEST_F(SetupTest, DialUpEntries) {
  const std::string peers = home_.home() / "peers";
  fs::create_directories(peers);
  platform::RasConfig config;
  config.peersDir = peers;
  config.dialCommand = {"/bin/true"};
  config.hangUpCommand = {"/bin/true"};
  platform::SetRasConfig(config);
  // Room for 50 names of 256 characters with a ";" each, and the terminator: 50 * 257 + 1 = 12851
  // bytes. The starting text shows that an empty phone book clears the buffer.
  char buffer[50 * 257 + 1] = "old";
  EXPECT_EQ(IsRasInstalled(), 1);
  EXPECT_EQ(LoadRasProfiles(buffer), 1);
  EXPECT_STREQ(buffer, "") << "an empty phone book";
  for (const char* entry : {"work", "home"}) tavrin_test::WriteTestFile(peers + "/" + entry, "");
  EXPECT_EQ(LoadRasProfiles(buffer), 1);
  // Created as "work", then "home", but expected in alphabetical order.
  EXPECT_STREQ(buffer, "home;work;");
  // 49 more entries beside "work" and "home" make 51, one over the limit. The buffer must then be
  // empty, not hold the first 50 or the earlier list.
  for (int i = 0; i < 49; ++i) tavrin_test::WriteTestFile(peers + "/e" + std::to_string(i), "");
  EXPECT_EQ(LoadRasProfiles(buffer), 0) << "51 entries do not fit";
  EXPECT_STREQ(buffer, "");

  // The entries are still there, but without an existing dial program dial-up does not count as
  // installed and no names are given.
  config.dialCommand = {home_.home() / "no-such-dialer"};
  platform::SetRasConfig(config);
  EXPECT_EQ(IsRasInstalled(), 0);
  EXPECT_EQ(LoadRasProfiles(buffer), 0);
  // The checks above do not end the test when they fail, so this reset is always reached and later
  // tests do not inherit the missing dialer.
  platform::ClearRasConfig();

  // Filled beforehand because the call also returns 1 when the name cannot be read and then leaves
  // the buffer as it was; strlen would otherwise run over uninitialised bytes.
  char host[128] = "unchanged";
  EXPECT_EQ(GetNameOfHost(host), 1);
  EXPECT_GT(std::strlen(host), 0u);
}

}  // namespace
