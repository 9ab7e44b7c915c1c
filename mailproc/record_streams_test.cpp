#include "mailproc/record_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/address.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "common/streamlines.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

namespace {

// A flat-file database in a temporary home, filled through the PUT side.
class RecordStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    g.MailPath = home_ / "mail";
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath));
    ASSERT_TRUE(platform::MakeDirs(home_ / "lists"));
    SetServerSettings(g);
    ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, g.ConfigPath.c_str(), 0, false), 0);
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
  }

  // The Id a PUT answers; 0 when it was refused.
  int32_t PutUser(const std::string& line, const char* limit = nullptr) {
    USERSTRUCT u;
    std::string why;
    ParseUserStream(line, &u, true, limit, &why);
    return why.empty() ? u.Id : 0;
  }
  static std::string Get(int (*format)(std::string*, std::string_view, const char*), const std::string& key,
                         const char* limit = nullptr) {
    std::string answer;
    int length = format(&answer, key, limit);
    EXPECT_EQ(length, static_cast<int>(answer.size()));
    return answer;
  }
  static std::string UserLine(const std::string& alias, const std::string& domain, int32_t id,
                              const std::string& mailbox = "") {
    return alias + "|" + domain + "|pw|Name " + alias + "|" + (mailbox.empty() ? alias : mailbox) +
           "||0|||||0|0||0|" + std::to_string(id) + "|" + alias + "|0\r\n";
  }

  tavrin_test::TempHome home_;
};

const char kEmptyUser[] = "||||||0|||||0|0||0|0||0\r\n";
const char kEmptyDomain[] = "||||||||0|0|\r\n";

// Every table kind: added through its PUT form, read back through GET by
// key with the Id the save assigned, deleted again.
template <class R>
void RoundTrip(void (*parse)(std::string_view, R*, bool, const char*, std::string*),
               int (*format)(std::string*, std::string_view, const char*), const std::string& line,
               const std::string& key) {
  R rec;
  parse("ADD|" + line, &rec, true, nullptr, nullptr);
  ASSERT_GT(rec.Id, 0) << line;
  std::string expected;
  ASSERT_TRUE(FormatRecordLine(rec, &expected));
  std::string answer;
  format(&answer, key, nullptr);
  EXPECT_EQ(answer, expected) << key;

  // Saved again with its Id: the same record changes, no second one appears.
  R again;
  parse("edit|" + expected, &again, true, nullptr, nullptr);
  EXPECT_EQ(again.Id, rec.Id);

  R gone;
  parse("DELETE|" + expected, &gone, true, nullptr, nullptr);
  format(&answer, key, nullptr);
  R empty;
  std::memset(static_cast<void*>(&empty), 0, sizeof empty);
  std::string emptyLine;
  FormatRecordLine(empty, &emptyLine);
  EXPECT_EQ(answer, emptyLine) << key;
}

void ParseRoute(std::string_view l, ROUTESTRUCT* r, bool s, const char*, std::string* why) {
  ParseRouteStream(l, r, s, why);
}
int FormatRoute(std::string* a, std::string_view k, const char*) { return FormatRouteStream(a, k); }

TEST_F(RecordStreamTest, EveryTableKindThroughPutAndGet) {
  // The files of lists and responders lie in the configuration folder.
  const std::string c = GetServerSettings()->ConfigPath;
  RoundTrip<DOMAINSTRUCT>(ParseDomainStream, FormatDomainStream,
                          "alpha.test|Alpha|postmaster|admin|listserv|grp|.|fwd@alpha.test|5|0|", "alpha.test");
  RoundTrip<USERSTRUCT>(ParseUserStream, FormatUserStream,
                        "jane|alpha.test|pw|Jane|jane|acct|4161|in@x|out@x|away|fans|30|20|old@x|500|0|jd|9",
                        "jane@alpha.test");
  RoundTrip<LISTSTRUCT>(ParseListStream, FormatListStream,
                        "fans|alpha.test|Fans|" + c + "/m.mbr|jane|alpha.test|769|" + c + "/r|" + c + "/l.log|" + c +
                            "/i.idx|127|12|1|" + c + "/h|" + c + "/f|100|500|0|",
                        "fans|alpha.test");
  RoundTrip<EXECSTRUCT>(ParseExecStream, FormatExecStream, "run|alpha.test|Runner|/bin/true|-x|k|3|box|0|",
                        "run@alpha.test");
  RoundTrip<AUTOSTRUCT>(ParseAutoStream, FormatAutoStream,
                        "away|" + c + "/a.txt|29|" + c + "/a.log|*daemon*|alpha.test|Back soon|0|9825|24576|9856|1|",
                        "away|alpha.test");
  RoundTrip<ACCOUNTSTRUCT>(ParseAccountStream, FormatAccountStream,
                           "remote1|pop.example|jd|pw1|0|sched|isp|389|alpha.test|rl|rp|0|", "remote1|alpha.test");
  RoundTrip<ROUTESTRUCT>(ParseRoute, FormatRoute, "To:*@p.example|1|partner|mx.p.example|f.so|s|isp|rl|rp|160|0|",
                         "partner");
}

