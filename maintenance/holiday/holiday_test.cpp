// The holiday tool: the choice of the reply text, and the real program on a
// flat-file home and on SQLite over ODBC.
#include "maintenance/holiday/holiday.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "maintenance/toolbase/tool_test_support.h"
#include "tests/support/sample_records.h"

namespace holiday {
namespace {

using tool_test::Store;

// Each row is chosen by the rule it breaks or just meets. With "Subject: away" the empty line is
// found at 13, so the body starts at 17: "abcd" makes 21 characters and leaves 4, which is
// refused, while "abcde" makes 22 and leaves 5, which is enough. "Reply-To:me" counts as a header
// because "To:" is searched for anywhere in the first part, and "subject:" does not because the
// search respects case.
TEST(HolidayTextIsUsable, PlainTextOrAMessageWithABody) {
  struct Case {
    const char* name;
    const char* text;
    bool usable;
  } cases[] = {
      {"one plain line", "I am away until Monday.", true},
      {"plain text with an empty line", "Hello,\r\n\r\nI am away.", true},
      {"header, body of two", "Subject: away\r\n\r\nab", false},
      {"header, body of four", "Subject: away\r\n\r\nabcd", false},
      {"header, body of five", "Subject: away\r\n\r\nabcde", true},
      {"header, body of eleven", "Subject: away\r\n\r\nI am away.\r\n", true},
      {"header word without an end", "To: you\r\nI am away for a while", false},
      {"header word inside a word", "Reply-To:me\r\nback soon", false},
      {"case matters", "subject: away", true},
      {"only after the first part", "Away.\r\n\r\nSubject: later", true},
      {"empty", "", false},
  };
  // The row name is printed with a failure, since the loop itself does not tell which text was
  // judged wrongly.
  for (const Case& c : cases) EXPECT_EQ(HolidayTextIsUsable(c.text), c.usable) << c.name;
}

// HolidayMain prints this before it looks at any argument, so the exact comparisons below put it
// in front of error messages and usage text alike.
const std::string kBanner =
    "TAVRIN Holiday Utility (Version 3.0)\nSwitches the absence reply of a "
    "mail account on or off.\n\n";
// The tool's own text sits in an unnamed namespace of holiday.cpp and cannot be reached from here,
// so this copy has to be changed along with it.
const std::string kUsage =
    "Usage:      holiday <account> [<filename>]\n\n"
    "Arguments:  <account>    The mail account linked with the new responder\n"
    "                         (e.g. john.smith@example.com)\n\n"
    "            <filename>   The name of a ascii file within the responder "
    "text\n\n"
    "If no filename is given or the file contains no text, the responder\nwill "
    "be removed\n\n";

// Holds one home with two users for each test. The tests change the store only through the
// database calls or by running the tool, and look at the result afterwards through Read and
// Responders, which open and close the database themselves.
class HolidayTest : public ::testing::TestWithParam<Store> {
 protected:
  // Runs before every test, so each starts with bob and ann, neither of them having a responder.
  void SetUp() override {
    // The tool reads this setting into the Mask of the responder it saves; the install test looks
    // for the same text there.
    platform::RegWriteString(platform::Hive::LocalMachine, kControlParametersKey, "NoResponse",
                             "*@lists.test");
    home_.OpenDb();
    DOMAINSTRUCT d = tavrin_test::SampleRecord<DOMAINSTRUCT>("x.test");
    ASSERT_GE(TVR_DB_SaveDomain(1, &d), 0);
    AddUser("bob", "Bob Smith");
    // The empty full name makes the tool fall back to the alias when it names the responder.
    AddUser("ann", "");
    home_.CloseDb();
  }

  // The database must be open when this is called. A failed save ends only this helper, as a fatal
  // assertion returns from the function it stands in.
  void AddUser(const char* alias, const char* name) {
    USERSTRUCT u{};
    tavrin_test::SetText(u.Alias, alias);
    tavrin_test::SetText(u.Domain, "x.test");
    tavrin_test::SetText(u.Name, name);
    tavrin_test::SetText(u.Password, "secret");
    tavrin_test::SetText(u.Mailbox, std::string("x.test/") + alias);
    // A flag that has nothing to do with replies, so the tests can see that switching a reply on
    // or off changes the responder bit and leaves the others.
    u.Flags = UserFlagImap4;
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  }

  // Returns the full path, ready to be passed to the tool as its second argument.
  std::string File(const std::string& name, const std::string& text) {
    std::string path = home_.home() / name;
    tavrin_test::WriteTestFile(path, text);
    return path;
  }

