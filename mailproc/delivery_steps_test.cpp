// The steps of a tracked delivery: each recipient token routed, each part
// of one recipient's delivery and each program's run is recorded by the
// delivery's owner as it ends, and an attempt after a crash (a forked
// deliverer killed at a point) passes over what it finds done - it repeats
// at most the one step that was under way.
#include "mailproc/delivery_parts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/address.h"
#include "mailproc/mailbox_router.h"
#include "mailproc/maildb.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/stored_recipients_test.h"
#include "mailproc/testkit_test.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/test_programs.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

constexpr char kFooter[] = "-- lk footer --\r\n";

class DeliveryStepsTest : public MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    MailboxRouterRules rules;
    rules.policy = MailboxServicePolicy("p");
    rules.routeQueueVersion = rules.queueVersion = "1.0";
    router_ = std::make_unique<MailboxRouter>(rules);
    previous_ = RegisterRouter([this](const RouteRequest& r) { return router_->Route(r); });
    AddDomain("mail.test");
    for (const char* user : {"u1", "u2", "u3", "kat"}) AddUser(user, "mail.test", std::string("mail.test/") + user);
    done_ = Home("done");
  }
  void TearDown() override {
    RegisterRouter(previous_);
    MailprocTest::TearDown();
  }

  void AddProgram(const std::string& alias, const std::string& keepIn = "") {
    EXECSTRUCT e = tavrin_test::ProgramAliasRecord(alias, "mail.test", programs_.Add(alias), keepIn);
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  }
  std::vector<int> Runs(const std::string& alias) { return programs_.Runs(alias); }
  // A list with `members` and a footer text.
  void AddFooterList(const std::string& alias, const std::vector<std::string>& members) {
    LISTSTRUCT list = AddList(alias, "mail.test", members);
    const std::string footer = alias + ".foot";
    CopyBounded(list.FooterFile, footer.c_str(), sizeof list.FooterFile);
    SaveList(list);
    tavrin_test::WriteTestFile(ConfigPath() + "/" + footer, kFooter);
  }
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    for (const std::string& f : platform::ListDir(MailPath() + "/forward", "*.ou*", false)) {
      std::string text;
      platform::ReadFile(MailPath() + "/forward/" + f, text);
      out.push_back(text.substr(4, text.find("\r\n") - 4));
    }
    return out;
  }

  // One attempt of the delivery of `message` to `recipients`, tracked by an
  // owner that keeps its done parts in a file (written anew at each
  // record); `keepsSteps` as DeliveryParts::steps. `crashAfterRun`: the
  // process ends as soon as a program's run is recorded.
  void Attempt(int message, const std::string& recipients, bool keepsSteps, bool crashAfterRun = false) {
    std::vector<std::string> done;
    std::ifstream in(done_);
    for (std::string line; std::getline(in, line);) done.push_back(line);
    auto write = [&] {
      std::string text;
      for (const std::string& line : done) text += line + "\n";
      tavrin_test::WriteTestFile(done_, text);
    };
    DeliveryParts parts{.done = &done,
                        .record =
                            [&] {
                              write();
                              if (crashAfterRun && done.back().rfind("step\t", 0) == 0) ::_exit(0);
                            },
                        .owe = {},
                        .steps = keepsSteps,
                        .recordSteps = write};
    DeliveryContext context;
    TrackDeliveryParts(context, &parts, message);
    router_->Route({.recipients = Stored(recipients), .originator = "ann@else.test", .spoolFile = message, .local = true,
                    .ruleFlag = true, .remoteFallback = true, .context = &context});
    TrackDeliveryParts(context, nullptr);
  }

  // The attempt in a child process that ends at a point: killed once
  // `until` holds, or (`crashAfterRun`) by itself.
  void AttemptKilled(int message, const std::string& recipients, bool keepsSteps, bool crashAfterRun,
                     const std::function<bool()>& until) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Attempt(message, recipients, keepsSteps, crashAfterRun);
      ::_exit(1);
    }
    int status = 0;
    pid_t ended = 0;
    while (ended == 0 && !until()) {
      ended = ::waitpid(child, &status, WNOHANG);
      if (ended == 0) platform::SleepMs(10);
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the attempt went past the point";
    // The next attempt, a moment later (the test's clock stands still, and
    // the names of new files come from it).
    platform::SetClock(platform::Now() + 1);
  }

  // The copies in `box`, each with the list's footer once.
  size_t ListCopies(const std::string& box) {
    const std::vector<std::string> files = MailboxFiles(box);
    for (const std::string& f : files) {
      const std::string text = tavrin_test::ReadTestFile(f);
      size_t n = 0;
      for (size_t at = text.find(kFooter); at != std::string::npos; at = text.find(kFooter, at + 1)) ++n;
      EXPECT_EQ(n, 1u) << box << ": " << text;
    }
    return files.size();
  }

  tavrin_test::TestPrograms programs_;
  std::unique_ptr<MailboxRouter> router_;
  RecipientRouter previous_;
  std::string done_;
};

