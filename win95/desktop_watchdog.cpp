/*
 * Probes one mail program and, when it does not come out healthy, replaces its process with a
 * fresh one. A registered service goes the service restart's way; otherwise the old process is
 * asked to leave, killed if it lingers, and the program started detached. All of it runs on the
 * caller's thread, so a hung program can hold that for two full waits, about 20 seconds.
 */
#include "win95/desktop_watchdog.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "control/watchdog.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/service.h"
#include "platform/shell_window.h"
#include "platform/spawn.h"

namespace {

struct DesktopProgram {
  int32_t kind;
  const char* program;
  const char* logPrefix;
};

const DesktopProgram kPrograms[] = {
    {WatchSmtp, "tvsmtp95", "s"},
    {WatchPop3, "tvpop395", "p"},
    {WatchImap4, "tvimap95", "i"},
};

const DesktopProgram* Find(int32_t kind) {
  for (const DesktopProgram& p : kPrograms)
    if (p.kind == kind) return &p;
  return nullptr;
}

// Waits up to `ms` for the window of `name` to go.
bool WaitForWindowGone(const char* name, int32_t ms) {
  // The window is looked up before the limit is tested, so one gone at the last look still counts;
  // 10000 ms gives up to 100 sleeps.
  for (int32_t waited = 0; platform::FindShellWindow(name) != 0; waited += 100) {
    if (waited >= ms) return false;
    platform::SleepMs(100);
  }
  return true;
}

void RestartDesktopProgram(const char* name, const DesktopProgram& p) {
  const int pid = platform::FindShellWindow(name);
  if (pid > 0) {
    platform::SendShellDestroy(name);
    // A program whose loop hangs never takes the message: it is ended.
    if (!WaitForWindowGone(name, kDesktopStopWaitMs)) {
      platform::KillProcess(pid, SIGKILL);
      WaitForWindowGone(name, kDesktopStopWaitMs);
    }
  }
  // Reached also when no window was found: a program that had already died is just started.
  const std::string path = platform::JoinPath(platform::TavrinBin(), p.program);
  if (!platform::StartDetached(path, {})) {
    std::string text = std::string("Cannot start ") + p.program + "\r\n";
    WriteLogLine(1, 0, "WATCHDOG", "WATCHDOG", "***", text.c_str(), -1, p.logPrefix, nullptr, false);
  }
}

}  // namespace

int32_t ProbeAndRestartService95(int32_t kind) {
  const DesktopProgram* p = Find(kind);
  const char* name = SuiteServiceName(kind);
  if (!p || !name) return 0;
  if (platform::ServiceIsRegistered(name)) return ProbeAndRestartService(kind);
  int connectError = 0;
  const int32_t stage = WatchdogProbe(kind, &connectError);
  // Stages 0 to 4 lead to a restart. The value returned afterwards is still the stage from before
  // it, not a sign that the restart worked.
  if (stage < 0 || stage >= 5) return stage;  // no probe could be made, or healthy
  char text[96];
  snprintf(text, sizeof text, "Trying to restart service (%d)\r\n", stage);
  WriteLogLine(3, 0, "WATCHDOG", "WATCHDOG", "***", text, -1, p->logPrefix, nullptr, false);
  RestartDesktopProgram(name, *p);
  return stage;
}

