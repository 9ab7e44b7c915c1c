// The real tvruser program on a flat-file home and on SQLite over ODBC: one
// table of commands with their exact output and exit codes, the records
// checked through the user database library after the steps that write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/scramble.h"
#include "platform/files.h"
#include "platform/home.h"
#include "maintenance/toolbase/tool_test_support.h"
#include "maintenance/tvruser/usage.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

namespace tvruser {
namespace {

using tool_test::Store;
using tool_test::ToolHome;

// Start of the expected output in each comparison below. RunSteps puts it before a step's output,
// while tests that call home_.Run themselves add it by hand. Its closing blank line also makes it
// a block of its own in Blocks.
const std::string kBanner = "TAVRIN User Configuration Utility (Version 3.0)\n\n";
// Shared by the steps in which -p comes with an empty value, as the last word, or directly before
// another option. All of them expect exit code 2, the code for a value refused by its rule, not
// the 1 of other failures.
const std::string kEmptyPassword =
    "Bad value for -p: \"\": an empty password is not allowed (ADD without -p makes a random one)\n";

// The word is echoed exactly as it was given, so an empty first word shows as a pair of quotes
// with nothing between them. BatchFiles relies on that for an empty line that has more lines after
// it.
std::string BadType(const std::string& word) {
  return "Bad typ: \"" + word +
         "\" is no record type (USER, DOMAIN, LIST, LISTMEM, LISTFILE, AUTO, EXEC, ACCOUNT or ROUTE)\n\n";
}

// The tables fill this struct by position, so the order of the fields matters: a new one belongs
// at the end. Fields left out take their defaults, which is why a step of three values has no
// check. A step that needs anyOrder has to write out the 0 and the {} before it.
struct Step {
  std::vector<std::string> args;
  std::string output;  // after the banner
  int code = 0;
  // An empty function counts as false, and RunSteps then does not open the database at all. An
  // ASSERT inside a check leaves just that check, so the database is still closed afterwards and
  // the following steps still run.
  std::function<void()> check = {};  // runs with the database open
  // A listing: the ODBC store lists by record Id, the files by key, so the
  // records may come in any order.
  bool anyOrder = false;
};

// The blocks of a listing ("\n\n"-separated), sorted.
std::vector<std::string> Blocks(const std::string& text) {
  std::vector<std::string> blocks;
  size_t at = 0;
  // Moving on by end + 2 steps over both newlines of a separator. The text "b\n\na\n\n" gives "b",
  // "a" and, from the push after the loop, an empty rest, sorted to "", "a", "b".
  for (size_t end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2)
    blocks.push_back(text.substr(at, end - at));
  // The rest is kept even when it is empty, so that a missing separator at the end still shows:
  // "a\n\n" gives two blocks, "a" gives one. Text without any separator comes back as a single
  // block.
  blocks.push_back(text.substr(at));
  // Sorting both sides makes the comparison one of contents and of how often each block occurs. A
  // record listed twice still fails, but the place of the banner and of the closing count is not
  // checked.
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

// GoogleTest builds a new fixture object for each test and each Store value, so home_ is set up
// anew every time. Within one test the home is shared by all runs of the program, and what one
// command writes is what the next one finds.
class TvruserTest : public ::testing::TestWithParam<Store> {
 protected:
  // GetParam() can already be used while the fixture is being constructed, so the store is chosen
  // before the body of the test runs.
  ToolHome home_{GetParam()};

  // Where a password made for `address` is left.
  std::string PasswordFile(const std::string& address) const { return home_.config() + "/" + address + ".password"; }

  // Runs the steps strictly in order against the same home, each as its own run of the program.
  // Later steps depend on the records of earlier ones, so moving or removing a step can change the
  // expected output of those after it. A failed expectation does not stop the loop, and one early
  // fault may bring several later ones with it.
  void RunSteps(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      std::string line;
      for (const std::string& a : s.args) line += " " + a;
      // The joined line is for failure messages only. The program gets s.args as separate
      // arguments, so a value such as "Bob - Smith" stays one argument although the trace shows it
      // without quotes.
      SCOPED_TRACE("tvruser" + line);
      tool_test::ToolRun r = home_.Run("tvruser", s.args);
      // Both sides go through Blocks with the banner included, so they are cut up in the same way.
      // Without anyOrder the output has to match byte for byte, trailing newlines included.
      if (s.anyOrder)
        EXPECT_EQ(Blocks(r.output), Blocks(kBanner + s.output));
      else
        EXPECT_EQ(r.output, kBanner + s.output);
      EXPECT_EQ(r.code, s.code);
      if (s.check) {
        // The database is opened after the program has ended and closed before the next step
        // starts, so a check sees what the finished run stored and holds nothing open while the
        // next run writes.
        home_.OpenDb();
        s.check();
        home_.CloseDb();
      }
    }
  }
};

// Reads one user back and reports a missing one as a failure that names the alias. A function that
// returns a value cannot use ASSERT_TRUE, so the test goes on after a failed look-up with whatever
// is in u, which starts out zeroed.
USERSTRUCT User(const char* alias, const char* domain) {
  USERSTRUCT u{};
  char d[128];
  // The look-up gets a local array instead of the caller's constant text. snprintf always ends it
  // with a zero byte and cuts a domain of more than 127 characters.
  snprintf(d, sizeof d, "%s", domain);
  EXPECT_TRUE(TVR_DB_GetUser(1, alias, d, &u)) << alias;
  return u;
}

// Tells whether a look-up by alias succeeds, without reporting a failure itself. The domain passed
// is empty, so the domain named in the command plays no part. The steps use it to show that a
// refused ADD stored nothing and that a DELETE took effect.
bool HasUser(const char* alias) {
  USERSTRUCT u{};
  char d[128] = "";
  return TVR_DB_GetUser(1, alias, d, &u);
}

// Follows a few records through their whole life: x.test is added first because a user needs a
// known domain, bob is added with a password and then edited, zoe is added without one and deleted
// at the end. The refused commands in between name ann, carl and yan, who must not exist at any
// point.
TEST_P(TvruserTest, UsersAndDomains) {
  // One character more than the 127 that -a takes, so this is the shortest alias refused for its
  // length. The 81 characters given to -b further down stand just over its limit of 80 in the same
  // way.
  const std::string tooLong(128, 'a');
  RunSteps({
      {{}, GeneralUsage()},
      {{"-?"}, GeneralUsage()},
      {{"-h"}, GeneralUsage()},
      {{"--help"}, GeneralUsage()},
      {{"users"}, UsageOf(RecordType::User)},
      {{"list", "add"}, UsageOf(RecordType::List)},
      {{"DOMAIN", "ADD", "-n", "x.test", "-h", "Test domain", "-f", "u s"},
       "Write domain x.test OK\n",
       0,
       [] {
         DOMAINSTRUCT d{};
         ASSERT_TRUE(TVR_DB_GetDomain(1, "x.test", &d));
         EXPECT_STREQ(d.Description, "Test domain");
         // The command gave "u s": small letters with a blank between them count as two flag
         // letters and set two flags.
         EXPECT_EQ(d.Flags, DomainFlagInfoAdmin | DomainFlagSearchOtherDomains);
       }},
      {{"DOMAIN", "ADD", "-n", "x.test"}, "Domain x.test does already exist\n", 1},
      // The shell took the quotes off "Bob - Smith": the value stays whole.
      {{"USER", "ADD", "-a", "bob", "-d", "x.test", "-p", "secret", "-n", "Bob - Smith", "-f", "I S", "-s",
        "500"},
       "Write user bob OK\n",
       0,
       [] {
         // Mailbox and Account were not options of the command. They come from the domain and the
         // alias: "x.test/bob" and "bob".
         USERSTRUCT u = User("bob", "x.test");
         EXPECT_STREQ(u.Name, "Bob - Smith");
         // Here the password reads back in clear text. PasswordsAreStoredAsTheServerSettingSays
         // opens the database with OpenDb(false) instead and finds the scrambled form of the same
         // kind of record.
         EXPECT_STREQ(u.Password, "secret");
         EXPECT_STREQ(u.Mailbox, "x.test/bob");
         EXPECT_STREQ(u.Account, "bob");
         EXPECT_EQ(u.Flags, UserFlagImap4 | UserFlagLimit);
         EXPECT_EQ(u.Limit, 500);
       }},
      {{"USER", "ADD", "-a", "bob", "-d", "x.test"}, "User bob does already exist\n", 1},
      {{"USER", "ADD", "-a", "ann", "-d", "x.test", "-q", "1"},
       "Unknown parameter: q 1\n",
       1,
       [] { EXPECT_FALSE(HasUser("ann")); }},
      {{"USER", "ADD", "-a", "ann", "-d", "x.test", "-N", "Ann"}, "Unknown parameter: N Ann\n", 1},
      {{"USER", "ADD", "-a", "carl", "-d", "nowhere.test"},
       "Unknown domain: nowhere.test\n",
       1,
       [] { EXPECT_FALSE(HasUser("carl")); }},
      {{"USER", "ADD", "-d", "x.test"}, "No user alias is given\n", 1},
      {{"USER", "ADD", "-a", "carl"}, "No domain is given\n", 1},
      {{"USER", "ADD", "-a", tooLong, "-d", "x.test"}, "Value too long: -a takes at most 127 characters\n", 1},
      {{"USER", "ADD", "-a", "carl", "-d", "x.test", "-b", std::string(81, 'b')},
       "Value too long: -b takes at most 80 characters\n",
       1,
       [] { EXPECT_FALSE(HasUser("carl")); }},
      // A value its rule refuses ends the command with exit code 2 and
      // changes nothing: a count that is no whole number from 0 to 2147483647, a
      // new name with characters no name takes.
      {{"USER", "ADD", "-a", "carl", "-d", "x.test", "-s", "500k"},
       "Bad value for -s: \"500k\": a count is a whole number from 0 to 2147483647\n",
       2,
       [] { EXPECT_FALSE(HasUser("carl")); }},
      {{"USER", "EDIT", "-a", "bob", "-d", "x.test", "-n", "Changed", "-e", "3.5"},
       "Bad value for -e: \"3.5\": a count is a whole number from 0 to 2147483647\n",
       2,
       [] { EXPECT_STREQ(User("bob", "x.test").Name, "Bob - Smith"); }},
      {{"USER", "ADD", "-a", "bad@@x", "-d", "x.test"},
       "Bad value for -a: \"bad@@x\": an alias is 1 to 127 letters, digits, \".\", \"-\", \"_\", \"+\" or \"'\", with "
       "no \".\" or \"'\" at either end and no \".\" next to another\n",
       2,
       [] { EXPECT_FALSE(HasUser("bad@@x")); }},
      {{"DOMAIN", "ADD", "-n", "@x"},
       "Bad value for -n: \"@x\": a domain is names of letters, digits, \"-\" and \"_\" joined by single dots, at "
       "most 127 characters\n",
       2,
       [] {
         // The name was refused with exit code 2, so the look-up has to fail: a refusal must come
         // before anything is written.
         DOMAINSTRUCT d{};
         EXPECT_FALSE(TVR_DB_GetDomain(1, "@x", &d));
       }},
      {{"LIST", "ADD", "-a", "team", "-d", "x.test", "-s", "12x"},
       "Bad value for -s: \"12x\": a count is a whole number from 0 to 2147483647\n",
       2},
      {{"USER", "EDIT", "-a", "nobody", "-d", "x.test"}, "User nobody does not exist\n", 1},
      // An edit changes only what it gives: bob keeps password, flags and
      // mailbox.
      {{"USER", "EDIT", "-a", "bob", "-d", "x.test", "-n", "Robert"},
       "Write user bob OK\n",
       0,
       [] {
         // The command gave nothing but -n. The new name has to be there, while the other fields
         // still hold what the ADD stored.
         USERSTRUCT u = User("bob", "x.test");
         EXPECT_STREQ(u.Name, "Robert");
         EXPECT_STREQ(u.Password, "secret");
         EXPECT_STREQ(u.Mailbox, "x.test/bob");
         EXPECT_EQ(u.Flags, UserFlagImap4 | UserFlagLimit);
         USERSTRUCT login{};
         EXPECT_TRUE(TVR_DB_UserAuthenticate(1, "bob", "secret", &login));
         // The counterpart of the line above: had the edit replaced the password it was not given
         // by an empty one, this login would succeed.
         EXPECT_FALSE(TVR_DB_UserAuthenticate(1, "bob", "", &login));
       }},
      {{"USER", "EDIT", "-a", "bob", "-d", "x.test", "-p", "n3w"},
       "Write user bob OK\n",
       0,
       [] {
         // Logging in with the new password also fills the record, and the name in it shows that
         // the earlier rename outlived an edit that gave only -p.
         USERSTRUCT login{};
         EXPECT_TRUE(TVR_DB_UserAuthenticate(1, "bob", "n3w", &login));
         EXPECT_STREQ(login.Name, "Robert");
       }},
      // No -p: a random password, in a file only the owner reads.
      {{"USER", "ADD", "-a", "zoe", "-d", "x.test"},
       "The password of zoe@x.test is in " + PasswordFile("zoe@x.test") + "\nWrite user zoe OK\n",
       0,
       [&] {
         // The step captures by reference because PasswordFile needs the fixture. That holds since
         // RunSteps calls the check while the test body is still running.
         std::string text;
         ASSERT_TRUE(platform::ReadFile(PasswordFile("zoe@x.test"), text));
         // At least twelve characters of password and the one character after them. Being an
         // ASSERT, it also keeps an empty text away from size() - 1 below, which would wrap round
         // to a huge length.
         ASSERT_GE(text.size(), 13u);
         struct stat st{};
         ASSERT_EQ(stat(PasswordFile("zoe@x.test").c_str(), &st), 0);
         // st_mode also holds the file type, so it is masked to the permission bits first. 0600
         // lets the owner read and write and gives nothing to group or others.
         EXPECT_EQ(st.st_mode & 0777, 0600u);
         // The last character of the file is not part of the password and is cut off. The rest has
         // to equal the stored password, or the owner would be handed one that does not work.
         EXPECT_STREQ(User("zoe", "x.test").Password, text.substr(0, text.size() - 1).c_str());
       }},
      // -p without its value names no password, for ADD as for EDIT; a
      // flag letter the record has not is no flag to ignore.
      {{"USER", "EDIT", "-a", "zoe", "-d", "x.test", "-p", ""}, kEmptyPassword, 2,
       [] { EXPECT_NE(User("zoe", "x.test").Password[0], '\0'); }},
      {{"USER", "ADD", "-a", "yan", "-d", "x.test", "-p"}, kEmptyPassword, 2,
       [&] {
         // A refused ADD must leave neither a user nor a password file. The pattern "*yan*" would
         // also find a file whose name has more around the alias.
         EXPECT_FALSE(HasUser("yan"));
         EXPECT_EQ(platform::ListDir(home_.config(), "*yan*"), std::vector<std::string>{});
       }},
      {{"USER", "ADD", "-a", "yan", "-d", "x.test", "-p", "-n", "Yan"}, kEmptyPassword, 2,
       [] { EXPECT_FALSE(HasUser("yan")); }},
      {{"USER", "ADD", "-a", "yan", "-d", "x.test", "-p", "pw", "-f", "Q"},
       "Bad value for -f: \"Q\": Q is no flag letter of this record (its letters are EPAMRLISDF)\n", 2,
       [] { EXPECT_FALSE(HasUser("yan")); }},
      {{"USER", "EDIT", "-a", "bob", "-d", "x.test", "-f", "i x"},
       "Bad value for -f: \"i x\": X is no flag letter of this record (its letters are EPAMRLISDF)\n", 2,
       [] { EXPECT_EQ(User("bob", "x.test").Flags, UserFlagImap4 | UserFlagLimit); }},
      {{"DOMAIN", "EDIT", "-n", "x.test", "-f", "uz"},
       "Bad value for -f: \"uz\": Z is no flag letter of this record (its letters are NUFS)\n", 2},
      // The alias is a part of paths: one that leaves its folder is not
      // stored, and the password made for it is not left behind.
      {{"USER", "ADD", "-a", "../../other.test/x", "-d", "x.test"},
       "Bad value for -a: \"../../other.test/x\": an alias is 1 to 127 letters, digits, \".\", \"-\", \"_\", "
       "\"+\" or \"'\", with no \".\" or \"'\" at either end and no \".\" next to another\n",
       2,
       [&] {
         EXPECT_FALSE(HasUser("../../other.test/x"));
         // At this point zoe is the only user who was added successfully without -p, so hers is
         // the one password file expected. A file for the refused alias with this ending in the
         // configuration folder would make the list longer.
         std::vector<std::string> passwords;
         for (const std::string& name : platform::ListDir(home_.config(), "*.password")) passwords.push_back(name);
         EXPECT_EQ(passwords, std::vector<std::string>{"zoe@x.test.password"});
       }},
      {{"USER", "SHOW", "-a", "bob", "-d", "x.test"},
       "Alias, Domain, Name, Mailbox\nbob, x.test, Robert, x.test/bob\n"},
      {{"USER", "SHOW", "-a", "zed", "-d", "x.test"}, "User zed does not exist\n", 1},
      {{"USER", "SHOW", "-d", "x.test"}, ""},
      {{"USER", "SHOW", "ALL", "-d", "x.test"},
       "Alias, Domain, Name, Mailbox\nbob, x.test, Robert, x.test/bob\n\n"
       "Alias, Domain, Name, Mailbox\nzoe, x.test, , x.test/zoe\n\n"
       "2 user existing\n\n",
       0,
       {},
       true},
      {{"USER", "SHOW", "ALL"}, "No domain is given\n", 1},
      {{"USER", "FROB", "-a", "bob"}, "Bad command: \"FROB\" is no command (ADD, EDIT, DELETE or SHOW)\n\n", 1},
      {{"FROB", "ADD", "-a", "bob"}, BadType("FROB"), 1},
      {{"BOGUS", "ADD"}, BadType("BOGUS"), 1},
      {{"frob"}, "Error: cannot open file frob\n", 1},
      {{"DOMAIN", "EDIT", "-n", "x.test", "-h", "Changed"},
       "Write domain x.test OK\n",
       0,
       [] {
         DOMAINSTRUCT d{};
         ASSERT_TRUE(TVR_DB_GetDomain(1, "x.test", &d));
         EXPECT_STREQ(d.Description, "Changed");
         // The edit gave only -h, so the flags set by the first command of this test have to be
         // unchanged.
         EXPECT_EQ(d.Flags, DomainFlagInfoAdmin | DomainFlagSearchOtherDomains);
       }},
      {{"DOMAIN", "SHOW", "-n", "x.test"}, "Domain, Description\nx.test, Changed\n\n"},
      {{"DOMAIN", "ADD", "-n", "y.test"}, "Write domain y.test OK\n"},
      {{"DOMAIN", "EDIT", "ALL", "-n", "x.test"},
       "Domain, Description\nx.test, Changed\n\nDomain, Description\ny.test, "
       "\n\n2 domain existing\n\n",
       0,
       {},
       true},
      {{"USER", "DELETE", "-a", "zoe", "-d", "x.test"},
       "Delete user zoe OK\n",
       0,
       [] { EXPECT_FALSE(HasUser("zoe")); }},
      {{"USER", "DELETE", "-a", "zoe", "-d", "x.test"}, "User zoe does not exist\n", 1},
  });
}

// Covers mailing lists with their members and files. The same option letter means different things
// by record type: -p is the owner's permissions for LIST, the address for LISTMEM and the path for
// LISTFILE.
TEST_P(TvruserTest, ListsMembersAndFiles) {
  const std::string config = home_.config();
  RunSteps({
      {{"DOMAIN", "ADD", "-n", "x.test"}, "Write domain x.test OK\n"},
      {{"LIST", "ADD", "-a", "team", "-d", "x.test", "-n", "The team"},
       "Write list team OK\n",
       0,
       [config] {
         // The command gave only alias, domain and name, so what is checked here are the defaults:
         // both files lie in the configuration folder and are named after the alias, and the owner
         // is Postmaster in the list's own domain.
         LISTSTRUCT l{};
         char d[128] = "x.test";
         ASSERT_TRUE(TVR_DB_GetList(1, "team", d, &l));
         EXPECT_EQ(std::string(l.MemberFile), config + "/team.mls");
         EXPECT_EQ(std::string(l.IndexFile), config + "/team.mis");
         EXPECT_STREQ(l.OwnerAlias, "Postmaster");
         EXPECT_STREQ(l.OwnerDomain, "x.test");
         // The permissions of a list added without any permission option. The next list gives -p
         // and shows the owner's default being replaced.
         EXPECT_EQ(l.OwnerPerm, 0x3F);
         EXPECT_EQ(l.MemberPerm, 0x6D);
         EXPECT_EQ(l.AllPerm, 0);
       }},
      {{"LIST", "ADD", "-a", "tech", "-d", "x.test", "-p", "S", "-f", "a s"},
       "Write list tech OK\n",
       0,
       [] {
         LISTSTRUCT l{};
         char d[128] = "x.test";
         ASSERT_TRUE(TVR_DB_GetList(1, "tech", d, &l));
         // -p "S" replaces the default owner permissions instead of adding to them: just
         // ListPermSend is left of the 0x3F seen for the list before.
         EXPECT_EQ(l.OwnerPerm, ListPermSend);
         EXPECT_EQ(l.Flags, ListFlagToAll | ListFlagToList);
       }},
      {{"LIST", "ADD", "-a", "team", "-d", "x.test"}, "Mailing list team does already exist\n", 1},
      {{"LIST", "SHOW", "-a", "team", "-d", "x.test"},
       "Alias, Domain, Name, Owneralias, Ownerdomain\nteam, x.test, The team, "
       "Postmaster, x.test\n"},
      {{"LIST", "SHOW", "ALL", "-d", "x.test"},
       "Alias, Domain, Name\nteam, x.test, The team\n\nAlias, Domain, "
       "Name\ntech, x.test, \n\n2 list existing\n\n",
       0,
       {},
       true},
      {{"LISTMEM", "ADD", "-a", "team", "-d", "x.test", "-p", "bob@x.test", "-f", "Bob"},
       "Write list member bob@x.test OK\n"},
      {{"LISTMEM", "ADD", "-a", "team", "-d", "x.test", "-p", "BOB@X.test"},
       "List member BOB@X.test does already exist\n", 1},
      {{"LISTMEM", "ADD", "-a", "team", "-d", "x.test", "-p", "ann@x.test"},
       "Write list member ann@x.test OK\n"},
      {{"LISTMEM", "EDIT", "-a", "team", "-d", "x.test", "-p", "ann@x.test"},
       "The command 'EDIT' is not used in this function\n", 1},
      {{"LISTMEM", "ADD", "-a", "team", "-d", "x.test"}, "No address is given\n", 1},
      {{"LISTMEM", "ADD", "-a", "crew", "-d", "x.test", "-p", "a@x.test"},
       "Mailing list crew does not exist\n", 1},
      {{"LISTMEM", "SHOW", "ALL", "-a", "team", "-d", "x.test"},
       "List, Address, Name\nteam, bob@x.test, Bob\n\nList, Address, "
       "Name\nteam, ann@x.test, \n\n"
       "2 list member existing\n\n"},
      {{"LISTMEM", "SHOW", "-a", "team", "-d", "x.test", "-p", "BOB@x.test"},
       "List, Address, Name\nteam, bob@x.test, Bob\n"},
      {{"LISTMEM", "DELETE", "-a", "team", "-d", "x.test", "-p", "Ann@x.test"},
       "Delete list member Ann@x.test OK\n"},
      {{"LISTMEM", "DELETE", "-a", "team", "-d", "x.test", "-p", "ann@x.test"},
       "List member ann@x.test does not exist\n", 1},
      {{"LISTMEM", "SHOW", "-a", "team", "-d", "x.test", "-p", "ann@x.test"},
       "Could not found list member: ann@x.test\n", 1},
      {{"LISTFILE", "ADD", "-a", "team", "-d", "x.test", "-f", "faq", "-p", "faq.txt", "-t", "Questions",
        "-m"},
       "Write list file faq OK\n"},
      {{"LISTFILE", "ADD", "-a", "team", "-d", "x.test", "-f", "rules", "-p", config + "/rules.txt"},
       "Write list file rules OK\n"},
      {{"LISTFILE", "ADD", "-a", "team", "-d", "x.test", "-f", "FAQ", "-p", "/x"},
       "List file FAQ does already exist\n", 1},
      {{"LISTFILE", "ADD", "-a", "team", "-d", "x.test", "-f", "x"}, "No path is given\n", 1},
      {{"LISTFILE", "SHOW", "-a", "team", "-d", "x.test", "-f", "faq", "-p", "x"},
       "List, Filename, Path, Description, MIME coded\nteam, faq, " + config + "/faq.txt, Questions, YES\n"},
      {{"LISTFILE", "SHOW", "-a", "team", "-d", "x.test", "-f", "rules", "-p", "x", "-m"},
       "List, Filename, Path, Description, MIME coded\nteam, rules, " + config + "/rules.txt, , NO\n"},
      {{"LISTFILE", "SHOW", "ALL", "-a", "team", "-d", "x.test"},
       "List, Filename, Path\nteam, faq, " + config + "/faq.txt\n\nList, Filename, Path\nteam, rules, " + config +
           "/rules.txt\n\n"
       "2 list file existing\n\n"},
      {{"LISTFILE", "DELETE", "-a", "team", "-d", "x.test", "-f", "faq", "-p", "x"},
       "Delete list file faq OK\n"},
      {{"LIST", "DELETE", "-a", "tech", "-d", "x.test"}, "Delete list tech OK\n"},
      {{"LIST", "DELETE", "-a", "tech", "-d", "x.test"}, "Mailing list tech does not exist\n", 1},
  });
}

// Covers auto responders and executables, above all the flags that nobody typed: they follow from
// which options are present, and an edit has to keep them in step with the fields.
TEST_P(TvruserTest, RespondersAndExecutables) {
  const std::string config = home_.config();
  // For EXEC the file name is needed with every command that names one record for writing or
  // deleting, so the DELETE without -i fails and the executable is still there for the EDIT after
  // it.
  RunSteps({
      {{"DOMAIN", "ADD", "-n", "x.test"}, "Write domain x.test OK\n"},
      {{"AUTO", "ADD", "-n", "away", "-m", "Out of office"},
       "Write auto respond away OK\n",
       0,
       [] {
         AUTOSTRUCT a{};
         ASSERT_TRUE(TVR_DB_GetAuto(1, "away", nullptr, &a));
         EXPECT_STREQ(a.Domain, "");
         EXPECT_STREQ(a.ResText, "Out of office");
         // Neither flag was given as a letter. Leaving out -d makes the responder global, and
         // giving -m without a file marks it as text only.
         EXPECT_EQ(a.Flags, AutoFlagGlobal | AutoFlagText);
       }},
      {{"AUTO", "ADD", "-n", "away"}, "Auto respond away does already exist\n", 1},
      {{"AUTO", "ADD", "-m", "x"}, "No auto respond alias is given\n", 1},
      // An edit keeps what it does not give.
      {{"AUTO", "EDIT", "-n", "away", "-l", "away.log"},
       "Write auto respond away OK\n",
       0,
       [config] {
         AUTOSTRUCT a{};
         ASSERT_TRUE(TVR_DB_GetAuto(1, "away", nullptr, &a));
         EXPECT_STREQ(a.ResText, "Out of office");
         // The bare name "away.log" was completed with the configuration folder. The text and both
         // flags checked around it were not part of this edit and have to stay.
         EXPECT_EQ(std::string(a.LogFile), config + "/away.log");
         EXPECT_EQ(a.Flags, AutoFlagGlobal | AutoFlagText);
       }},
      {{"AUTO", "SHOW", "-n", "away"},
       "Name, domain, filename, messagetext, logfile\naway, , , Out of office, " + config + "/away.log\n\n"},
      // Giving the responder a file ends its text-only flag.
      {{"AUTO", "EDIT", "-n", "away", "-i", config + "/away.txt"},
       "Write auto respond away OK\n",
       0,
       [config] {
         AUTOSTRUCT a{};
         ASSERT_TRUE(TVR_DB_GetAuto(1, "away", nullptr, &a));
         EXPECT_EQ(std::string(a.FileName), config + "/away.txt");
         // The text-only flag is gone now that a file is set, but the global flag stays, because
         // the edit said nothing about a domain.
         EXPECT_EQ(a.Flags, AutoFlagGlobal);
       }},
      {{"AUTO", "DELETE", "-n", "away"}, "Delete auto respond away OK\n"},
      {{"AUTO", "ADD", "-n", "sales", "-d", "x.test", "-i", "sales.txt", "-f", "L"},
       "Write auto respond sales OK\n",
       0,
       [] {
         AUTOSTRUCT a{};
         ASSERT_TRUE(TVR_DB_GetAuto(1, "sales", nullptr, &a));
         // Here -d and -i were given, so neither the global nor the text flag appears and only the
         // one from -f "L" is left. The look-up passes no domain and still finds this record of
         // x.test.
         EXPECT_EQ(a.Flags, AutoFlagLog);
       }},
      {{"AUTO", "SHOW", "ALL", "-d", "x.test"},
       "Name, domain\nsales, x.test\n\n1 auto responder existing\n\n"},
      {{"EXEC", "ADD", "-a", "run", "-d", "x.test", "-i", "/bin/true", "-k", "go"},
       "Write executable run OK\n",
       0,
       [] {
         EXECSTRUCT e{};
         char d[128] = "x.test";
         ASSERT_TRUE(TVR_DB_GetExec(1, "run", d, &e));
         // The flag comes from -k alone, as the command has no -f.
         EXPECT_EQ(e.Flags, ExecFlagKeywords);
       }},
      {{"EXEC", "DELETE", "-a", "run", "-d", "x.test"}, "No filename is given\n", 1},
      {{"EXEC", "EDIT", "-a", "run", "-d", "x.test", "-i", "/bin/false", "-n", "Runner"},
       "Write executable run OK\n",
       0,
       [] {
         EXECSTRUCT e{};
         int n = 0;
         // Counts the executables of the domain by walking from the first to the last. Nothing
         // found leaves n at 0, and an edit that stored a second record instead of replacing the
         // first would make it 2.
         for (bool ok = TVR_DB_GetFirstExec(1, &e, "x.test"); ok; ok = TVR_DB_GetNextExec(1, &e)) ++n;
         EXPECT_EQ(n, 1);  // rewritten, not added
         char d[128] = "x.test";
         // The walk used e as its buffer, so the record is read again by its alias before its
         // fields are checked.
         ASSERT_TRUE(TVR_DB_GetExec(1, "run", d, &e));
         EXPECT_STREQ(e.Application, "/bin/false");
         // The edit gave no -k, so the keyword from the ADD has to survive the rewriting of the
         // record.
         EXPECT_STREQ(e.Keywords, "go");
       }},
      {{"EXEC", "SHOW", "-a", "run", "-d", "x.test"},
       "Alias, Domain, name, filename, argument, keywords\nrun, x.test, "
       "Runner, /bin/false, , go\n"},
      {{"EXEC", "ADD", "-a", "job", "-d", "nowhere.test", "-i", "/bin/true"},
       "Unknown domain: nowhere.test\n", 1},
  });
}

// The records of `name` as "domain=text" ("" for a global one), sorted:
// `text` is the field the steps below change.
template <class R>
std::vector<std::string> Stored(const char* name, const char* (*text)(const R&)) {
  std::vector<std::string> found;
  R r{};
  // A start value that is meant to match no record, so that the first one is not skipped as a
  // repeat.
  int32_t lastId = -1;
  for (int pos = 0; tvrdb::GetPos(1, pos, nullptr, &r); ++pos) {
    // Neighbouring positions may give the same record again, and it counts once. Ids 4, 4, 7 make
    // two records. Only direct neighbours are compared, so 4, 7, 4 would make three.
    if (r.Id == lastId) continue;
    lastId = r.Id;
    // A global record has an empty domain and gives "=g", one of x.test gives "x.test=x". The name
    // has to match exactly, case included.
    if (std::string(r.Name) == name) found.push_back(std::string(r.Domain) + "=" + text(r));
  }
  // The two stores may list in different orders, so the result is sorted. "=" sorts before the
  // letters, which puts the global record first in the lists expected below.
  std::sort(found.begin(), found.end());
  return found;
}

// A responder's and an account's key is the name within its domain, or
// global without one: each domain has its own "away" beside the global
// one, and a command names the one of the domain it gives.
TEST_P(TvruserTest, RespondersAndAccountsAreNamedWithinTheirDomain) {
  // What differs between the two record types in this test. One set of steps then runs for both,
  // so a rule checked for responders is checked for accounts as well.
  struct Kind {
    const char* word;
    // Accounts need their host with each command, even with DELETE, where it is not the value
    // under test. Responders need nothing extra.
    std::vector<std::string> needs;  // key options every command needs
    const char* text;                // the option of the field changed
    const char* written;
    const char* exists;
    const char* deleted;
    // Reads the state back through Stored. The record type is written out there, because a lambda
    // is converted to the function pointer only when R is already known and does not have to be
    // deduced from it.
    std::function<std::vector<std::string>()> stored;
  };
  const Kind kinds[] = {
      {"AUTO", {}, "-m", "Write auto respond away OK\n", "Auto respond away does already exist\n",
       "Delete auto respond away OK\n",
       [] { return Stored<AUTOSTRUCT>("away", [](const AUTOSTRUCT& a) -> const char* { return a.ResText; }); }},
      {"ACCOUNT", {"-h", "pop.x.test"}, "-l", "Write account away OK\n", "Account away does already exist\n",
       "Delete account away OK\n",
       [] { return Stored<ACCOUNTSTRUCT>("away", [](const ACCOUNTSTRUCT& a) -> const char* { return a.Login; }); }},
  };
  // The domains are added once before the loop, as both record types use them and a second ADD
  // would be refused.
  RunSteps({{{"DOMAIN", "ADD", "-n", "x.test"}, "Write domain x.test OK\n"},
            {{"DOMAIN", "ADD", "-n", "y.test"}, "Write domain y.test OK\n"}});
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.word);
    // Completes the options of a step to a full command. For AUTO, "ADD -d y.test -m y" becomes
    // "AUTO ADD -d y.test -m y -n away"; for ACCOUNT, "-h pop.x.test" follows at the end. The list
    // is taken by value, so the changes stay within the call.
    auto command = [&](std::vector<std::string> args) {
      args.insert(args.begin(), k.word);
      args.insert(args.end(), {"-n", "away"});
      args.insert(args.end(), k.needs.begin(), k.needs.end());
      return args;
    };
    const std::string written = k.written, exists = k.exists, deleted = k.deleted;
    // Makes a check for one expected state. The list is copied into the returned function because
    // the parameter is gone by the time RunSteps calls it, whereas k belongs to the loop and may
    // be held by reference.
    auto holds = [&](std::vector<std::string> want) { return [&, want] { EXPECT_EQ(k.stored(), want); }; };
    // Three records of the same name exist after the first three steps. From then on each command
    // may touch only the one it names: the EDIT with y.test turns y into y2, the EDIT without a
    // domain turns g into g2, and the DELETE without a domain leaves both domain records in place.
    // The refused ADDs must change nothing.
    RunSteps({
        {command({"ADD", "-d", "x.test", k.text, "x"}), written},
        {command({"ADD", "-d", "y.test", k.text, "y"}), written},
        {command({"ADD", k.text, "g"}), written, 0, holds({"=g", "x.test=x", "y.test=y"})},
        {command({"ADD", "-d", "y.test", k.text, "again"}), exists, 1},
        {command({"ADD", k.text, "again"}), exists, 1, holds({"=g", "x.test=x", "y.test=y"})},
        {command({"EDIT", "-d", "y.test", k.text, "y2"}), written, 0, holds({"=g", "x.test=x", "y.test=y2"})},
        {command({"EDIT", k.text, "g2"}), written, 0, holds({"=g2", "x.test=x", "y.test=y2"})},
        {command({"DELETE"}), deleted, 0, holds({"x.test=x", "y.test=y2"})},
        {command({"DELETE", "-d", "x.test"}), deleted, 0, holds({"y.test=y2"})},
    });
  }
}

