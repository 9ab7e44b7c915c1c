/*
 * Tests the runner at three depths: the argument vector alone, the program as a real process, and
 * the whole delivery with its log and its return to the sender. The fixture saves an alias record
 * and reads it back, and the tests hand that record to the runner. Programs report what they saw
 * by writing into a drop folder or by their exit code, and the tests compare this with the
 * mailbox, the event log and the routed mail. Checks that need a change of account run only as
 * root.
 */
#include "mailproc/programrunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/address.h"
#include "common/records.h"
#include "mailproc/maildb.h"
#include "mailproc/testkit_test.h"
#include "platform/accounts.h"
#include "tests/support/starter_signals.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

// Gives each test a home that other accounts can enter, a folder they can write into, and a helper
// that makes the program alias.
class ProgramTest : public MailprocTest {
 protected:
  // Run as root, the programs run as "nobody": they reach the test's home
  // like any home of mode 0755, and write only into a folder open to all.
  void SetUp() override {
    // Has to come first: the lines below work on the home folder that the base class provides.
    MailprocTest::SetUp();
    ASSERT_EQ(::chmod(Home("").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Drop("").c_str(), 0700), 0);
    // A separate chmod is needed because mkdir's mode is reduced by the umask; 0777 passed there
    // would usually lose the write bits for others.
    ASSERT_EQ(::chmod(Drop("").c_str(), 0777), 0);
  }
  // With an empty name this is the folder itself with its closing slash, so a script can append
  // file names to it directly.
  std::string Drop(const std::string& name) const { return Home("drop/" + name); }

  EXECSTRUCT Alias(const std::string& application, const std::string& arguments, int32_t flags,
                   const std::string& keywords = "", const std::string& mailbox = "") {
    EXECSTRUCT e{};
    {
      char domain[128] = "dom.test";
      // Tests call this helper in a loop for the same address, so the record of the previous case
      // is removed before a new one is saved.
      if (TVR_DB_GetExec(MailDb(), "prog", domain, &e)) TVR_DB_DeleteExec(MailDb(), &e);
      // Clears what the lookup filled in, so that no field of the old record gets into the new
      // one.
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
  // `argv` lists what is expected after the application, so a dropped empty argument shows up as a
  // shorter list.
  struct Case {
    const char* name;
    std::string arguments;
    int32_t flags;
    std::string keywords;
    std::vector<std::string> argv;  // after the application
  };
  // The quotes around x turn into blanks, which gives two blanks on each side of it. The message
  // has no Reply-To:, so that unquoted word disappears and "end" follows the originator directly.
  // In the keyword case a blank ends each value: 111 stops before "first", 222 is cut at its line
  // break, and 333 is found further along the same line as "more".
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
    // No case uses the stored file name or lets a program run; only the vector is built.
    std::vector<std::string> argv =
        BuildProgramArguments(e, message, "ann@far.example", "/mail/prog/1.in");
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], "/usr/bin/prog");
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), c.argv);
  }
}

TEST_F(ProgramTest, ProgramAliasGetsTheStoredMessageFileAndItsExitCode) {
  std::string script = Home("prog.py");
  std::string out = Drop("prog.out");
  // The script's first argument is its output file, the second the stored message, the third the
  // subject. It writes the last two, a separator and the content of the message file, so one
  // output shows both the arguments and that the file could be read.
  tavrin_test::WriteTestFile(script,
                             "import sys\n"
                             "args = sys.argv[1:]\n"
                             "data = open(args[1], 'rb').read().decode()\n"
                             "open(args[0], 'w').write('\\n'.join(args[1:]) + '\\n---\\n' + data)\n"
                             "sys.exit(7)\n");
  EXECSTRUCT e = Alias("/usr/bin/python3", script + " " + out + " %%Messagefile-Name%% %%Subject:%%",
                       ExecFlagMailbox, "", "progbox");
  // The subject holds shell syntax: it must reach the program as the text $(id), not as the output
  // of a command.
  int fd = MessageFile("Subject: Report; $(id)\r\n\r\nfigures\r\n");
  ProgramRun run = ExecuteProgram(e, fd, "ann@far.example");
  // The outcome is Ended although the code is 7: a code other than zero is a result of the
  // program, not a failed run.
  EXPECT_EQ(run.outcome, ProgramRun::Outcome::Ended) << run.reason;
  EXPECT_EQ(run.exitCode, 7);

  std::vector<std::string> stored = MailboxFiles("progbox");
  ASSERT_EQ(stored.size(), 1u);
  std::string mailboxFile = tavrin_test::ReadTestFile(stored[0]);
  // The stored copy names the alias's address, which the message given to the runner did not
  // contain.
  EXPECT_NE(mailboxFile.find("for <prog@dom.test>"), std::string::npos);
  // Compares the output as a whole, so an additional argument or a changed byte of the message
  // would show.
  EXPECT_EQ(tavrin_test::ReadTestFile(out),
            stored[0] + "\nReport; $(id)\n---\n" + mailboxFile);
}