  // The user and his responder (empty Name when there is none).
  void Read(const char* alias, USERSTRUCT& u, AUTOSTRUCT& a) {
    home_.OpenDb();
    char d[128] = "x.test";
    // Both records are cleared first, because callers pass the same variables again after a later
    // run and must not see what the earlier one left in them.
    u = USERSTRUCT{};
    a = AUTOSTRUCT{};
    EXPECT_TRUE(TVR_DB_GetUser(1, alias, d, &u));
    // The responder is looked up by name without a domain, which suits tests where a name occurs
    // once; the test with two domains uses a lookup of its own.
    if (u.Responder[0] != '\0') TVR_DB_GetAuto(1, u.Responder, nullptr, &a);
    home_.CloseDb();
  }

  // Counts the responder records of all domains, so a leftover or a duplicate shows even when no
  // user points to it.
  int Responders() {
    home_.OpenDb();
    int n = 0;
    AUTOSTRUCT a{};
    // The walk ends at the first call that finds no further record; an empty table gives 0.
    for (bool ok = TVR_DB_GetFirstAuto(1, &a, nullptr); ok; ok = TVR_DB_GetNextAuto(1, &a)) ++n;
    home_.CloseDb();
    return n;
  }

  // Built from the store parameter when the fixture is constructed, so it is ready before SetUp
  // writes its first setting.
  tool_test::ToolHome home_{GetParam()};
};

TEST_P(HolidayTest, InstallsUpdatesAndRemovesTheResponder) {
  // The text is 3,027 bytes long, more than the 2,048 the tool looks at when it decides whether
  // the text is usable. A copy cut to the part examined would fail the comparison further down.
  const std::string text = "I am away until Monday.\r\n" + std::string(3000, 'x') + "\r\n";
  // The account is given as a full header address, so this run also covers taking "bob" and
  // "x.test" out of the angle brackets.
  tool_test::ToolRun r = home_.Run("holiday", {"Bob Smith <bob@x.test>", File("away.txt", text)});
  const std::string copy = home_.config() + "/holiday.bob@x.test.txt";
  EXPECT_EQ(r.output, kBanner + "The absence reply of bob@x.test is on: it answers with the text of " + copy + ".\n");
  EXPECT_EQ(r.code, 0);
  USERSTRUCT u;
  AUTOSTRUCT a;
  Read("bob", u, a);
  // The whole value is compared, not just the responder bit, so a lost or added flag is noticed
  // too.
  EXPECT_EQ(u.Flags, UserFlagImap4 | UserFlagResponder);
  EXPECT_STREQ(u.Responder, "Holiday message of Bob Smith");
  EXPECT_STREQ(u.Password, "secret");  // read and written back as stored
  EXPECT_STREQ(a.Name, "Holiday message of Bob Smith");
  EXPECT_STREQ(a.Domain, "x.test");
  EXPECT_STREQ(a.Mask, "*@lists.test");
  EXPECT_EQ(std::string(a.FileName), copy);
  EXPECT_EQ(tavrin_test::ReadTestFile(copy),
            text);  // whole, not only the part looked at

  // Again: the same record, the new text.
  EXPECT_EQ(home_.Run("holiday", {"bob@x.test", File("back.txt", "Back on Tuesday.")}).code, 0);
  // Still one record: the second run found the responder of the first and saved it again instead
  // of adding another.
  EXPECT_EQ(Responders(), 1);
  EXPECT_EQ(tavrin_test::ReadTestFile(copy), "Back on Tuesday.");

  // No file: switched off, the record gone, the copy left.
  r = home_.Run("holiday", {"bob@x.test"});
  EXPECT_EQ(r.output, kBanner + "The absence reply of bob@x.test is off.\n");
  EXPECT_EQ(r.code, 0);
  Read("bob", u, a);
  EXPECT_EQ(u.Flags, UserFlagImap4);
  // The name has to go along with the flag, or the user would still point to a record that no
  // longer exists.
  EXPECT_STREQ(u.Responder, "");
  EXPECT_STREQ(u.Password, "secret");
  EXPECT_EQ(Responders(), 0);
  EXPECT_TRUE(std::filesystem::exists(copy));
}

// The rows run one after another on the same user, so their order matters. The first switches the
// reply on and the second has to take it away again; the third and fourth remove where nothing is
// left, which is no error; the last installs anew after a removal.
TEST_P(HolidayTest, TheTextDecidesBetweenInstallAndRemove) {
  struct Case {
    const char* name;
    std::string text;
    bool installed;
  } cases[] = {
      {"a message with a body", "Subject: away\r\n\r\nI am away.\r\n", true},
      {"a message with a body of two", "Subject: away\r\n\r\nab", false},
      {"a header without an end", "To: you", false},
      {"an empty file", "", false},
      {"plain text", "Away.", true},
  };
  for (const Case& c : cases) {
    // The exit code is 0 for every row, because an unusable text is a request to remove the reply
    // and not a failure.
    EXPECT_EQ(home_.Run("holiday", {"bob@x.test", File("text.txt", c.text)}).code, 0) << c.name;
    USERSTRUCT u;
    AUTOSTRUCT a;
    Read("bob", u, a);
    EXPECT_EQ((u.Flags & UserFlagResponder) != 0, c.installed) << c.name;
    EXPECT_EQ(Responders(), c.installed ? 1 : 0) << c.name;
  }
}

// Ann has an empty full name, so the name is built from the prefix and her alias; the user record
// and the responder record must agree on it.
TEST_P(HolidayTest, AUserWithoutNameIsNamedByAlias) {
  EXPECT_EQ(home_.Run("holiday", {"ann@x.test", File("t.txt", "Away.")}).code, 0);
  USERSTRUCT u;
  AUTOSTRUCT a;
  Read("ann", u, a);
  EXPECT_STREQ(u.Responder, "Holiday message of ann");
  EXPECT_STREQ(a.Name, "Holiday message of ann");
}

// Two domains each with a Bob Smith: each one's holiday responder has the
// same name, and the tool acts on the user's own alone - installing,
// installing again and removing leave the other's record and text as they
// were.
TEST_P(HolidayTest, TheResponderOfTheSameNameInAnotherDomainIsLeftAlone) {
  home_.OpenDb();
  DOMAINSTRUCT d = tavrin_test::SampleRecord<DOMAINSTRUCT>("y.test");
  ASSERT_GE(TVR_DB_SaveDomain(1, &d), 0);
  USERSTRUCT other{};
  tavrin_test::SetText(other.Alias, "bob");
  tavrin_test::SetText(other.Domain, "y.test");
  tavrin_test::SetText(other.Name, "Bob Smith");
  tavrin_test::SetText(other.Password, "other-secret");
  tavrin_test::SetText(other.Mailbox, "y.test/bob");
  ASSERT_GE(TVR_DB_SaveUser(1, &other), 0);
  home_.CloseDb();
  // Finds the responder of one domain, or gives an empty record when there is none. The domain of
  // the record found is compared as well, as the tool does in FindOwnResponder, so a namesake from
  // another domain does not count as a hit.
  auto responderOf = [&](const char* domain) {
    home_.OpenDb();
    AUTOSTRUCT a{};
    char dom[128] = {};
    tavrin_test::SetText(dom, domain);
    const bool found = TVR_DB_GetAuto(1, "Holiday message of Bob Smith", dom, &a) && std::string(a.Domain) == domain;
    home_.CloseDb();
    return found ? a : AUTOSTRUCT{};
  };

  // The other Bob's reply is made by the tool itself, so both responders have exactly the same
  // name and differ in their domain and copy.
  ASSERT_EQ(home_.Run("holiday", {"bob@y.test", File("y.txt", "Bob of y is away.")}).code, 0);
  const AUTOSTRUCT before = responderOf("y.test");
  ASSERT_STREQ(before.Domain, "y.test");
  const std::string otherCopy = before.FileName;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bob@x.test", File("x.txt", "Bob of x is away.")},
        std::vector<std::string>{"bob@x.test", File("x2.txt", "Bob of x is still away.")},
        std::vector<std::string>{"bob@x.test"}}) {
    SCOPED_TRACE(args.size() == 2 ? args[1] : "off");
    ASSERT_EQ(home_.Run("holiday", args).code, 0);
    const AUTOSTRUCT after = responderOf("y.test");
    // An unchanged Id shows that this is still the same record and not one deleted and written
    // again under the same name.
    EXPECT_EQ(after.Id, before.Id);
    EXPECT_STREQ(after.Domain, "y.test");
    EXPECT_EQ(std::string(after.FileName), otherCopy);
    EXPECT_EQ(tavrin_test::ReadTestFile(otherCopy), "Bob of y is away.");
    // Runs with a file leave both responders in place; after the removal only the one of y.test
    // remains.
    EXPECT_EQ(Responders(), args.size() == 2 ? 2 : 1);
  }
  EXPECT_STREQ(responderOf("x.test").Name, "");
}