TEST_F(RecordStreamTest, UserKeysAndListings) {
  int32_t jane = PutUser("ADD|" + UserLine("jane", "alpha.test", 0));
  int32_t ann = PutUser("ADD|" + UserLine("ann", "alpha.test", 0));
  int32_t bob = PutUser("ADD|" + UserLine("bob", "beta.test", 0));
  ASSERT_GT(jane, 0);
  ASSERT_GT(ann, 0);
  ASSERT_GT(bob, 0);

  struct {
    const char* key;
    std::string expected;
  } cases[] = {
      {"jane|alpha.test", UserLine("jane", "alpha.test", jane)},
      {"  JANE@Alpha.Test\r\n", UserLine("jane", "alpha.test", jane)},
      {"bob|", UserLine("bob", "beta.test", bob)},
      {"nobody@alpha.test", kEmptyUser},
      {"jane|beta.test", kEmptyUser},
      // The index is in key order: ann (0), bob (1), jane (2).
      {"#~|beta.test", UserLine("bob", "beta.test", bob)},
      {"#1|alpha.test", UserLine("jane", "alpha.test", jane)},  // at position 1 or later, in alpha.test
      {"#3|alpha.test", kEmptyUser},
      {"#1", UserLine("bob", "beta.test", bob)},                // any domain
  };
  for (const auto& c : cases) EXPECT_EQ(Get(FormatUserStream, c.key), c.expected) << c.key;

  // "#~" then "#+" walks one domain's users to the empty end.
  EXPECT_EQ(Get(FormatUserStream, "#~|alpha.test"), UserLine("ann", "alpha.test", ann));
  EXPECT_EQ(Get(FormatUserStream, "#+|alpha.test"), UserLine("jane", "alpha.test", jane));
  EXPECT_EQ(Get(FormatUserStream, "#+|alpha.test"), kEmptyUser);
}

TEST_F(RecordStreamTest, PutForms) {
  // Only the word, Alias, Domain and Password: every other text empty,
  // numbers 0.
  USERSTRUCT u;
  ParseUserStream("ADD|solo|alpha.test|pw\r\n", &u, true);
  ASSERT_GT(u.Id, 0);
  EXPECT_EQ(Get(FormatUserStream, "solo|alpha.test"),
            "solo|alpha.test|pw||||0|||||0|0||0|" + std::to_string(u.Id) + "||0\r\n");

  // A local user without a password could never log in: not stored, on
  // ADD or EDIT; one whose mail is forwarded needs none.
  const int32_t soloId = u.Id;
  USERSTRUCT refused;
  ParseUserStream("ADD|nopass|alpha.test\r\n", &refused, true);
  EXPECT_EQ(refused.Id, 0);
  EXPECT_EQ(Get(FormatUserStream, "nopass|alpha.test"), kEmptyUser);
  ParseUserStream("EDIT|solo|alpha.test||||0|||||0|0||0|" + std::to_string(soloId) + "||0", &refused, true);
  EXPECT_EQ(Get(FormatUserStream, "solo|alpha.test").rfind("solo|alpha.test|pw|", 0), 0u);
  USERSTRUCT forwarded;
  ParseUserStream("ADD|fwd|alpha.test|||a@far.example||" + std::to_string(UserFlagRemote), &forwarded, true);
  EXPECT_GT(forwarded.Id, 0);

  // Another word stores nothing; the client form stores nothing either.
  ParseUserStream("REPLACE|other|alpha.test", &u, true);
  EXPECT_EQ(u.Id, 0);
  ParseUserStream("other|alpha.test", &u, false);
  EXPECT_STREQ(u.Alias, "other");
  EXPECT_EQ(Get(FormatUserStream, "other|alpha.test"), kEmptyUser);

  // A CR or LF inside a text is refused before anything is stored.
  ParseUserStream("ADD|evil|alpha.test|pass\rword|x", &u, true);
  EXPECT_EQ(u.Id, 0);
  EXPECT_EQ(Get(FormatUserStream, "evil|alpha.test"), kEmptyUser);

  // A save the database refuses (a blank in the key) says why.
  std::string why;
  ParseUserStream("EDIT|two words|alpha.test|pw||||0|||||0|0||0|77", &u, true, nullptr, &why);
  EXPECT_EQ(why, "Alias: \"two words\" is no key: a key is one word, without blanks, \"/\", \"\\\" or \"..\"");
}

TEST_F(RecordStreamTest, DomainLimit) {
  DOMAINSTRUCT d;
  ParseDomainStream("ADD|alpha.test|", &d, true);
  int32_t alphaId = d.Id;
  ParseDomainStream("ADD|beta.test|", &d, true);
  int32_t jane = PutUser("ADD|" + UserLine("jane", "alpha.test", 0));
  int32_t bob = PutUser("ADD|" + UserLine("bob", "beta.test", 0));
  const char* limit = "alpha.test";

  // DOMAIN: only the session's own record, for "#~" and for its name.
  const std::string alphaLine = "alpha.test||||||||0|" + std::to_string(alphaId) + "|\r\n";
  EXPECT_EQ(Get(FormatDomainStream, "#~", limit), alphaLine);
  EXPECT_EQ(Get(FormatDomainStream, "ALPHA.TEST", limit), alphaLine);
  EXPECT_EQ(Get(FormatDomainStream, "#+", limit), kEmptyDomain);
  EXPECT_EQ(Get(FormatDomainStream, "#0", limit), kEmptyDomain);
  EXPECT_EQ(Get(FormatDomainStream, "beta.test", limit), kEmptyDomain);

  // USER: the limit is the filter whatever the key says; other domains are empty.
  EXPECT_EQ(Get(FormatUserStream, "#~|beta.test", limit), UserLine("jane", "alpha.test", jane));
  EXPECT_EQ(Get(FormatUserStream, "#2|beta.test", limit), kEmptyUser);  // bob (0), jane (1)
  EXPECT_EQ(Get(FormatUserStream, "bob|beta.test", limit), kEmptyUser);
  EXPECT_EQ(Get(FormatUserStream, "bob", limit), kEmptyUser);
  EXPECT_EQ(Get(FormatUserStream, "jane", limit), UserLine("jane", "alpha.test", jane));
  // Another session's listing moved the shared cursor onto beta.test: "#+"
  // must still not show its records.
  EXPECT_EQ(Get(FormatUserStream, "#~|beta.test"), UserLine("bob", "beta.test", bob));
  USERSTRUCT probe;
  TVR_DB_GetFirstUser(MailDb(), &probe, "beta.test");
  EXPECT_EQ(Get(FormatUserStream, "#+", limit), kEmptyUser);

  // PUT: a record of another domain is not stored, and an Id of another
  // domain's record does not reach that record.
  EXPECT_EQ(PutUser("ADD|" + UserLine("mallory", "beta.test", 0), limit), 0);
  EXPECT_EQ(Get(FormatUserStream, "mallory|beta.test"), kEmptyUser);
  EXPECT_EQ(PutUser("EDIT|" + UserLine("bob", "alpha.test", bob), limit), 0);  // refused
  EXPECT_EQ(PutUser("DELETE|" + UserLine("bob", "alpha.test", bob), limit), 0);
  EXPECT_EQ(Get(FormatUserStream, "bob|beta.test"), UserLine("bob", "beta.test", bob));
  EXPECT_EQ(Get(FormatUserStream, "bob|alpha.test"), kEmptyUser);
  // Its own records it may change.
  EXPECT_GT(PutUser("ADD|" + UserLine("carl", "alpha.test", 0, "alpha.test/carl"), limit), 0);
  EXPECT_EQ(PutUser("EDIT|" + UserLine("jane", "alpha.test", jane, "alpha.test/jane"), limit), jane);
}

