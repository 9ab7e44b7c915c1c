// The IMAP4 session core without sockets: the dispatcher and its state
// rules, LOGIN, and the folder commands, with exact reply texts.
#include <sys/stat.h>

#include <string>

#include "common/firewall.h"
#include "common/packed_time.h"
#include "mailproc/system_logon.h"
#include "imap4/session_internal.h"
#include "imap4/testkit_test.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "imapstore/folder_store.h"

namespace imap4_test {
namespace {

struct Row {
  const char* line;
  const char* reply;
};

class SessionTest : public ImapTest {
 protected:
  void Rows(ImapSession& s, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.line);
      EXPECT_EQ(Cmd(s, r.line), r.reply);
    }
  }
};

TEST_F(SessionTest, CommandsAndStatesBeforeLogin) {
  ImapSession& s = NewSession();
  Rows(s, {
              {"a1 CAPABILITY", "* CAPABILITY IMAP4rev1 UIDPLUS\r\na1 OK CAPABILITY completed\r\n"},
              {"a2 capability", "* CAPABILITY IMAP4rev1 UIDPLUS\r\na2 OK CAPABILITY completed\r\n"},
              {"a3 NOOP", "a3 OK NOOP completed\r\n"},
              {"a4 CHECK", "a4 OK CHECK completed\r\n"},
              {"NOOP", "BAD Command unknown\r\n"},  // no tag: nothing to answer it with
              {"a5 FROB x", "a5 BAD Command unknown\r\n"},
              {"a6 SELECT inbox", "a6 BAD invalid Command in this state\r\n"},
              {"a7 UID FETCH 1 FLAGS", "a7 BAD invalid Command in this state\r\n"},
              {"a8 APPEND inbox {3}", "a8 BAD invalid Command in this state\r\n"},
              {"a9 AUTHENTICATE PLAIN", "a9 NO AUTHENTICATE failure; unsupported authentication\r\n"},
              {"0123456789abcdef0123456789abcdef NOOP", "0123456789abcdef0123456789abcdef BAD tag too long\r\n"},
          });
  EXPECT_EQ(s.state, ImapStateNotAuthenticated);
  // A command word is taken by its prefix.
  EXPECT_EQ(Cmd(s, "b1 LOGINX joe secret"), "b1 OK LOGIN completed\r\n");
  Rows(s, {
              {"b2 LOGIN joe secret", "b2 BAD invalid Command in this state\r\n"},
              {"b3 AUTHENTICATE PLAIN", "b3 BAD invalid Command in this state\r\n"},
              {"b4 FETCH 1 FLAGS", "b4 BAD invalid Command in this state\r\n"},
              {"b5 CLOSE", "b5 BAD invalid Command in this state\r\n"},
              {"b6 UID EXPUNGE 1", "b6 BAD invalid Command in this state\r\n"},
              {"b7 UID FROB 1", "b7 NO UID command error\r\n"},
          });
  ImapReply r;
  EXPECT_EQ(Cmd(s, "b7 LOGOUT", &r), "* BYE TAVRIN IMAP4-Server logging out\r\nb7 OK LOGOUT completed\r\n");
  EXPECT_EQ(r.next, ImapNext::Close);
  EXPECT_EQ(s.state, ImapStateLoggedOut);
}

// A client that sends nothing but junk is sent away.
TEST_F(SessionTest, TooManyUnknownCommandsCloseTheConnection) {
  ImapSession& s = NewSession();
  ImapReply r;
  for (int i = 0; i < 19; ++i) {
    Cmd(s, "x JUNK", &r);
    ASSERT_EQ(r.next, ImapNext::Command);
  }
  EXPECT_EQ(Cmd(s, "x JUNK", &r), "x BAD Command unknown\r\n* BYE Too many invalid commands\r\n");
  EXPECT_EQ(r.next, ImapNext::Close);
}

