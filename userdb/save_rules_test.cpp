// The rules of a record's fields, judged by every save of the flat and
// ODBC stores (userdb/save_checks.h): files of lists, responders and list
// rows each in one role, none of them the user database, a password file,
// the settings or another domain's; mailbox folders inside the mail store;
// a new key an alias. Each case is a save through the TVR_DB_ interface, as
// every program makes it; a refused one says why and stores nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/address.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/temp_home.h"
#include "userdb/flatfile_store.h"
#include "userdb/odbc_store.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;
using tavrin_test::ReadTestFile;
using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

enum class Store { Flat, Sqlite, Postgres };

std::string StoreName(const testing::TestParamInfo<Store>& info) {
  return info.param == Store::Flat ? "Flat" : info.param == Store::Sqlite ? "SQLite" : "PostgreSQL";
}

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  CopyBounded(field, text.c_str(), N);
}

LISTSTRUCT List(const char* alias, const char* domain, const std::string& members, const std::string& index) {
  LISTSTRUCT l{};
  Set(l.Alias, alias);
  Set(l.Domain, domain);
  Set(l.MemberFile, members);
  Set(l.IndexFile, index);
  return l;
}

AUTOSTRUCT Responder(const char* name, const char* domain, const std::string& text, const std::string& log) {
  AUTOSTRUCT a{};
  Set(a.Name, name);
  Set(a.Domain, domain);
  Set(a.FileName, text);
  Set(a.LogFile, log);
  return a;
}

// A home whose config folder holds the flat files (or whose settings name
// it under ODBC) and whose mail folder is "mail", with the domains
// local.test and other.test, the list crew@other.test and the responder
// away@other.test and their files.
class SaveRulesTest : public testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    if (GetParam() != Store::Flat) {
      src_ = std::make_unique<OdbcTestSource>(GetParam() == Store::Sqlite ? Driver::Sqlite : Driver::Postgres);
      if (!src_->available()) GTEST_SKIP() << "TAVRIN_TEST_PG_PORT not set: no PostgreSQL";
      ASSERT_TRUE(userdb::OdbcCreateUserTable(src_->connect().c_str()));
    }
    ASSERT_TRUE(platform::RegCreateKey(platform::Hive::LocalMachine, kControlParametersKey));
    ASSERT_TRUE(platform::MakeDirs(config_ + "/other.test"));
    ASSERT_TRUE(platform::MakeDirs(mail_));
    ServerSettingsBlock b;
    b.ConfigPath = config_;
    b.MailPath = mail_;
    SetServerSettings(b);
    const bool flat = GetParam() == Store::Flat;
    ASSERT_EQ(TVR_DB_InitDatabase(flat ? BackendFiles : BackendOdbc, flat ? config_.c_str() : src_->connect().c_str(),
                                  0, false),
              1);
    for (const char* name : {"local.test", "other.test"}) {
      DOMAINSTRUCT d{};
      Set(d.Name, name);
      ASSERT_GE(TVR_DB_SaveDomain(1, &d), 0);
    }
    crew_ = List("crew", "other.test", "other.test/crew.mls", "other.test/crew.mis");
    Set(crew_.LogFile, "other.test/crew.log");
    Set(crew_.HeaderFile, "other.test/head.txt");
    ASSERT_GE(TVR_DB_SaveList(1, &crew_), 0) << TVR_DB_GetLastRefusal(1);
    AUTOSTRUCT away = Responder("away", "other.test", "other.test/away.txt", "other.test/away.log");
    ASSERT_GE(TVR_DB_SaveAuto(1, &away), 0) << TVR_DB_GetLastRefusal(1);
    WriteTestFile(config_ + "/other.test/crew.mls", "");
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock{});
  }

  // The save's result: "" stored, else the refusal (and nothing stored).
  std::string SaveList(LISTSTRUCT l) {
    if (TVR_DB_SaveList(1, &l) >= 0) return "";
    const std::string why = TVR_DB_GetLastRefusal(1);
    LISTSTRUCT found{};
    char domain[128];
    Set(domain, l.Domain);
    EXPECT_FALSE(TVR_DB_GetList(1, l.Alias, domain, &found) && found.Id != crew_.Id) << l.Alias << " was stored";
    return why;
  }
  std::string SaveAuto(AUTOSTRUCT a) {
    if (TVR_DB_SaveAuto(1, &a) >= 0) return "";
    const std::string why = TVR_DB_GetLastRefusal(1);
    AUTOSTRUCT found{};
    char domain[128];
    Set(domain, a.Domain);
    EXPECT_FALSE(TVR_DB_GetAuto(1, a.Name, domain, &found)) << a.Name << " was stored";
    return why;
  }

  TempHome home_;
  const std::string config_ = home_ / "config";
  const std::string mail_ = home_ / "mail";
  std::unique_ptr<OdbcTestSource> src_;
  LISTSTRUCT crew_{};
};

