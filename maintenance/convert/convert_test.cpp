// The conversion engine on the previous version's tables written by
// testdata/old_tables.py: what every table becomes (read back through the
// user database), the shared Id counter, the questions, included files, and
// failures that leave the destination's tables as they were.
#include "maintenance/convert/convert.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/address.h"
#include "common/schedule.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "maintenance/toolbase/tool_test_support.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "maintenance/convert/convert_test_support.h"
#include "userdb/flatfile_index.h"
#include "userdb/record_codec.h"

namespace convert {
namespace {

namespace fs = std::filesystem;
const auto kLM = platform::Hive::LocalMachine;

class ConvertTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    convert_test::WriteSettings(GetParam());
    convert_test::WriteOldTables(old_, convert_test::kTables);
  }
  ConvertRequest Request() const {
    ConvertRequest r;
    r.sourceRoot = home_.home() / "oldroot";
    r.sourceData = old_;
    r.destRoot = home_.home().path();
    r.destData = home_.config();
    return r;
  }
  std::string Convert(const ConvertRequest& r, int expected = kConverted) {
    std::string result;
    EXPECT_EQ(ConvertMain(r, result), expected) << result;
    return result;
  }

  tool_test::ToolHome home_{tool_test::Store::Files};
  std::string old_ = home_.home() / "oldroot/data";
};