// The services block SIGTERM and SIGHUP for their control thread: a
// program alias must still end on kill like any program.
TEST_F(ProgramTest, TheProgramStartsWithDefaultSignals) {
  const std::string report = Drop("signals"), script = Home("signals.sh");
  tavrin_test::WriteTestFile(script, tavrin_test::SignalReportShellLine(report) + "\n");
  EXECSTRUCT e = Alias("/bin/sh", script, 0);
  int fd = MessageFile("Subject: s\r\n\r\nb\r\n");
  {
    tavrin_test::StarterSignals service;
    // The program is started while `service` exists, so it would inherit that signal state if the
    // runner did not reset it. The code 0 shows that the script ran to its end.
    EXPECT_EQ(ExecuteProgram(e, fd, "ann@far.example").exitCode, 0);
  }
  EXPECT_EQ(tavrin_test::UserSignals(tavrin_test::WaitForSignalReport(report)), tavrin_test::kDefaultSignalsReport);
}

TEST_F(ProgramTest, WithoutTheMailboxFlagNothingIsStoredAndTheFileNameIsEmpty) {
  EXECSTRUCT echo = Alias("/bin/true", "%%Messagefile-Name%%", 0);
  // The placeholder is unquoted and its value empty, so the word is dropped and only the
  // application is left.
  EXPECT_EQ(BuildProgramArguments(echo, "Subject: s\r\n\r\n", "a@b", "").size(), 1u);
  int fd = MessageFile("Subject: s\r\n\r\nb\r\n");
  EXPECT_EQ(ExecuteProgram(echo, fd, "ann@far.example").exitCode, 0);
  EXPECT_TRUE(MailboxFiles("prog").empty());
}

// A root service never runs a program as root: it runs as the account of
// ProgramAccount ("nobody" by default) with that account's group only,
// reads the message file it is given, and cannot change it.
TEST_F(ProgramTest, AProgramRunsAsTheProgramAccountAndOnlyReadsItsMessage) {
  // Without root the runner neither looks up an account nor changes the file's group, so there is
  // nothing to check here.
  if (::geteuid() != 0) GTEST_SKIP() << "not root: programs run as the service itself";
  const std::string drop = Drop(""), script = Home("report.sh");
  // The subshell catches the message the shell prints when it cannot open the file for appending.
  // "refused" is written only if the append failed, and as the last command it also makes the exit
  // code 0.
  tavrin_test::WriteTestFile(script, "id -u > " + drop + "uid\nid -G > " + drop + "groups\ncat \"$1\" > " + drop +
                                         "copy\n(echo changed >> \"$1\") 2>/dev/null || echo refused > " + drop +
                                         "write\n");
  EXECSTRUCT e = Alias("/bin/sh", script + " %%Messagefile-Name%%", ExecFlagMailbox, "", "progbox");
  int fd = MessageFile("Subject: mine\r\n\r\nbody\r\n");
  ProgramRun run = ExecuteProgram(e, fd, "ann@far.example");
  ASSERT_EQ(run.outcome, ProgramRun::Outcome::Ended) << run.reason;
  EXPECT_EQ(run.exitCode, 0);

  platform::AccountInfo nobody;
  ASSERT_TRUE(platform::LookupUser("nobody", nobody));
  EXPECT_EQ(tavrin_test::ReadTestFile(Drop("uid")), std::to_string(nobody.uid) + "\n");
  // id -G prints all groups of the process, so a single number shows that none of the service's
  // other groups came along.
  EXPECT_EQ(tavrin_test::ReadTestFile(Drop("groups")), std::to_string(nobody.gid) + "\n");
  std::vector<std::string> stored = MailboxFiles("progbox");
  ASSERT_EQ(stored.size(), 1u);
  const std::string text = tavrin_test::ReadTestFile(stored[0]);
  EXPECT_NE(text.find("Subject: mine"), std::string::npos);
  // `text` was read after the program had tried to append, and the copy was made before that.
  // Equal contents show that the file was readable and did not change.
  EXPECT_EQ(tavrin_test::ReadTestFile(Drop("copy")), text);
  EXPECT_EQ(tavrin_test::ReadTestFile(Drop("write")), "refused\n");
}