// The German descriptions are Latin-1: converted for a UTF-8 terminal, the
// bytes for any other.
TEST_P(TvruserTest, AccountsAndRoutesShowTheirSchedulesAndFiltersInGerman) {
  // The timer line shown for the account is put together from three options of one edit: -i "2 H"
  // gives the interval, -b the hours and -w the days. The refused ACCOUNT commands use acc2, so
  // that the listing after them must still count one account.
  RunSteps({
      {{"DOMAIN", "ADD", "-n", "x.test"}, "Write domain x.test OK\n"},
      {{"ACCOUNT", "ADD", "-n", "acc", "-h", "pop.x.test", "-p", "pw"},
       "Write account acc OK\n",
       0,
       [] {
         ACCOUNTSTRUCT a{};
         ASSERT_TRUE(TVR_DB_GetAccount(1, "acc", nullptr, &a));
         // Without -d the account is global, and without -l it carries the user login flag. The
         // next step gives -l and expects that flag to be gone.
         EXPECT_EQ(a.Flags, AccountFlagGlobal | AccountFlagUserLogin);
         EXPECT_STREQ(a.Schedule, "");
         EXPECT_STREQ(a.Password, "pw");
       }},
      {{"ACCOUNT", "EDIT", "-n", "acc", "-h", "pop.x.test", "-w", "Mon, Fri", "-b", "08:00..17:00", "-i",
        "2 H", "-l", "joe"},
       "Write account acc OK\n",
       0,
       [] {
         ACCOUNTSTRUCT a{};
         ASSERT_TRUE(TVR_DB_GetAccount(1, "acc", nullptr, &a));
         EXPECT_EQ(a.Flags, AccountFlagGlobal);
         // The edit changed schedule and login but gave no -p, so the password from the ADD stays.
         EXPECT_STREQ(a.Password, "pw");
       }},
      {{"ACCOUNT", "ADD", "-n", "acc", "-h", "x"}, "Account acc does already exist\n", 1},
      {{"ACCOUNT", "ADD", "-n", "acc2"}, "No account host is given\n", 1},
      {{"ACCOUNT", "ADD", "-n", "acc2", "-h", "h", "-m", "x"}, "Unknown parameter: m x\n", 1},
      {{"ACCOUNT", "ADD", "-n", "acc2", "-h", "h", "-o", "noon"}, "Invalid time: noon\n", 1},
      {{"ACCOUNT", "SHOW", "-n", "acc"},
       "Alias, Domain, host, login\nacc, , pop.x.test, joe\n\n"
       "Timer1:Alle 2 Stunden zwischen 08:00 und 17:00 an Mon,Fre\n\n"},
      {{"ACCOUNT", "SHOW", "ALL"}, "Alias, Domain, host\nacc, , pop.x.test\n\n1 account existing\n\n"},
      {{"ROUTE", "ADD", "-n", "r1", "-a", "relay.x.test", "-y", "h", "-k", "Subject:=*offer*", "-k",
        "AND SIZE>100", "-m", "-f", "M"},
       "Write route r1 OK\n",
       0,
       [] {
         ROUTESTRUCT r{};
         ASSERT_TRUE(TVR_DB_GetRoute(1, "r1", &r));
         EXPECT_EQ(r.Type, RouteTypeHost);
         // The two -k options become one text joined by a semicolon. The first one named no
         // operator and gets "OR" put before it; the second brought its own "AND".
         EXPECT_STREQ(r.Filter, "OR Subject:=*offer*;AND SIZE>100");
         EXPECT_EQ(r.Flags, RouteFlagDelete);
       }},
      {{"ROUTE", "ADD", "-n", "r2", "-a", "x", "-y", "Q"}, "Invalid route type: Q\n", 1},
      {{"ROUTE", "ADD", "-n", "r2"}, "No route address is given\n", 1},
      {{"ROUTE", "SHOW", "ALL"}, "Name, address\nr1, relay.x.test\n\n1 route existing.\n"},
  });
  // The Latin-1 bytes expected in the plain C locale. The literal is broken off after \xDF because
  // a hex escape takes in every hex digit that follows: the "e" of the next word would otherwise
  // become part of the number.
  const std::string show =
      "Name, address, filename, timer, filter\nr1, relay.x.test, \n\n"
      "Timer1:Sofort, wenn die Nachricht eintrifft\n\n"
      "Filter1:Wenn das Subject enth\xE4lt 'offer'\n"
      "Filter2:Wenn die Nachrichtengr\xF6\xDF"
      "e gr\xF6\xDF"
      "er als 100 KBytes ist\n\n";
  // The same text for a UTF-8 locale. Each Latin-1 byte above 0x7F turns into two: E4 becomes C3
  // A4, F6 becomes C3 B6 and DF becomes C3 9F. The ASCII parts are the same in both.
  const std::string utf8 =
      "Name, address, filename, timer, filter\nr1, relay.x.test, \n\n"
      "Timer1:Sofort, wenn die Nachricht eintrifft\n\n"
      "Filter1:Wenn das Subject enth\xC3\xA4lt 'offer'\n"
      "Filter2:Wenn die Nachrichtengr\xC3\xB6\xC3\x9F"
      "e gr\xC3\xB6\xC3\x9F"
      "er als 100 KBytes ist\n\n";
  // These two runs do not go through RunSteps because they need a locale as the third argument.
  // Nothing is written between them, so only the locale can make the outputs differ.
  EXPECT_EQ(home_.Run("tvruser", {"ROUTE", "SHOW", "-n", "r1"}, "C").output, kBanner + show);
  EXPECT_EQ(home_.Run("tvruser", {"ROUTE", "SHOW", "-n", "r1"}, "C.UTF-8").output, kBanner + utf8);

  // Deleting the domain takes its records along, but no route.
  RunSteps({
      {{"USER", "ADD", "-a", "bob", "-d", "x.test"},
       "The password of bob@x.test is in " + PasswordFile("bob@x.test") + "\nWrite user bob OK\n"},
      {{"LIST", "ADD", "-a", "team", "-d", "x.test"}, "Write list team OK\n"},
      {{"EXEC", "ADD", "-a", "run", "-d", "x.test", "-i", "/bin/true"}, "Write executable run OK\n"},
      {{"AUTO", "ADD", "-n", "away", "-d", "x.test", "-m", "gone"}, "Write auto respond away OK\n"},
      {{"ACCOUNT", "EDIT", "-n", "acc", "-h", "pop.x.test", "-d", "x.test"}, "Write account acc OK\n"},
      {{"DOMAIN", "DELETE", "-n", "x.test"},
       "Delete domain x.test OK\n",
       0,
       [] {
         // Reused as the domain of the five look-ups below it that take one. It is empty, so none
         // of them names the domain that was just deleted.
         char d[128] = "";
         USERSTRUCT u{};
         LISTSTRUCT l{};
         EXECSTRUCT e{};
         AUTOSTRUCT a{};
         ACCOUNTSTRUCT acc{};
         ROUTESTRUCT r{};
         DOMAINSTRUCT dom{};
         EXPECT_FALSE(TVR_DB_GetDomain(1, "x.test", &dom));
         EXPECT_FALSE(TVR_DB_GetUser(1, "bob", d, &u));
         EXPECT_FALSE(TVR_DB_GetList(1, "team", d, &l));
         EXPECT_FALSE(TVR_DB_GetExec(1, "run", d, &e));
         EXPECT_FALSE(TVR_DB_GetAuto(1, "away", d, &a));
         // The account began as a global one. The EDIT with -d x.test put it into the domain, and
         // that is why it goes with the domain here.
         EXPECT_FALSE(TVR_DB_GetAccount(1, "acc", d, &acc));
         // The route has no domain of its own and has to be left over, which shows that the delete
         // did not simply clear everything.
         EXPECT_TRUE(TVR_DB_GetRoute(1, "r1", &r));
       }},
  });
}