const char kRole[] = " already: a file serves one role";

// The attack: a domain administrator's list whose member file is a file
// index (its own, or another list's, stored before or after it) lets
// anybody write index rows by subscribing, and GET then sends any file.
// Each such pair is refused; texts the server only reads may be shared.
TEST_P(SaveRulesTest, EachFileServesOneRole) {
  ASSERT_EQ(::link((config_ + "/other.test/crew.mls").c_str(), (config_ + "/other.test/hard.mls").c_str()), 0);
  ASSERT_EQ(::symlink("crew.mls", (config_ + "/other.test/soft.mls").c_str()), 0);
  const std::string crewMembers = "is the member file of the list crew@other.test";
  const struct {
    const char* what;
    LISTSTRUCT list;
    std::string refusal;  // "" when stored
  } cases[] = {
      {"member file and file index one file", List("grab", "other.test", "other.test/grab.mls", "other.test/grab.mls"),
       "IndexFile: \"other.test/grab.mls\" is the member file of the list grab@other.test" + std::string(kRole)},
      {"the file index another list's member file",
       List("grab", "other.test", "other.test/grab.mls", "other.test/crew.mls"),
       "IndexFile: \"other.test/crew.mls\" " + crewMembers + kRole},
      {"the member file another list's file index",
       List("grab", "other.test", "other.test/crew.mis", "other.test/grab.mis"),
       "MemberFile: \"other.test/crew.mis\" is the file index of the list crew@other.test" + std::string(kRole)},
      {"two lists' members in one file", List("grab", "other.test", "other.test/crew.mls", "other.test/grab.mis"),
       "MemberFile: \"other.test/crew.mls\" " + crewMembers + kRole},
      {"the same file in other letters", List("grab", "other.test", "other.test/g.mls", "OTHER.TEST/Crew.MLS"),
       "IndexFile: \"OTHER.TEST/Crew.MLS\" " + crewMembers + kRole},
      {"through a symbolic link", List("grab", "other.test", "other.test/g.mls", "other.test/soft.mls"),
       "IndexFile: \"other.test/soft.mls\" " + crewMembers + kRole},
      {"through a hard link", List("grab", "other.test", "other.test/g.mls", "other.test/hard.mls"),
       "IndexFile: \"other.test/hard.mls\" " + crewMembers + kRole},
      {"by its absolute name", List("grab", "other.test", "other.test/g.mls", config_ + "/other.test/crew.mls"),
       "IndexFile: \"" + config_ + "/other.test/crew.mls\" " + crewMembers + kRole},
      {"own files of its own", List("grab", "other.test", "other.test/grab.mls", "other.test/grab.mis"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SaveList(c.list), c.refusal);
    if (c.refusal.empty()) {
      LISTSTRUCT gone = c.list;
      char domain[128] = "other.test";
      ASSERT_TRUE(TVR_DB_GetList(1, "grab", domain, &gone));
      ASSERT_EQ(TVR_DB_DeleteList(1, &gone), 1);
    }
  }

  // The other fields and the responders' files by the same rule.
  LISTSTRUCT logs = List("logs", "other.test", "other.test/logs.mls", "other.test/logs.mis");
  Set(logs.LogFile, "other.test/away.log");
  EXPECT_EQ(SaveList(logs), "LogFile: \"other.test/away.log\" is the log of the responder away@other.test" +
                                std::string(kRole));
  LISTSTRUCT shared = List("texts", "other.test", "other.test/texts.mls", "other.test/texts.mis");
  Set(shared.HeaderFile, "other.test/head.txt");  // crew's header too
  Set(shared.Responder, "other.test/away.txt");   // the responder's reply text as welcome text
  EXPECT_EQ(SaveList(shared), "") << "texts the server only reads and sends may be shared";
  EXPECT_EQ(SaveAuto(Responder("leak", "other.test", "other.test/crew.mls", "")),
            "FileName: \"other.test/crew.mls\" " + crewMembers + kRole);
  // A record changed under its Id keeps its own files.
  Set(crew_.Name, "The crew");
  EXPECT_GE(TVR_DB_SaveList(1, &crew_), 0) << TVR_DB_GetLastRefusal(1);
}

// A text the server sends with every post or reply (a list's header,
// footer or welcome text, a responder's reply text) that is a member file,
// a file index or a log would mail its rows out: no text names a file of
// another role, the list's own or another record's, whichever was stored
// first.
TEST_P(SaveRulesTest, NoTextNamesAMemberFileAFileIndexOrALog) {
  const std::string crew = " of the list crew@other.test" + std::string(kRole);
  auto texts = [](const char* header, const char* footer, const char* welcome) {
    LISTSTRUCT l = List("texts", "other.test", "other.test/texts.mls", "other.test/texts.mis");
    Set(l.LogFile, "other.test/texts.log");
    Set(l.HeaderFile, header);
    Set(l.FooterFile, footer);
    Set(l.Responder, welcome);
    return l;
  };
  const struct {
    const char* what;
    std::string got;
    std::string refusal;
  } cases[] = {
      {"a header that is another list's member file", SaveList(texts("other.test/crew.mls", "", "")),
       "HeaderFile: \"other.test/crew.mls\" is the member file" + crew},
      {"a footer that is another list's file index", SaveList(texts("", "other.test/crew.mis", "")),
       "FooterFile: \"other.test/crew.mis\" is the file index" + crew},
      {"a welcome text that is another list's log", SaveList(texts("", "", "other.test/crew.log")),
       "Responder: \"other.test/crew.log\" is the log" + crew},
      {"a header that is a responder's log", SaveList(texts("other.test/away.log", "", "")),
       "HeaderFile: \"other.test/away.log\" is the log of the responder away@other.test" + std::string(kRole)},
      {"a footer that is the list's own member file", SaveList(texts("", "other.test/texts.mls", "")),
       "FooterFile: \"other.test/texts.mls\" is the member file of the list texts@other.test" + std::string(kRole)},
      {"a reply text that is a list's file index", SaveAuto(Responder("r1", "other.test", "other.test/crew.mis", "")),
       "FileName: \"other.test/crew.mis\" is the file index" + crew},
      {"a reply text that is a list's log", SaveAuto(Responder("r2", "other.test", "other.test/crew.log", "")),
       "FileName: \"other.test/crew.log\" is the log" + crew},
      {"a reply text that is another responder's log",
       SaveAuto(Responder("r3", "other.test", "other.test/away.log", "")),
       "FileName: \"other.test/away.log\" is the log of the responder away@other.test" + std::string(kRole)},
      {"texts shared among texts", SaveList(texts("other.test/head.txt", "other.test/away.txt", "other.test/head.txt")),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.refusal) << c.what;
  // Stored first as a text, a file becomes no member file, file index or log.
  for (const char* field : {"MemberFile", "IndexFile", "LogFile"}) {
    LISTSTRUCT late = List("late", "other.test", "other.test/late.mls", "other.test/late.mis");
    char* at = std::string(field) == "MemberFile" ? late.MemberFile
               : std::string(field) == "IndexFile" ? late.IndexFile
                                                   : late.LogFile;
    CopyBounded(at, "other.test/away.txt", 260);
    EXPECT_EQ(SaveList(late), std::string(field) + ": \"other.test/away.txt\" is the footer text of the list "
                                                   "texts@other.test" + kRole);
  }
}

TEST_P(SaveRulesTest, NoRecordNamesTheDatabaseAPasswordFileTheSettingsOrAnotherDomainsFiles) {
  WriteTestFile(config_ + "/bob@local.test.password", "secret\n");
  WriteTestFile(config_ + "/local.test/list.mls", "");
  // A hard link to a password file under an innocent name is that file.
  ASSERT_EQ(::link((config_ + "/bob@local.test.password").c_str(), (config_ + "/other.test/notes.txt").c_str()), 0);
  const struct {
    const char* file;
    std::string why;
  } cases[] = {
      {"tvruser.dat", "is a file of the user database"},
      {"TVRUSER.IDX", "is a file of the user database"},
      {"tvrid.seq", "is a file of the user database"},
      {"bob@local.test.password", "is a password file"},
      {"other.test/notes.txt", "is a password file"},
      {"firewall.dat", "holds the settings"},
      {"Firewall.DAT", "holds the settings"},
      {"local.test/list.mls", "lies in the folder of the domain local.test"},
      {"/etc/passwd", "does not lie in the configuration folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(SaveAuto(Responder("r", "other.test", c.file, "")),
              std::string("FileName: \"") + c.file + "\" " + c.why);
    EXPECT_EQ(SaveList(List("l", "other.test", "other.test/l.mls", c.file)),
              std::string("IndexFile: \"") + c.file + "\" " + c.why);
  }
  // A list of local.test keeps its files in its own folder; a global
  // responder has no folder of its own.
  EXPECT_EQ(SaveList(List("own", "local.test", "local.test/own.mls", "local.test/own.mis")), "");
  EXPECT_EQ(SaveAuto(Responder("all", "", "local.test/all.txt", "")),
            "FileName: \"local.test/all.txt\" lies in the folder of the domain local.test");
}

// List rows: the file a row goes to serves its own role only, and the
// file a row offers is judged as a list's files are.
TEST_P(SaveRulesTest, ListRowsGoToFilesOfTheirRoleAndOfferNoForbiddenFile) {
  const std::string index = config_ + "/other.test/crew.mis";
  const std::string members = config_ + "/other.test/crew.mls";
  const std::string before = ReadTestFile(members);
  LISTMEMBER m{};
  Set(m.Address, "amy@example.test");
  EXPECT_FALSE(TVR_DB_SaveListMember(1, &m, index.c_str()));
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)),
            "the file \"" + index + "\" is the file index of the list crew@other.test, not a member file: a file "
            "serves one role");
  struct stat st {};
  EXPECT_NE(::stat(index.c_str(), &st), 0) << "nothing written";

  LISTFILE f{};
  Set(f.FileName, "grabme");
  const struct {
    const char* path;
    const char* file;
    std::string refusal;
  } cases[] = {
      {"tvruser.dat", "other.test/crew.mis", "Path: \"tvruser.dat\" is a file of the user database"},
      {"other.test/crew.mls", "other.test/crew.mis",
       "Path: \"other.test/crew.mls\" is the member file of the list crew@other.test" + std::string(kRole)},
      {"local.test/faq.txt", "other.test/crew.mis", "Path: \"local.test/faq.txt\" lies in the folder of the domain "
                                                     "local.test"},
      {"other.test/faq.txt", "other.test/crew.mls",
       "the file \"other.test/crew.mls\" is the member file of the list crew@other.test, not a file index: a file "
       "serves one role"},
      {"other.test/faq.txt", "other.test/crew.mis", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " into " + c.file);
    Set(f.Path, c.path);
    EXPECT_EQ(TVR_DB_SaveListFile(1, &f, c.file), c.refusal.empty());
    EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)), c.refusal);
  }
  EXPECT_EQ(ReadTestFile(members), before);
  // A list saved later naming an offered file as its member file.
  EXPECT_EQ(SaveList(List("late", "other.test", "other.test/faq.txt", "other.test/late.mis")),
            "MemberFile: \"other.test/faq.txt\" is the file grabme the list crew@other.test offers" +
                std::string(kRole));
}