// Removing switches the user's responder off; a responder the tool did not
// make may answer for others and stays.
TEST_P(HolidayTest, RemovingLeavesAResponderTheToolDidNotMake) {
  home_.OpenDb();
  // The name lacks the "Holiday message of " prefix, and that prefix is all Remove goes by when it
  // decides whether a record may be deleted.
  AUTOSTRUCT shared = tavrin_test::SampleRecord<AUTOSTRUCT>("Sales reply", "x.test");
  ASSERT_GE(TVR_DB_SaveAuto(1, &shared), 0);
  char d[128] = "x.test";
  USERSTRUCT u{};
  ASSERT_TRUE(TVR_DB_GetUser(1, "ann", d, &u));
  // Ann is made a user of the shared responder directly in the store, since the tool would only
  // link her to one of its own.
  u.Flags |= UserFlagResponder;
  tavrin_test::SetText(u.Responder, "Sales reply");
  ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  home_.CloseDb();

  EXPECT_EQ(home_.Run("holiday", {"ann@x.test"}).code, 0);
  AUTOSTRUCT a;
  Read("ann", u, a);
  EXPECT_EQ(u.Flags & UserFlagResponder, 0);
  EXPECT_STREQ(u.Responder, "");
  // The record must outlive the removal even though no user points to it any more.
  EXPECT_EQ(Responders(), 1);
}

