// The real tvrctrl program, started in a temporary home, met by the real
// clients of its two ports: the user database's remote back end (kind 3)
// logged in as a full administrator and as a domain administrator, and the
// password service followed by a login with the new password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "common/address.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "common/streamlines.h"
#include "control/control_testkit_test.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "common/record_paths.h"
#include "platform/home.h"
#include "tests/support/child_process.h"
#include "tests/support/line_client.h"
#include "tests/support/sample_records.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

namespace {

using tavrin_test::LineClient;
using tavrin_test::SampleRecord;

template <class R>
std::string LineOf(const R& r) {
  std::string line;
  EXPECT_TRUE(FormatRecordLine(r, &line));
  return line;
}

class RealControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g = control_test::UseTestSettings(home_);
    g.EncryptPasswords = 1;
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath + "/b.test"));
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
    ASSERT_TRUE(LoadGlobalSettings());
    ASSERT_NE(OpenServiceUserDatabase(), 0);
    control_test::AddTestUser("admin", "a.test", "AdminPw", UserFlagAdmin);
    control_test::AddTestUser("boss", "b.test", "BossPw", UserFlagAdmin | UserFlagAdminDomainOnly);
    TVR_DB_CloseDatabase(nullptr);

    std::string err;
    ASSERT_TRUE(server_.Start({platform::TavrinBin() + "/tvrctrl", "-noservice"}, {home_ / "console.txt", -1}, err))
        << err;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return Port("TavrinControl.port", controlPort_) &&
                                                    Port("TavrinControl.password.port", passwordPort_); }))
        << Console();
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    server_.Stop();
    SetServerSettings(ServerSettingsBlock());
  }

  bool Port(const char* file, int& port) {
    std::string text;
    if (!platform::ReadFile(home_ / ("run/" + std::string(file)), text)) return false;
    port = std::stoi(text);
    return port > 0;
  }
  std::string Console() {
    std::string text;
    platform::ReadFile(home_ / "console.txt", text);
    return text;
  }
  // A control connection logged in as `user`; the login's answer in `reply`.
  std::unique_ptr<LineClient> Login(const std::string& user, const std::string& password, std::string& reply) {
    auto c = std::make_unique<LineClient>(controlPort_);
    EXPECT_NE(c->ReadUntil("Username: ").find("ready at"), std::string::npos);
    EXPECT_EQ(c->Ask(user + "\r\n", "Password: "), "Password: ");
    EXPECT_TRUE(c->Send(password + "\r\n"));
    reply = c->ReadUntilOneOf({">", ": "});
    return c;
  }
  // The remote back end over `c`: every TVR_DB_ call of this process goes there.
  static void UseRemote(LineClient& c) { ASSERT_EQ(TVR_DB_InitDatabase(BackendRemote, nullptr, c.fd(), false), c.fd()); }

  tavrin_test::TempHome home_;
  tavrin_test::ChildProcess server_;
  int controlPort_ = 0;
  int passwordPort_ = 0;
};

