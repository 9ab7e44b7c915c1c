#include "mailproc/programrunner.h"

#include "common/address.h"
#include "common/records.h"
#include "mailproc/maildb.h"
#include "mailproc/testkit_test.h"
#include "tests/support/starter_signals.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

class ProgramTest : public MailprocTest {
 protected:
  EXECSTRUCT Alias(const std::string& application, const std::string& arguments, int32_t flags,
                   const std::string& keywords = "", const std::string& mailbox = "") {
    EXECSTRUCT e{};
    {
      char domain[128] = "dom.test";
      if (TVR_DB_GetExec(MailDb(), "prog", domain, &e)) TVR_DB_DeleteExec(MailDb(), &e);
      e = EXECSTRUCT{};
    }
    CopyBounded(e.Alias, "prog", sizeof e.Alias);
    CopyBounded(e.Domain, "dom.test", sizeof e.Domain);
    CopyBounded(e.Name, "Program", sizeof e.Name);
    CopyBounded(e.Application, application.c_str(), sizeof e.Application);
    CopyBounded(e.Arguments, arguments.c_str(), sizeof e.Arguments);
    CopyBounded(e.Keywords, keywords.c_str(), sizeof e.Keywords);
    CopyBounded(e.Mailbox, mailbox.c_str(), sizeof e.Mailbox);
    e.Flags = flags;
    EXPECT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
    // The runner gets the record as the router reads it.
    EXECSTRUCT stored{};
    char domain[128] = "dom.test";
    EXPECT_TRUE(TVR_DB_GetExec(MailDb(), "prog", domain, &stored));
    return stored;
  }
};

TEST_F(ProgramTest, HeaderTextFillsSingleArguments) {
  const std::string message =
      "To: joe@dom.test\r\nSubject: He said \"x\" --delete; rm -rf / `id` $HOME\r\n"
      "Date: today\r\n\r\nOrder: 111 first\r\nOrder: 222\r\nmore Order: 333\r\n";
  struct Case {
    const char* name;
    std::string arguments;
    int32_t flags;
    std::string keywords;
    std::vector<std::string> argv;  // after the application
  };
  const Case cases[] = {
      {"a hostile subject stays one argument with quotes as blanks",
       "--subject %%Subject:%% --to=%%To:%%", 0, "",
       {"--subject", "He said  x  --delete; rm -rf / `id` $HOME", "--to=joe@dom.test"}},
      {"inside a quoted word", "\"re: %%Subject:%%!\"", 0, "",
       {"re: He said  x  --delete; rm -rf / `id` $HOME!"}},
      {"missing From: gives the originator", "%%From:%% %%Reply-To:%% end", 0, "",
       {"ann@far.example", "end"}},
      {"a placeholder twice is filled at its first place only", "%%Date:%% %%Date:%%", 0, "",
       {"today", "%%Date:%%"}},
      {"keywords take successive occurrences", "%%one%% %%two%% %%three%%", ExecFlagKeywords,
       "Order: %%one%%  Order:%%two%%   Order: %%three%% ",
       {"111", "222", "333"}},
      {"keywords without the flag stay", "%%one%%", 0, "Order: %%one%% ", {"%%one%%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXECSTRUCT e = Alias("/usr/bin/prog", c.arguments, c.flags, c.keywords);
    std::vector<std::string> argv =
        BuildProgramArguments(e, message, "ann@far.example", "/mail/prog/1.in");
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], "/usr/bin/prog");
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), c.argv);
  }
}

TEST_F(ProgramTest, ProgramAliasGetsTheStoredMessageFileAndItsExitCode) {
  std::string script = Home("prog.py");
  std::string out = Home("prog.out");
  tavrin_test::WriteTestFile(script,
                             "import sys\n"
                             "args = sys.argv[1:]\n"
                             "data = open(args[1], 'rb').read().decode()\n"
                             "open(args[0], 'w').write('\\n'.join(args[1:]) + '\\n---\\n' + data)\n"
                             "sys.exit(7)\n");
  EXECSTRUCT e = Alias("/usr/bin/python3", script + " " + out + " %%Messagefile-Name%% %%Subject:%%",
                       ExecFlagMailbox, "", "progbox");
  int fd = MessageFile("Subject: Report; $(id)\r\n\r\nfigures\r\n");
  EXPECT_EQ(ExecuteProgram(e, fd, "ann@far.example"), 7);

  std::vector<std::string> stored = MailboxFiles("progbox");
  ASSERT_EQ(stored.size(), 1u);
  std::string mailboxFile = tavrin_test::ReadTestFile(stored[0]);
  EXPECT_NE(mailboxFile.find("for <prog@dom.test>"), std::string::npos);
  EXPECT_EQ(tavrin_test::ReadTestFile(out),
            stored[0] + "\nReport; $(id)\n---\n" + mailboxFile);
}

// The services block SIGTERM and SIGHUP for their control thread: a
// program alias must still end on kill like any program.
TEST_F(ProgramTest, TheProgramStartsWithDefaultSignals) {
  const std::string report = Home("signals"), script = Home("signals.sh");
  tavrin_test::WriteTestFile(script, tavrin_test::SignalReportShellLine(report) + "\n");
  EXECSTRUCT e = Alias("/bin/sh", script, 0);
  int fd = MessageFile("Subject: s\r\n\r\nb\r\n");
  {
    tavrin_test::StarterSignals service;
    EXPECT_EQ(ExecuteProgram(e, fd, "ann@far.example"), 0);
  }
  EXPECT_EQ(tavrin_test::UserSignals(tavrin_test::WaitForSignalReport(report)), tavrin_test::kDefaultSignalsReport);
}

TEST_F(ProgramTest, ProgramThatCannotStart) {
  int fd = MessageFile("Subject: s\r\n\r\nb\r\n");
  EXECSTRUCT e = Alias(Home("no-such-program"), "x", 0);
  EXPECT_EQ(ExecuteProgram(e, fd, "ann@far.example"), -1);
  // Without the mailbox flag nothing is stored, and "%%Messagefile-Name%%" is empty.
  EXECSTRUCT echo = Alias("/bin/true", "%%Messagefile-Name%%", 0);
  EXPECT_EQ(BuildProgramArguments(echo, "Subject: s\r\n\r\n", "a@b", "").size(), 1u);
  EXPECT_EQ(ExecuteProgram(echo, fd, "ann@far.example"), 0);
}

}  // namespace
}  // namespace mailproc_test
