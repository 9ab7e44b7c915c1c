#include "mailproc/record_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/settings.h"
#include "common/streamlines.h"
#include "mailproc/maildb.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace {

// A flat-file database in a temporary home, filled through the PUT side.
class RecordStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath));
    ASSERT_TRUE(platform::MakeDirs(home_ / "lists"));
    SetServerSettings(g);
    ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, g.ConfigPath.c_str(), 0, false), 0);
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
  }

  int32_t PutUser(const std::string& line, const char* limit = nullptr) {
    USERSTRUCT u;
    ParseUserStream(line, &u, true, limit);
    return u.Id;
  }
  static std::string Get(int (*format)(std::string*, std::string_view, const char*), const std::string& key,
                         const char* limit = nullptr) {
    std::string answer;
    int length = format(&answer, key, limit);
    EXPECT_EQ(length, static_cast<int>(answer.size()));
    return answer;
  }
  static std::string UserLine(const std::string& alias, const std::string& domain, int32_t id) {
    return alias + "|" + domain + "|pw|Name " + alias + "|" + alias + "||0|||||0|0||0|" + std::to_string(id) +
           "|" + alias + "|0\r\n";
  }

  tavrin_test::TempHome home_;
};

const char kEmptyUser[] = "||||||0|||||0|0||0|0||0\r\n";
const char kEmptyDomain[] = "||||||||0|0|\r\n";

// Every table kind: added through its PUT form, read back through GET by
// key with the Id the save assigned, deleted again.
template <class R>
void RoundTrip(void (*parse)(std::string_view, R*, bool, const char*),
               int (*format)(std::string*, std::string_view, const char*), const std::string& line,
               const std::string& key) {
  R rec;
  parse("ADD|" + line, &rec, true, nullptr);
  ASSERT_GT(rec.Id, 0) << line;
  std::string expected;
  ASSERT_TRUE(FormatRecordLine(rec, &expected));
  std::string answer;
  format(&answer, key, nullptr);
  EXPECT_EQ(answer, expected) << key;

  // Saved again with its Id: the same record changes, no second one appears.
  R again;
  parse("edit|" + expected, &again, true, nullptr);
  EXPECT_EQ(again.Id, rec.Id);

  R gone;
  parse("DELETE|" + expected, &gone, true, nullptr);
  format(&answer, key, nullptr);
  R empty;
  std::memset(static_cast<void*>(&empty), 0, sizeof empty);
  std::string emptyLine;
  FormatRecordLine(empty, &emptyLine);
  EXPECT_EQ(answer, emptyLine) << key;
}

void ParseRoute(std::string_view l, ROUTESTRUCT* r, bool s, const char*) { ParseRouteStream(l, r, s); }
int FormatRoute(std::string* a, std::string_view k, const char*) { return FormatRouteStream(a, k); }

TEST_F(RecordStreamTest, EveryTableKindThroughPutAndGet) {
  RoundTrip<DOMAINSTRUCT>(ParseDomainStream, FormatDomainStream,
                          "alpha.test|Alpha|postmaster|admin|listserv|grp|.|fwd@alpha.test|5|0|", "alpha.test");
  RoundTrip<USERSTRUCT>(ParseUserStream, FormatUserStream,
                        "jane|alpha.test|pw|Jane|jane|acct|4161|in@x|out@x|away|fans|30|20|old@x|500|0|jd|9",
                        "jane@alpha.test");
  RoundTrip<LISTSTRUCT>(ParseListStream, FormatListStream,
                        "fans|alpha.test|Fans|/m.mbr|jane|alpha.test|769|r|/l.log|/i.idx|127|12|1|/h|/f|100|500|0|",
                        "fans|alpha.test");
  RoundTrip<EXECSTRUCT>(ParseExecStream, FormatExecStream, "run|alpha.test|Runner|/bin/true|-x|k|3|box|0|",
                        "run@alpha.test");
  RoundTrip<AUTOSTRUCT>(ParseAutoStream, FormatAutoStream,
                        "away|/a.txt|29|/a.log|*daemon*|alpha.test|Back soon|0|9825|24576|9856|1|", "away|alpha.test");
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
  // Only the word, Alias and Domain: every other text empty, numbers 0.
  USERSTRUCT u;
  ParseUserStream("ADD|solo|alpha.test\r\n", &u, true);
  ASSERT_GT(u.Id, 0);
  EXPECT_EQ(Get(FormatUserStream, "solo|alpha.test"),
            "solo|alpha.test|||||0|||||0|0||0|" + std::to_string(u.Id) + "||0\r\n");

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

  // A refused save (blank in the key) leaves the Id as sent.
  ParseUserStream("EDIT|two words|alpha.test|||||0|||||0|0||0|77", &u, true);
  EXPECT_EQ(u.Id, 77);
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
  EXPECT_EQ(PutUser("EDIT|" + UserLine("bob", "alpha.test", bob), limit), bob);  // answered, not stored
  EXPECT_EQ(PutUser("DELETE|" + UserLine("bob", "alpha.test", bob), limit), bob);
  EXPECT_EQ(Get(FormatUserStream, "bob|beta.test"), UserLine("bob", "beta.test", bob));
  EXPECT_EQ(Get(FormatUserStream, "bob|alpha.test"), kEmptyUser);
  // Its own records it may change.
  EXPECT_GT(PutUser("ADD|" + UserLine("carl", "alpha.test", 0), limit), 0);
  EXPECT_EQ(PutUser("EDIT|" + UserLine("jane", "alpha.test", jane), limit), jane);
}

TEST_F(RecordStreamTest, MembersAndListFiles) {
  const std::string members = home_ / "lists/fans.mbr";
  const std::string index = home_ / "lists/fans.idx";
  LISTSTRUCT l;
  ParseListStream("ADD|fans|alpha.test|Fans|" + members + "|||0||||" + index + "|", &l, true);
  ASSERT_GT(l.Id, 0);
  ParseListStream("ADD|other|beta.test|Other|" + home_ / "lists/other.mbr" + "|", &l, true);

  ParseListStream("ADDMEMBER|" + members + "|carol@example.net|Carol", &l, true);
  EXPECT_EQ(l.Id, 0);
  ParseListStream("addmember|" + members + "|dave@example.net|Dave", &l, true);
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

  ParseListStream("ADDLFILE|" + index + "|faq.txt|/srv/faq.txt|Questions|1", &l, true);
  EXPECT_EQ(Get(FormatListFileStream, index + "|#0"), "faq.txt|/srv/faq.txt|Questions|1|\r\n");
  LISTFILE f;
  ParseListFileStream("DELETE|" + index + "|faq.txt|||0", &f, true);
  EXPECT_EQ(Get(FormatListFileStream, index + "|#0"), "|||0|\r\n");

  // A domain administrator reaches only the files of its own domain's lists.
  const std::string other = home_ / "lists/other.mbr";
  EXPECT_EQ(Get(FormatMemberStream, members + "|#0", "alpha.test"), "dave@example.net|Dave|\r\n");
  ParseListStream("ADDMEMBER|" + other + "|x@example.net|X", &l, true, "alpha.test");
  EXPECT_EQ(Get(FormatMemberStream, other + "|#0", "alpha.test"), "");
  EXPECT_EQ(Get(FormatMemberStream, other + "|#0"), "||\r\n");
}

}  // namespace