// Every record kind saved, found by key, walked, read by position and
// deleted again through the real server.
template <class R>
void RoundTrip(const char* domain) {
  SCOPED_TRACE(records::Kind<R>::kWord);
  // The sample's files named in the configuration folder, where every
  // record's files lie.
  R r = SampleRecord<R>("k1", domain);
  StoreRecordPaths(r, "/srv");
  EXPECT_EQ(tvrdb::Save(MailDb(), &r), 0);
  ASSERT_GT(r.Id, 0);
  R back;
  char dom[128];
  CopyBounded(dom, domain, sizeof dom);
  ASSERT_TRUE(tvrdb::Get(MailDb(), "k1", dom, &back));
  // A relative file name comes back read in the server's configuration folder.
  R saved = r;
  ResolveRecordPaths(saved, GetServerSettings()->ConfigPath);
  EXPECT_EQ(LineOf(back), LineOf(saved));
  R first;
  ASSERT_TRUE(tvrdb::GetFirst(MailDb(), &first, domain));
  EXPECT_EQ(first.Id, r.Id);
  R byPos;
  EXPECT_TRUE(tvrdb::GetPos(MailDb(), 0, domain, &byPos));
  // A second record, reached by the listing's next step.
  R second = SampleRecord<R>("k2", domain);
  StoreRecordPaths(second, "/srv");
  EXPECT_EQ(tvrdb::Save(MailDb(), &second), 0);
  ASSERT_TRUE(tvrdb::GetFirst(MailDb(), &first, domain));
  R next;
  ASSERT_TRUE(tvrdb::GetNext(MailDb(), &next));
  EXPECT_NE(next.Id, first.Id);
  EXPECT_EQ(tvrdb::Delete(MailDb(), &r), 1);
  EXPECT_EQ(tvrdb::Delete(MailDb(), &second), 1);
  EXPECT_FALSE(tvrdb::Get(MailDb(), "k1", dom, &back));
}

TEST_F(RealControlServerTest, RemoteBackEndOfAFullAdministrator) {
  std::string reply;
  auto c = Login("admin@a.test", "adminpw", reply);  // the password ignores case
  ASSERT_EQ(reply, "Login OK\r\n>");
  UseRemote(*c);
  RoundTrip<DOMAINSTRUCT>("");
  RoundTrip<USERSTRUCT>("r.test");
  RoundTrip<LISTSTRUCT>("r.test");
  RoundTrip<AUTOSTRUCT>("r.test");
  RoundTrip<EXECSTRUCT>("r.test");
  RoundTrip<ACCOUNTSTRUCT>("r.test");
  RoundTrip<ROUTESTRUCT>("");

  // List members and files travel as rows of a list's files.
  const std::string members = home_ / "config/news.mls";
  LISTMEMBER m = SampleRecord<LISTMEMBER>();
  TVR_DB_SaveListMember(MailDb(), &m, members.c_str());
  LISTMEMBER got;
  ASSERT_TRUE(TVR_DB_GetListMemberPos(MailDb(), &got, members.c_str(), 0));
  EXPECT_EQ(LineOf(got), LineOf(m));
  EXPECT_EQ(TVR_DB_DeleteListMember(MailDb(), &m, members.c_str()), 1);
  EXPECT_FALSE(TVR_DB_GetListMemberPos(MailDb(), &got, members.c_str(), 0));
  const std::string index = home_ / "config/news.mis";
  LISTFILE f = SampleRecord<LISTFILE>();
  StoreRecordPaths(f, "/srv");
  TVR_DB_SaveListFile(MailDb(), &f, index.c_str());
  LISTFILE gotFile;
  ASSERT_TRUE(TVR_DB_GetListFilePos(MailDb(), &gotFile, index.c_str(), 0));
  ResolveRecordPaths(f, GetServerSettings()->ConfigPath);
  EXPECT_EQ(LineOf(gotFile), LineOf(f));
}