// Covers the ways a run ends before anything is saved. Each row gives only what follows the
// banner, and the checks after the loop make sure that none of the runs left a record or a copy
// behind.
TEST_P(HolidayTest, MessagesAndExitCodes) {
  const std::string text = File("t.txt", "Away.");
  const std::string kLeaves = "its local part holds \"/\", \"\\\" or \"..\"";
  // The wording comes from DomainFault, which the tool quotes after the domain, so a change of
  // that message has to be made here too.
  const std::string kDomainRule =
      "a domain is names of letters, digits, \"-\" and \"_\" joined by single dots, at most 127 characters";
  auto Invalid = [](const std::string& account, const std::string& why) {
    return "Error: invalid mail account " + account + ": " + why + "\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    int code;
  } cases[] = {
      {"no argument", {}, kUsage, 0},
      {"help", {"-?"}, kUsage, 0},
      {"-h", {"-h", text}, kUsage, 0},
      {"--help", {"--help"}, kUsage, 0},
      {"no local part", {"@x.test", text}, "Error: invalid mail account @x.test: it has no local part\n", 3},
      {"parent folder", {"../../etc/passwd@x.test", text}, Invalid("../../etc/passwd@x.test", kLeaves), 3},
      {"dots", {"bob..x@x.test", text}, Invalid("bob..x@x.test", kLeaves), 3},
      {"slash", {"a/b@x.test", text}, Invalid("a/b@x.test", kLeaves), 3},
      {"backslash", {"a\\b@x.test", text}, Invalid("a\\b@x.test", kLeaves), 3},
      // A domain no rule takes is an invalid address, not a user nobody has.
      {"two at signs", {"bad@@x", text}, Invalid("bad@@x", "the domain \"@x\": " + kDomainRule), 3},
      {"two at signs, removing", {"bob@@x.test"}, Invalid("bob@@x.test", "the domain \"@x.test\": " + kDomainRule),
       3},
      {"nothing after the at sign", {"bob@", text}, Invalid("bob@", "the domain \"\": " + kDomainRule), 3},
      {"unknown account", {"carl@x.test", text}, "Error: unknown mail account\n", kExitUnknownAccount},
      {"unknown account, removing", {"carl@x.test"}, "Error: unknown mail account\n", kExitUnknownAccount},
      {"unknown account, an empty file", {"carl@x.test", File("empty.txt", "")}, "Error: unknown mail account\n",
       kExitUnknownAccount},
      {"unreadable file",
       {"bob@x.test", home_.home() / "none.txt"},
       "Error: cannot open file " + home_.home() / "none.txt" + "\n",
       kExitUnreadableFile},
  };
  // No row may change the store, so the rows do not depend on their order.
  for (const Case& c : cases) {
    tool_test::ToolRun r = home_.Run("holiday", c.args);
    EXPECT_EQ(r.output, kBanner + c.output) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
  }
  // Nothing was written for any of them.
  EXPECT_EQ(Responders(), 0);
  std::set<std::string> made;
  // Searches the whole home for names that begin with "holiday.", the way every copy is named, so
  // a copy put into an unexpected folder is found as well.
  for (const auto& e : std::filesystem::recursive_directory_iterator(home_.home().path()))
    if (e.path().filename().string().rfind("holiday.", 0) == 0) made.insert(e.path().string());
  EXPECT_TRUE(made.empty());
}

