// The reload control of the SMTP service and its run-now request.
#include "smtp/service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "platform/home.h"
#include "platform/program_run.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using platform::Hive;

// The run-now request reaches the queue, whether or not a pass runs (a
// running one makes one more round for it: smtp/queuepass.h).
TEST(SmtpControlHandlerTest, ReloadAsksForAQueuePassOnlyForAnUpdateOfOne) {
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
      {"a running pass is asked too", true, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    passes = 0;
    if (c.dword)
      ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "Update", c.value));
    else
      ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kSmtpParametersKey, "Update", "1"));
    SmtpState().QueueRunActive.store(c.passRunning);
    SmtpControlHandler(platform::kControlInterrogate);
    SmtpState().QueueRunActive.store(0);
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

// The service's own run: it starts, serves, and stops on the stop control.
// At its start (and only there) it deletes a queue pass's `Updating` marker
// a killed run left behind; a reload leaves a running pass's marker alone.
TEST(SmtpServiceRunTest, StartDeletesAStaleUpdatingMarkerAndAReloadKeepsIt) {
  tavrin_test::TempHome home;
  InitNetworkInfo();
  ASSERT_TRUE(platform::RegCreateKey(Hive::LocalMachine, kControlParametersKey));
  LoadGlobalSettings();  // the defaults below the home
  ASSERT_TRUE(SaveGlobalSettings());  // and their folders
  platform::MakeDirs(GetServerSettings()->ConfigPath);
  ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "Port", 0));
  ASSERT_TRUE(SetSmtpUpdating());
  SmtpState().ServiceStopping.store(false);
  uint32_t exitCode = 99;
  std::thread run([&] { exitCode = RunSmtpService(); });
  // A failing check still ends the run before the test goes.
  struct StopAtEnd {
    std::thread& run;
    ~StopAtEnd() {
      if (!run.joinable()) return;
      SmtpControlHandler(platform::kControlStop);
      run.join();
    }
  } stopAtEnd{run};
  auto port = [] {
    SmtpServiceState::Service& svc = SmtpState().service;
    std::lock_guard<std::mutex> lock(svc.mutex);
    return svc.port ? svc.port->port() : 0;
  };
  ASSERT_TRUE(tavrin_test::WaitUntil([&] {
    return GetServiceStatusRecord().currentState == platform::kServiceRunning && port() != 0;
  }));
  EXPECT_FALSE(IsSmtpUpdating());

  ASSERT_TRUE(SetSmtpUpdating());  // a pass at work
  SmtpControlHandler(platform::kControlInterrogate);
  EXPECT_TRUE(IsSmtpUpdating());

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  char greeting[256] = {};
  ASSERT_GT(::recv(fd, greeting, sizeof greeting - 1, 0), 0);
  EXPECT_EQ(std::string(greeting).rfind("220 TAVRIN SMTP-Server", 0), 0u) << greeting;
  ::close(fd);

  SmtpControlHandler(platform::kControlStop);
  run.join();
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(port(), 0);
  SmtpState().ServiceStopping.store(false);
  // The stop also ends the process's long work (programs, distributions)
  // until its next run allows it again; the tests after this one are that.
  platform::AllowPrograms();
  ClearSmtpUpdating();
}

}  // namespace
