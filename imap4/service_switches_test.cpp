// The switch actions of the two collecting services by their own names:
// each installs, starts, stops and removes its own registration.
#include <gtest/gtest.h>

#include "imap4/service.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "pop3/service.h"
#include "tests/support/temp_home.h"

namespace {

// Pairs a registration name with the four switch actions expected to act on it, so one loop can
// put both services through the same sequence.
struct Switches {
  const char* serviceName;
  int (*install)(bool);
  int (*remove)();
  int (*start)();
  int (*stop)();
};

TEST(CollectingServiceSwitches, EachServiceHasItsOwnInstallRemoveStartAndStop) {
  const Switches services[] = {
      {"TavrinPop3", InstallPop3Service, RemovePop3Service, StartPop3Service, StopPop3Service},
      {"TavrinImap4", InstallImapService, RemoveImapService, StartImapService, StopImapService},
  };
  for (const Switches& s : services) {
    SCOPED_TRACE(s.serviceName);
    // Made anew in each pass: the first start below must find nothing installed.
    tavrin_test::TempHome home;
    EXPECT_EQ(s.start(), platform::kSwitchFailed);  // not installed
    EXPECT_EQ(s.install(false), platform::kSwitchOk);
    platform::ServiceConfig config;
    // Looked up by name, so an action that registered the other service fails here; ASSERT, since
    // config is read next.
    ASSERT_TRUE(platform::ServiceReadConfig(s.serviceName, config));
    EXPECT_EQ(config.startType, platform::kServiceDemandStart);
    EXPECT_EQ(s.install(false), platform::kSwitchAlready);
    // Only a repeat with the same start type answers kSwitchAlready; a different one updates the
    // registration and answers kSwitchOk.
    EXPECT_EQ(s.install(true), platform::kSwitchOk);  // now at boot
    ASSERT_TRUE(platform::ServiceReadConfig(s.serviceName, config));
    EXPECT_EQ(config.startType, platform::kServiceAutoStart);
    EXPECT_EQ(s.stop(), platform::kSwitchAlready);  // not running
    EXPECT_EQ(s.remove(), platform::kSwitchOk);
    EXPECT_FALSE(platform::ServiceIsRegistered(s.serviceName));
    // Removing twice is no failure, unlike starting what is not installed.
    EXPECT_EQ(s.remove(), platform::kSwitchAlready);
  }
}

}  // namespace