// Mail to a folder outside the mail store is accepted and lost: no local
// user, domain administrator mailbox or program alias mailbox names one.
TEST_P(SaveRulesTest, MailboxFoldersLieInTheMailStore) {
  ASSERT_EQ(::symlink("/tmp", (mail_ + "/vm").c_str()), 0);
  const struct {
    const char* mailbox;
    bool stored;
  } cases[] = {
      {"../outside", false}, {"vm/../../../tmp/x", false}, {"vm/box", false}, {"/", false},
      {"other.test/amy", true}, {"/other.test/ben", true}, {"", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailbox);
    const std::string alias = "u" + std::to_string(++n);
    USERSTRUCT u{};
    Set(u.Alias, alias);
    Set(u.Domain, "other.test");
    Set(u.Password, "pw");
    Set(u.Mailbox, c.mailbox);
    EXPECT_EQ(TVR_DB_SaveUser(1, &u) >= 0, c.stored);
    const std::string refusal = c.stored ? "" : "Mailbox: \"" + std::string(c.mailbox) + "\" does not lie in the mail folder";
    EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)), refusal);
    USERSTRUCT found{};
    char domain[128] = "other.test";
    EXPECT_EQ(TVR_DB_GetUser(1, alias.c_str(), domain, &found), c.stored);

    EXECSTRUCT e{};
    Set(e.Alias, "x" + alias);
    Set(e.Domain, "other.test");
    Set(e.Mailbox, c.mailbox);
    EXPECT_EQ(TVR_DB_SaveExec(1, &e) >= 0, c.stored);
    DOMAINSTRUCT d{};
    Set(d.Name, alias + ".test");
    Set(d.AdminMailbox, c.mailbox);
    EXPECT_EQ(TVR_DB_SaveDomain(1, &d) >= 0, c.stored);
    EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)), c.stored ? "" : "Admin" + refusal);
  }
  // A forwarding user's Mailbox is an address, no folder.
  USERSTRUCT remote{};
  Set(remote.Alias, "fwd");
  Set(remote.Domain, "other.test");
  Set(remote.Mailbox, "someone@elsewhere.test");
  remote.Flags = UserFlagRemote;
  EXPECT_GE(TVR_DB_SaveUser(1, &remote), 0) << TVR_DB_GetLastRefusal(1);
}