TEST_F(RecordStreamTest, MembersAndListFiles) {
  const std::string config = GetServerSettings()->ConfigPath;
  const std::string members = config + "/fans.mbr";
  const std::string index = config + "/fans.idx";
  LISTSTRUCT l;
  ParseListStream("ADD|fans|alpha.test|Fans|" + members + "|||0||||" + index + "|", &l, true);
  ASSERT_GT(l.Id, 0);
  ParseListStream("ADD|other|beta.test|Other|" + config + "/other.mbr|", &l, true);

  // A row operation leaves the record empty; its Id tells that the row was
  // written (the control service answers with it).
  ParseListStream("ADDMEMBER|" + members + "|carol@example.net|Carol", &l, true);
  EXPECT_EQ(l.Id, 1);
  EXPECT_STREQ(l.Alias, "");
  ParseListStream("addmember|fans.mbr|dave@example.net|Dave", &l, true);  // a name below ConfigPath
  EXPECT_EQ(l.Id, 1);
  std::string why;
  ParseListStream("ADDMEMBER|" + members + "|two words@example.net|Dave", &l, true, nullptr, &why);
  EXPECT_EQ(l.Id, 0);  // not written
  EXPECT_EQ(why, "Address: a member's address is one word, never empty");
  EXPECT_EQ(Get(FormatMemberStream, members + "|#0"), "carol@example.net|Carol|\r\n");
  EXPECT_EQ(Get(FormatMemberStream, members + "| #1"), "dave@example.net|Dave|\r\n");
  EXPECT_EQ(Get(FormatMemberStream, members + "|#2"), "||\r\n");
  EXPECT_EQ(Get(FormatMemberStream, members), "");  // no "#": no answer

  ParseListStream("DELETEMEMBER|" + members + "|carol@example.net|", &l, true);
  EXPECT_EQ(Get(FormatMemberStream, members + "|#0"), "dave@example.net|Dave|\r\n");

  // The MEMBER kind's own server form.
  LISTMEMBER m;
  ParseMemberStream("ADD|" + members + "|erin@example.net|Erin", &m, true);
  EXPECT_STREQ(m.Address, "erin@example.net");
  EXPECT_EQ(Get(FormatMemberStream, members + "|#1"), "erin@example.net|Erin|\r\n");

  ParseListStream("ADDLFILE|" + index + "|faq.txt|faq.txt|Questions|1", &l, true);
  EXPECT_EQ(Get(FormatListFileStream, index + "|#0"), "faq.txt|" + config + "/faq.txt|Questions|1|\r\n");
  LISTFILE f;
  ParseListFileStream("DELETE|" + index + "|faq.txt|||0", &f, true);
  EXPECT_EQ(Get(FormatListFileStream, index + "|#0"), "|||0|\r\n");

  // A domain administrator reaches only the files of its own domain's lists.
  const std::string other = config + "/other.mbr";
  EXPECT_EQ(Get(FormatMemberStream, members + "|#0", "alpha.test"), "dave@example.net|Dave|\r\n");
  ParseListStream("ADDMEMBER|" + other + "|x@example.net|X", &l, true, "alpha.test", &why);
  EXPECT_EQ(l.Id, 0);  // refused
  EXPECT_EQ(why, "\"" + other + "\" is the member file of no list of alpha.test");
  EXPECT_EQ(Get(FormatMemberStream, other + "|#0", "alpha.test"), "");
  EXPECT_EQ(Get(FormatMemberStream, other + "|#0"), "||\r\n");
}

// Why the server form `line` of kind R stores nothing ("" when it stores).
template <class R, void (*Parse)(std::string_view, R*, bool, const char*, std::string*)>
std::string Refusal(const std::string& line) {
  R r;
  std::string why;
  Parse(line, &r, true, nullptr, &why);
  return why;
}

