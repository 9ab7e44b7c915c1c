#include "applet/local_services.h"

#include <string>

#include "common/service_control.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/shell_window.h"
#include "platform/spawn.h"

namespace applet {

namespace {

bool Registered(const char* name) { return platform::ServiceIsRegistered(name); }

// A program of the desktop builds holds its hidden window while it runs.
bool RunsAsDesktopProgram(const char* name) { return !Registered(name) && platform::FindShellWindow(name) > 0; }

}  // namespace

const char* DesktopProgramOf(int32_t service) {
  switch (service) {
    case SuiteServiceSmtp:
      return "tvsmtp95";
    case SuiteServicePop3:
      return "tvpop395";
    case SuiteServiceImap4:
      return "tvimap95";
    case SuiteServiceControl:
      return "tvctrl95";
    default:
      return nullptr;
  }
}

bool LocalServices::Desktop(int32_t service) const {
  const char* name = SuiteServiceName(service);
  if (name == nullptr || DesktopProgramOf(service) == nullptr || Registered(name)) return false;
  if (desktop_.count(service) != 0) return true;
  std::string entry;
  return platform::RegReadString(platform::Hive::LocalMachine, kRunServicesKey, name, 1024, entry) && !entry.empty();
}

int LocalServices::Query(int32_t service) {
  const int state = ControlSuiteService(service, ServiceQuery);
  const char* name = SuiteServiceName(service);
  if (name == nullptr) return state;
  if (state != -1 && RunsAsDesktopProgram(name)) desktop_.insert(service);
  // Neither registered nor running: a desktop program that is not running.
  if (state == -1 && Desktop(service)) return SuiteStateStopped;
  return state;
}

int LocalServices::Start(int32_t service) {
  const char* name = SuiteServiceName(service);
  if (name == nullptr || !Desktop(service)) return ControlSuiteService(service, ServiceStart);
  if (ControlSuiteService(service, ServiceQuery) == SuiteStateRunning) return -1;  // runs already
  // A program that has just said it stopped holds its window a moment
  // longer; a second one started meanwhile would find it and end at once.
  for (int waited = 0; platform::FindShellWindow(name) != 0; waited += 100) {
    if (waited >= ServicePendingWaitLimit * 1000) return -1;
    platform::SleepMs(100);
  }
  int pid = 0;
  if (!platform::StartDetached(platform::JoinPath(platform::TavrinBin(), DesktopProgramOf(service)), {}, &pid))
    return -1;
  // As the manager's start: until the program says how its start went (it
  // reports under its own pid), it has ended, or the wait limit.
  for (int waited = 0; waited < ServicePendingWaitLimit * 1000; waited += 100) {
    int live = 0;
    const int state = platform::ServiceQueryState(name, &live);
    if (live == pid && state != platform::kServiceStartPending) return state;
    if (!platform::ProcessAlive(pid)) return Query(service);
    platform::SleepMs(100);
  }
  return SuiteStateStartPending;
}

int LocalServices::Stop(int32_t service) {
  const char* name = SuiteServiceName(service);
  if (name != nullptr && RunsAsDesktopProgram(name)) desktop_.insert(service);
  return ControlSuiteService(service, ServiceStop);
}

}  // namespace applet