// An address a record holds is handed to the router as it stands, where
// "[N]box@domain" would write into a mailbox folder of no user (another
// domain's), "[S]..." run the list server and "x|y" or "x@#host" name a
// target of their own: each address field holds plain addresses only, a
// domain or host field what a plain address ends in.
TEST_P(SaveRulesTest, AddressFieldsHoldPlainAddressesOnly) {
  const std::string box = "[N]local.test/joe@local.test";
  const std::string shape = " is no plain mail address (local@domain, without blanks, \",\", \";\", \"|\", quotes, "
                            "a leading \"[\" or a \"#\" domain)";
  const std::string noHost = " is no mail domain or host (one word without \",\", \";\", \"|\" or quotes, and no "
                             "leading \"#\")";
  auto user = [](const char* alias, int32_t flags, const char* mailbox, const std::string& in, const std::string& out,
                 const std::string& older) {
    USERSTRUCT u{};
    Set(u.Alias, alias);
    Set(u.Domain, "other.test");
    Set(u.Password, "pw");
    Set(u.Mailbox, mailbox);
    u.Flags = flags;
    Set(u.CopyIn, in);
    Set(u.CopyOut, out);
    Set(u.ForwardOlderTo, older);
    return u;
  };
  auto domain = [](const char* name, int32_t flags, const std::string& forward) {
    DOMAINSTRUCT d{};
    Set(d.Name, name);
    d.Flags = flags;
    Set(d.ForwardUnknown, forward);
    return d;
  };
  auto list = [](const char* alias, const std::string& owner, const std::string& ownerDomain) {
    LISTSTRUCT l = List(alias, "other.test", std::string("other.test/") + alias + ".mls", "");
    Set(l.OwnerAlias, owner);
    Set(l.OwnerDomain, ownerDomain);
    return l;
  };
  auto route = [](const char* name, int32_t type, int32_t flags, const std::string& destination) {
    ROUTESTRUCT r{};
    Set(r.Name, name);
    r.Type = type;
    r.Flags = flags;
    Set(r.Destination, destination);
    return r;
  };
  // The save's refusal ("" when stored), and that a refused record is not stored.
  auto save = [](auto r) {
    using R = decltype(r);
    if (tvrdb::Save(1, &r) >= 0) return std::string();
    const std::string why = TVR_DB_GetLastRefusal(1);
    R found{};
    char domain[128] = "other.test";
    EXPECT_FALSE(tvrdb::Get(1, records::KeyOf(r), domain, &found)) << records::KeyOf(r) << " was stored";
    return why;
  };
  const int32_t remote = UserFlagRemote, forward = DomainFlagForwardUnknown;
  const struct {
    const char* what;
    std::string refusal;
    std::string got;
  } cases[] = {
      {"CopyIn a mailbox folder", "CopyIn: \"" + box + "\"" + shape, save(user("a1", 0, "", box, "", ""))},
      {"CopyIn a user's kind behind a plain address", "CopyIn: \"[U]eve@x.test\"" + shape,
       save(user("a2", 0, "", "ann@x.test; [U]eve@x.test", "", ""))},
      {"CopyIn a list of plain addresses", "", save(user("a3", 0, "", "ann@x.test; bob@y.test,cy@z.test joe", "", ""))},
      {"CopyIn one that the router takes apart into a mailbox folder", "CopyIn: \"<" + box + ">\"" + shape,
       save(user("a11", 0, "", "<" + box + ">", "", ""))},
      {"CopyOut the list server", "CopyOut: \"[S]listserv@local.test\"" + shape,
       save(user("a4", 0, "", "", "[S]listserv@local.test", ""))},
      {"CopyOut a mail host", "CopyOut: \"x@#relay.test\"" + shape, save(user("a5", 0, "", "", "x@#relay.test", ""))},
      {"ForwardOlderTo an administrator's box", "ForwardOlderTo: \"[P]x@local.test\"" + shape,
       save(user("a6", 0, "", "", "", "[P]x@local.test"))},
      {"ForwardOlderTo two addresses", "ForwardOlderTo: \"a@x.test b@y.test\"" + shape,
       save(user("a7", 0, "", "", "", "a@x.test b@y.test"))},
      {"a forward address that is a mailbox folder", "Mailbox: \"" + box + "\"" + shape,
       save(user("a8", remote, box.c_str(), "", "", ""))},
      {"a forward address", "", save(user("a9", remote, "someone@elsewhere.test", "", "", ""))},
      {"a local user's folder is no address", "", save(user("a10", 0, "other.test/a10", "", "", ""))},
      {"a domain forwarding to a mailbox folder", "ForwardUnknown: \"" + box + "\"" + shape,
       save(domain("f1.test", forward | DomainForwardAddress, box))},
      {"a domain forwarding to a domain that is more", "ForwardUnknown: \"x.test,[N]y@z\"" + noHost,
       save(domain("f2.test", forward | DomainForwardDomain, "x.test,[N]y@z"))},
      {"a domain forwarding to a host and an address", "ForwardUnknown: \"relay.test [N]x@y\"" + noHost,
       save(domain("f3.test", forward | DomainForwardHost, "relay.test [N]x@y"))},
      {"a domain forwarding to a host", "", save(domain("f4.test", forward | DomainForwardHost, "[10.0.0.1]"))},
      {"a domain forwarding to a domain", "", save(domain("f5.test", forward | DomainForwardDomain, "relay.test"))},
      {"a domain that forwards nothing keeps its text", "", save(domain("f6.test", 0, box))},
      {"a list owned by the list server", "OwnerAlias: \"[S]listserv@local.test\"" + shape,
       save(list("l1", "[S]listserv", "local.test"))},
      {"a list owner without a domain", "OwnerAlias: \"boss@\"" + shape, save(list("l2", "boss", ""))},
      {"a list owner", "", save(list("l3", "boss", "other.test"))},
      {"no list owner, the domain the page fills in", "", save(list("l4", "", "other.test"))},
      {"a route to a mailbox folder", "Destination: \"" + box + "\"" + shape,
       save(route("r1", RouteTypeAddress, 0, box))},
      {"a route to one in brackets", "Destination: \"Eve <" + box + ">\"" + shape,
       save(route("r5", RouteTypeAddress, 0, "Eve <" + box + ">"))},
      {"a route to an address as a header gives it", "", save(route("r6", RouteTypeAddress, 0, "Bob <bob@hub.test>"))},
      {"a route to a host that is more", "Destination: \"#relay.test\"" + noHost,
       save(route("r2", RouteTypeHost, 0, "#relay.test"))},
      {"a route to a host", "", save(route("r3", RouteTypeHost, 0, "relay.test"))},
      {"a deleting route reads no destination", "", save(route("r4", RouteTypeAddress, RouteFlagDelete, box))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.refusal) << c.what;
}

// A new user, list or program alias is named by an alias, a new domain by a
// domain name (a web form of a user that does not exist posted its
// placeholder as the alias); a record stored before keeps the key it has.
TEST_P(SaveRulesTest, ANewKeyIsAnAliasAndAStoredOneIsKept) {
  USERSTRUCT u{};
  Set(u.Alias, "%%usr_alias%%");
  Set(u.Domain, "other.test");
  Set(u.Password, "pw");
  EXPECT_LT(TVR_DB_SaveUser(1, &u), 0);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)),
            "Alias: \"%%usr_alias%%\" is no alias: an alias is 1 to 127 letters, digits, \".\", \"-\", \"_\", \"+\" or "
            "\"'\", with no \".\" or \"'\" at either end and no \".\" next to another");
  DOMAINSTRUCT d{};
  Set(d.Name, "bad!domain");
  EXPECT_LT(TVR_DB_SaveDomain(1, &d), 0);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)).rfind("Name: \"bad!domain\" is no domain name: ", 0), 0u);

  // Stored by an older program (here into the flat files as the installer
  // writes them): found, changed and saved under its key.
  if (GetParam() != Store::Flat) return;
  USERSTRUCT old{};
  old.Id = 77;
  Set(old.Alias, "o'neil");
  Set(old.Domain, "other.test");
  Set(old.Password, "pw");
  ASSERT_GE(userdb::FileAppend(old, config_ + "/tvruser", false, userdb::kInstallerInsert), 0);
  USERSTRUCT read{};
  char domain[128] = "other.test";
  ASSERT_TRUE(TVR_DB_GetUser(1, "o'neil", domain, &read));
  Set(read.Password, "new-pw");
  EXPECT_GE(TVR_DB_SaveUser(1, &read), 0) << TVR_DB_GetLastRefusal(1);
}

INSTANTIATE_TEST_SUITE_P(Stores, SaveRulesTest, testing::Values(Store::Flat, Store::Sqlite, Store::Postgres),
                         StoreName);

}  // namespace