// A text longer than its field is refused with the reason, whatever the
// kind and the operation: stored cut, a password would lock its user out
// and a key would name another record (a DELETE of a cut alias the record
// whose alias is the cut part).
TEST_F(RecordStreamTest, AValueLongerThanItsFieldIsRefusedNotCut) {
  const std::string config = GetServerSettings()->ConfigPath;
  const std::string a127(127, 'a'), a128(128, 'a');
  ASSERT_GT(PutUser("ADD|" + a127 + "|alpha.test|pw|Long|long"), 0);
  const std::string stored = Get(FormatUserStream, a127 + "|alpha.test");
  const std::string members = config + "/team.mbr";
  LISTSTRUCT l;
  ParseListStream("ADD|team|alpha.test|Team|" + members + "|", &l, true);
  ASSERT_GT(l.Id, 0);

  struct Row {
    const char* what;
    std::string line;  // the server form
    std::string (*put)(const std::string&);
    std::string reason;
  };
  auto user = Refusal<USERSTRUCT, ParseUserStream>;
  auto list = Refusal<LISTSTRUCT, ParseListStream>;
  auto member = Refusal<LISTMEMBER, ParseMemberStream>;
  auto domain = Refusal<DOMAINSTRUCT, ParseDomainStream>;
  auto account = Refusal<ACCOUNTSTRUCT, ParseAccountStream>;
  auto responder = Refusal<AUTOSTRUCT, ParseAutoStream>;
  const Row rows[] = {
      {"a password of 81", "ADD|bob|alpha.test|" + std::string(81, 'p') + "|Bob|bob", user,
       "Value too long: Password takes at most 80 characters"},
      {"an alias of 128", "ADD|" + a128 + "|alpha.test|pw", user, "Value too long: Alias takes at most 127 characters"},
      {"a mailbox of 128", "ADD|bob|alpha.test|pw|Bob|" + std::string(128, 'm'), user,
       "Value too long: Mailbox takes at most 127 characters"},
      {"a delete naming the stored alias and more", "DELETE|" + a128 + "|alpha.test", user,
       "Value too long: Alias takes at most 127 characters"},
      {"a domain name of 128", "ADD|" + std::string(124, 'd') + ".test", domain,
       "Value too long: Name takes at most 127 characters"},
      {"a member file of 260", "ADD|crew|alpha.test|Crew|" + config + "/" + std::string(260, 'f') + "|", list,
       "Value too long: MemberFile takes at most 259 characters"},
      {"a reply text of 260", "ADD|away||0|||alpha.test|" + std::string(260, 't'), responder,
       "Value too long: ResText takes at most 259 characters"},
      {"an account name of 32", "ADD|" + std::string(32, 'n') + "|host|login|pw", account,
       "Value too long: Name takes at most 31 characters"},
      {"a member address of 128", "ADDMEMBER|" + members + "|" + std::string(116, 'x') + "@example.net|X", list,
       "Value too long: Address takes at most 127 characters"},
      {"a member file argument of 255", "ADDMEMBER|" + config + "/" + std::string(255 - config.size(), 'f') +
       "|x@example.net|X", list, "Value too long: the file takes at most 254 characters"},
      {"a MEMBER file of 260", "ADD|" + config + "/" + std::string(260 - config.size(), 'f') + "|x@example.net|X",
       member, "Value too long: the file takes at most 259 characters"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.put(r.line), r.reason);
  }
  // Nothing of them was stored, and the user the cut alias names is there.
  EXPECT_EQ(Get(FormatUserStream, "bob|alpha.test"), kEmptyUser);
  EXPECT_EQ(Get(FormatUserStream, a127 + "|alpha.test"), stored);
  EXPECT_EQ(Get(FormatDomainStream, std::string(123, 'd') + ".test"), kEmptyDomain);
  EXPECT_EQ(Get(FormatListStream, "crew|alpha.test").rfind("|", 0), 0u);
  EXPECT_EQ(Get(FormatAutoStream, "away|alpha.test").rfind("|", 0), 0u);
  EXPECT_EQ(Get(FormatMemberStream, members + "|#0"), "||\r\n");
  std::string answer;
  FormatAccountStream(&answer, std::string(31, 'n') + "|", nullptr);
  EXPECT_EQ(answer.rfind("|", 0), 0u) << answer;
}

// Whoever asks, the member files and file indexes of the row requests and
// answers lie in ConfigPath, where the list server reads them: a file
// outside is neither created, read nor cut, however the path gets there.
TEST_F(RecordStreamTest, RowFilesStayInTheConfigurationFolder) {
  const std::string config = GetServerSettings()->ConfigPath;
  const std::string outside = home_ / "lists/secret.dat";
  tavrin_test::WriteTestFile(outside, std::string(256, 'a') + std::string(256, 'b'));
  ASSERT_EQ(symlink((home_ / "lists").c_str(), (config + "/out").c_str()), 0);
  for (const std::string& file : {outside, config + "/../lists/secret.dat", config + "/out/secret.dat",
                                   std::string("../lists/secret.dat"), home_ / "lists/new.mbr"}) {
    SCOPED_TRACE(file);
    for (const char* op : {"ADDMEMBER", "DELETEMEMBER", "ADDLFILE", "DELETELFILE"}) {
      LISTSTRUCT l;
      std::string why;
      ParseListStream(std::string(op) + "|" + file + "|x@example.net|X|0", &l, true, nullptr, &why);
      EXPECT_EQ(l.Id, 0) << op;
      EXPECT_EQ(why, "\"" + file + "\" does not lie in the configuration folder") << op;
    }
    EXPECT_EQ(Get(FormatMemberStream, file + "|#0"), "");
    EXPECT_EQ(Get(FormatListFileStream, file + "|#0"), "");
  }
  std::string still;
  ASSERT_TRUE(platform::ReadFile(outside, still));
  EXPECT_EQ(still.size(), 512u);
  EXPECT_NE(::access((home_ / "lists/new.mbr").c_str(), F_OK), 0);
}

// A domain administrator's session cannot step outside its domain, on the
// flat files and over ODBC alike: every refused request says why (the
// helper answers 0 for it) and leaves the stored records as they were.
class DomainAdminStreamTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    g.MailPath = home_ / "mail";
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath + "/alpha.test"));
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath + "/beta.test"));
    ASSERT_TRUE(platform::MakeDirs(g.MailPath));
    SetServerSettings(g);
    tavrin_odbc_test::OpenTestUserDatabase(GetParam(), g.ConfigPath, odbc_);
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
  }

  // Sends `record` as "<op>|<line>" with or without the limit; the Id answered.
  template <class R>
  static int32_t Put(const char* op, R record, const char* limit,
                     void (*parse)(std::string_view, R*, bool, const char*, std::string*)) {
    std::string line;
    EXPECT_TRUE(FormatRecordLine(record, &line));
    R answered;
    std::string why;
    parse(std::string(op) + "|" + line, &answered, true, limit, &why);
    return why.empty() ? answered.Id : 0;
  }
  static USERSTRUCT User(const char* alias, const char* domain, const char* mailbox, int32_t flags = 0) {
    USERSTRUCT u{};
    CopyBounded(u.Password, "pw", sizeof u.Password);
    CopyBounded(u.Alias, alias, sizeof u.Alias);
    CopyBounded(u.Domain, domain, sizeof u.Domain);
    CopyBounded(u.Mailbox, mailbox, sizeof u.Mailbox);
    CopyBounded(u.Account, alias, sizeof u.Account);
    u.Flags = flags;
    return u;
  }

  tavrin_test::TempHome home_;
  std::unique_ptr<tavrin_odbc_test::OdbcTestSource> odbc_;
};

