// How a collected message is addressed: a shared account's header names
// plain addresses only, and only the administrator's forward of unknown
// recipients may leave the server again.
#include "collect/collected_delivery.h"

#include <gtest/gtest.h>

#include <memory>

#include "collect/testkit_test.h"
#include "common/settings.h"
#include "mailproc/recipient_codec.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

// A message of a shared account, in its spool file in a temporary home.
class CollectedDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.TempPath = home_ / "temp";
    platform::MakeDirs(g.TempPath);
    SetServerSettings(g);
    SetSmtpSettings(SmtpSettingsBlock());
    spool_ = std::make_unique<CollectSpool>();
    spool_->Write("From: x@far.example\r\n\r\nhi\r\n");
    ASSERT_TRUE(spool_->ok());
    m.spool = spool_.get();
    m.originator = "x@far.example";
    run = JoeMailboxRun(-1, account_, "shared");
    run.shared = true;
  }

  tavrin_test::TempHome home_;
  ACCOUNTSTRUCT account_{};
  std::unique_ptr<CollectSpool> spool_;
  CollectedMessage m;
  MailboxRun run;
};

// A header can be written by anyone: an address in one of the router's own
// token forms (a route queue, a kind prefix, a "|" recipient part) is
// reported and never reaches the router.
TEST_F(CollectedDeliveryTest, SharedHeaderNamesOnlyPlainLocalAddresses) {
  m.recipients = "joe@mail.test [R]hub|far@remote.example [U]joe@mail.test|far@remote.example "
                 "ann@mail.test|far@remote.example kim@mail.test";
  std::vector<RouteRequest> calls;
  bool handled = true;
  CollectRouter router = [&](const RouteRequest& r) {
    calls.push_back(r);
    DeliveryOutcome o;
    o.handled = handled;
    return o;
  };
  DeliveryOutcome outcome = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(EncodeRecipients(calls[0].recipients), "joe@mail.test");
  EXPECT_EQ(EncodeRecipients(calls[1].recipients), "kim@mail.test");
  for (const RouteRequest& r : calls) {
    EXPECT_FALSE(r.remoteFallback);
    EXPECT_TRUE(r.local && r.ruleFlag);
    EXPECT_EQ(r.served, calls[0].served);  // one list of mailboxes served for all
  }
  EXPECT_EQ(outcome.unhandled, (std::vector<std::string>{"[R]hub|far@remote.example",
                                                         "[U]joe@mail.test|far@remote.example",
                                                         "ann@mail.test|far@remote.example"}));
  EXPECT_EQ(outcome.served, (std::vector<std::string>{"joe@mail.test", "kim@mail.test"}));
  EXPECT_TRUE(outcome.MayLetGo());

  // Nothing local handled: the SMTP key's ForwardUnknown gets it, and that
  // address, the administrator's choice, may be outside.
  SmtpSettingsBlock smtp;
  smtp.Flags = SmtpFlagForwardUnknown;
  smtp.ForwardUnknown = "catch@remote.example";
  SetSmtpSettings(smtp);
  calls.clear();
  m.recipients = "stranger@remote.example";
  handled = false;
  outcome = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].remoteFallback);
  EXPECT_EQ(EncodeRecipients(calls[1].recipients), "catch@remote.example");
  EXPECT_TRUE(calls[1].remoteFallback);
}

// Each recipient on its own: one whose copy failed is tried again at the
// next run, those reached before are not routed again and count as handled,
// and the administrator's forward waits while a copy is pending.
TEST_F(CollectedDeliveryTest, RecipientsReachedBeforeAreNotServedAgain) {
  SmtpSettingsBlock smtp;
  smtp.Flags = SmtpFlagForwardUnknown;
  smtp.ForwardUnknown = "catch@remote.example";
  SetSmtpSettings(smtp);
  m.recipients = "joe@mail.test ann@mail.test nobody@mail.test";
  std::vector<std::string> routed;
  CollectRouter router = [&](const RouteRequest& r) {
    routed.push_back(EncodeRecipients(r.recipients));
    DeliveryOutcome o;
    o.handled = EncodeRecipients(r.recipients) != "nobody@mail.test";
    o.failed = EncodeRecipients(r.recipients) == "ann@mail.test";
    return o;
  };
  DeliveryOutcome first = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{});
  EXPECT_FALSE(first.MayLetGo());
  EXPECT_EQ(first.served, std::vector<std::string>{"joe@mail.test"});
  EXPECT_EQ(first.unhandled, std::vector<std::string>{"nobody@mail.test"});

  routed.clear();
  router = [&](const RouteRequest& r) {
    routed.push_back(EncodeRecipients(r.recipients));
    DeliveryOutcome o;
    o.handled = EncodeRecipients(r.recipients) == "ann@mail.test";
    return o;
  };
  DeliveryOutcome second = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{}, {"JOE@mail.test"});
  EXPECT_EQ(routed, (std::vector<std::string>{"ann@mail.test", "nobody@mail.test"}));
  EXPECT_TRUE(second.MayLetGo());
  EXPECT_EQ(second.served, std::vector<std::string>{"ann@mail.test"});

  // Nothing reached now, but joe was before: no forward of the unknown.
  routed.clear();
  m.recipients = "joe@mail.test nobody@mail.test";
  DeliveryOutcome third = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{}, {"joe@mail.test"});
  EXPECT_EQ(routed, std::vector<std::string>{"nobody@mail.test"});
  EXPECT_TRUE(third.MayLetGo());
}

// Recipients an earlier run's stop cut off in their program are routed
// again, each once - also one the header names - and without the
// originator's copy-out, which went with the first run; one served since
// is not.
TEST_F(CollectedDeliveryTest, OwedRecipientsAreRoutedOnceMore) {
  m.recipients = "joe@mail.test pa@mail.test";
  std::vector<RouteRequest> calls;
  CollectRouter router = [&](const RouteRequest& r) {
    calls.push_back(r);
    DeliveryOutcome o;
    o.handled = true;
    return o;
  };
  DeliveryOutcome outcome = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{}, {"joe@mail.test"},
                                                    {"PA@mail.test", "pb@mail.test", "pc@mail.test"});
  std::vector<std::string> routed;
  for (const RouteRequest& r : calls) routed.push_back(EncodeRecipients(r.recipients));
  EXPECT_EQ(routed, (std::vector<std::string>{"pa@mail.test", "pb@mail.test", "pc@mail.test"}));
  for (const RouteRequest& r : calls) {
    EXPECT_FALSE(r.fullProcessing) << EncodeRecipients(r.recipients);
    EXPECT_TRUE(r.local && r.ruleFlag);
    EXPECT_FALSE(r.remoteFallback);
  }
  EXPECT_EQ(outcome.served, routed);
  EXPECT_TRUE(outcome.MayLetGo());

  // Served since: not again. An owed recipient keeps the message.
  calls.clear();
  outcome = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{},
                                    {"joe@mail.test", "pa@mail.test", "pb@mail.test"}, {"pa@mail.test", "pb@mail.test"});
  EXPECT_TRUE(calls.empty());
  outcome.owed = true;
  EXPECT_FALSE(outcome.MayLetGo());
}

}  // namespace
