// A step of a delivery nobody tracks, guarded by a pending message of its
// own: written and held before the step, its done parts recorded into it,
// removed when the step ends, left to the SMTP service when it is cut off.
// A copy of a tracked message, tracked with it.
#include "mailproc/delivery_parts.h"

#include <filesystem>

#include "mailproc/pending_delivery.h"
#include "mailproc/stored_recipients_test.h"
#include "mailproc/testkit_test.h"
#include "platform/files.h"
#include "platform/home.h"

namespace mailproc_test {
namespace {

class GuardedStepTest : public MailprocTest {
 protected:
  // The pending messages' envelopes in TempPath, parsed.
  std::vector<std::pair<std::string, PendingEnvelope>> Pending() {
    std::vector<std::pair<std::string, PendingEnvelope>> out;
    for (const std::string& name : platform::ListDir(Home("temp"), "*.spl.env", false)) {
      std::string text;
      PendingEnvelope e;
      EXPECT_TRUE(platform::ReadFile(Home("temp") + "/" + name, text) && ParsePendingEnvelope(text, e));
      out.emplace_back(Home("temp") + "/" + name, e);
    }
    return out;
  }

  RouteRequest Request(int fd) {
    return {.recipients = Stored("pa@mail.test"), .originator = "ann@else.test", .spoolFile = fd, .local = true,
            .ruleFlag = true};
  }
};

TEST_F(GuardedStepTest, HeldWhileItRunsDoneOnceRemovedOrLeftToTheSmtpService) {
  for (bool cutOff : {false, true}) {
    SCOPED_TRACE(cutOff ? "cut off" : "ended");
    std::filesystem::remove_all(Home("temp"));
    std::filesystem::create_directories(Home("temp"));
    const int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    DeliveryContext context;
    {
      GuardedStep step(&context, fd, DeferredRouting(Request(fd), Stored("pa@mail.test")), "s");
      ASSERT_TRUE(step.active());
      EXPECT_TRUE(DeliveryTracked(&context, fd));
      auto pending = Pending();
      ASSERT_EQ(pending.size(), 1u);
      const std::string envelope = pending[0].first;
      const std::string spool = envelope.substr(0, envelope.size() - 4);
      // Nobody else takes it up while the step runs.
      EXPECT_TRUE(PendingHeldElsewhere(envelope));
      std::string copy;
      ASSERT_TRUE(platform::ReadFile(spool, copy));
      EXPECT_EQ(copy, Content(fd));
      ASSERT_EQ(pending[0].second.deferredWrites.size(), 1u);
      DeferredWrite owed;
      ASSERT_TRUE(DecodeDeferredWrite(pending[0].second.deferredWrites[0], owed));
      EXPECT_TRUE(owed.route && owed.routeLocal && owed.routeRules);
      EXPECT_EQ(owed.toValue, "pa@mail.test");
      EXPECT_EQ(pending[0].second.originator, "ann@else.test");

      // The copy is on disk before the step goes on.
      EXPECT_FALSE(ProgramCopyStored(&context, fd, "pa@mail.test"));
      ProgramCopyDone(&context, fd, "pa@mail.test", "/mail/kat/1.in");
      EXPECT_EQ(ProgramCopyStored(&context, fd, "pa@mail.test"), std::optional<std::string>("/mail/kat/1.in"));
      pending = Pending();
      ASSERT_EQ(pending.size(), 1u);
      EXPECT_EQ(pending[0].second.doneParts.size(), 1u);

      if (cutOff) step.Keep();
      else step.Done();
      EXPECT_FALSE(DeliveryTracked(&context, fd));
      if (cutOff) {
        // The SMTP service's now, with the copy done.
        EXPECT_FALSE(PendingHeldElsewhere(envelope));
        EXPECT_TRUE(std::filesystem::exists(spool));
        ASSERT_EQ(Pending().size(), 1u);
        EXPECT_EQ(Pending()[0].second.doneParts, pending[0].second.doneParts);
      } else {
        EXPECT_EQ(Pending().size(), 0u);
        EXPECT_FALSE(std::filesystem::exists(spool));
      }
    }
  }
}

// A delivery its owner tracks keeps what a step leaves itself: no pending
// message, and the owner's tracking goes on. Inside a guarded step of
// another message (a notice written during a delivery) the owner's
// tracking comes back after the step.
TEST_F(GuardedStepTest, ATrackedDeliveryIsItsOwnersAndComesBackAfterAnotherStep) {
  const int owned = MessageFile("Subject: owned\r\n\r\nbody\r\n");
  const int other = MessageFile("Subject: other\r\n\r\nbody\r\n");
  std::vector<std::string> done;
  int recorded = 0;
  DeliveryParts parts{.done = &done, .record = [&] { ++recorded; }, .owe = {}, .steps = false, .recordSteps = {}};
  DeliveryContext context;
  TrackDeliveryParts(context, &parts, owned);
  {
    GuardedStep step(&context, owned, DeferredRouting(Request(owned), Stored("pa@mail.test")), "s");
    EXPECT_FALSE(step.active());
    EXPECT_TRUE(Pending().empty());
  }
  {
    GuardedStep step(&context, other, DeferredRouting(Request(other), Stored("pa@mail.test")), "s");
    EXPECT_TRUE(step.active());
    EXPECT_FALSE(DeliveryTracked(&context, owned));
    step.Done();
  }
  EXPECT_TRUE(DeliveryTracked(&context, owned));
  ProgramCopyDone(&context, owned, "pa@mail.test", "/mail/kat/2.in");
  // The other message's step, guarded by a pending message of its own, is
  // done for the delivery it came up in; then the copy.
  EXPECT_EQ(recorded, 2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].rfind("generated-step\tpa@mail.test\t", 0), 0u) << done[0];
  TrackDeliveryParts(context, nullptr);
  EXPECT_TRUE(Pending().empty());
}

// A copy a step makes of a tracked message (a list's, rewritten for its
// members) shares the delivery's done parts, so that an attempt that makes
// the copy anew finds them; a recipient cut off there is not owed with the
// message, whose text is not the copy's. The copy names the delivery it
// was made for and the steps that make it again, a copy of a copy (a list
// within a list) both steps, outermost first.
TEST_F(GuardedStepTest, ACopyOfATrackedMessageSharesItsDonePartsAndOwesNothing) {
  const int owned = MessageFile("Subject: owned\r\n\r\nbody\r\n");
  const int copy = MessageFile("Subject: owned\r\n\r\nbody\r\n-- footer --\r\n");
  const int inner = MessageFile("Subject: owned\r\n\r\nbody\r\n-- footer --\r\n-- inner --\r\n");
  std::vector<std::string> done;
  int recorded = 0, owed = 0;
  DeliveryParts parts{.done = &done,
                      .record = [&] { ++recorded; },
                      .owe =
                          [&](const std::string&) {
                            ++owed;
                            return true;
                          },
                      .steps = false,
                      .recordSteps = {}};
  int delivery = -1;
  std::vector<std::string> steps;
  DeliveryContext context;
  {
    TrackedCopy untracked(&context, owned, copy, "outer");
    EXPECT_FALSE(DeliveryTracked(&context, copy));
    EXPECT_FALSE(CopyOfDelivery(&context, copy, delivery, steps));
  }
  TrackDeliveryParts(context, &parts, owned);
  {
    TrackedCopy tracking(&context, owned, copy, "outer");
    EXPECT_TRUE(DeliveryTracked(&context, copy));
    ASSERT_TRUE(CopyOfDelivery(&context, copy, delivery, steps));
    EXPECT_EQ(delivery, owned);
    EXPECT_EQ(steps, std::vector<std::string>{"outer"});
    EXPECT_FALSE(ProgramCopyStored(&context, copy, "pa@mail.test"));
    ProgramCopyDone(&context, copy, "pa@mail.test", "/mail/kat/3.in");
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(done.size(), 1u);
    EXPECT_FALSE(OweRecipient(&context, copy, Stored("pa@mail.test").front()));
    GuardedStep step(&context, copy, DeferredRouting(Request(copy), Stored("pa@mail.test")), "s");
    EXPECT_FALSE(step.active());
    {
      TrackedCopy nested(&context, copy, inner, "inner");
      EXPECT_EQ(ProgramCopyStored(&context, inner, "pa@mail.test"), std::optional<std::string>("/mail/kat/3.in"));
      ASSERT_TRUE(CopyOfDelivery(&context, inner, delivery, steps));
      EXPECT_EQ(delivery, owned);
      EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner"}));
      EXPECT_FALSE(CopyOfDelivery(&context, copy, delivery, steps));
    }
    EXPECT_FALSE(CopyOfDelivery(&context, inner, delivery, steps));
    ASSERT_TRUE(CopyOfDelivery(&context, copy, delivery, steps));
    EXPECT_EQ(steps, std::vector<std::string>{"outer"});
  }
  // The message's own tracking again: the part is there, and it owes.
  EXPECT_FALSE(DeliveryTracked(&context, copy));
  EXPECT_FALSE(CopyOfDelivery(&context, copy, delivery, steps));
  EXPECT_FALSE(CopyOfDelivery(&context, owned, delivery, steps));
  EXPECT_EQ(ProgramCopyStored(&context, owned, "pa@mail.test"), std::optional<std::string>("/mail/kat/3.in"));
  {
    TrackedCopy itself(&context, owned, owned, "itself");
    EXPECT_TRUE(OweRecipient(&context, owned, Stored("pa@mail.test").front()));
    EXPECT_FALSE(CopyOfDelivery(&context, owned, delivery, steps));
  }
  EXPECT_EQ(owed, 1);
  TrackDeliveryParts(context, nullptr);
  EXPECT_TRUE(Pending().empty());
}

// Long work within a guarded step (a list's members) goes on only past
// what is on disk: once the state of a step that ended cannot be
// recorded, the work ends before the next step, as at a stop, and the
// step is left to the SMTP service, which does again only the one whose
// record failed. While records succeed, the work goes on.
TEST_F(GuardedStepTest, ARecordThatFailsEndsLongWorkBeforeItsNextStep) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "its record fails" : "it is recorded");
    std::filesystem::remove_all(Home("temp"));
    std::filesystem::create_directories(Home("temp"));
    const int fd = MessageFile("From: ann@else.test\r\nSubject: hi\r\n\r\nbody\r\n");
    DeliveryContext context;
    {
      GuardedStep guard(&context, fd, DeferredRouting(Request(fd), Stored("team@mail.test")), "s");
      ASSERT_TRUE(guard.active());
      {
        DeliveryStep first(&context, fd, DeliveryStep::Kind::Recipient, "joe@mail.test");
        first.Done();
      }
      EXPECT_FALSE(EndAtStop(&context, fd)) << "the first step is recorded";
      {
        DeliveryStep second(&context, fd, DeliveryStep::Kind::Recipient, "ann@mail.test");
        second.Done();
      }
      if (full) {
        // Neither its room nor an envelope written anew takes the record.
        platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, ".spl.env");
        platform::SetFileHookForTest([](platform::FileFault step, const std::string& path) {
          if (step == platform::FileFault::Create && path.find(kEnvelopeTempPrefix) != std::string::npos)
            platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, kEnvelopeTempPrefix);
        });
      }
      const bool ended = EndAtStop(&context, fd);
      platform::SetFileHookForTest({});
      platform::ClearFileFaultForTest();
      EXPECT_EQ(ended, full);
      guard.Done();
    }
    const auto pending = Pending();
    if (!full) {
      EXPECT_TRUE(pending.empty());
      continue;
    }
    // Left to the SMTP service with the first step done, not the second.
    ASSERT_EQ(pending.size(), 1u);
    size_t steps = 0;
    for (const std::string& line : pending[0].second.doneParts) steps += line.rfind("step\t", 0) == 0;
    EXPECT_EQ(steps, 1u);
    EXPECT_NE(EventLog().find("Cannot record the delivery state of "), std::string::npos);
  }
}