// Runs commands from a file. The banner comes once for the whole run, and the exit code sums up
// all of its lines.
TEST_P(TvruserTest, BatchFiles) {
  const std::string batch = home_.home() / "batch.txt";
  // CR LF and LF line ends, a quoted value holding " - ", a LISTMEM line,
  // "ALL" before the options, no line end after the last line.
  tavrin_test::WriteTestFile(batch,
                             "DOMAIN ADD -n x.test\r\n"
                             "USER ADD -a bob -d x.test -n \"Bob - Smith\" -p pw\r\n"
                             "LIST ADD -a team -d x.test\n"
                             "LISTMEM ADD -a team -d x.test -p bob@x.test\r\n"
                             "USER SHOW ALL -d x.test");
  // A single argument that is no help option or record type is taken as the name of a command
  // file. That is also why "frob" alone, in the first test, ends with a file that cannot be
  // opened.
  tool_test::ToolRun r = home_.Run("tvruser", {batch});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, kBanner +
                          "Write domain x.test OK\nWrite user bob OK\nWrite list team OK\n"
                          "Write list member bob@x.test OK\n"
                          "Alias, Domain, Name, Mailbox\nbob, x.test, Bob - Smith, "
                          "x.test/bob\n\n"
                          "1 user existing\n\n");
  // Outside RunSteps the database has to be opened and closed by hand, and closed again before the
  // cases below start the program.
  home_.OpenDb();
  EXPECT_STREQ(User("bob", "x.test").Name, "Bob - Smith");
  home_.CloseDb();

  // A run with a refused command or line exits 1 (2 when a value was refused
  // by its rule), so a script can tell.
  struct Case {
    const char* name;
    const char* content;
    std::string output;
    // The highest code wins, not the last. In the case with "many" the first line is refused with
    // 2 and the second fails with 1, and the run still exits 2.
    int code;
  } cases[] = {
      {"trailing empty lines end quietly", "USER SHOW -a bob -d x.test\r\n\r\n\r\n",
       "Alias, Domain, Name, Mailbox\nbob, x.test, Bob - Smith, x.test/bob\n", 0},
      {"an empty line with more after it", "\r\nUSER SHOW -a bob -d x.test\r\n", BadType(""), 1},
      {"a bad command ends the run", "USER FROB -a bob\r\nUSER SHOW -a bob -d x.test\r\n",
       "Bad command: \"FROB\" is no command (ADD, EDIT, DELETE or SHOW)\n\n", 1},
      {"a line without options", "USER SHOW\r\nUSER SHOW -a bob -d x.test\r\n", "No parameter is given\n\n", 1},
      {"a failed command does not end the run", "USER ADD -a bob -d x.test\nUSER ADD -a ann -d x.test\n",
       "User bob does already exist\nThe password of ann@x.test is in " + PasswordFile("ann@x.test") +
           "\nWrite user ann OK\n",
       1},
      {"a failed command before the last", "USER ADD -a zed -d nowhere.test\nUSER SHOW -a ann -d x.test\n",
       "Unknown domain: nowhere.test\nAlias, Domain, Name, Mailbox\nann, x.test, , x.test/ann\n", 1},
      {"a refused value anywhere exits 2",
       "USER EDIT -a ann -d x.test -s many\nUSER ADD -a zed -d nowhere.test\n",
       "Bad value for -s: \"many\": a count is a whole number from 0 to 2147483647\nUnknown domain: nowhere.test\n", 2},
      {"an empty file", "", "", 0},
  };
  // The cases share one home and depend on their order: bob comes from the batch above, ann is
  // added in the fifth case, shown in the sixth and edited in the seventh. A line that fails by
  // itself lets the run go on, but an unknown command, an unknown type or a line without options
  // ends it, so the SHOW after such a line prints nothing.
  for (const Case& c : cases) {
    tavrin_test::WriteTestFile(batch, c.content);
    tool_test::ToolRun run = home_.Run("tvruser", {batch});
    // There is no SCOPED_TRACE in this loop, so the name of the case goes into the message of each
    // expectation.
    EXPECT_EQ(run.output, kBanner + c.output) << c.name;
    EXPECT_EQ(run.code, c.code) << c.name;
  }
}