// A domain administrator reaches its own domain only, and within it stores
// nothing that would reach beyond it.
TEST_F(RealControlServerTest, RemoteBackEndOfADomainAdministrator) {
  std::string reply;
  auto admin = Login("admin@a.test", "AdminPw", reply);
  ASSERT_EQ(reply, "Login OK\r\n>");
  auto boss = Login("boss@b.test", "BossPw", reply);
  ASSERT_EQ(reply, "Login for domain b.test OK\r\n>");

  // Records of another domain, made by the full administrator.
  UseRemote(*admin);
  USERSTRUCT alice = SampleRecord<USERSTRUCT>("alice", "a.test");
  ASSERT_EQ(TVR_DB_SaveUser(MailDb(), &alice), 0);
  ASSERT_GT(alice.Id, 0);

  UseRemote(*boss);
  // Its own domain works. (The sample's remote account, responder and
  // list are none of the domain: each user below names none, so each
  // refusal has its own reason.)
  USERSTRUCT carl = SampleRecord<USERSTRUCT>("carl", "b.test");
  tavrin_test::SetText(carl.Mailbox, "b.test/carl");
  tavrin_test::SetText(carl.MailAccount, "");
  tavrin_test::SetText(carl.AddToList, "fans@b.test");
  tavrin_test::SetText(carl.Responder, "");  // no responder of that name is there
  carl.Flags = 0;
  EXPECT_EQ(TVR_DB_SaveUser(MailDb(), &carl), 0) << TVR_DB_GetLastRefusal(MailDb());
  EXPECT_GT(carl.Id, 0);
  USERSTRUCT found;
  char b[128] = "b.test";
  EXPECT_TRUE(TVR_DB_GetUser(MailDb(), "carl", b, &found));
  EXPECT_TRUE(TVR_DB_GetFirstUser(MailDb(), &found, "a.test"));  // the listing is its own domain's
  EXPECT_STRCASEEQ(found.Domain, "b.test");

  // Each refusal: the save fails, the caller learns the server's reason,
  // and nothing is stored.
  USERSTRUCT other = SampleRecord<USERSTRUCT>("mallory", "a.test");
  USERSTRUCT full = SampleRecord<USERSTRUCT>("dan", "b.test");
  tavrin_test::SetText(full.Mailbox, "b.test/dan");
  full.Flags = UserFlagAdmin;
  USERSTRUCT away = SampleRecord<USERSTRUCT>("eve", "b.test");
  tavrin_test::SetText(away.Mailbox, "a.test/alice");
  away.Flags = 0;
  struct Refusal {
    USERSTRUCT* user;
    const char* reason;
  };
  for (const Refusal& r : {Refusal{&other, "Domain: "}, Refusal{&full, "Flags: "}, Refusal{&away, "Mailbox: "}}) {
    SCOPED_TRACE(r.user->Alias);
    tavrin_test::SetText(r.user->MailAccount, "");
    tavrin_test::SetText(r.user->AddToList, "");
    tavrin_test::SetText(r.user->Responder, "");
    EXPECT_EQ(TVR_DB_SaveUser(MailDb(), r.user), -1);
    EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(MailDb())).rfind(r.reason, 0), 0u) << TVR_DB_GetLastRefusal(MailDb());
    EXPECT_EQ(r.user->Id, 0);
  }
  EXECSTRUCT exec = SampleRecord<EXECSTRUCT>("run", "b.test");
  EXPECT_EQ(TVR_DB_SaveExec(MailDb(), &exec), -1);
  EXPECT_EQ(exec.Id, 0);
  LISTSTRUCT list = SampleRecord<LISTSTRUCT>("news", "b.test");  // its files lie outside b.test's folder
  EXPECT_EQ(TVR_DB_SaveList(MailDb(), &list), -1);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(MailDb())).rfind("MemberFile: ", 0), 0u);
  tavrin_test::SetText(list.MemberFile, (home_ / "config/b.test/news.mls").c_str());
  tavrin_test::SetText(list.IndexFile, "b.test/news.mis");
  for (char* f : {list.LogFile, list.HeaderFile, list.FooterFile, list.Responder}) f[0] = '\0';
  tavrin_test::SetText(list.OwnerDomain, "b.test");  // its owner one of b.test's addresses
  EXPECT_EQ(TVR_DB_SaveList(MailDb(), &list), 0);
  EXPECT_GT(list.Id, 0);
  EXPECT_STREQ(TVR_DB_GetLastRefusal(MailDb()), "");
  AUTOSTRUCT responder = SampleRecord<AUTOSTRUCT>("away", "b.test");  // its file lies outside b.test's folder
  EXPECT_EQ(TVR_DB_SaveAuto(MailDb(), &responder), -1);
  EXPECT_EQ(responder.Id, 0);
  // Another domain's records are not found, and their Id reaches nothing.
  char a[128] = "a.test";
  EXPECT_FALSE(TVR_DB_GetUser(MailDb(), "alice", a, &found));
  USERSTRUCT hijack = carl;
  hijack.Id = alice.Id;
  tavrin_test::SetText(hijack.Name, "taken over");
  EXPECT_EQ(TVR_DB_SaveUser(MailDb(), &hijack), -1);
  EXPECT_EQ(TVR_DB_DeleteUser(MailDb(), &hijack), 0);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(MailDb())).rfind("Id: ", 0), 0u);
  // Commands beyond records are closed to it.
  EXPECT_EQ(boss->Ask("GETSTREAM FILE " + home_ / "config/tvruser.dat|0\r\n", ">"), "Invalid Command\r\n>");
  EXPECT_EQ(boss->Ask("SAVE\r\n", ">"), "Invalid Command\r\n>");

  UseRemote(*admin);
  EXPECT_TRUE(TVR_DB_GetUser(MailDb(), "alice", a, &found));
  EXPECT_EQ(LineOf(found), LineOf(alice));
  for (const char* name : {"mallory", "dan", "eve"}) {
    char any[128] = "";
    EXPECT_FALSE(TVR_DB_GetUser(MailDb(), name, any, &found)) << name;
  }
  char bb[128] = "b.test";
  EXPECT_FALSE(TVR_DB_GetExec(MailDb(), "run", bb, &exec));
  EXPECT_FALSE(TVR_DB_GetAuto(MailDb(), "away", bb, &responder));
  // The server's user database judges what the remote back end sends, for
  // its administrator too: the domain administrator's list's member file
  // is no file index of another list, nor a text anybody could be sent.
  LISTSTRUCT grab = SampleRecord<LISTSTRUCT>("grab", "b.test");
  tavrin_test::SetText(grab.MemberFile, "b.test/grab.mls");
  tavrin_test::SetText(grab.IndexFile, "b.test/news.mls");
  EXPECT_EQ(TVR_DB_SaveList(MailDb(), &grab), -1);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(MailDb())),
            "IndexFile: \"b.test/news.mls\" is the member file of the list news@b.test already: a file serves one "
            "role");
  EXPECT_EQ(grab.Id, 0);
  AUTOSTRUCT leak = SampleRecord<AUTOSTRUCT>("leak", "b.test");
  tavrin_test::SetText(leak.FileName, "bob@a.test.password");
  EXPECT_EQ(TVR_DB_SaveAuto(MailDb(), &leak), -1);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(MailDb())), "FileName: \"bob@a.test.password\" is a password file");
}