// A run that fails is a failed delivery: the log says why and names the
// program, and the message goes back to its sender. A run that ends, with
// any exit code, is logged with its code and nothing goes back.
TEST_F(ProgramTest, AFailedRunIsLoggedWithItsProgramAndReturnedToTheSender) {
  const bool root = ::geteuid() == 0;
  // The cases with an unusable account would create this file if their program ran, so its absence
  // proves that it did not.
  const std::string ran = Drop("ran");
  struct Case {
    const char* name;
    bool needsRoot;
    // An empty `label` clears the alias's name, and the log must then fall back to the path of the
    // program.
    std::string label, application, arguments, account;
    int32_t limit;
    std::string logLine;   // what the event log gets
    std::string returned;  // the text of the return; empty: nothing goes back
  };
  const std::string none = Home("no-such-program");
  // In the first case sleep would take 120 seconds against a limit of 1, so the run has to be
  // ended. The other limits of 600 are far above what their programs need, so that only the named
  // cause can make them fail.
  const Case cases[] = {
      {"past the time limit, named by its program", false, "", "/bin/sleep", "120", "nobody", 1,
       "Execution of '/bin/sleep' failed; its program /bin/sleep ran longer than 1 seconds (ProgramTimeLimit) and "
       "was ended",
       "The program of this address ran longer than its time limit and was ended."},
      {"a program that cannot start", false, "Runner", none, "", "nobody", 600,
       "Execution of 'Runner' failed; its program " + none + " could not be started (No such file or directory)",
       "The program of this address could not be run."},
      {"an account that does not exist", true, "Runner", "/bin/sh", "-c \"echo ran > " + ran + "\"",
       "tavrin-no-such-account", 600,
       "Execution of 'Runner' failed; the account 'tavrin-no-such-account' (ProgramAccount) does not exist; its "
       "program /bin/sh is not run",
       "The program of this address could not be run."},
      {"root's account", true, "Runner", "/bin/sh", "-c \"echo ran > " + ran + "\"", "root", 600,
       "Execution of 'Runner' failed; the account 'root' (ProgramAccount) is root's, and programs never run as root; "
       "its program /bin/sh is not run",
       "The program of this address could not be run."},
      {"an exit code is no failure", false, "Runner", "/bin/sh", "-c \"exit 3\"", "nobody", 600,
       "Execution of 'Runner' succesful; Return code 3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) {
      std::printf("not root: '%s' is left out (a service not started as root runs programs as itself)\n", c.name);
      continue;
    }
    server().ProgramAccount = c.account;
    server().ProgramTimeLimit = c.limit;
    // The runner reads the account and the limit from the settings at each run, so they must be in
    // force before the delivery below.
    ApplySettings();
    EXECSTRUCT e = Alias(c.application, c.arguments, 0);
    // Changes only the record handed to the runner; the saved one keeps the name "Program".
    CopyBounded(e.Name, c.label.c_str(), sizeof e.Name);
    // Drops what the previous case sent back, so the count below belongs to this case alone.
    routed.clear();
    int fd = MessageFile("Subject: job\r\n\r\nthe job\r\n");
    // True in each case: a return that was handed on settles the delivery just as a program that
    // ended does. No steps are passed, so no run is recorded.
    EXPECT_TRUE(DeliverToProgram(e, fd, "ann@far.example", "s"));

    // The line break is part of the search, so nothing may follow the reason. For sleep this also
    // shows that no further processes were reported as ended with it.
    EXPECT_NE(EventLog().find(c.logLine + "\r\n"), std::string::npos) << EventLog();
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the program ran";
    if (c.returned.empty()) {
      EXPECT_TRUE(routed.empty());
      continue;
    }
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].list, "ann@far.example");
    // The return has an empty sender, as usual for delivery reports, so that a failure to deliver
    // it does not cause another one.
    EXPECT_EQ(routed[0].originator, "");
    const std::string& back = routed[0].content;
    EXPECT_NE(back.find("Subject: Delivery unsuccesful: Delivery problems"), std::string::npos) << back;
    // The sender reads the address and the general text; the path of the program and the account
    // appear in the log line only.
    EXPECT_NE(back.find("  prog@dom.test\r\n\r\n" + c.returned + "\r\n"), std::string::npos) << back;
    // The original message must be in the return, header and body, so the sender can tell which
    // mail failed.
    EXPECT_NE(back.find("Subject: job\r\n\r\nthe job"), std::string::npos) << back;
  }
}

}  // namespace
}  // namespace mailproc_test