// Passwords are stored the way the server's EncryptPasswords setting says.
TEST_P(TvruserTest, PasswordsAreStoredAsTheServerSettingSays) {
  // An ASSERT, because a user cannot be added without the domain and the rest of the test would
  // then say nothing about passwords.
  ASSERT_EQ(home_.Run("tvruser", {"DOMAIN", "ADD", "-n", "x.test"}).code, 0);
  ASSERT_EQ(home_.Run("tvruser", {"USER", "ADD", "-a", "bob", "-d", "x.test", "-p", "secret"}).code, 0);
  // Changed between the two runs: bob is stored under the setting as the home came with it, ann
  // with scrambling switched off. The change has no effect on the password already stored for bob.
  platform::RegWriteDword(platform::Hive::LocalMachine, kControlParametersKey, "EncryptPasswords", 0);
  ASSERT_EQ(home_.Run("tvruser", {"USER", "ADD", "-a", "ann", "-d", "x.test", "-p", "plain"}).code, 0);
  // Opened with false so that Password shows the stored form. The plain OpenDb() of the other
  // tests gives "secret" back for a user added in the same way.
  home_.OpenDb(false);
  EXPECT_EQ(std::string(User("bob", "x.test").Password), ScrambleText("secret", true));
  EXPECT_STREQ(User("ann", "x.test").Password, "plain");
  home_.CloseDb();
}