// A copy that cannot be written saves nothing and ends with exit code 4.
TEST_P(HolidayTest, AFailedCopySavesNothing) {
  // A folder that is not empty takes the place of the copy, so no file can be put there. The tool
  // writes the copy before it saves any record, and therefore stops with the store untouched.
  std::filesystem::create_directories(home_.config() + "/holiday.bob@x.test.txt/blocker");
  tool_test::ToolRun r = home_.Run("holiday", {"bob@x.test", File("t.txt", "Away.")});
  EXPECT_EQ(r.output, kBanner + "Error: cannot copy " + home_.home() / "t.txt" + " to " + home_.config() +
                          "/holiday.bob@x.test.txt\n");
  EXPECT_EQ(r.code, kExitWriteFailed);
  USERSTRUCT u;
  AUTOSTRUCT a;
  Read("bob", u, a);
  EXPECT_EQ(u.Flags & UserFlagResponder, 0);
  EXPECT_EQ(Responders(), 0);
}

// A responder the store does not take leaves the copy as it was: the text a
// reply that is on answers with stays, and a first copy goes again.
TEST_P(HolidayTest, ARefusedResponderLeavesTheCopyAsItWas) {
  // The failure is brought about through a table file, which the SQLite store does not have.
  if (GetParam() != Store::Files) GTEST_SKIP() << "the store is made to fail through its responder table file";
  const std::string copy = home_.config() + "/holiday.bob@x.test.txt";
  ASSERT_EQ(home_.Run("holiday", {"bob@x.test", File("away.txt", "Away until Monday.")}).code, 0);
  // A folder under the name of the data file cannot be opened for writing, so saving the responder
  // fails after the copy has already been written.
  std::filesystem::rename(home_.config() + "/tvrauto.dat", home_.config() + "/tvrauto.kept");
  std::filesystem::create_directory(home_.config() + "/tvrauto.dat");
  // The two users stand for the two ways back: bob has a copy from the run above, whose old text
  // must return, while ann has none, so the one just written must be removed.
  for (const char* alias : {"bob", "ann"}) {
    tool_test::ToolRun r = home_.Run("holiday", {std::string(alias) + "@x.test", File("back.txt", "Back on Tuesday.")});
    EXPECT_EQ(r.code, kExitWriteFailed) << alias;
    // Only the common start is compared, because the message goes on with the user's name and may
    // end with a reason given by the store.
    EXPECT_NE(r.output.find("Error: cannot write the responder Holiday message of "), std::string::npos) << r.output;
  }
  EXPECT_EQ(tavrin_test::ReadTestFile(copy), "Away until Monday.");
  EXPECT_FALSE(std::filesystem::exists(home_.config() + "/holiday.ann@x.test.txt"));
}

TEST_P(HolidayTest, MissingSettings) {
  const auto lm = platform::Hive::LocalMachine;
  // Only the SQLite store has a data source that can be missing. The settings themselves can still
  // be read here, so the run gets as far as opening the database.
  if (GetParam() == Store::Sqlite) {
    platform::RegWriteString(lm, kControlParametersKey, "ODBCUserSource", "no_such_source_here");
    tool_test::ToolRun r = home_.Run("holiday", {"bob@x.test"});
    EXPECT_EQ(r.output, kBanner + "Error: The Database is not installed\n");
    EXPECT_EQ(r.code, kExitNotInstalled);
  }
  // The text file goes to ConfigPath: without it the tool does not run.
  platform::RegDeleteValue(lm, kControlParametersKey, "ConfigPath");
  // The missing setting is reported before the database is opened, so the same message is expected
  // for both stores, even though the SQLite run still names a wrong source.
  tool_test::ToolRun r = home_.Run("holiday", {"bob@x.test"});
  EXPECT_EQ(r.output, kBanner + "Error: The service is not installed\n");
  EXPECT_EQ(r.code, kExitNotInstalled);
}

// Runs every TEST_P above once for each store, with the store's name as part of the test name.
INSTANTIATE_TEST_SUITE_P(Stores, HolidayTest, ::testing::Values(Store::Files, Store::Sqlite),
                         tool_test::StoreParamName);

}  // namespace
}  // namespace holiday
