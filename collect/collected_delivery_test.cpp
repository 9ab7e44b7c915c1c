// How a collected message is addressed: a shared account's header names
// plain addresses only, and only the administrator's forward of unknown
// recipients may leave the server again.
#include "collect/collected_delivery.h"

#include <gtest/gtest.h>

#include "collect/testkit_test.h"
#include "common/settings.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

// A header can be written by anyone: an address in one of the router's own
// token forms (a route queue, a kind prefix, a "|" recipient part) is
// reported and never reaches the router.
TEST(CollectedDeliveryTest, SharedHeaderNamesOnlyPlainLocalAddresses) {
  tavrin_test::TempHome home;
  ServerSettingsBlock g;
  g.TempPath = home / "temp";
  platform::MakeDirs(g.TempPath);
  SetServerSettings(g);
  SetSmtpSettings(SmtpSettingsBlock());

  CollectSpool spool;
  spool.Write("From: x@far.example\r\n\r\nhi\r\n");
  ASSERT_TRUE(spool.ok());
  CollectedMessage m;
  m.spool = &spool;
  m.originator = "x@far.example";
  m.recipients = "joe@mail.test [R]hub|far@remote.example [U]joe@mail.test|far@remote.example "
                 "ann@mail.test|far@remote.example kim@mail.test";
  ACCOUNTSTRUCT account{};
  MailboxRun run = JoeMailboxRun(-1, account, "shared");
  run.shared = true;
  std::vector<RouteRequest> calls;
  bool handled = true;
  CollectRouter router = [&](const RouteRequest& r) {
    calls.push_back(r);
    DeliveryOutcome o;
    o.handled = handled;
    return o;
  };
  DeliveryOutcome outcome = DeliverCollectedMessage(run, m, router, CollectedDeliveryRules{});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].recipients, "joe@mail.test kim@mail.test");
  EXPECT_FALSE(calls[0].remoteFallback);
  EXPECT_TRUE(calls[0].local && calls[0].ruleFlag);
  EXPECT_EQ(outcome.unhandled, (std::vector<std::string>{"[R]hub|far@remote.example",
                                                         "[U]joe@mail.test|far@remote.example",
                                                         "ann@mail.test|far@remote.example"}));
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
  EXPECT_EQ(calls[1].recipients, "catch@remote.example");
  EXPECT_TRUE(calls[1].remoteFallback);
}

}  // namespace