// List lk: u1, a list within it, a remote member, pa (a program that ends
// at once and keeps a copy in kat's mailbox), pz (a program that runs
// until the test lets it end), u2. A kill while pz runs: the next attempt
// serves pz once more and u2, and nobody else again - the list's texts
// once in every copy.
TEST_F(DeliveryStepsTest, AKillInAListsDistributionRepeatsOnlyTheMemberUnderWay) {
  AddProgram("pa", "mail.test/kat");
  AddProgram("pz");
  AddFooterList("lk", {"u1@mail.test", "inner@mail.test", "far@remote.test", "pa@mail.test", "pz@mail.test",
                       "u2@mail.test"});
  AddList("inner", "mail.test", {"u3@mail.test"});
  const int message = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
  programs_.Block("pz");
  AttemptKilled(message, "lk@mail.test", true, false, [&] { return !Runs("pz").empty(); });
  programs_.Unblock("pz");
  tavrin_test::TestPrograms::EndIfBlocked(Runs("pz")[0]);
  EXPECT_EQ(ListCopies("mail.test/u1"), 1u);
  EXPECT_EQ(ListCopies("mail.test/u2"), 0u);

  Attempt(message, "lk@mail.test", true);
  EXPECT_EQ(ListCopies("mail.test/u1"), 1u);
  EXPECT_EQ(ListCopies("mail.test/u3"), 1u);
  EXPECT_EQ(Queued(), std::vector<std::string>{"far@remote.test"});
  EXPECT_EQ(ListCopies("mail.test/kat"), 1u);
  EXPECT_EQ(Runs("pa").size(), 1u);
  EXPECT_EQ(Runs("pz").size(), 2u);
  EXPECT_EQ(ListCopies("mail.test/u2"), 1u);
}

// A crash once a program's run has ended and before its delivery is
// recorded: the run is recorded as soon as it ends, by any owner, so the
// next attempt does not run the program again (nor store its copy).
TEST_F(DeliveryStepsTest, AProgramsRunIsNotRepeatedOnceItEnded) {
  AddProgram("pa", "mail.test/kat");
  AddList("lk", "mail.test", {"u1@mail.test", "pa@mail.test", "u2@mail.test"});
  struct Case {
    const char* recipients;
    bool keepsSteps;
  };
  for (const Case& c : {Case{"pa@mail.test", true}, Case{"pa@mail.test", false}, Case{"lk@mail.test", true},
                        Case{"lk@mail.test", false}}) {
    SCOPED_TRACE(std::string(c.recipients) + (c.keepsSteps ? ", owner keeps steps" : ""));
    for (const char* box : {"u1", "u2", "kat"}) std::filesystem::remove_all(MailPath() + "/mail.test/" + box);
    const size_t runsBefore = Runs("pa").size();
    std::filesystem::remove(done_);
    const int message = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    AttemptKilled(message, c.recipients, c.keepsSteps, true, [] { return false; });
    ASSERT_EQ(Runs("pa").size(), runsBefore + 1);
    Attempt(message, c.recipients, c.keepsSteps);
    EXPECT_EQ(Runs("pa").size(), runsBefore + 1);
    EXPECT_EQ(MailboxFiles("mail.test/kat").size(), 1u);
    const bool list = std::string(c.recipients) == "lk@mail.test";
    EXPECT_EQ(MailboxFiles("mail.test/u2").size(), list ? 1u : 0u);
    // u1 came before pa: passed over where the owner keeps steps.
    if (c.keepsSteps) {
      EXPECT_EQ(MailboxFiles("mail.test/u1").size(), list ? 1u : 0u);
    }
  }
}

// What a delivery records as it goes: blocks that add the deferred writes
// and done parts of each step to the state before them, until a new state
// replaces them all; a block cut short adds nothing.
TEST(PendingEnvelopeTest, AddedBlocksAddToTheStateBeforeThem) {
  // Three writes kept for later, as the envelope holds them.
  auto kept = [](const char* box) {
    DeferredWrite w;
    w.box = box;
    return EncodeDeferredWrite(w);
  };
  const std::string d1 = kept("u1"), d2 = kept("u2"), d3 = kept("u3");
  const std::string head = "TAVRIN-SMTP-ENVELOPE 1\noriginator ann@else.test\nlocal [L]lk@mail.test\nremote \n";
  const std::string state = "\nstate\nlocal [L]lk@mail.test\nremote \ndeferred " + d1 + "\ndone p1\nstate-end\n";
  const std::string more = "\nstate-more\ndeferred " + d2 + "\ndone s1\nstate-end\n";
  const std::string torn = "\nstate-more\ndeferred " + d3 + "\ndone s2\n";
  const std::string next = "\nstate\nlocal \nremote \ndeferred " + d1 + "\ndeferred " + d2 + "\nstate-end\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> deferred, done;
    const char* local;
  };
  const Case cases[] = {
      {"a state and what was added", head + state + more, {d1, d2}, {"p1", "s1"}, "[L]lk@mail.test"},
      {"to the first lines", head + more + more, {d2, d2}, {"s1", "s1"}, "[L]lk@mail.test"},
      {"a block cut short", head + state + more + torn, {d1, d2}, {"p1", "s1"}, "[L]lk@mail.test"},
      {"a new state", head + state + more + next, {d1, d2}, {}, ""},
      {"added to the new state", head + state + more + next + more, {d1, d2, d2}, {"s1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PendingEnvelope e;
    ASSERT_TRUE(ParsePendingEnvelope(c.text, e));
    EXPECT_EQ(e.originator, "ann@else.test");
    EXPECT_EQ(EncodeRecipients(e.localList), c.local);
    EXPECT_EQ(e.deferredWrites, c.deferred);
    EXPECT_EQ(e.doneParts, c.done);
  }
}

}  // namespace
}  // namespace mailproc_test