TEST_P(DomainAdminStreamTest, RefusalsLeaveEveryOtherDomainAndRightAlone) {
  const char* limit = "alpha.test";
  const int32_t bob = Put("ADD", User("bob", "beta.test", "beta.test/bob", UserFlagAdmin), nullptr, ParseUserStream);
  ASSERT_GT(bob, 0);
  const int32_t jane = Put("ADD", User("jane", "alpha.test", "alpha.test/jane"), limit, ParseUserStream);
  ASSERT_GT(jane, 0);

  // Users: the administrator right only with the domain-administrator
  // right, and the mailbox below the domain's folder.
  struct UserCase {
    const char* name;
    USERSTRUCT user;
    bool stored;
  } users[] = {
      {"full administrator", User("eve", "alpha.test", "alpha.test/eve", UserFlagAdmin), false},
      {"domain administrator", User("dan", "alpha.test", "alpha.test/dan", UserFlagAdmin | UserFlagAdminDomainOnly), true},
      {"mailbox of another domain", User("mel", "alpha.test", "beta.test/bob"), false},
      {"mailbox climbing out", User("max", "alpha.test", "alpha.test/../beta.test/bob"), false},
      {"the domain folder itself", User("ida", "alpha.test", "alpha.test"), false},
      {"remote user (an address)", User("rob", "alpha.test", "rob@elsewhere.example", UserFlagRemote), true},
      // The remote flag does not make a folder name pass: web mail and the
      // logins would open it.
      {"remote user naming another domain's mailbox", User("rex", "alpha.test", "beta.test/bob", UserFlagRemote),
       false},
      {"remote domain administrator naming another domain's mailbox",
       User("eva", "alpha.test", "beta.test/bob", UserFlagRemote | UserFlagAdmin | UserFlagAdminDomainOnly), false},
      {"remote user naming a folder of the own domain", User("roy", "alpha.test", "alpha.test/jane", UserFlagRemote),
       false},
      {"remote user with an address holding a path", User("rae", "alpha.test", "beta.test/bob@x.example", UserFlagRemote),
       false},
      {"local user without a mailbox (its alias's folder)", User("beta.test", "alpha.test", ""), false},
      {"IMAP4 user of the own domain", User("ivy", "alpha.test", "alpha.test/ivy", UserFlagImap4), true},
  };
  for (const UserCase& c : users) {
    SCOPED_TRACE(c.name);
    int32_t id = Put("ADD", c.user, limit, ParseUserStream);
    USERSTRUCT found;
    char dom[128] = "alpha.test";
    EXPECT_EQ(TVR_DB_GetUser(MailDb(), c.user.Alias, dom, &found), c.stored);
    EXPECT_EQ(id > 0, c.stored);
  }

  // Its own record, edited with the remote flag added, keeps its mailbox.
  const int32_t dee = Put("ADD", User("dee", "alpha.test", "alpha.test/dee", UserFlagAdmin | UserFlagAdminDomainOnly),
                          limit, ParseUserStream);
  ASSERT_GT(dee, 0);
  USERSTRUCT deeRemote =
      User("dee", "alpha.test", "beta.test/bob", UserFlagRemote | UserFlagAdmin | UserFlagAdminDomainOnly);
  deeRemote.Id = dee;
  EXPECT_EQ(Put("EDIT", deeRemote, limit, ParseUserStream), 0);  // refused
  {
    USERSTRUCT found;
    char dom[128] = "alpha.test";
    ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "dee", dom, &found));
    EXPECT_STREQ(found.Mailbox, "alpha.test/dee");
    EXPECT_EQ(found.Flags & UserFlagRemote, 0);
  }

  // An EDIT or DELETE by Id loads the record the Id names first: bob's Id
  // under a key of the own domain reaches nothing of beta.test.
  USERSTRUCT hijack = User("jane", "alpha.test", "alpha.test/jane");
  hijack.Id = bob;
  EXPECT_EQ(Put("EDIT", hijack, limit, ParseUserStream), 0);  // refused
  EXPECT_EQ(Put("DELETE", hijack, limit, ParseUserStream), 0);
  USERSTRUCT stored;
  char beta[128] = "beta.test";
  ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "bob", beta, &stored));
  EXPECT_EQ(stored.Id, bob);
  EXPECT_STREQ(stored.Mailbox, "beta.test/bob");
  char alpha[128] = "alpha.test";
  ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "jane", alpha, &stored));
  EXPECT_EQ(stored.Id, jane);

  // Program aliases: neither saved nor deleted, even in the own domain.
  EXECSTRUCT e{};
  CopyBounded(e.Alias, "run", sizeof e.Alias);
  CopyBounded(e.Domain, "alpha.test", sizeof e.Domain);
  CopyBounded(e.Application, "/bin/sh", sizeof e.Application);
  EXPECT_EQ(Put("ADD", e, limit, ParseExecStream), 0);
  const int32_t run = Put("ADD", e, nullptr, ParseExecStream);
  ASSERT_GT(run, 0);
  e.Id = run;
  EXPECT_EQ(Put("DELETE", e, limit, ParseExecStream), 0);  // refused
  EXECSTRUCT exec;
  EXPECT_TRUE(TVR_DB_GetExec(MailDb(), "run", alpha, &exec));

  // File paths of lists and responders stay in ConfigPath/<domain>.
  auto list = [](const char* alias, const char* member, const char* header) {
    LISTSTRUCT l{};
    CopyBounded(l.Alias, alias, sizeof l.Alias);
    CopyBounded(l.Domain, "alpha.test", sizeof l.Domain);
    CopyBounded(l.MemberFile, member, sizeof l.MemberFile);
    CopyBounded(l.HeaderFile, header, sizeof l.HeaderFile);
    return l;
  };
  const std::string config = GetServerSettings()->ConfigPath;
  EXPECT_GT(Put("ADD", list("news", "alpha.test/news.mls", (config + "/alpha.test/head.txt").c_str()), limit,
                ParseListStream), 0);
  EXPECT_EQ(Put("ADD", list("l2", "beta.test/x.mls", ""), limit, ParseListStream), 0);
  EXPECT_EQ(Put("ADD", list("l3", "alpha.test/x.mls", "/etc/passwd"), limit, ParseListStream), 0);
  EXPECT_EQ(Put("ADD", list("l4", "news.mls", ""), limit, ParseListStream), 0);  // ConfigPath itself
  ASSERT_EQ(symlink((config + "/beta.test").c_str(), (config + "/alpha.test/link").c_str()), 0);
  EXPECT_EQ(Put("ADD", list("l5", "alpha.test/link/x.mls", ""), limit, ParseListStream), 0);
  LISTSTRUCT welcome = list("l6", "alpha.test/l6.mls", "");
  CopyBounded(welcome.Responder, "beta.test/welcome.txt", sizeof welcome.Responder);  // the welcome text
  EXPECT_EQ(Put("ADD", welcome, limit, ParseListStream), 0);

  AUTOSTRUCT a{};
  CopyBounded(a.Name, "away", sizeof a.Name);
  CopyBounded(a.Domain, "alpha.test", sizeof a.Domain);
  CopyBounded(a.FileName, "beta.test/reply.txt", sizeof a.FileName);
  EXPECT_EQ(Put("ADD", a, limit, ParseAutoStream), 0);
  CopyBounded(a.FileName, "alpha.test/reply.txt", sizeof a.FileName);
  a.Flags = AutoFlagGlobal;
  EXPECT_EQ(Put("ADD", a, limit, ParseAutoStream), 0);
  a.Flags = 0;
  EXPECT_GT(Put("ADD", a, limit, ParseAutoStream), 0);

  // A file offered by a list of the domain: its path stays there too.
  LISTSTRUCT news;
  ASSERT_TRUE(TVR_DB_GetList(MailDb(), "news", alpha, &news));
  LISTFILE row{};
  ParseListStream("ADDLFILE|" + std::string(news.IndexFile) + "|faq|/etc/shadow|x|0", &news, true, limit);
  EXPECT_EQ(news.Id, 0);
  EXPECT_FALSE(TVR_DB_GetListFilePos(MailDb(), &row, news.IndexFile, 0));
}

