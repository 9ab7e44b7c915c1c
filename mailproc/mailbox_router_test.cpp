// The router of the mailbox services (IMAP4, POP3): which recipients it
// lets leave the server again, and what it reports as reaching nobody.
#include "mailproc/mailbox_router.h"

#include <algorithm>
#include <filesystem>

#include "common/address.h"
#include "common/msgfiles.h"
#include "mailproc/maildb.h"
#include "mailproc/testkit_test.h"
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
    const bool handled = router_->Route({.recipients = c.recipients,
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
// server (no remote fallback: a collected header's address) is queued for
// nobody - the copy fails, so its caller keeps the message - while one that
// may leave it waits in the main queue as before.
TEST_F(MailboxRouterTest, AnUnansweredRecipientWithoutTheFallbackIsQueuedForNobody) {
  AddDomain("mail.test");
  AddUser("joe", "mail.test", "mail.test/joe");
  TVR_DB_CloseDatabase(nullptr);
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "with fallback" : "without fallback");
    std::filesystem::remove_all(MailPath() + "/forward");
    int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    RouteReport report;
    router_->Route({.recipients = "victim@far.example joe@mail.test",
                    .originator = "ann@else.test",
                    .spoolFile = fd,
                    .local = true,
                    .fullProcessing = true,
                    .ruleFlag = true,
                    .remoteFallback = fallback},
                   &report);
    EXPECT_EQ(report.failed, !fallback);
    const std::vector<std::string> queued = {"joe@mail.test", "victim@far.example"};
    EXPECT_EQ(Queued(), fallback ? queued : std::vector<std::string>());
  }
}

// A mailbox whose names are used up (a flood; the clock stands still
// here) is never waited for: the thread that routes serves others too. A
// user's copy and a program alias that stores into that mailbox are kept
// for a later delivery (queued for their addresses, the program not run
// yet) when the message may go out again; else the delivery fails, and its
// collector keeps the message where it came from.
TEST_F(MailboxRouterTest, AMailboxOutOfNamesIsKeptForLaterNeverWaitedFor) {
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
  const size_t held = MailboxFiles("mail.test/joe").size();
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "with fallback" : "without fallback");
    std::filesystem::remove_all(MailPath() + "/forward");
    int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    RouteReport report;
    router_->Route({.recipients = "joe@mail.test prog@mail.test",
                    .originator = "ann@else.test",
                    .spoolFile = fd,
                    .local = true,
                    .remoteFallback = fallback},
                   &report);
    EXPECT_EQ(report.failed, !fallback);
    const std::vector<std::string> queued = {"joe@mail.test", "prog@mail.test"};
    EXPECT_EQ(Queued(), fallback ? queued : std::vector<std::string>());
    EXPECT_EQ(MailboxFiles("mail.test/joe").size(), held);
    EXPECT_FALSE(std::filesystem::exists(Home("ran")));
  }
}

}  // namespace
}  // namespace mailproc_test