// Takes the settings away piece by piece and runs the same command each time. It has to stop with
// a message at every stage, before it could add the domain.
TEST_P(TvruserTest, MissingSettingsEndWithExitCodeOne) {
  const auto lm = platform::Hive::LocalMachine;
  const std::vector<std::string> add = {"DOMAIN", "ADD", "-n", "x.test"};
  // The stores need different settings: SQLite is reached through a data source, the files through
  // the configuration folder. Each branch spoils its own, and the steps after the branches apply
  // to both.
  if (GetParam() == Store::Sqlite) {
    // A data source that does not answer is named.
    platform::RegWriteString(lm, kControlParametersKey, "ODBCUserSource", "no_such_source_here");
    tool_test::ToolRun r = home_.Run("tvruser", add);
    EXPECT_EQ(r.output, kBanner +
                            "Error: The Database is not installed\n"
                            "Reason: cannot reach the data source no_such_source_here of the user database\n");
    EXPECT_EQ(r.code, 1);
    // With no data source named at all there is nothing to give as a reason, so the second line of
    // the message falls away.
    platform::RegDeleteValue(lm, kControlParametersKey, "ODBCUserSource");
    EXPECT_EQ(home_.Run("tvruser", add).output, kBanner + "Error: The Database is not installed\n");
  } else {
    platform::RegWriteString(lm, kControlParametersKey, "ConfigPath", "");
    tool_test::ToolRun r = home_.Run("tvruser", add);
    EXPECT_EQ(r.output, kBanner + "Error: The service is not installed\n");
    EXPECT_EQ(r.code, 1);
  }
  // A text that is no number makes the settings unusable. On SQLite the data source is still
  // missing here, yet the message is now about the service, so this fault is reported ahead of
  // that one.
  platform::RegWriteString(lm, kControlParametersKey, "Flags", "not a number");
  EXPECT_EQ(home_.Run("tvruser", add).output, kBanner + "Error: The service is not installed\n");
  // The last stage removes the whole key, not single values, and gives the same message and exit
  // code.
  platform::RegDeleteKey(lm, kControlParametersKey);
  tool_test::ToolRun r = home_.Run("tvruser", add);
  EXPECT_EQ(r.output, kBanner + "Error: The service is not installed\n");
  EXPECT_EQ(r.code, 1);
  // Usage texts need no installation.
  EXPECT_EQ(home_.Run("tvruser", {"USER"}).code, 0);
}

