// The reload control of the SMTP service and its run-now request.
#include "smtp/service.h"

#include <gtest/gtest.h>

#include <string>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Hive;

TEST(SmtpControlHandlerTest, ReloadStartsAQueuePassOnlyForAnUpdateOfOneWhenNoneRuns) {
  tavrin_test::TempHome home;
  int passes = 0;
  SetSmtpQueuePassStarter([&] { ++passes; });
  auto update = [](const std::string& key) { return platform::RegValueType(Hive::LocalMachine, key, "Update"); };

  struct Case {
    const char* name;
    bool dword;           // write a DWORD (else a text)
    uint32_t value;
    int32_t passRunning;  // QueueRunActive while the reload runs
    int passes;           // passes started by the reload
  } cases[] = {
      {"DWORD 1 starts a pass", true, 1, 0, 1},
      {"text value is only deleted", false, 1, 0, 0},
      {"DWORD 2 is only deleted", true, 2, 0, 0},
      {"a running pass gets no second one", true, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    passes = 0;
    if (c.dword)
      ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "Update", c.value));
    else
      ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kSmtpParametersKey, "Update", "1"));
    QueueRunActive.store(c.passRunning);
    SmtpControlHandler(platform::kControlInterrogate);
    QueueRunActive.store(0);
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(update(kSmtpParametersKey), platform::RegType::None);
  }
  // Without a request a reload only reloads.
  passes = 0;
  SmtpControlHandler(platform::kControlInterrogate);
  EXPECT_EQ(passes, 0);
  SetSmtpQueuePassStarter(nullptr);
}

// The ODBC event log follows SysFlagOdbcLog at every reload.
TEST(SmtpControlHandlerTest, ReloadSwitchesTheOdbcLogWithItsFlag) {
  tavrin_test::TempHome home;
  for (bool on : {true, false, true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    LoadGlobalSettings();
    ServerSettingsBlock g = *GetServerSettings();
    g.Flags = on ? (g.Flags | SysFlagOdbcLog) : (g.Flags & ~SysFlagOdbcLog);
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
    SetServerSettings(ServerSettingsBlock());
    SmtpControlHandler(platform::kControlInterrogate);
    EXPECT_EQ(GetOdbcLogWriter() != nullptr, on);
  }
}

}  // namespace