// Long work says why it ended each time it ends: a delivery whose turn
// ended once (a generated message's list, handed on while the delivery
// went on) and that later ends as its state cannot be recorded does not
// say its turn is over (the log would hide a full disk as a pause).
TEST(EndAtStopTest, SaysWhyEachEndCame) {
  DeliveryContext context;
  std::vector<std::string> done;
  bool stopped = false, unrecorded = false, turnOver = false;
  DeliveryParts parts;
  parts.done = &done;
  parts.steps = true;
  parts.stopped = &stopped;
  parts.unrecorded = &unrecorded;
  context.turnOver = [&] { return turnOver; };
  TrackDeliveryParts(context, &parts, 7);
  struct Case {
    const char* what;
    bool turnOver, unrecorded;
    bool ends, forATurn;
  };
  for (const Case& c : {Case{"its turn is over", true, false, true, true},
                        Case{"its state cannot be recorded", false, true, true, false},
                        Case{"nothing ends it", false, false, false, false},
                        Case{"its turn is over again", true, true, true, true}}) {
    SCOPED_TRACE(c.what);
    turnOver = c.turnOver;
    unrecorded = c.unrecorded;
    ASSERT_EQ(EndAtStop(&context, 7), c.ends);
    if (c.ends) {
      EXPECT_EQ(EndedForATurn(&context), c.forATurn);
    }
  }
  TrackDeliveryParts(context, nullptr);
}

}  // namespace
}  // namespace mailproc_test
