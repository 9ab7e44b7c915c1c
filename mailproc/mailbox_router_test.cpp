// The router of the mailbox services (IMAP4, POP3): which recipients it
// lets leave the server again, and what it reports as reaching nobody.
#include "mailproc/mailbox_router.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <filesystem>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/maildb.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/stored_recipients_test.h"
#include "mailproc/testkit_test.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/used_up_names.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

class MailboxRouterTest : public MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    MailboxRouterRules rules;
    rules.policy = MailboxServicePolicy("p");
    rules.routeQueueVersion = rules.queueVersion = "1.0";
    router_ = std::make_unique<MailboxRouter>(rules);
    previous_ = RegisterRouter([this](const RouteRequest& r) { return router_->Route(r); });
  }
  void TearDown() override {
    RegisterRouter(previous_);
    MailprocTest::TearDown();
  }

  // The "To:" values of the queue files in the main queue, sorted.
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    for (const std::string& f : platform::ListDir(MailPath() + "/forward", "*.ou*", false)) {
      std::string text;
      platform::ReadFile(MailPath() + "/forward/" + f, text);
      out.push_back(text.substr(4, text.find("\r\n") - 4));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // What the messages handed over to the SMTP service owe (each deferred
  // line as "route <token>" or "mailbox <box> <local@domain>"), sorted;
  // each handed-over message holds the message routed. Takes them away.
  std::vector<std::string> TakeHandedOver() {
    std::vector<std::string> out;
    const std::string temp = Home("temp");
    for (const std::string& env : platform::ListDir(temp, "*.spl.env", false)) {
      std::string text, spool;
      PendingEnvelope e;
      EXPECT_TRUE(platform::ReadFile(temp + "/" + env, text) && ParsePendingEnvelope(text, e));
      EXPECT_TRUE(platform::ReadFile(temp + "/" + env.substr(0, env.size() - 4), spool));
      EXPECT_NE(spool.find("Subject: hi"), std::string::npos);
      EXPECT_EQ(e.originator, "ann@else.test");
      for (const std::string& line : e.deferredWrites) {
        DeferredWrite w;
        EXPECT_TRUE(DecodeDeferredWrite(line, w));
        out.push_back(w.route ? "route " + w.toValue : "mailbox " + w.box + " " + w.local + "@" + w.domain);
      }
      std::filesystem::remove(temp + "/" + env);
      std::filesystem::remove(temp + "/" + env.substr(0, env.size() - 4));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The user joe@mail.test and the program alias prog@mail.test (it runs
  // touch on Home("ran")), which stores into joe's mailbox, whose names are
  // used up.
  void UserAndProgramOutOfNames() {
    AddDomain("mail.test");
    AddUser("joe", "mail.test", "mail.test/joe");
    EXECSTRUCT e{};
    CopyBounded(e.Alias, "prog", sizeof e.Alias);
    CopyBounded(e.Domain, "mail.test", sizeof e.Domain);
    CopyBounded(e.Name, "Program", sizeof e.Name);
    CopyBounded(e.Application, "/usr/bin/touch", sizeof e.Application);
    CopyBounded(e.Arguments, Home("ran").c_str(), sizeof e.Arguments);
    CopyBounded(e.Mailbox, "mail.test/joe", sizeof e.Mailbox);
    e.Flags = ExecFlagMailbox;
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
    ASSERT_NO_FATAL_FAILURE(tavrin_test::UseUpFolderNames(MailPath() + "/mail.test/joe"));
  }

  std::unique_ptr<MailboxRouter> router_;
  RecipientRouter previous_;
};

// One rule for both services: an address outside the local domains leaves
// the server only when the call carries the remote fallback (mail
// processing's own messages); what this server's records name - a user's
// forward, a list's member, a domain's forward of unknown users - leaves it
// whatever the first call said, since nobody outside chose it. A recipient
// is handled only when its copy was stored or queued.
TEST_F(MailboxRouterTest, RemoteMailLeavesOnlyWhereThisServerChoseIt) {
  AddDomain("mail.test");
  DOMAINSTRUCT relay{};
  CopyBounded(relay.Name, "hub.test", sizeof relay.Name);
  CopyBounded(relay.ForwardUnknown, "relay.example", sizeof relay.ForwardUnknown);
  relay.Flags = DomainFlagForwardUnknown | DomainForwardHost;
  ASSERT_GE(TVR_DB_SaveDomain(MailDb(), &relay), 0);
  AddUser("joe", "mail.test", "mail.test/joe");
  AddUser("fw", "mail.test", "ext@remote.test", UserFlagRemote);
  AddUser("lost", "mail.test", "nobody@mail.test", UserFlagRemote);
  AddList("crew", "mail.test", {"out@remote.test"});

  struct Case {
    const char* recipients;
    bool fallback;
    std::vector<std::string> queued;
    bool handled;
    std::vector<std::string> unhandled;
  };
  const Case cases[] = {
      {"stranger@remote.test", false, {}, false, {"stranger@remote.test"}},
      {"stranger@remote.test", true, {"stranger@remote.test"}, true, {}},
      {"joe@mail.test stranger@remote.test", false, {}, true, {"stranger@remote.test"}},
      {"fw@mail.test", false, {"ext@remote.test"}, true, {}},
      {"crew@mail.test", false, {"out@remote.test"}, true, {}},
      {"anyone@hub.test", false, {"anyone@#relay.example"}, true, {}},
      // A forward that reaches nobody leaves its user unhandled.
      {"lost@mail.test", false, {}, false, {"lost@mail.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recipients) + (c.fallback ? " with fallback" : ""));
    std::filesystem::remove_all(MailPath() + "/forward");
    int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    RouteReport report;
    const bool handled = router_->Route({.recipients = Stored(c.recipients),
                                         .originator = "ann@else.test",
                                         .spoolFile = fd,
                                         .local = true,
                                         .fullProcessing = true,
                                         .ruleFlag = true,
                                         .remoteFallback = c.fallback},
                                        &report);
    EXPECT_EQ(handled, c.handled);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(report.unhandled, c.unhandled);
    EXPECT_EQ(Queued(), c.queued);
  }
}

// The user database stops answering: a recipient that may not leave the
// server (no remote fallback: a collected header's address) is kept for
// nobody - the copy fails, so its caller keeps the message - while one that
// may leave it is handed over to the SMTP service, which routes it again
// locally once the database answers (no queue file: by the name servers it
// would reach no program alias); handed over, it counts as handled.
TEST_F(MailboxRouterTest, AnUnansweredRecipientIsHandedOverOnlyWithTheFallback) {
  AddDomain("mail.test");
  AddUser("joe", "mail.test", "mail.test/joe");
  TVR_DB_CloseDatabase(nullptr);
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "with fallback" : "without fallback");
    int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    RouteReport report;
    const bool handled = router_->Route({.recipients = Stored("victim@far.example joe@mail.test"),
                                         .originator = "ann@else.test",
                                         .spoolFile = fd,
                                         .local = true,
                                         .fullProcessing = true,
                                         .ruleFlag = true,
                                         .remoteFallback = fallback},
                                        &report);
    EXPECT_EQ(report.failed, !fallback);
    EXPECT_EQ(report.kept, fallback ? 2 : 0);  // each recipient
    EXPECT_EQ(handled, fallback);
    const std::vector<std::string> none, both = {"victim@far.example", "joe@mail.test"};
    EXPECT_EQ(report.unhandled, fallback ? none : both);
    const std::vector<std::string> kept = {"route joe@mail.test", "route victim@far.example"};
    EXPECT_EQ(TakeHandedOver(), fallback ? kept : std::vector<std::string>());
    EXPECT_EQ(Queued(), std::vector<std::string>());
  }
}

// A collected message for a user who forwards his mail (no remote
// fallback), whom the database answered for (his token classified, his
// record read), while it does not answer for the forward address: the
// forward is handed over, and
// the user counts as handled - else his collector would keep the message
// on the remote server and hand the forward over again at every run.
TEST_F(MailboxRouterTest, AUserWhoseForwardIsHandedOverIsHandled) {
  AddDomain("mail.test");
  std::vector<RecipientUserAnswer> read(1);
  read[0].user = AddUser("fw", "mail.test", "ext@mail.test", UserFlagRemote);
  TVR_DB_CloseDatabase(nullptr);
  int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
  RouteReport report;
  EXPECT_TRUE(router_->Route({.recipients = Stored("[U]fw@mail.test"),
                              .originator = "ann@else.test",
                              .spoolFile = fd,
                              .local = true,
                              .ruleFlag = true,
                              .recipientUsers = &read},
                             &report));
  EXPECT_FALSE(report.failed);
  EXPECT_TRUE(report.kept);
  EXPECT_EQ(report.unhandled, std::vector<std::string>());
  EXPECT_EQ(TakeHandedOver(), std::vector<std::string>{"route ext@mail.test"});
  EXPECT_EQ(Queued(), std::vector<std::string>());
}

// A mailbox whose names are used up (a flood; the clock stands still
// here) is never waited for: the thread that routes serves others too. A
// user's copy and a program alias that stores into that mailbox are handed
// over to the SMTP service for a later delivery (the copy as a mailbox
// write, the program alias as its token: not run yet) when the message may
// go out again; else the delivery fails, and its collector keeps the
// message where it came from.
TEST_F(MailboxRouterTest, AMailboxOutOfNamesIsKeptForLaterNeverWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(UserAndProgramOutOfNames());
  const size_t held = MailboxFiles("mail.test/joe").size();
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "with fallback" : "without fallback");
    int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    RouteReport report;
    router_->Route({.recipients = Stored("joe@mail.test prog@mail.test"),
                    .originator = "ann@else.test",
                    .spoolFile = fd,
                    .local = true,
                    .remoteFallback = fallback},
                   &report);
    EXPECT_EQ(report.failed, !fallback);
    EXPECT_EQ(report.kept, fallback ? 2 : 0);  // the user's copy and the program alias
    // The log says why, and blames no database.
    const std::string log = tavrin_test::ReadTestFile(LogFilePath("p", platform::Now()));
    EXPECT_EQ(log.find("user database"), std::string::npos) << log;
    if (!fallback) {
      EXPECT_NE(log.find("Message for <prog@mail.test> not routed while its program's mailbox takes no more messages"),
                std::string::npos)
          << log;
    }
    const std::vector<std::string> kept = {"mailbox mail.test/joe joe@mail.test", "route prog@mail.test"};
    EXPECT_EQ(TakeHandedOver(), fallback ? kept : std::vector<std::string>());
    EXPECT_EQ(Queued(), std::vector<std::string>());
    EXPECT_EQ(MailboxFiles("mail.test/joe").size(), held);
    EXPECT_FALSE(std::filesystem::exists(Home("ran")));
  }
}

// What one delivery keeps for later is bounded: past the budget a
// recipient goes back to its sender at once, and the report counts it as
// returned - not as kept besides, which would tell the web mail user that
// a copy still waits.
TEST_F(MailboxRouterTest, ARecipientReturnedPastTheKeptBudgetIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(UserAndProgramOutOfNames());
  const int32_t previous = SetRouterKeptBudget(1);
  int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
  RouteReport report;
  // The user's copy takes the one place; the program alias goes back.
  const bool handled = router_->Route({.recipients = Stored("joe@mail.test prog@mail.test"),
                                       .originator = "ann@else.test",
                                       .spoolFile = fd,
                                       .local = true,
                                       .remoteFallback = true},
                                      &report);
  SetRouterKeptBudget(previous);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(report.failed);
  EXPECT_EQ(report.kept, 1);
  EXPECT_EQ(report.returned, 1);
  EXPECT_EQ(report.unhandled, std::vector<std::string>());
  EXPECT_EQ(TakeHandedOver(), std::vector<std::string>{"mailbox mail.test/joe joe@mail.test"});
  EXPECT_EQ(Queued().size(), 1u);  // the return to ann@else.test
  EXPECT_FALSE(std::filesystem::exists(Home("ran")));
}

// A message generated within a tracked delivery (an auto-reply, a notice)
// for a program alias that keeps a copy: a crash while its program runs
// leaves the run owed by the pending message that guards it, the copy
// stored. The next attempt of the delivery makes the message again (with a
// Date of its own) and neither runs the program nor stores the copy once
// more; a message it makes otherwise is delivered as ever.
TEST_F(MailboxRouterTest, AGeneratedMessageIsHandedOverOnceAcrossACrash) {
  AddDomain("mail.test");
  AddUser("kat", "mail.test", "mail.test/kat");
  // The program may run as another account: it and what it writes live in
  // a folder anyone may reach and write.
  char dropName[] = "/tmp/tavrin-generated-XXXXXX";
  ASSERT_NE(::mkdtemp(dropName), nullptr);
  const std::string drop = dropName;
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{drop};
  ASSERT_EQ(::chmod(drop.c_str(), 0777), 0);
  const std::string runs = drop + "/runs", block = drop + "/block", script = drop + "/prog.sh";
  tavrin_test::WriteTestFile(script, "#!/bin/sh\necho $$ >> " + runs + "\n[ -f " + block + " ] && exec sleep 600\nexit 0\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  tavrin_test::WriteTestFile(block, "");
  EXECSTRUCT e{};
  CopyBounded(e.Alias, "pa", sizeof e.Alias);
  CopyBounded(e.Domain, "mail.test", sizeof e.Domain);
  CopyBounded(e.Name, "Program", sizeof e.Name);
  CopyBounded(e.Application, script.c_str(), sizeof e.Application);
  CopyBounded(e.Mailbox, "mail.test/kat", sizeof e.Mailbox);
  e.Flags = ExecFlagMailbox;
  ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  auto runsSoFar = [&] {
    std::vector<int> pids;
    std::ifstream in(runs);
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  };
  // One attempt of the delivery of `outer`, tracked with the done parts its
  // owner keeps on disk, that generates the messages `generated`.
  const std::string doneFile = Home("done");
  const int outer = MessageFile("From: bob@else.test\r\nSubject: away\r\n\r\nbody\r\n");
  auto attempt = [&](const std::vector<int>& generated) {
    std::vector<std::string> done;
    std::ifstream in(doneFile);
    for (std::string line; std::getline(in, line);) done.push_back(line);
    DeliveryParts parts{.done = &done,
                        .record =
                            [&] {
                              std::string text;
                              for (const std::string& line : done) text += line + "\n";
                              tavrin_test::WriteTestFile(doneFile, text);
                            },
                        .owe = {},
                        .steps = false,
                        .recordSteps = {}};
    DeliveryContext context;
    TrackDeliveryParts(context, &parts, outer);
    for (int fd : generated)
      router_->Route({.depth = 1, .recipients = Stored("pa@mail.test"), .originator = "ann@else.test", .spoolFile = fd,
                      .local = true, .context = &context});
    TrackDeliveryParts(context, nullptr);
  };
  auto reply = [&](const std::string& date, const std::string& text) {
    return MessageFile("Date: " + date + "\r\nFrom: ann@else.test\r\nSubject: hi\r\n\r\n" + text + "\r\n");
  };

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    attempt({reply("Mon, 1 Jan 2024 10:00:00 +0000", "I am away")});
    ::_exit(0);
  }
  // The crash, while the program runs.
  int status = 0;
  while (runsSoFar().empty()) {
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the delivery ended without running the program";
    platform::SleepMs(10);
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ::unlink(block.c_str());
  ::kill(runsSoFar()[0], SIGKILL);
  ASSERT_EQ(MailboxFiles("mail.test/kat").size(), 1u);

  // The next attempt, a moment later (the test's clock stands still, and
  // the names of new files come from it).
  platform::SetClock(platform::Now() + 1);
  attempt({reply("Mon, 1 Jan 2024 10:05:00 +0000", "I am away"), reply("Mon, 1 Jan 2024 10:05:00 +0000", "Back")});
  EXPECT_EQ(runsSoFar().size(), 2u);
  EXPECT_EQ(MailboxFiles("mail.test/kat").size(), 2u);
  // The crashed run stays owed, by the message as it was generated first.
  EXPECT_EQ(TakeHandedOver(), std::vector<std::string>{"route pa@mail.test"});
}

}  // namespace
}  // namespace mailproc_test
