// What a domain administrator may store, through the server form of the
// record lines (what the control protocol runs), on the flat files and over
// ODBC: every field of every record kind set so as to reach another domain
// is refused with the field named, and nothing of the database changes.
#include "mailproc/admin_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "common/address.h"
#include "common/record_walk.h"
#include "common/settings.h"
#include "common/streamlines.h"
#include "mailproc/maildb.h"
#include "mailproc/record_streams.h"
#include "platform/home.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

namespace {

constexpr const char* kOwn = "alpha.test";

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  CopyBounded(field, text.c_str(), N);
}

void Parse(std::string_view l, DOMAINSTRUCT* r, const char* d, std::string* w) { ParseDomainStream(l, r, true, d, w); }
void Parse(std::string_view l, USERSTRUCT* r, const char* d, std::string* w) { ParseUserStream(l, r, true, d, w); }
void Parse(std::string_view l, LISTSTRUCT* r, const char* d, std::string* w) { ParseListStream(l, r, true, d, w); }
void Parse(std::string_view l, AUTOSTRUCT* r, const char* d, std::string* w) { ParseAutoStream(l, r, true, d, w); }
void Parse(std::string_view l, EXECSTRUCT* r, const char* d, std::string* w) { ParseExecStream(l, r, true, d, w); }
void Parse(std::string_view l, ACCOUNTSTRUCT* r, const char* d, std::string* w) {
  ParseAccountStream(l, r, true, d, w);
}

// "<op>|<record line>" through the server form, as `limit`'s administrator
// (null: the server's administrator); why it was refused ("" when done).
template <class R>
std::string Put(const char* op, const R& record, const char* limit = kOwn) {
  std::string line;
  EXPECT_TRUE(FormatRecordLine(record, &line));
  R answered;
  std::string why;
  Parse(std::string(op) + "|" + line, &answered, limit, &why);
  return why;
}

template <class R>
R Stored(const char* key, const char* domain) {
  R r{};
  char buf[128] = {};
  Set(buf, domain);
  EXPECT_TRUE(tvrdb::Get(MailDb(), key, buf, &r)) << key << "|" << domain;
  return r;
}

// Every record of every table kind, as record lines: what a refused
// request must leave as it was.
std::string Everything() {
  std::string all;
  records::TableKinds::ForEach([&](auto* kind) {
    using R = std::remove_pointer_t<decltype(kind)>;
    R r;
    for (int pos = 0; tvrdb::GetPos(MailDb(), pos, nullptr, &r); ++pos) {
      std::string line;
      FormatRecordLine(r, &line);
      all += line;
    }
  });
  return all;
}

class AdminScopeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    g.MailPath = home_ / "mail";
    for (const char* d : {"alpha.test", "beta.test"}) {
      ASSERT_TRUE(platform::MakeDirs(g.ConfigPath + "/" + d));
      ASSERT_TRUE(platform::MakeDirs(g.MailPath + "/" + d));
    }
    SetServerSettings(g);
    tavrin_odbc_test::OpenTestUserDatabase(GetParam(), g.ConfigPath, odbc_);
    if (HasFatalFailure()) return;
    // What the server's administrator set up: two domains, a user, a
    // closed list, a responder and an account in beta.test; in alpha.test a
    // user, the server's own administrator, a list, a responder and an
    // account; a global responder and account.
    const std::string config = g.ConfigPath;
    for (const char* d : {"alpha.test", "beta.test"}) {
      DOMAINSTRUCT dom{};
      Set(dom.Name, d);
      Set(dom.NTDomain, ".");
      ASSERT_EQ(Put("ADD", dom, nullptr), "");
    }
    ASSERT_EQ(Put("ADD", User("alice", "beta.test", "alice"), nullptr), "");
    ASSERT_EQ(Put("ADD", User("frank", kOwn, "frank"), nullptr), "");
    USERSTRUCT boss = User("boss", kOwn, "boss");
    boss.Flags = UserFlagAdmin;
    ASSERT_EQ(Put("ADD", boss, nullptr), "");
    ASSERT_EQ(Put("ADD", List("staff", "beta.test"), nullptr), "");
    ASSERT_EQ(Put("ADD", List("news", kOwn), nullptr), "");
    // A list of alpha.test as the server's administrator made it: its files
    // in the configuration folder itself, its owner a user of beta.test.
    LISTSTRUCT shared = List("shared", kOwn);
    Set(shared.MemberFile, "shared.mls");
    Set(shared.IndexFile, "lists/shared.mis");
    Set(shared.OwnerAlias, "alice");
    Set(shared.OwnerDomain, "beta.test");
    ASSERT_EQ(Put("ADD", shared, nullptr), "");
    ASSERT_EQ(Put("ADD", Responder("beta-away", "beta.test"), nullptr), "");
    ASSERT_EQ(Put("ADD", Responder("away", kOwn), nullptr), "");
    AUTOSTRUCT holiday = Responder("holiday", "");
    holiday.Flags |= AutoFlagGlobal;
    ASSERT_EQ(Put("ADD", holiday, nullptr), "");
    ASSERT_EQ(Put("ADD", Account("betaacc", "beta.test"), nullptr), "");
    ASSERT_EQ(Put("ADD", Account("mine", kOwn), nullptr), "");
    ACCOUNTSTRUCT corp = Account("corp", "");
    corp.Flags = AccountFlagGlobal;
    ASSERT_EQ(Put("ADD", corp, nullptr), "");
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
  }

  static USERSTRUCT User(const char* alias, const char* domain, const char* login) {
    USERSTRUCT u{};
    Set(u.Alias, alias);
    Set(u.Domain, domain);
    Set(u.Password, std::string(alias) + "pw");
    Set(u.Mailbox, std::string(domain) + "/" + alias);
    Set(u.Account, login);
    return u;
  }
  static LISTSTRUCT List(const char* alias, const char* domain) {
    LISTSTRUCT l{};
    Set(l.Alias, alias);
    Set(l.Domain, domain);
    Set(l.MemberFile, std::string(domain) + "/" + alias + ".mls");
    Set(l.IndexFile, std::string(domain) + "/" + alias + ".mis");
    return l;
  }
  static AUTOSTRUCT Responder(const char* name, const char* domain) {
    AUTOSTRUCT a{};
    Set(a.Name, name);
    Set(a.Domain, domain);
    Set(a.ResText, "Away.");
    a.Flags = AutoFlagText;
    return a;
  }
  static ACCOUNTSTRUCT Account(const char* name, const char* domain) {
    ACCOUNTSTRUCT a{};
    Set(a.Name, name);
    Set(a.Domain, domain);
    Set(a.Host, "pop.example");
    return a;
  }

  tavrin_test::TempHome home_;
  std::unique_ptr<tavrin_odbc_test::OdbcTestSource> odbc_;
};

