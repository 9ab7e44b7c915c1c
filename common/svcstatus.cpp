#include "common/svcstatus.h"

#include <mutex>

#include "platform/service.h"

namespace {

std::mutex g_mutex;
ServiceStatusRecord g_status;  // guarded by g_mutex
bool g_registered = false;     // guarded by g_mutex

}  // namespace

int InitServiceStatus(const char* internalName, platform::ServiceControlHandler handler) {
  if (platform::IsServiceConsoleMode()) return 1;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_status = ServiceStatusRecord{};
    g_status.currentState = platform::kServiceStopped;
    g_registered = platform::RegisterServiceControlHandler(internalName, std::move(handler));
    if (!g_registered) return 0;
  }
  SetServiceState(platform::kServiceStartPending);
  return 1;
}

int SetServiceState(int32_t state) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status.currentState = state;
  if (state == platform::kServiceStartPending || state == platform::kServiceStopPending) {
    ++g_status.checkPoint;
    g_status.waitHint = 5000;
  } else {
    g_status.checkPoint = 0;
    g_status.waitHint = 0;
  }
  // The state file is written in console runs as well: a console run under
  // a process supervisor must be visible to the tools and the watchdog.
  bool written = platform::ReportServiceState(state, g_status.win32ExitCode, g_status.serviceExitCode);
  return written && g_registered && !platform::IsServiceConsoleMode() ? 1 : 0;
}

int ReportServiceStopped(uint32_t win32ExitCode, uint32_t serviceExitCode) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_status.win32ExitCode = win32ExitCode;
    g_status.serviceExitCode = serviceExitCode;
  }
  return SetServiceState(platform::kServiceStopped);
}

ServiceStatusRecord GetServiceStatusRecord() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_status;
}