// Remote accounts: a domain administrator defines them in its domain only,
// and gives its users only accounts of its domain - no other domain's, no
// global one, no pattern that would reach one - while what the server's
// administrator gave a user stays when the domain administrator edits him.
TEST_P(DomainAdminStreamTest, AccountsAreDefinedAndAssignedInsideTheDomain) {
  const char* limit = "alpha.test";
  auto account = [](const char* name, const char* domain, int32_t flags = 0) {
    ACCOUNTSTRUCT a{};
    CopyBounded(a.Name, name, sizeof a.Name);
    CopyBounded(a.Domain, domain, sizeof a.Domain);
    CopyBounded(a.Host, "pop.example", sizeof a.Host);
    a.Flags = flags;
    return a;
  };
  ASSERT_GT(Put("ADD", account("acc", "beta.test"), nullptr, ParseAccountStream), 0);
  ASSERT_GT(Put("ADD", account("corp", "", AccountFlagGlobal), nullptr, ParseAccountStream), 0);
  EXPECT_EQ(Put("ADD", account("own", "beta.test"), limit, ParseAccountStream), 0);
  EXPECT_EQ(Put("ADD", account("own", "alpha.test", AccountFlagGlobal), limit, ParseAccountStream), 0);
  const int32_t mine = Put("ADD", account("mine", "alpha.test"), limit, ParseAccountStream);
  ASSERT_GT(mine, 0);
  // Its own account of a global one's name stands before it for its users.
  const int32_t corp = Put("ADD", account("corp", "alpha.test"), limit, ParseAccountStream);
  ASSERT_GT(corp, 0);

  auto user = [](const char* alias, const char* accounts) {
    USERSTRUCT u = User(alias, "alpha.test", (std::string("alpha.test/") + alias).c_str());
    CopyBounded(u.MailAccount, accounts, sizeof u.MailAccount);
    return u;
  };
  struct Case {
    const char* alias;
    const char* accounts;
    bool stored;
  } cases[] = {
      {"u1", "mine", true},
      {"u2", "MINE; corp", true},  // corp: the domain's own
      {"u3", "", true},
      {"u4", "acc", false},        // another domain's
      {"u5", "mine;acc", false},
      {"u6", "*", false},
      {"u7", "min*", false},
      {"u8", "nothing", false},    // would reach a global account made later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accounts);
    EXPECT_EQ(Put("ADD", user(c.alias, c.accounts), limit, ParseUserStream) > 0, c.stored);
  }

  // What the server's administrator assigned stays through an edit.
  USERSTRUCT kept = user("kay", "acc");
  const int32_t kay = Put("ADD", kept, nullptr, ParseUserStream);
  ASSERT_GT(kay, 0);
  kept.Id = kay;
  CopyBounded(kept.MailAccount, "acc;mine", sizeof kept.MailAccount);
  EXPECT_EQ(Put("EDIT", kept, limit, ParseUserStream), kay);
  CopyBounded(kept.MailAccount, "acc;mine;corp2", sizeof kept.MailAccount);
  EXPECT_EQ(Put("EDIT", kept, limit, ParseUserStream), 0);  // refused: corp2 is no account of the domain
  USERSTRUCT found;
  char alpha[128] = "alpha.test";
  ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "kay", alpha, &found));
  EXPECT_STREQ(found.MailAccount, "acc;mine");

  // Its account that stands before a global one stays: deleted, its users
  // would collect the global account. Another one goes.
  ACCOUNTSTRUCT a = account("corp", "alpha.test");
  a.Id = corp;
  Put("DELETE", a, limit, ParseAccountStream);
  ACCOUNTSTRUCT stored;
  EXPECT_TRUE(TVR_DB_GetAccount(MailDb(), "corp", alpha, &stored) && stored.Id == corp);
  a = account("mine", "alpha.test");
  a.Id = mine;
  Put("DELETE", a, limit, ParseAccountStream);
  EXPECT_FALSE(TVR_DB_GetAccount(MailDb(), "mine", alpha, &stored));
}

