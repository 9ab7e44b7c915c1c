// The one life cycle every service program and desktop build goes
// through, driven with a host that records what it is asked: the order of
// the steps, and that every way out of a start that fails half-way undoes
// what was begun.
#include "mailproc/service_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "tests/support/temp_home.h"

namespace {

using Events = std::vector<std::string>;

// The lines the event log hands to its database form, in place of the
// queue to a database.
std::mutex g_rowsMu;
std::vector<std::string> g_rows;  // guarded by g_rowsMu
int RecordRows(int32_t, int32_t, const char*, const char*, const char*, const char* text, int32_t length,
               const char*, const char*, bool) {
  std::lock_guard<std::mutex> lock(g_rowsMu);
  g_rows.emplace_back(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  return 1;
}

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

// On a home whose event log is in the database, the last lines of a run go
// there as its first did, however the run ended: the log leaves the
// database only after them, and no text log gets them.
TEST_F(ServiceRunTest, TheLastLinesGoWhereTheFirstWent) {
  ServerSettingsBlock g = *GetServerSettings();
  g.Flags |= SysFlagOdbcLog;
  g.LogLevel = 5;
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
  struct {
    const char* name;
    int openError;  // the host gives no reason for it
    Events last;
  } cases[] = {
      {"served until the stop", 0, {"TAVRIN SMTP-Service stopped\r\n"}},
      {"an error nobody explained", EACCES,
       {"Cannot start; the service ended: " + std::string(std::strerror(EACCES)) + "\r\n",
        "TAVRIN SMTP-Service stopped\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(g_rowsMu);
      g_rows.clear();
    }
    stopping_.store(false);
    ServiceRunSteps steps = Steps();
    steps.atStart = [] { SetOdbcLogWriter(RecordRows); };
    RecordingHost host(events_);
    host.openError = c.openError;
    host.stopping = &stopping_;
    const uint32_t exitCode = RunSuiteService(kSmtpSkeleton, std::move(steps), host);
    EndServiceRun(kSmtpSkeleton, exitCode);  // as the programs end every run
    EXPECT_EQ(exitCode, static_cast<uint32_t>(c.openError));
    EXPECT_EQ(GetOdbcLogWriter(), nullptr);
    std::string text;
    if (DIR* d = opendir(GetServerSettings()->LogPath.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') text += tavrin_test::ReadTestFile(GetServerSettings()->LogPath + "/" + e->d_name);
      closedir(d);
    }
    EXPECT_EQ(text.find("Service stopped"), std::string::npos) << text;
    EXPECT_EQ(text.find("the service ended"), std::string::npos) << text;
    std::lock_guard<std::mutex> lock(g_rowsMu);
    ASSERT_GE(g_rows.size(), c.last.size() + 1);
    EXPECT_EQ(g_rows.front(), "TAVRIN SMTP-Service started\r\n");
    EXPECT_EQ(Events(g_rows.end() - static_cast<long>(c.last.size()), g_rows.end()), c.last);
  }
  g.Flags &= ~SysFlagOdbcLog;
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
}

// A process that makes one temporary file of each kind its makers give
// (a collected message's or an auto-reply's, a list's copy, an APPEND's
// literal) and a spool, through CreateTempFile, and keeps them open until
// it is killed. Its pid and the files' paths.
std::pair<pid_t, std::vector<std::string>> StartTempFileMaker() {
  int out[2];
  if (::pipe(out) != 0) return {-1, {}};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string names;
    for (const char* ext : {"tmp", "copy", "apd", "spl"}) {
      std::string dir = GetServerSettings()->TempPath, name;
      if (CreateTempFile(dir, name, ext) < 0) ::_exit(1);
      names += name + "\n";
    }
    if (!platform::WriteAll(out[1], names)) ::_exit(1);
    ::close(out[1]);
    for (;;) ::pause();
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  std::vector<std::string> files;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    files.push_back(text.substr(at, end - at));
  return {pid, files};
}

void Kill(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The temporary folder is shared by every service. At a service's start,
// the temporary files that a killed process left (nobody holds them) are
// removed and logged; those of a process at work stay, and so do a spool
// (the SMTP service's start settles those by their envelopes) and any file
// that is no temporary file.
TEST_F(ServiceRunTest, AStartRemovesTheTemporaryFilesNobodyHolds) {
  auto [killed, left] = StartTempFileMaker();
  auto [live, held] = StartTempFileMaker();
  ASSERT_GT(killed, 0);
  ASSERT_GT(live, 0);
  Kill(killed);
  ASSERT_EQ(left.size(), 4u);
  ASSERT_EQ(held.size(), 4u);
  const std::string other = GetServerSettings()->TempPath + "/notes.tmp";
  tavrin_test::WriteTestFile(other, "not ours");

  RecordingHost host(events_);
  host.stopping = &stopping_;
  ASSERT_EQ(RunSuiteService(kSmtpSkeleton, Steps(), host), 0u);
  const std::string log = tavrin_test::ReadTestFile(LogFilePath(kSmtpSkeleton.logPrefix, platform::Now()));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(Exists(left[i])) << left[i];
    const std::string name = left[i].substr(left[i].find_last_of('/') + 1);
    EXPECT_NE(log.find("Removed '" + name + "', a temporary file left by an earlier run"), std::string::npos) << log;
  }
  EXPECT_TRUE(Exists(left[3])) << "a spool";
  for (const std::string& path : held) EXPECT_TRUE(Exists(path)) << path;
  EXPECT_TRUE(Exists(other));

  // Its maker ended since: the next start removes its files too.
  Kill(live);
  stopping_.store(false);
  ASSERT_EQ(RunSuiteService(kSmtpSkeleton, Steps(), host), 0u);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Exists(held[i])) << held[i];
  EXPECT_TRUE(Exists(held[3]));
}

}  // namespace
