// Test support for the SMTP session tests: a temporary installation with
// settings, a flat-file user database, the SMTP router registered, and
// helpers to drive a session like the connection layer would.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "mailproc/router.h"
#include "mailproc/routetable.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "smtp/router.h"
#include "smtp/session.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace smtp_test {

// Settings, clock, router and mail database are shared by the whole process, so the fixture
// installs them afresh before a test and drops the router, database and clock afterwards.
class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still during a test, so code that waits on this clock alone would not see its
    // limit pass.
    platform::SetClock(kClock);
    std::string h = home_.path();
    server_.HostName = "mail.test";
    server_.InstallPath = h;
    server_.MailPath = h + "/mail";
    server_.TempPath = h + "/temp";
    server_.LogPath = h + "/log";
    server_.ConfigPath = h + "/config";
    server_.LogLevel = 5;
    server_.AdministratorName = "postmaster";
    server_.AdministratorMailBox = "postmaster";
    server_.LocalAddressList = "10.0.0.5";
    server_.PriorityHigh = "X-Priority: 1";
    server_.PriorityLow = "X-Priority: 5";
    smtp_.Flags = SmtpFlagEsmtp | SmtpFlagMaxSize;
    smtp_.ESMTPMaxMsgSize = 2000000;
    // The folders must exist before the database is opened, as its files live in the settings
    // folder.
    for (const std::string& d : {server_.MailPath, server_.TempPath, server_.LogPath, server_.ConfigPath})
      platform::MakeDirs(d);
    Apply();
    ASSERT_NE(TVR_DB_InitDatabase(1, server_.ConfigPath.c_str(), 0, false), 0);
    // The same number the database was opened under; MailDb() calls in the helpers depend on it.
    SetMailDatabaseHandle(1);
    RegisterSmtpRouter();
    // Comes after the database is open, because routes are stored there.
    LoadRouteTable();
  }

  void TearDown() override {
    // Sessions a test left open are dropped without delivery.
    sessions_.clear();
    RegisterRouter(RecipientRouter());
    TVR_DB_CloseDatabase(nullptr);
    platform::ClearClock();
  }

  // Call again after changing server_ or smtp_; editing the members alone does not hand the change
  // over.
  void Apply() {
    SetServerSettings(server_);
    SetSmtpSettings(smtp_);
  }

  // A session the fixture frees unless the test closes it (Close()).
  SmtpSession& NewSession(const char* client = "127.0.0.1") {
    sessions_.push_back(NewSmtpSession(client, "0.0.0.0", 7));
    // The reference is to the session itself, not to the vector's slot, so it stays valid when
    // more sessions are added.
    return *sessions_.back();
  }
  // Moving the pointer out leaves an empty slot in the vector, which matches no later session. The
  // caller's reference is dead afterwards.
  void Close(SmtpSession& s) {
    for (auto& p : sessions_)
      if (p.get() == &s) CloseSmtpSession(std::move(p));
  }

  // Adds the CRLF, so callers pass the bare line; bytes such as NUL go through because the length
  // travels with the string.
  std::string Cmd(SmtpSession& s, const std::string& line, ReplyAction* action = nullptr) {
    std::string reply;
    ReplyAction a = DispatchSmtpCommand(s, line + "\r\n", reply);
    if (action) *action = a;
    return reply;
  }

  // Feeds the data in pieces of `step` bytes (0: all at once); returns the
  // final reply and, in `rest`, the bytes after the end marker.
  std::string Feed(SmtpSession& s, const std::string& data, size_t step = 0,
                   std::string* rest = nullptr) {
    // Empty data gets a step of 1 only to keep the step above zero; the loop then does not run.
    if (step == 0) step = data.size() ? data.size() : 1;
    for (size_t p = 0; p < data.size(); p += step) {
      size_t n = std::min(step, data.size() - p);
      SmtpDataResult r = ReceiveMessageData(s, data.data() + p, n);
      if (r.complete) {
        // `consumed` counts within the current piece: with pieces of 4 bytes, 3 consumed of the
        // second one puts the rest at offset 7.
        if (rest) *rest = data.substr(p + r.consumed);
        return r.reply;
      }
      // Until the message is complete a piece has to be taken whole, since the loop moves on by
      // `step` and would skip what was left.
      EXPECT_EQ(r.consumed, n);
    }
    return std::string();
  }

  // MAIL, RCPT(s), DATA and the message; returns the data reply.
  std::string Send(SmtpSession& s, const std::string& from, const std::vector<std::string>& to,
                   const std::string& message) {
    // The replies to MAIL and RCPT are not looked at; if no recipient was accepted, this shows as
    // "DATA refused".
    Cmd(s, "MAIL FROM:<" + from + ">");
    for (const std::string& t : to) Cmd(s, "RCPT TO:<" + t + ">");
    ReplyAction a;
    Cmd(s, "DATA", &a);
    if (a != ReplyActionData) return "DATA refused";
    return Feed(s, message);
  }

  void AddDomain(const std::string& name, int32_t flags = 0, const std::string& forward = "") {
    DOMAINSTRUCT d{};
    CopyBounded(d.Name, name.c_str(), sizeof d.Name);
    CopyBounded(d.AdminAlias, "postmaster", sizeof d.AdminAlias);
    // Notices to the domain's administrator land in this mailbox, so tests look for them in the
    // folder admin.
    CopyBounded(d.AdminMailbox, "admin", sizeof d.AdminMailbox);
    CopyBounded(d.ListservAlias, "listserv", sizeof d.ListservAlias);
    CopyBounded(d.ForwardUnknown, forward.c_str(), sizeof d.ForwardUnknown);
    d.Flags = flags;
    ASSERT_GE(TVR_DB_SaveDomain(MailDb(), &d), 0);
  }
  USERSTRUCT AddUser(const std::string& alias, const std::string& domain, const std::string& mailbox,
                     int32_t flags = 0, const std::string& name = "") {
    USERSTRUCT u{};
    CopyBounded(u.Alias, alias.c_str(), sizeof u.Alias);
    CopyBounded(u.Domain, domain.c_str(), sizeof u.Domain);
    CopyBounded(u.Mailbox, mailbox.c_str(), sizeof u.Mailbox);
    CopyBounded(u.Account, alias.c_str(), sizeof u.Account);
    CopyBounded(u.Name, (name.empty() ? "User " + alias : name).c_str(), sizeof u.Name);
    u.Flags = flags;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_GE(TVR_DB_SaveUser(MailDb(), &u), 0);
    return u;
  }
  void SaveUser(USERSTRUCT& u) { EXPECT_GE(TVR_DB_SaveUser(MailDb(), &u), 0); }
  // A list of `domain` anyone may send to, with `members` in its member
  // file (alias.mls in the settings folder).
  void AddOpenList(const std::string& alias, const std::string& domain, const std::vector<std::string>& members) {
    LISTSTRUCT l{};
    CopyBounded(l.Alias, alias.c_str(), sizeof l.Alias);
    CopyBounded(l.Domain, domain.c_str(), sizeof l.Domain);
    CopyBounded(l.Name, "Team", sizeof l.Name);
    const std::string memberFile = alias + ".mls";
    CopyBounded(l.MemberFile, memberFile.c_str(), sizeof l.MemberFile);
    // A test that needs a closed list loads the saved record and changes AllPerm.
    l.OwnerPerm = l.MemberPerm = l.AllPerm = 0x7f;
    ASSERT_GE(TVR_DB_SaveList(MailDb(), &l), 0);
    for (const std::string& member : members) {
      LISTMEMBER m{};
      CopyBounded(m.Address, member.c_str(), sizeof m.Address);
      // The list record holds the bare file name, while this call needs the full path.
      ASSERT_TRUE(TVR_DB_SaveListMember(MailDb(), &m, (server_.ConfigPath + "/" + memberFile).c_str()));
    }
  }
  void AddRoute(ROUTESTRUCT r) {
    EXPECT_GE(TVR_DB_SaveRoute(MailDb(), &r), 0);
    // The table is read again so that the new route counts at once.
    LoadRouteTable();
  }

  // Returns full paths, ready for Read or access.
  std::vector<std::string> Files(const std::string& dirBelowMail, const std::string& pattern = "*") {
    std::vector<std::string> out;
    std::string dir = server_.MailPath + "/" + dirBelowMail;
    for (const std::string& n : platform::ListDir(dir, pattern)) out.push_back(dir + "/" + n);
    return out;
  }
  std::string Read(const std::string& path) { return tavrin_test::ReadTestFile(path); }
  // Every event log file of the home, joined.
  std::string Log() {
    std::string all;
    for (const std::string& n : platform::ListDir(server_.LogPath, "*"))
      all += Read(server_.LogPath + "/" + n);
    return all;
  }

  static constexpr int64_t kClock = 1797176000;
  tavrin_test::TempHome home_;
  ServerSettingsBlock server_;
  SmtpSettingsBlock smtp_;

 private:
  // Declared last and so destroyed before the home and settings above.
  std::vector<std::unique_ptr<SmtpSession>> sessions_;
};

}  // namespace smtp_test