TEST_P(DomainAdminStreamTest, AnEditNamesTheStoredRecordOfItsKeyOrIsRefused) {
  auto count = [](const char* alias) {
    int n = 0;
    USERSTRUCT u;
    for (bool more = TVR_DB_GetFirstUser(MailDb(), &u, "alpha.test"); more; more = TVR_DB_GetNextUser(MailDb(), &u))
      n += std::strcmp(u.Alias, alias) == 0 && std::strcmp(u.Domain, "alpha.test") == 0 ? 1 : 0;
    return n;
  };
  USERSTRUCT admin = User("admin", "alpha.test", "alpha.test/admin");
  const int32_t id = Put("ADD", admin, nullptr, ParseUserStream);
  ASSERT_GT(id, 0);
  for (const char* limit : {"alpha.test", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(limit ? limit : "the server's administrator");
    // A save under the key of a stored record with an Id that is not its
    // own (0, as for a new record, or another) is refused: no second
    // record of that key.
    for (int32_t other : {0, id + 1000}) {
      for (const char* op : {"EDIT", "ADD"}) {
        admin.Id = other;
        EXPECT_EQ(Put(op, admin, limit, ParseUserStream), 0) << op << " " << other;
        EXPECT_EQ(count("admin"), 1) << op << " " << other;
      }
    }
    // With its Id it changes that record; a new key with Id 0 is a new record.
    admin.Id = id;
    EXPECT_EQ(Put("EDIT", admin, limit, ParseUserStream), id);
    EXPECT_EQ(count("admin"), 1);
    USERSTRUCT fresh = User(limit ? "newbie" : "newcomer", "alpha.test", "alpha.test/n");
    EXPECT_GT(Put("EDIT", fresh, limit, ParseUserStream), 0);
  }
}

// An EDIT of a key that is not stored, naming the Id of another record,
// neither becomes a new record nor renames that one: refused for every kind
// and every session, as an EDIT of a stored key under a wrong Id is.
TEST_P(DomainAdminStreamTest, AnEditOfANewKeyUnderAnotherRecordsIdIsRefused) {
  auto named = []<class R>(const char* key, const char* domain) {
    R r{};
    CopyBounded(records::KeyOf(r), key, 128);
    if constexpr (records::HasDomain<R>) CopyBounded(r.*records::Kind<R>::kDomain, domain, 128);
    if constexpr (std::is_same_v<R, LISTSTRUCT>)
      CopyBounded(r.MemberFile, (std::string(domain) + "/" + key + ".mls").c_str(), sizeof r.MemberFile);
    if constexpr (std::is_same_v<R, ACCOUNTSTRUCT>) CopyBounded(r.Host, "pop.example", sizeof r.Host);
    if constexpr (std::is_same_v<R, EXECSTRUCT>) CopyBounded(r.Application, "/bin/true", sizeof r.Application);
    return r;
  };
  auto stored = []<class R>(const R& r) {
    R out{};
    char d[128] = {};
    if constexpr (records::HasDomain<R>) CopyBounded(d, r.*records::Kind<R>::kDomain, sizeof d);
    return tvrdb::Get(MailDb(), records::KeyOf(r), d, &out) ? out.Id : 0;
  };
  auto attempt = [&]<class R>(void (*parse)(std::string_view, R*, bool, const char*, std::string*), R orig,
                              R fresh, const char* limit) {
    SCOPED_TRACE(std::string(records::Kind<R>::kWord) + (limit ? " of a domain administrator" : " of the administrator"));
    const int32_t id = Put("ADD", orig, nullptr, parse);
    ASSERT_GT(id, 0);
    fresh.Id = id;
    EXPECT_EQ(Put("EDIT", fresh, limit, parse), 0);  // refused
    EXPECT_EQ(stored(fresh), 0) << "no new record";
    orig.Id = id;
    EXPECT_EQ(stored(orig), id) << "the record of the Id keeps its key";
  };
  const char* alpha = "alpha.test";
  for (const char* limit : {"alpha.test", static_cast<const char*>(nullptr)}) {
    const std::string o = limit ? "o1" : "o2", f = limit ? "f1" : "f2";
    attempt(ParseUserStream, User(o.c_str(), alpha, ("alpha.test/" + o).c_str()),
            User(f.c_str(), alpha, ("alpha.test/" + f).c_str()), limit);
    attempt(ParseListStream, named.operator()<LISTSTRUCT>(o.c_str(), alpha), named.operator()<LISTSTRUCT>(f.c_str(), alpha),
            limit);
    attempt(ParseAutoStream, named.operator()<AUTOSTRUCT>(o.c_str(), alpha), named.operator()<AUTOSTRUCT>(f.c_str(), alpha),
            limit);
    attempt(ParseAccountStream, named.operator()<ACCOUNTSTRUCT>(o.c_str(), alpha),
            named.operator()<ACCOUNTSTRUCT>(f.c_str(), alpha), limit);
    // Kinds a domain administrator may not store at all are refused for
    // him anyway; the server's administrator is held to the same rule.
    if (limit) continue;
    attempt(ParseExecStream, named.operator()<EXECSTRUCT>(o.c_str(), alpha), named.operator()<EXECSTRUCT>(f.c_str(), alpha),
            limit);
    attempt(ParseDomainStream, named.operator()<DOMAINSTRUCT>("orig.test", ""),
            named.operator()<DOMAINSTRUCT>("fresh.test", ""), limit);
    attempt(+[](std::string_view l, ROUTESTRUCT* r, bool s, const char*, std::string* why) {
      ParseRouteStream(l, r, s, why);
    }, named.operator()<ROUTESTRUCT>("orig", ""), named.operator()<ROUTESTRUCT>("fresh", ""), limit);
  }
}

// Whoever stores it, a list, responder or list file names no file outside
// the configuration folder: the services would never use it, and the
// session is told why instead of "OK".
TEST_P(DomainAdminStreamTest, FilesOutsideTheConfigurationFolderAreRefusedForEverySession) {
  const std::string config = GetServerSettings()->ConfigPath;
  const std::string otherHome = home_ / "other-home";
  ASSERT_TRUE(platform::MakeDirs(otherHome + "/config"));
  ASSERT_EQ(symlink("/etc", (config + "/alpha.test/etc").c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
    bool stored;
  } cases[] = {
      {"climbing out", "../../../../etc/shadow", false},
      {"absolute, outside", "/etc/shadow", false},
      {"another home's file", otherHome + "/config/alpha.test/x.txt", false},
      {"a link in the folder leading out", "alpha.test/etc/shadow", false},
      {"in the domain's folder", "alpha.test/ok.txt", true},
      {"the same, absolute", config + "/alpha.test/ok.txt", true},
  };
  int n = 0;
  for (const char* limit : {"alpha.test", static_cast<const char*>(nullptr)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (limit ? " (domain administrator)" : " (administrator)"));
      // Each file field of a list and of a responder (a file stored is
      // the record's own: a file serves one role).
      for (int field = 0; field < 6; ++field) {
        LISTSTRUCT l{};
        const std::string alias = "l" + std::to_string(++n);
        CopyBounded(l.Alias, alias.c_str(), sizeof l.Alias);
        CopyBounded(l.Domain, "alpha.test", sizeof l.Domain);
        CopyBounded(l.MemberFile, ("alpha.test/" + alias + ".mls").c_str(), sizeof l.MemberFile);
        const std::string path = c.stored ? c.path + "." + alias : c.path;
        const char* p = path.c_str();
        switch (field) {
          case 0: CopyBounded(l.MemberFile, p, sizeof l.MemberFile); break;
          case 1: CopyBounded(l.IndexFile, p, sizeof l.IndexFile); break;
          case 2: CopyBounded(l.HeaderFile, p, sizeof l.HeaderFile); break;
          case 3: CopyBounded(l.FooterFile, p, sizeof l.FooterFile); break;
          case 4: CopyBounded(l.LogFile, p, sizeof l.LogFile); break;
          default: CopyBounded(l.Responder, p, sizeof l.Responder); break;  // the welcome text
        }
        EXPECT_EQ(Put("ADD", l, limit, ParseListStream) > 0, c.stored) << "list field " << field;
      }
      for (int field = 0; field < 2; ++field) {
        AUTOSTRUCT a{};
        const std::string name = "a" + std::to_string(++n);
        CopyBounded(a.Name, name.c_str(), sizeof a.Name);
        CopyBounded(a.Domain, "alpha.test", sizeof a.Domain);
        const std::string path = c.stored ? c.path + "." + name : c.path;
        if (field == 0)
          CopyBounded(a.FileName, path.c_str(), sizeof a.FileName);
        else
          CopyBounded(a.LogFile, path.c_str(), sizeof a.LogFile);
        EXPECT_EQ(Put("ADD", a, limit, ParseAutoStream) > 0, c.stored) << "responder field " << field;
      }
    }
  }
  // The server's administrator is told why.
  LISTSTRUCT l{};
  CopyBounded(l.Alias, "shadow", sizeof l.Alias);
  CopyBounded(l.Domain, "alpha.test", sizeof l.Domain);
  CopyBounded(l.MemberFile, "/etc/shadow", sizeof l.MemberFile);
  std::string line, why;
  ASSERT_TRUE(FormatRecordLine(l, &line));
  ParseListStream("ADD|" + line, &l, true, nullptr, &why);
  EXPECT_EQ(why, "MemberFile: \"/etc/shadow\" does not lie in the configuration folder");

  // A file a list offers, too.
  LISTSTRUCT news{};
  CopyBounded(news.Alias, "news", sizeof news.Alias);
  CopyBounded(news.Domain, "alpha.test", sizeof news.Domain);
  CopyBounded(news.IndexFile, "alpha.test/news.mis", sizeof news.IndexFile);
  ASSERT_GT(Put("ADD", news, nullptr, ParseListStream), 0);
  const std::string index = config + "/alpha.test/news.mis";
  ParseListStream("ADDLFILE|" + index + "|faq|/etc/shadow|x|0", &news, true, nullptr, &why);
  EXPECT_EQ(news.Id, 0);
  EXPECT_EQ(why, "Path: \"/etc/shadow\" does not lie in the configuration folder");
  ParseListStream("ADDLFILE|" + index + "|faq|alpha.test/faq.txt|x|0", &news, true, nullptr, &why);
  EXPECT_EQ(news.Id, 1) << why;
}

INSTANTIATE_TEST_SUITE_P(Backends, DomainAdminStreamTest, ::testing::Values("files", "sqlite"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