TEST_P(ConvertTest, EveryTableReadsBackThroughTheUserDatabase) {
  EXPECT_EQ(Convert(Request()),
            "Results:\nLocal domains: 4\nUsers: 2\nLists: 1\nAutoresponders: 1\nExecutables: 1\nAccounts: 3\n"
            "Routes: 3\n\n");
  home_.OpenDb(GetParam());
  // Ids: one counter from 1 through all tables; skipped records take none.
  // Domains: the settings' last first, then those users and lists name.
  struct Named {
    const char* name;
    int32_t id;
  };
  for (Named d : {Named{"b.test", 1}, Named{"a.test", 2}, Named{"c.test", 3}, Named{"d.test", 6}}) {
    DOMAINSTRUCT r;
    ASSERT_TRUE(TVR_DB_GetDomain(1, d.name, &r)) << d.name;
    EXPECT_EQ(r.Id, d.id) << d.name;
    EXPECT_STREQ(r.AdminAlias, "boss");
    EXPECT_STREQ(r.ForwardUnknown, "postmaster@a.test");
    EXPECT_EQ(r.Flags, DomainFlagForwardUnknown);
  }
  USERSTRUCT u;
  char domain[128] = "c.test";
  ASSERT_TRUE(TVR_DB_GetUser(1, "carol", domain, &u));
  EXPECT_EQ(u.Id, 4);
  EXPECT_STREQ(u.Password, "Carol-pw");
  EXPECT_STREQ(u.Account, "carol");
  EXPECT_STREQ(u.Responder, "away");
  EXPECT_EQ(u.Flags, 16);
  EXPECT_EQ(u.DeleteOlder, 60);
  EXPECT_EQ(u.ForwardOlder, 30);
  EXPECT_EQ(u.Limit, 1024);
  // The old password logs in.
  ASSERT_TRUE(TVR_DB_UserAuthenticate(1, "amy", "amy-pw", &u));
  EXPECT_EQ(u.Id, 5);
  LISTSTRUCT l;
  CopyBounded(domain, "d.test", sizeof domain);
  ASSERT_TRUE(TVR_DB_GetList(1, "crew", domain, &l));
  EXPECT_EQ(l.Id, 7);
  EXPECT_EQ(std::string(l.MemberFile), home_.config() + "/lists/Crew.mls") << "paths keep their case and place";
  EXPECT_EQ(std::string(l.IndexFile), home_.config() + "/lists/Crew.MID");
  EXPECT_EQ(l.Flags, ListFlagToAll);
  EXPECT_EQ(l.OwnerPerm, 0x1F);
  EXPECT_EQ(l.MemberPerm, 0);
  EXPECT_EQ(l.MaxSize, 1024);
  EXPECT_EQ(l.MaxRecip, 100);
  AUTOSTRUCT a;
  ASSERT_TRUE(TVR_DB_GetAuto(1, "away", nullptr, &a));
  EXPECT_EQ(a.Id, 8);
  EXPECT_EQ(a.Flags, AutoFlagLog | AutoFlagGlobal);
  EXPECT_STREQ(a.Mask, "*@lists.test");
  EXECSTRUCT x;
  CopyBounded(domain, "a.test", sizeof domain);
  ASSERT_TRUE(TVR_DB_GetExec(1, "run", domain, &x));
  EXPECT_EQ(x.Id, 9);
  EXPECT_STREQ(x.Application, "/old/bin/run");

  struct Account {
    const char* name;
    const char* login;
    const char* rasLogin;
    const char* password;
    const char* rasPassword;
    std::string schedule;
  } accounts[] = {
      {"both", "u1", "dialuser", "p1", "dialpw", "61000001270;0000001270"},
      {"manual", "u2", "", "p2", "", ""},
      {"startup", "u3", "", "", "", "0000001270"},
  };
  int32_t id = 10;
  for (const Account& c : accounts) {
    ACCOUNTSTRUCT r;
    ASSERT_TRUE(TVR_DB_GetAccount(1, c.name, nullptr, &r)) << c.name;
    EXPECT_EQ(r.Id, id++) << c.name;
    EXPECT_STREQ(r.Login, c.login) << c.name;
    EXPECT_STREQ(r.RasLogin, c.rasLogin) << c.name;
    EXPECT_STREQ(r.Password, c.password) << c.name;
    EXPECT_STREQ(r.RasPassword, c.rasPassword) << c.name;
    EXPECT_EQ(r.Schedule, c.schedule) << c.name;
    EXPECT_EQ(r.Flags & (AccountFlagDelete | AccountFlagGlobal), AccountFlagDelete | AccountFlagGlobal);
  }
  ROUTESTRUCT r;
  ASSERT_TRUE(TVR_DB_GetRoute(1, "Route to relay.test", &r));
  EXPECT_EQ(r.Id, 13);
  EXPECT_STREQ(r.Filter, "OR Recip:=x@y.test;AND Recip:=z@y.test");
  EXPECT_EQ(r.Type, 1);
  EXPECT_EQ(r.Flags, RouteFlagDomainAsHost);
  EXPECT_STREQ(r.Schedule, "0000001270");
  ASSERT_TRUE(TVR_DB_GetRoute(1, "Route to alpha.test", &r));
  EXPECT_EQ(r.Id, 15);
  EXPECT_EQ(r.Type, 0);
  home_.CloseDb();
  // The route without a target is there under the empty key; the index is
  // in key order all the same.
  std::string idx = tavrin_test::ReadTestFile(home_.config() + "/tvrroute.idx");
  ASSERT_EQ(idx.size(), 3u * userdb::kIndexEntrySize);
  EXPECT_EQ(idx[0], '\0');
  EXPECT_EQ(idx.substr(userdb::kIndexEntrySize, 19), "Route to alpha.test");

  std::string schedule;
  ASSERT_TRUE(platform::RegReadString(kLM, kSmtpParametersKey, "SMTPSchedule", 512, schedule));
  EXPECT_EQ(schedule, "0000000000;41000001270");
  // Passwords on disk: scrambled exactly when EncryptPasswords is set.
  const std::string users = tavrin_test::ReadTestFile(home_.config() + "/tvruser.dat");
  EXPECT_EQ(users.find("Carol-pw") == std::string::npos, GetParam());
  EXPECT_FALSE(fs::exists(home_.config() + "/tvruser.log"));
  for (const auto& e : fs::directory_iterator(home_.config()))
    EXPECT_NE(e.path().filename().string().rfind(".tvconvert", 0), 0u) << "no staging folder is left";
}

