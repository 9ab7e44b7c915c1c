// The one life cycle every service program and desktop build goes
// through, driven with a host that records what it is asked: the order of
// the steps, and that every way out of a start that fails half-way undoes
// what was begun.
#include "mailproc/service_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "tests/support/temp_home.h"

namespace {

using Events = std::vector<std::string>;

// A host whose ports are a record of the calls.
class RecordingHost : public ServiceHost {
 public:
  explicit RecordingHost(Events& events) : events_(events) {}
  void Report(int32_t state, uint32_t) override {
    events_.push_back(state == platform::kServiceRunning ? "running" : "report");
  }
  int OpenPorts() override {
    events_.push_back("open");
    return openError;
  }
  void Serve() override {
    events_.push_back("serve");
    if (stopAsked) stopping->store(true);
  }
  void ClosePorts() override { events_.push_back("close"); }

  int openError = 0;
  bool stopAsked = true;  // serving ends with the stop control (else the socket failed)
  std::atomic<bool>* stopping = nullptr;

 private:
  Events& events_;
};

class ServiceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitNetworkInfo();
    ASSERT_TRUE(platform::RegCreateKey(platform::Hive::LocalMachine, kControlParametersKey));
    LoadGlobalSettings();               // the defaults below the home
    ASSERT_TRUE(SaveGlobalSettings());  // and their folders
    platform::MakeDirs(GetServerSettings()->ConfigPath);
    ASSERT_TRUE(platform::RegWriteDword(platform::Hive::LocalMachine, kSmtpParametersKey, "Port", 0));
  }

  ServiceRunSteps Steps(bool workStarts = true) {
    ServiceRunSteps s;
    s.odbcLog = &odbcLog_;
    s.stopping = &stopping_;
    s.atStart = [this] { events_.push_back("atStart"); };
    s.prepare = [this] { events_.push_back("prepare"); };
    s.accept.port = [] { return 0; };
    s.accept.startWork = [this, workStarts] {
      events_.push_back("startWork");
      return workStarts;
    };
    s.accept.stopWork = [this] { events_.push_back("stopWork"); };
    s.finish = [this] {
      events_.push_back("finish");
      return true;
    };
    return s;
  }

  tavrin_test::TempHome home_;
  OdbcLogFollower odbcLog_;
  std::atomic<bool> stopping_{false};
  Events events_;
};

TEST_F(ServiceRunTest, EveryWayOutUndoesWhatWasBegun) {
  struct {
    const char* name;
    int openError;
    bool workStarts;
    bool stopAsked;
    uint32_t exitCode;
    Events events;
  } cases[] = {
      {"served until the stop", 0, true, true, 0,
       {"report", "atStart", "prepare", "report", "report", "open", "startWork", "running", "serve", "stopWork",
        "close", "finish"}},
      {"the port cannot be bound", EACCES, true, true, EACCES,
       {"report", "atStart", "prepare", "report", "report", "open", "close", "finish"}},
      {"the work cannot start", 0, false, true, EAGAIN,
       {"report", "atStart", "prepare", "report", "report", "open", "startWork", "stopWork", "close", "finish"}},
      {"the listening socket failed", 0, true, false, EIO,
       {"report", "atStart", "prepare", "report", "report", "open", "startWork", "running", "serve", "stopWork",
        "report", "close", "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    stopping_.store(false);
    RecordingHost host(events_);
    host.openError = c.openError;
    host.stopAsked = c.stopAsked;
    host.stopping = &stopping_;
    EXPECT_EQ(RunSuiteService(kSmtpSkeleton, Steps(c.workStarts), host), c.exitCode);
    EXPECT_EQ(events_, c.events);
    EXPECT_TRUE(stopping_.load());  // raised for the work's end, whatever ended the run
  }
}

// The event log follows SysFlagOdbcLog from the start, before the first
// line of the run, and goes back to the text log at its end.
TEST_F(ServiceRunTest, TheEventLogFollowsItsFlagFromTheStart) {
  ServerSettingsBlock g = *GetServerSettings();
  g.Flags |= SysFlagOdbcLog;
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
  bool odbcAtStart = false;
  ServiceRunSteps steps = Steps();
  steps.atStart = [&] { odbcAtStart = GetOdbcLogWriter() != nullptr; };
  RecordingHost host(events_);
  host.stopping = &stopping_;
  EXPECT_EQ(RunSuiteService(kSmtpSkeleton, std::move(steps), host), 0u);
  EXPECT_TRUE(odbcAtStart);
  EXPECT_EQ(GetOdbcLogWriter(), nullptr);
  g.Flags &= ~SysFlagOdbcLog;
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
}

}  // namespace