// The password port, then a control login with the new password; the user
// database itself holds it.
TEST_F(RealControlServerTest, PasswordPortThenLoginWithTheNewPassword) {
  LineClient c(passwordPort_);
  EXPECT_EQ(c.ReadUntil("\r\n"), "200 TAVRIN Password service for Windows NT ready\r\n");
  EXPECT_EQ(c.Ask("USER admin@a.test\r\n", "\r\n"), "200 OK\r\n");
  EXPECT_EQ(c.Ask("PASS AdminPw\r\n", "\r\n"), "200 OK\r\n");
  EXPECT_EQ(c.Ask("NEWPASS Brand-New 2\r\n", "\r\n"), "200 OK\r\n");
  EXPECT_TRUE(c.ClosedByServer());

  std::string reply;
  auto old = Login("admin@a.test", "AdminPw", reply);
  EXPECT_EQ(reply, "Invalid user name\r\nUsername: ");
  auto fresh = Login("admin@a.test", "Brand-New 2", reply);
  EXPECT_EQ(reply, "Login OK\r\n>");

  ASSERT_NE(OpenServiceUserDatabase(), 0);
  USERSTRUCT u{};
  EXPECT_TRUE(TVR_DB_UserAuthenticate(MailDb(), "admin", "Brand-New 2", &u));
  EXPECT_FALSE(TVR_DB_UserAuthenticate(MailDb(), "admin", "AdminPw", &u));
}

}  // namespace