INSTANTIATE_TEST_SUITE_P(Scrambled, ConvertTest, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Scrambled" : "Plain"; });

class ConvertRunTest : public ConvertTest {};
INSTANTIATE_TEST_SUITE_P(Once, ConvertRunTest, ::testing::Values(true));

TEST_P(ConvertRunTest, QuestionsBeforeReplacingAndRunningTwice) {
  Convert(Request());
  const std::string users = tavrin_test::ReadTestFile(home_.config() + "/tvruser.dat");
  ConvertRequest r = Request();
  r.messages = true;
  std::vector<std::string> asked;
  r.askYesNo = [&](const std::string& q) {
    asked.push_back(q);
    return false;
  };
  EXPECT_EQ(Convert(r), "Results:\nLocal domains: 0\nUsers: 0\nLists: 0\nAutoresponders: 0\nExecutables: 0\n"
                        "Accounts: 0\nRoutes: 0\n\n");
  std::vector<std::string> expected;
  for (const char* base : {"tvrdom", "tvruser", "tvrlist", "tvrauto", "tvrexec", "tvrrpop", "tvrroute"})
    expected.push_back(OverwriteQuestion(base));
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(OverwriteQuestion("tvruser"), "Found Tavrin 3.x files \ntvruser.\n Do you want to overwrite the file(s)? ");
  EXPECT_EQ(tavrin_test::ReadTestFile(home_.config() + "/tvruser.dat"), users);

  // Without the messages flag every table is replaced again; the Ids start
  // at 1 again, so the files are the same.
  const std::string lists = tavrin_test::ReadTestFile(home_.config() + "/tvrlist.dat");
  Convert(Request());
  EXPECT_EQ(tavrin_test::ReadTestFile(home_.config() + "/tvruser.dat"), users);
  EXPECT_EQ(tavrin_test::ReadTestFile(home_.config() + "/tvrlist.dat"), lists);
}

// Each record is judged as the user database judges every door's save:
// one it would refuse is not converted, and the result says why. A file a
// record names lies in the destination's configuration folder, as on the
// control port: a file elsewhere on the machine (a system password file,
// or the older installation's own) is no list's member file, index or log
// nor any responder's text.
TEST_P(ConvertRunTest, ARecordTheUserDatabaseWouldRefuseIsNotConvertedAndSaid) {
  const std::string older = home_.home() / "oldroot/lists/old.mls";
  tavrin_test::WriteTestFile(older, "");
  convert_test::WriteOldTables(old_, R"({
  "user": [
    {"alias": "good", "domain": "c.test", "password": "pw", "mailbox": "c.test/good"},
    {"alias": "bad", "domain": "c.test", "password": "pw", "mailbox": "../outside"}
  ],
  "lists": [
    {"alias": "one", "domain": "d.test", "memberfile": "lists/same.mls"},
    {"alias": "two", "domain": "d.test", "memberfile": "lists/same.mls"},
    {"alias": "spy", "domain": "d.test", "memberfile": "/etc/passwd"},
    {"alias": "older", "domain": "d.test", "memberfile": ")" + older + R"("},
    {"alias": "logger", "domain": "d.test", "memberfile": "lists/logger.mls", "logfile": "/etc/shadow"}
  ],
  "responder": [{"name": "leak", "textfile": "/etc/passwd"}],
  "commands": [], "accounts": [], "routes": []
  })");
  const std::string result = Convert(Request(), kConvertedWithErrors);
  EXPECT_NE(result.find("Users: 1\nLists: 1\nAutoresponders: 0\n"), std::string::npos) << result;
  for (const std::string& line : {
           std::string("Error: the user bad@c.test was not converted: Mailbox: \"../outside\" does not lie in the mail "
                       "folder\n"),
           std::string("Error: the list two@d.test was not converted: MemberFile: \"lists/same.mls\" is the member file "
                       "of the list one@d.test already: a file serves one role\n"),
           std::string("Error: the list spy@d.test was not converted: MemberFile: \"/etc/passwd\" does not lie in the "
                       "configuration folder\n"),
           "Error: the list older@d.test was not converted: MemberFile: \"" + older +
               "\" does not lie in the configuration folder\n",
           std::string("Error: the list logger@d.test was not converted: LogFile: \"/etc/shadow\" does not lie in the "
                       "configuration folder\n"),
           std::string("Error: the responder leak was not converted: FileName: \"/etc/passwd\" does not lie in the "
                       "configuration folder\n"),
       })
    EXPECT_NE(result.find(line), std::string::npos) << line << result;
  home_.OpenDb(true);
  USERSTRUCT u;
  char domain[128] = "c.test";
  EXPECT_FALSE(TVR_DB_GetUser(1, "bad", domain, &u));
  LISTSTRUCT l;
  CopyBounded(domain, "d.test", sizeof domain);
  ASSERT_TRUE(TVR_DB_GetList(1, "one", domain, &l));
  EXPECT_EQ(std::string(l.MemberFile), home_.config() + "/lists/same.mls");
  for (const char* alias : {"two", "spy", "older", "logger"}) EXPECT_FALSE(TVR_DB_GetList(1, alias, domain, &l)) << alias;
  AUTOSTRUCT a;
  EXPECT_FALSE(TVR_DB_GetAuto(1, "leak", nullptr, &a));
}