// Every field of every kind, set by alpha.test's administrator so as to
// reach beta.test, the server's global records or the machine: refused with
// the field named, nothing stored.
TEST_P(AdminScopeTest, EveryFieldThatReachesBeyondTheDomainIsRefused) {
  const DOMAINSTRUCT alpha = Stored<DOMAINSTRUCT>(kOwn, "");
  const DOMAINSTRUCT beta = Stored<DOMAINSTRUCT>("beta.test", "");
  const USERSTRUCT frank = Stored<USERSTRUCT>("frank", kOwn), alice = Stored<USERSTRUCT>("alice", "beta.test");
  const USERSTRUCT boss = Stored<USERSTRUCT>("boss", kOwn);
  const LISTSTRUCT news = Stored<LISTSTRUCT>("news", kOwn), staff = Stored<LISTSTRUCT>("staff", "beta.test");
  const LISTSTRUCT shared = Stored<LISTSTRUCT>("shared", kOwn);
  const AUTOSTRUCT away = Stored<AUTOSTRUCT>("away", kOwn), betaAway = Stored<AUTOSTRUCT>("beta-away", "beta.test");
  const ACCOUNTSTRUCT mine = Stored<ACCOUNTSTRUCT>("mine", kOwn), betaAcc = Stored<ACCOUNTSTRUCT>("betaacc", "beta.test");
  const std::string betaFile = "beta.test/staff.mls";

  struct Case {
    const char* what;
    std::function<std::string()> put;
    const char* reason;  // the start of the answer
  };
  auto domain = [&](auto change) { return [=] { DOMAINSTRUCT d = alpha; change(d); return Put("EDIT", d); }; };
  auto user = [&](USERSTRUCT base, auto change) { return [=] { USERSTRUCT u = base; change(u); return Put("EDIT", u); }; };
  auto list = [&](auto change, LISTSTRUCT base = LISTSTRUCT{}) {
    return [=] { LISTSTRUCT l = base.Alias[0] ? base : news; change(l); return Put("EDIT", l); };
  };
  auto responder = [&](auto change) { return [=] { AUTOSTRUCT a = away; change(a); return Put("EDIT", a); }; };
  auto account = [&](auto change) { return [=] { ACCOUNTSTRUCT a = mine; change(a); return Put("EDIT", a); }; };
  const Case cases[] = {
      {"DOMAIN Id of another domain", domain([&](DOMAINSTRUCT& d) { d.Id = beta.Id; }), "Id: "},
      {"DOMAIN Name of another domain", domain([](DOMAINSTRUCT& d) { Set(d.Name, "beta.test"); }), "Name: "},
      {"DOMAIN AdminMailbox of another domain",
       domain([](DOMAINSTRUCT& d) { Set(d.AdminMailbox, "beta.test/alice"); }), "AdminMailbox: "},
      {"DOMAIN NTAccount: the machine's root group", domain([](DOMAINSTRUCT& d) { Set(d.NTAccount, "root"); }),
       "NTAccount: system logons"},
      {"DOMAIN NTDomain", domain([](DOMAINSTRUCT& d) { Set(d.NTDomain, "elsewhere"); }), "NTDomain: system logons"},
      {"DOMAIN Flags: system users", domain([](DOMAINSTRUCT& d) { d.Flags |= DomainFlagNtUsers; }),
       "Flags: system logons"},

      {"USER Id of another domain's user", user(frank, [&](USERSTRUCT& u) { u.Id = alice.Id; }), "Id: "},
      {"USER Domain another", user(frank, [](USERSTRUCT& u) { Set(u.Domain, "beta.test"); u.Id = 0; }),
       "Domain: \"beta.test\" is not alpha.test"},
      {"USER Flags: the full administrator right", user(frank, [](USERSTRUCT& u) { u.Flags |= UserFlagAdmin; }),
       "Flags: the full administrator right"},
      {"USER any change of the server's administrator", user(boss, [](USERSTRUCT& u) { Set(u.Password, "mine"); }),
       "Flags: the user is an administrator of the whole server"},
      {"USER Mailbox of another domain", user(frank, [](USERSTRUCT& u) { Set(u.Mailbox, "beta.test/alice"); }),
       "Mailbox: "},
      // The server's administrator lives in the domain: his mail is not
      // the domain administrator's to read through a user of his own.
      {"USER Mailbox of the server's administrator",
       user(frank, [](USERSTRUCT& u) { Set(u.Mailbox, "alpha.test/boss"); }),
       "Mailbox: the mailbox \"alpha.test/boss\" is that of an administrator of the whole server"},
      {"USER Mailbox inside the server administrator's, another letter case",
       user(frank, [](USERSTRUCT& u) { Set(u.Mailbox, "Alpha.Test/BOSS/inbox"); }), "Mailbox: "},
      {"USER a second record under the server administrator's name",
       user(boss, [](USERSTRUCT& u) { u.Id = 0; u.Flags = 0; Set(u.Password, "mine"); Set(u.Account, ""); }),
       "Flags: the user is an administrator of the whole server"},
      {"USER Mailbox as a forward address",
       user(frank, [](USERSTRUCT& u) { u.Flags |= UserFlagRemote; Set(u.Mailbox, "beta.test/alice"); }), "Mailbox: "},
      {"USER Account: another domain's login name", user(frank, [](USERSTRUCT& u) { Set(u.Account, "ALICE"); }),
       "Account: the login name \"ALICE\" is one a user of another domain logs in with"},
      {"USER Account: another domain's address", user(frank, [](USERSTRUCT& u) { Set(u.Account, "alice@beta.test"); }),
       "Account: the login name \"alice@beta.test\" names a user of beta.test"},
      {"USER Account: an address of a domain to come",
       user(frank, [](USERSTRUCT& u) { Set(u.Account, "x@later.test"); }), "Account: "},
      {"USER Account: the server administrator's name", user(frank, [](USERSTRUCT& u) { Set(u.Account, "boss"); }),
       "Account: the login name \"boss\" is one the server's administrator logs in with"},
      {"USER Account: the server administrator's address",
       user(frank, [](USERSTRUCT& u) { Set(u.Account, "boss@alpha.test"); }), "Account: "},
      {"USER MailAccount of another domain", user(frank, [](USERSTRUCT& u) { Set(u.MailAccount, "betaacc"); }),
       "MailAccount: "},
      {"USER Responder of another domain", user(frank, [](USERSTRUCT& u) { Set(u.Responder, "beta-away"); }),
       "Responder: "},
      // The delivery would look for it in every domain.
      {"USER Responder no responder has yet", user(frank, [](USERSTRUCT& u) { Set(u.Responder, "later"); }),
       "Responder: "},
      {"USER AddToList: another domain's list",
       user(frank, [](USERSTRUCT& u) { u.Flags |= UserFlagAddToList; Set(u.AddToList, "staff@beta.test"); }),
       "AddToList: "},
      {"USER AddToList: a bare name, looked up in every domain",
       user(frank, [](USERSTRUCT& u) { Set(u.AddToList, "staff"); }), "AddToList: "},
      {"USER AddToList: a domain pattern", user(frank, [](USERSTRUCT& u) { Set(u.AddToList, "staff@*"); }),
       "AddToList: "},

      {"LIST Id of another domain's list", list([&](LISTSTRUCT& l) { l.Id = staff.Id; }), "Id: "},
      {"LIST Domain another", list([](LISTSTRUCT& l) { Set(l.Domain, "beta.test"); l.Id = 0; }), "Domain: "},
      {"LIST MemberFile", list([&](LISTSTRUCT& l) { Set(l.MemberFile, betaFile); }), "MemberFile: "},
      {"LIST IndexFile", list([&](LISTSTRUCT& l) { Set(l.IndexFile, betaFile); }), "IndexFile: "},
      {"LIST Responder (welcome text)", list([&](LISTSTRUCT& l) { Set(l.Responder, betaFile); }), "Responder: "},
      {"LIST LogFile", list([&](LISTSTRUCT& l) { Set(l.LogFile, betaFile); }), "LogFile: "},
      {"LIST HeaderFile", list([&](LISTSTRUCT& l) { Set(l.HeaderFile, "/etc/passwd"); }), "HeaderFile: "},
      {"LIST FooterFile", list([&](LISTSTRUCT& l) { Set(l.FooterFile, "alpha.test/../beta.test/f"); }),
       "FooterFile: "},
      // A list's owner holds its rights and, with the copies from the owner,
      // is their sender: a user of another domain would lend his name.
      {"LIST owner: a user of another domain",
       list([](LISTSTRUCT& l) { Set(l.OwnerAlias, "alice"); Set(l.OwnerDomain, "beta.test"); }),
       "OwnerDomain: \"alice@beta.test\" is no address of alpha.test"},
      {"LIST owner of another domain, copies from him, a new list",
       [] {
         LISTSTRUCT l = List("fresh", kOwn);
         Set(l.OwnerAlias, "alice");
         Set(l.OwnerDomain, "beta.test");
         l.Flags = ListFlagOwnerToFrom;
         return Put("ADD", l);
       },
       "OwnerDomain: "},
      {"LIST copies from the owner of another domain the server's administrator set",
       list([](LISTSTRUCT& l) { l.Flags |= ListFlagOwnerToFrom; }, shared),
       "Flags: the copies would go out from the owner \"alice@beta.test\""},
      {"LIST another owner of that domain", list([](LISTSTRUCT& l) { Set(l.OwnerAlias, "bob"); }, shared),
       "OwnerDomain: "},
      {"LIST another file outside the domain's folder beside a kept one",
       list([](LISTSTRUCT& l) { Set(l.LogFile, "shared.log"); }, shared), "LogFile: "},

      {"AUTO Id of another domain's responder", responder([&](AUTOSTRUCT& a) { a.Id = betaAway.Id; }), "Id: "},
      {"AUTO Domain another", responder([](AUTOSTRUCT& a) { Set(a.Domain, "beta.test"); a.Id = 0; }), "Domain: "},
      {"AUTO Domain none (global)", responder([](AUTOSTRUCT& a) { Set(a.Domain, ""); a.Id = 0; }), "Domain: "},
      {"AUTO Flags: global", responder([](AUTOSTRUCT& a) { a.Flags |= AutoFlagGlobal; }), "Flags: "},
      {"AUTO FileName", responder([&](AUTOSTRUCT& a) { Set(a.FileName, betaFile); }), "FileName: "},
      {"AUTO LogFile", responder([&](AUTOSTRUCT& a) { Set(a.LogFile, betaFile); }), "LogFile: "},

      {"POPA Id of another domain's account", account([&](ACCOUNTSTRUCT& a) { a.Id = betaAcc.Id; }), "Id: "},
      {"POPA Domain another", account([](ACCOUNTSTRUCT& a) { Set(a.Domain, "beta.test"); a.Id = 0; }), "Domain: "},
      {"POPA Flags: global", account([](ACCOUNTSTRUCT& a) { a.Flags |= AccountFlagGlobal; }), "Flags: "},

      {"EXEC any program alias",
       [] {
         EXECSTRUCT e{};
         Set(e.Alias, "run");
         Set(e.Domain, kOwn);
         Set(e.Application, "/bin/sh");
         return Put("ADD", e);
       },
       "program aliases run programs"},
      {"LFILE Path of another domain",
       [&] {
         LISTSTRUCT l;
         std::string why;
         ParseListStream("ADDLFILE|" + std::string(news.IndexFile) + "|faq|" + betaFile + "|x|0", &l, true, kOwn,
                         &why);
         return why;
       },
       "Path: "},

      {"USER DELETE of another domain's user by Id",
       [&] { USERSTRUCT u = frank; u.Id = alice.Id; return Put("DELETE", u); }, "Id: "},
      {"USER DELETE of the server's administrator", [&] { return Put("DELETE", boss); }, "Flags: "},
      {"POPA DELETE of another domain's account by Id",
       [&] { ACCOUNTSTRUCT a = mine; a.Id = betaAcc.Id; return Put("DELETE", a); }, "Id: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Everything();
    const std::string why = c.put();
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    EXPECT_EQ(Everything(), before);
  }
  LISTFILE row;
  const std::string index = GetServerSettings()->ConfigPath + "/" + news.IndexFile;
  EXPECT_FALSE(TVR_DB_GetListFilePos(MailDb(), &row, index.c_str(), 0));
}

// Within its domain the same fields are its own: its lists, responders,
// accounts and a free login name; a global responder too.
TEST_P(AdminScopeTest, TheDomainsOwnValuesAreStored) {
  USERSTRUCT u = Stored<USERSTRUCT>("frank", kOwn);
  u.Flags |= UserFlagAddToList | UserFlagResponder;
  for (const char* list : {"news@alpha.test", "NEWS@ALPHA.TEST", "later@alpha.test"}) {
    Set(u.AddToList, list);
    EXPECT_EQ(Put("EDIT", u), "") << list;
  }
  for (const char* responder : {"holiday", "away"}) {
    Set(u.Responder, responder);
    EXPECT_EQ(Put("EDIT", u), "") << responder;
  }
  for (const char* mailbox : {"alpha.test/bossy", "alpha.test/frank"}) {  // beside the administrator's
    Set(u.Mailbox, mailbox);
    EXPECT_EQ(Put("EDIT", u), "") << mailbox;
  }
  for (const char* login : {"fred", "frank@alpha.test", ""}) {
    Set(u.Account, login);
    EXPECT_EQ(Put("EDIT", u), "") << login;
  }
  Set(u.MailAccount, "mine");
  EXPECT_EQ(Put("EDIT", u), "");
  const USERSTRUCT stored = Stored<USERSTRUCT>("frank", kOwn);
  EXPECT_STREQ(stored.AddToList, "later@alpha.test");
  EXPECT_STREQ(stored.Responder, "away");

  LISTSTRUCT l = Stored<LISTSTRUCT>("news", kOwn);
  for (const char* domain : {"alpha.test", "ALPHA.test"}) {
    Set(l.OwnerAlias, "frank");
    Set(l.OwnerDomain, domain);
    l.Flags |= ListFlagOwnerToFrom;
    EXPECT_EQ(Put("EDIT", l), "") << domain;
  }
}

// What the server's administrator set stays through the domain
// administrator's edits of other fields: system logons of the domain; a
// user's login name, responder and list of another domain; a list's files
// and owner.
TEST_P(AdminScopeTest, TheServerAdministratorsValuesStayThroughEdits) {
  DOMAINSTRUCT d = Stored<DOMAINSTRUCT>(kOwn, "");
  d.Flags |= DomainFlagNtUsers;
  Set(d.NTAccount, "mailusers");
  ASSERT_EQ(Put("EDIT", d, nullptr), "");
  Set(d.Description, "Alpha");
  EXPECT_EQ(Put("EDIT", d), "");
  EXPECT_STREQ(Stored<DOMAINSTRUCT>(kOwn, "").Description, "Alpha");
  // A second record of the domain's name is no edit: it is judged whole.
  d.Id = 0;
  EXPECT_EQ(Put("ADD", d).rfind("NTAccount: ", 0), 0u);

  USERSTRUCT u = Stored<USERSTRUCT>("frank", kOwn);
  Set(u.Account, "alice");
  Set(u.Responder, "beta-away");
  Set(u.AddToList, "staff@beta.test");
  ASSERT_EQ(Put("EDIT", u, nullptr), "");
  Set(u.Name, "Frank");
  EXPECT_EQ(Put("EDIT", u), "");
  EXPECT_STREQ(Stored<USERSTRUCT>("frank", kOwn).Name, "Frank");

  // A list the server's administrator made: its files outside the domain's
  // folder and its owner of another domain stay through an edit of its
  // name, and so do the copies from that owner once he set them.
  LISTSTRUCT l = Stored<LISTSTRUCT>("shared", kOwn);
  Set(l.Name, "Shared");
  EXPECT_EQ(Put("EDIT", l), "");
  l.Flags |= ListFlagOwnerToFrom;
  ASSERT_EQ(Put("EDIT", l, nullptr), "");
  Set(l.Name, "Shared again");
  EXPECT_EQ(Put("EDIT", l), "");
  const LISTSTRUCT stored = Stored<LISTSTRUCT>("shared", kOwn);
  EXPECT_STREQ(stored.Name, "Shared again");
  EXPECT_EQ(stored.MemberFile, GetServerSettings()->ConfigPath + "/shared.mls");
  EXPECT_STREQ(stored.OwnerDomain, "beta.test");
}

INSTANTIATE_TEST_SUITE_P(Backends, AdminScopeTest, ::testing::Values("files", "sqlite"),
                         [](const auto& info) { return std::string(info.param); });

// Each kind open to a domain administrator decides every one of its fields:
// a field added to a record kind needs its scope stated here too.
TEST(AdminScopeTable, EveryFieldOfEveryOpenKindHasItsRule) {
  auto covers = [](auto* kind) {
    using R = std::remove_pointer_t<decltype(kind)>;
    const std::vector<std::string> rules = DomainAdminScopeFields<R>();
    if (rules.empty()) {  // a kind closed to it: refused whatever it holds
      EXPECT_FALSE(DomainAdminStoreRefusal(R{}, kOwn).empty()) << records::Kind<R>::kWord;
      return;
    }
    records::ForEachFieldOf<R>([&](auto field) {
      const std::string name = decltype(field)::spec.name;
      EXPECT_NE(std::find(rules.begin(), rules.end(), name), rules.end()) << records::Kind<R>::kWord << " " << name;
    });
  };
  records::TableKinds::ForEach(covers);
  records::RowKinds::ForEach(covers);
}

}  // namespace