// A member file that cannot be read (a directory in its place) is no list
// without members: a listing, a look-up and a delete say that it could not
// be read, and fail.
TEST_P(TvruserTest, AMemberFileThatCannotBeReadIsNoEmptyList) {
  // Where the list's member file lies by default: in the configuration folder, named after the
  // alias, as ListsMembersAndFiles checks.
  const std::string file = home_.config() + "/team.mls";
  const std::string notRead = "Could not read " + file + ": the user database does not answer\n";
  RunSteps({
      {{"DOMAIN", "ADD", "-n", "x.test"}, "Write domain x.test OK\n"},
      {{"LIST", "ADD", "-a", "team", "-d", "x.test"}, "Write list team OK\n"},
      {{"LISTMEM", "ADD", "-a", "team", "-d", "x.test", "-p", "bob@x.test"},
       "Write list member bob@x.test OK\n",
       0,
       [file] {
         // The check is used here to change the home between two steps: it runs after the member
         // was written and before the first listing. The real file is moved aside, not deleted, so
         // that it can be put back.
         ASSERT_EQ(::rename(file.c_str(), (file + ".kept").c_str()), 0);
         // A directory cannot be read as a file by anyone, whereas taking away the read permission
         // would not stop a test run as root.
         ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
       }},
      {{"LISTMEM", "SHOW", "ALL", "-a", "team", "-d", "x.test"}, notRead, 1},
      {{"LISTMEM", "SHOW", "-a", "team", "-d", "x.test", "-p", "bob@x.test"}, notRead, 1},
      {{"LISTMEM", "DELETE", "-a", "team", "-d", "x.test", "-p", "bob@x.test"},
       notRead,
       1,
       [file] {
         // rmdir works only on an empty directory, so it also shows that the failed commands left
         // nothing inside. With the real file back in place, the last step still lists bob: the
         // DELETE that could not read the file removed no one.
         ASSERT_EQ(::rmdir(file.c_str()), 0);
         ASSERT_EQ(::rename((file + ".kept").c_str(), file.c_str()), 0);
       }},
      {{"LISTMEM", "SHOW", "ALL", "-a", "team", "-d", "x.test"},
       "List, Address, Name\nteam, bob@x.test, \n\n1 list member existing\n\n"},
  });
}

// Runs each TEST_P above once on the flat files and once on SQLite. StoreParamName supplies the
// part of the test name that tells the two apart.
INSTANTIATE_TEST_SUITE_P(Stores, TvruserTest, ::testing::Values(Store::Files, Store::Sqlite),
                         tool_test::StoreParamName);

}  // namespace
}  // namespace tvruser