// A value that does not fit its new field (a wider old one, or one the
// converter makes longer) is refused with the reason, never cut into
// another: a cut log name is another file, a cut route name another key.
// An address the router would read as a delivery kind is refused as by any
// save. The other records are converted.
TEST_P(ConvertRunTest, AValueThatDoesNotFitOrNoAddressRefusesItsRecordAlone) {
  const std::string log = "/old/" + std::string(245, 'l');  // 250: the new LogFile holds 243
  const std::string target = std::string(120, 't') + ".test";  // "Route to " and it: 134, the Name holds 127
  convert_test::WriteOldTables(old_, R"({
  "user": [
    {"alias": "good", "domain": "c.test", "password": "pw", "mailbox": "c.test/good", "copyin": "ann@x.test"},
    {"alias": "copier", "domain": "c.test", "password": "pw", "mailbox": "c.test/copier",
     "copyin": "[N]c.test/good@c.test"}
  ],
  "lists": [],
  "responder": [{"name": "away", "textfile": "away.txt"}, {"name": "long", "textfile": "long.txt",
                 "logfile": ")" + log + R"("}],
  "commands": [], "accounts": [],
  "routes": [{"key": "7", "recipients": "a@b.test", "type": 2, "target": ")" + target + R"("},
             {"key": "8", "recipients": "a@b.test", "type": 2, "target": "relay.test"}]
  })");
  const std::string result = Convert(Request(), kConvertedWithErrors);
  EXPECT_NE(result.find("Users: 1\nLists: 0\nAutoresponders: 1\nExecutables: 0\nAccounts: 0\nRoutes: 1\n"),
            std::string::npos)
      << result;
  for (const std::string& line :
       {std::string("Error: the user copier@c.test was not converted: CopyIn: \"[N]c.test/good@c.test\" is no plain "
                    "mail address"),
        std::string("Error: the responder long was not converted: Value too long: LogFile takes at most 243 "
                    "characters\n"),
        std::string("Error: the record 7 of routes was not converted: Value too long: Name takes at most 127 "
                    "characters\n")})
    EXPECT_NE(result.find(line), std::string::npos) << line << "\n" << result;
  home_.OpenDb(true);
  AUTOSTRUCT a;
  EXPECT_FALSE(TVR_DB_GetAuto(1, "long", nullptr, &a));
  EXPECT_TRUE(TVR_DB_GetAuto(1, "away", nullptr, &a));
  ROUTESTRUCT r;
  EXPECT_FALSE(TVR_DB_GetRoute(1, ("Route to " + target.substr(0, 118)).c_str(), &r));
  EXPECT_TRUE(TVR_DB_GetRoute(1, "Route to relay.test", &r));
}

// The keys every other door refuses are not converted either: a key that
// is no alias or names a path (a user whose folder would be another user's
// mailbox, "local.test/alice" of other.test reading alice@local.test's
// mail), a domain that is no domain name, a second record of a key.
TEST_P(ConvertRunTest, KeysEveryOtherDoorRefusesAreNotConverted) {
  convert_test::WriteOldTables(old_, R"({
  "user": [
    {"alias": "alice", "domain": "local.test", "password": "pw", "mailbox": "local.test/alice"},
    {"alias": "local.test/alice", "domain": "other.test", "password": "pw"},
    {"alias": "%%usr_alias%%", "domain": "local.test", "password": "pw"},
    {"alias": "a/b", "domain": "local.test", "password": "pw", "mailbox": "local.test/ab"},
    {"alias": "eve", "domain": "../x", "password": "pw", "mailbox": "local.test/eve"},
    {"alias": "eve", "domain": "bad!domain", "password": "pw", "mailbox": "local.test/eve"},
    {"alias": "ALICE", "domain": "LOCAL.TEST", "password": "second", "mailbox": "local.test/alice2"}
  ],
  "lists": [{"alias": "x/y", "domain": "local.test"}],
  "responder": [], "accounts": [], "routes": [],
  "commands": [{"alias": "..", "domain": "local.test", "application": "/old/bin/run"}]
  })");
  const std::string result = Convert(Request(), kConvertedWithErrors);
  EXPECT_NE(result.find("Users: 1\nLists: 0\nAutoresponders: 0\nExecutables: 0\n"), std::string::npos) << result;
  for (const char* refused :
       {"the user local.test/alice@other.test was not converted: Alias: ", "the user %%usr_alias%%@local.test was not "
        "converted: Alias: \"%%usr_alias%%\" is no alias", "the user a/b@local.test was not converted: Alias: ",
        "the user eve@../x was not converted: Domain: ", "the user eve@bad!domain was not converted: its domain: Name: ",
        "the user ALICE@LOCAL.TEST was not converted: a record of its key was converted already",
        "the list x/y@local.test was not converted: Alias: ", "the program alias ..@local.test was not converted: "})
    EXPECT_NE(result.find(std::string("Error: ") + refused), std::string::npos) << refused << "\n" << result;
  home_.OpenDb(true);
  USERSTRUCT u;
  char domain[128] = "other.test";
  EXPECT_FALSE(TVR_DB_GetUser(1, "local.test/alice", domain, &u));
  domain[0] = '\0';
  ASSERT_TRUE(TVR_DB_GetUser(1, "alice", domain, &u));
  EXPECT_STREQ(u.Password, "pw");
  DOMAINSTRUCT d;
  for (const char* name : {"other.test", "../x", "bad!domain"}) EXPECT_FALSE(TVR_DB_GetDomain(1, name, &d)) << name;
}