TEST_F(SessionTest, LoginByDatabaseUsers) {
  AddUser("pop", "pw", 0, "mail.test/pop");                                // no IMAP4 flag
  AddUser("fwd", "pw", UserFlagImap4 | UserFlagRemote, "else@where.test");  // a forward
  AddUser("ann", "pw", UserFlagImap4, "mail.test/ann", "ann@mail.test");    // login name is an address
  AddUser("q", "pa\"ss w", UserFlagImap4, "mail.test/q");
  AddUser("nobox", "pw", UserFlagImap4, "");
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"l LOGIN joe secret", "l OK LOGIN completed\r\n"},
      {"l LOGIN joe \"secret\"", "l OK LOGIN completed\r\n"},
      {"l LOGIN \"joe\" SECRET", "l OK LOGIN completed\r\n"},  // the flat store compares without case
      {"l LOGIN joe@mail.test secret", "l OK LOGIN completed\r\n"},
      {"l LOGIN ann@mail.test pw", "l OK LOGIN completed\r\n"},
      {"l LOGIN q \"pa\\\"ss w\"", "l OK LOGIN completed\r\n"},
      {"l LOGIN nobox pw", "l OK LOGIN completed\r\n"},
      {"l LOGIN joe wrong", "l NO LOGIN failure;invalid user name\r\n"},
      {"l LOGIN pop pw", "l NO LOGIN failure;invalid user name\r\n"},
      {"l LOGIN fwd pw", "l NO LOGIN failure;invalid user name\r\n"},
      {"l LOGIN", "l NO LOGIN failure;invalid user name\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ImapSession& s = NewSession();
    EXPECT_EQ(Cmd(s, c.line), c.reply);
    EXPECT_EQ(s.state, std::string(c.reply).find(" OK ") != std::string::npos ? ImapStateAuthenticated
                                                                               : ImapStateNotAuthenticated);
  }
  // A user without a mailbox name gets the one local delivery uses; the
  // inbox is there after the login.
  struct stat st;
  EXPECT_EQ(stat((server_.MailPath + "/nobox/inbox").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A failed login is logged by name and reason; the password never reaches
// the log (neither in the command line nor in the failure).
TEST_F(SessionTest, FailedLoginIsLoggedWithoutThePassword) {
  ImapSession& s = NewSession();
  EXPECT_EQ(Cmd(s, "a LOGIN joe Wr0ngPassw0rd"), "a NO LOGIN failure;invalid user name\r\n");
  std::string log;
  for (const std::string& f : platform::ListDir(server_.LogPath, "i*.txt")) {
    std::string text;
    platform::ReadFile(server_.LogPath + "/" + f, text);
    log += text;
  }
  EXPECT_NE(log.find("IMAP4 login of <joe> failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("Wr0ngPassw0rd"), std::string::npos) << log;
}

TEST_F(SessionTest, LoginRefusedByTheFirewallRules) {
  FIREWALLSTRUCT rule;
  rule.flags = FwImap4 | FwDeny | FwAddress;
  rule.ip = "0.0.0.0";
  rule.mask = "0.0.0.0";
  rule.address = "joe@mail.test";
  ASSERT_TRUE(AppendFirewallRule(rule));
  ImapSession& s = NewSession("10.1.2.3");
  EXPECT_EQ(Cmd(s, "a LOGIN joe secret"), "a NO Permission denied\r\n");
  EXPECT_EQ(s.state, ImapStateNotAuthenticated);
}

// System accounts log in through PAM when a domain takes them: a test
// configuration checks the password the conversation hands over.
TEST_F(SessionTest, LoginBySystemAccountThroughPam) {
  std::string script = home_ / "check.sh";
  tavrin_test::WriteTestFile(script, "#!/bin/sh\nIFS= read -r pw\n[ \"$PAM_USER\" = root ] && [ \"$pw\" = 'root pw' ]\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  tavrin_test::WriteTestFile(home_ / "pam.d/tavrin", "auth required pam_exec.so quiet expose_authtok " + script +
                                                         "\naccount required pam_permit.so\n");
  SetSystemLogonConfigDir(home_ / "pam.d");
  ImapSession& before = NewSession();
  EXPECT_EQ(Cmd(before, "a LOGIN root \"root pw\""), "a NO LOGIN failure;invalid user name\r\n");

  AddDomain("sys.test", DomainFlagNtUsers, "root");
  ImapSession& s = NewSession();
  // Refused as an unknown name is: the answer tells no account that exists.
  EXPECT_EQ(Cmd(s, "a LOGIN root \"wrong pw\""), "a NO LOGIN failure;invalid user name\r\n");
  EXPECT_EQ(Cmd(s, "b LOGIN root@other.test \"root pw\""), "b NO LOGIN failure;invalid user name\r\n");
  EXPECT_EQ(Cmd(s, "c LOGIN root@sys.test \"root pw\""), "c OK LOGIN completed\r\n");
  EXPECT_EQ(s.store.mailbox, "root");
  SetSystemLogonConfigDir("");
}

TEST_F(SessionTest, SelectExamineAndStatus) {
  platform::SetClock(1797176000);
  Put("inbox/100.in", Message("one"));
  Put("inbox/101.i8", Message("two"));  // \Seen
  Put("inbox/102.in", Message("three"));
  ImapSession& s = Joe();
  FolderIdentity inbox;
  ASSERT_TRUE(ImapFolderIdentity(Box(), Box("inbox"), inbox));
  const uint32_t validity = inbox.uidValidity;
  ASSERT_NE(validity, 0u);
  // Above the last name the folder gave (none yet: the current second's first).
  const uint32_t next = PackedTimeWord(platform::ToLocalTime(1797176000), 0) + 1;
  // Every response code is followed by text; PERMANENTFLAGS names the flags
  // the store keeps (none when the folder may not be changed).
  std::string status = "* 3 EXISTS\r\n* 2 RECENT\r\n* OK [UNSEEN 1] first unseen message\r\n* OK [UIDVALIDITY " +
                       std::to_string(validity) + "] UIDs valid\r\n* OK [UIDNEXT " + std::to_string(next) +
                       "] predicted next UID\r\n* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n";
  EXPECT_EQ(Cmd(s, "a SELECT INBOX"),
            status + "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)] flags the store keeps\r\n"
                     "a OK [READ-WRITE] SELECT completed\r\n");
  EXPECT_EQ(Cmd(s, "b EXAMINE \"inbox\""),
            status + "* OK [PERMANENTFLAGS ()] no permanent flags permitted\r\nb OK [READ-ONLY] SELECT completed\r\n");
  EXPECT_EQ(Cmd(s, "c SELECT"), "c NO SELECT failure;invalid mailbox\r\n");
  EXPECT_EQ(Cmd(s, "d SELECT nowhere"), "d NO SELECT failure;invalid mailbox\r\n");
  EXPECT_EQ(s.store.selectedFolder, "inbox");  // a failed SELECT leaves the session as it was
  EXPECT_EQ(Cmd(s, "e STATUS inbox (MESSAGES UIDNEXT UNSEEN RECENT UIDVALIDITY)"),
            "* STATUS \"inbox\" (MESSAGES 3 RECENT 2 UNSEEN 2 UIDVALIDITY " + std::to_string(validity) +
                " UIDNEXT " + std::to_string(next) + ")\r\ne OK STATUS completed\r\n");
  EXPECT_EQ(next, PackedTimeWord(platform::ToLocalTime(1797176000), 0) + 1);
  EXPECT_EQ(Cmd(s, "f STATUS inbox"), "f NO STATUS failure; no status for that name\r\n");
  EXPECT_EQ(Cmd(s, "g STATUS nowhere (MESSAGES)"), "g NO STATUS failure; no status for that name\r\n");
  platform::ClearClock();
}

TEST_F(SessionTest, FolderCommands) {
  ImapSession& s = Joe();
  Rows(s, {
              {"a CREATE Sent", "a OK CREATE completed\r\n"},
              {"b CREATE sent", "b NO CREATE failure; mailbox name does already exist\r\n"},
              {"c CREATE INBOX", "c NO CREATE failure; mailbox name does already exist\r\n"},
              {"d CREATE \"\"", "d NO CREATE failure; cannot create mailbox\r\n"},
              {"e CREATE ../escape", "e NO CREATE failure; cannot create mailbox\r\n"},
              {"f CREATE \"Work/Projects\"", "f OK CREATE completed\r\n"},
              {"g LIST \"\" \"\"", "* LIST (\\NoSelect) \"/\" \"\"\r\ng OK LIST completed\r\n"},
              {"h LIST \"\" *",
               "* LIST () \"/\" \"Sent\"\r\n* LIST () \"/\" \"Work\"\r\n* LIST () \"/\" \"Work/Projects\"\r\n"
               "* LIST () \"/\" \"inbox\"\r\nh OK LIST completed\r\n"},
              {"i LIST \"\" %", "* LIST () \"/\" \"Sent\"\r\n* LIST () \"/\" \"Work\"\r\n* LIST () \"/\" \"inbox\"\r\n"
                                "i OK LIST completed\r\n"},
              {"j SUBSCRIBE Sent", "j OK SUBSCRIBE completed\r\n"},
              {"k SUBSCRIBE nowhere", "k NO SUBSCRIBE failure; cannot subscribe to that name\r\n"},
              {"l LSUB \"\" *", "* LSUB () \"/\" \"Sent\"\r\nl OK LSUB completed\r\n"},
              {"m UNSUBSCRIBE Sent", "m OK UNSUBSCRIBE completed\r\n"},
              {"n UNSUBSCRIBE nowhere", "n OK UNSUBSCRIBE completed\r\n"},
              {"o LSUB \"\" *", "o OK LSUB completed\r\n"},
              {"p RENAME Sent Archive", "p OK RENAME completed\r\n"},
              {"q RENAME Sent Other", "q NO RENAME failure; mailbox name does not exist\r\n"},
              {"r RENAME Archive Work", "r NO RENAME failure; mailbox name does already exist\r\n"},
              {"s RENAME inbox Other", "s NO RENAME failure; cannot rename mailbox\r\n"},
              {"t DELETE inbox", "t NO DELETE failure; cannot delete mailbox\r\n"},
              {"u DELETE nowhere", "u NO DELETE failure; mailbox name does not exist\r\n"},
              {"v DELETE Archive", "v OK DELETE completed\r\n"},
          });
  EXPECT_EQ(Files(""), std::vector<std::string>{});  // only folders left
}

// Any string argument may come as a literal: the server asks for each
// synchronizing one with "+", takes a non-synchronizing one as it comes,
// and runs the command once its last line is in. The bytes of a literal are
// taken as they are (blanks, quotes, parentheses), and what follows the
// command's line is the next command.
TEST_F(SessionTest, LiteralsForStringArguments) {
  ImapSession& s = NewSession();
  ImapReply r;
  EXPECT_EQ(Cmd(s, "a LOGIN {3}", &r), "+ Send data now\r\n");
  EXPECT_EQ(r.next, ImapNext::Literal);
  EXPECT_EQ(Feed(s, "joe {6}\r\n"), "+ Send data now\r\n");
  // In pieces of one byte.
  EXPECT_EQ(Feed(s, "secret\r\n", 1), "a OK LOGIN completed\r\n");
  EXPECT_EQ(s.state, ImapStateAuthenticated);

  EXPECT_EQ(Cmd(s, "b CREATE {12+}", &r), "");
  EXPECT_EQ(r.next, ImapNext::Literal);
  EXPECT_EQ(Feed(s, "Say \"hi\" (x)\r\n"), "b OK CREATE completed\r\n");
  EXPECT_EQ(Cmd(s, "c0 LIST {0}"), "+ Send data now\r\n");  // an empty literal
  EXPECT_EQ(Feed(s, " Say*\r\n"), "* LIST () \"/\" \"Say \\\"hi\\\" (x)\"\r\nc0 OK LIST completed\r\n");
  EXPECT_EQ(Cmd(s, "c LIST \"\" {1}"), "+ Send data now\r\n");
  EXPECT_EQ(Feed(s, "S\r\n"), "c OK LIST completed\r\n");
  EXPECT_EQ(Cmd(s, "c2 STATUS {12}"), "+ Send data now\r\n");
  EXPECT_EQ(Feed(s, "Say \"hi\" (x) (MESSAGES)\r\n"),
            "* STATUS \"Say \\\"hi\\\" (x)\" (MESSAGES 0)\r\nc2 OK STATUS completed\r\n");

  // A folder name as a literal, then the APPEND message literal.
  EXPECT_EQ(Cmd(s, "d APPEND {5}"), "+ Send data now\r\n");
  EXPECT_EQ(Feed(s, "inbox (\\Seen $Label1) {3}\r\n"), "+ Send data now\r\n");
  const std::string appended = Feed(s, "abc\r\n");
  FolderIdentity inbox;
  ASSERT_TRUE(ImapFolderIdentity(Box(), Box("inbox"), inbox));
  const std::string validity = std::to_string(inbox.uidValidity);
  EXPECT_EQ(appended.substr(0, 16 + validity.size()), "d OK [APPENDUID " + validity) << appended;
  EXPECT_EQ(Files("inbox").size(), 1u);
  EXPECT_EQ(Files("inbox")[0].substr(Files("inbox")[0].rfind('.')), ".i8");  // the keyword is not kept

  // What follows the line is the next command.
  std::string rest;
  EXPECT_EQ(Cmd(s, "e SELECT {5}"), "+ Send data now\r\n");
  std::string selected = Feed(s, "INBOX\r\nf NOOP\r\n", 0, &rest);
  EXPECT_NE(selected.find("e OK [READ-WRITE] SELECT completed\r\n"), std::string::npos) << selected;
  EXPECT_EQ(rest, "f NOOP\r\n");

  // Literals are bounded: one over the bound is refused before it is sent
  // and the connection ends, so bytes a client sends anyway are never read
  // as commands, whether it was told to wait or not.
  for (const char* announced : {"{70000}", "{70000+}"}) {
    ImapSession& t = Joe();
    EXPECT_EQ(Cmd(t, std::string("h CREATE ") + announced, &r), "h BAD literal too long\r\n* BYE literal too long\r\n")
        << announced;
    EXPECT_EQ(r.next, ImapNext::Close) << announced;
  }
}

}  // namespace
}  // namespace imap4_test