// A record that is not converted leaves nothing of it behind: the domain
// only it names is not added.
TEST_P(ConvertRunTest, ARefusedRecordAddsNoDomain) {
  convert_test::WriteOldTables(old_, R"({
  "user": [
    {"alias": "good", "domain": "c.test", "password": "pw", "mailbox": "c.test/good"},
    {"alias": "bad", "domain": "lone.test", "password": "pw", "mailbox": "../outside"}
  ],
  "lists": [], "responder": [], "commands": [], "accounts": [], "routes": []
  })");
  const std::string result = Convert(Request(), kConvertedWithErrors);
  EXPECT_NE(result.find("Users: 1\n"), std::string::npos) << result;
  home_.OpenDb(true);
  DOMAINSTRUCT d;
  EXPECT_TRUE(TVR_DB_GetDomain(1, "c.test", &d));
  EXPECT_FALSE(TVR_DB_GetDomain(1, "lone.test", &d));
}

TEST_P(ConvertRunTest, AFailedTableKeepsTheDestinationsFilesAndIsReported) {
  Convert(Request());
  const std::string users = tavrin_test::ReadTestFile(home_.config() + "/tvruser.dat");
  const std::string index = tavrin_test::ReadTestFile(home_.config() + "/tvruser.idx");
  platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 1, "tvruser.dat");
  std::string result = Convert(Request(), kConvertedWithErrors);
  platform::ClearFileFaultForTest();
  EXPECT_EQ(result, "Results:\nLocal domains: 4\nUsers: 0\nLists: 1\nAutoresponders: 1\nExecutables: 1\n"
                    "Accounts: 3\nRoutes: 3\n\nError: tvruser could not be written; the table was not converted\n\n");
  EXPECT_EQ(tavrin_test::ReadTestFile(home_.config() + "/tvruser.dat"), users);
  EXPECT_EQ(tavrin_test::ReadTestFile(home_.config() + "/tvruser.idx"), index);

  // Without the SMTP service's key nothing is written.
  ASSERT_TRUE(platform::RegDeleteKey(kLM, kSmtpParametersKey));
  fs::remove(home_.config() + "/tvrroute.dat");
  EXPECT_EQ(Convert(Request(), kNotInstalled), "Error: The service is not installed\n");
  EXPECT_FALSE(fs::exists(home_.config() + "/tvrroute.dat"));
}

TEST_P(ConvertRunTest, IncludedFilesMoveBelowTheDestinationRoot) {
  const std::string src = home_.home() / "oldroot", dst = home_.home() / "newroot";
  tavrin_test::WriteTestFile(src + "/lists/crew.mls", "members");
  tavrin_test::WriteTestFile(src + "/text/away.txt", "I am away");
  tavrin_test::WriteTestFile(dst + "/text/away.txt", "kept");
  tavrin_test::WriteTestFile(home_.home() / "elsewhere.txt", "x");
  struct Case {
    const char* name;
    std::string oldPath;
    std::string newPath;
    std::string content;  // of the new path
  } cases[] = {
      {"below the root: copied", src + "/lists/crew.mls", dst + "/lists/crew.mls", "members"},
      {"an existing file is kept", src + "/text/away.txt", dst + "/text/away.txt", "kept"},
      {"outside the root: stays", home_.home() / "elsewhere.txt", home_.home() / "elsewhere.txt", "x"},
      {"missing: no file", src + "/none.txt", "", ""},
      {"a way out of the root: stays", src + "/lists/../../elsewhere.txt", src + "/lists/../../elsewhere.txt", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CopyIncludedFile(dst, src, c.oldPath, true), c.newPath) << c.name;
    if (!c.newPath.empty()) {
      EXPECT_EQ(tavrin_test::ReadTestFile(c.newPath), c.content) << c.name;
    }
    EXPECT_EQ(CopyIncludedFile(dst, src, c.oldPath, false), c.oldPath) << c.name;
  }
  EXPECT_FALSE(fs::exists(dst + "/none.txt"));
}

}  // namespace
}  // namespace convert
