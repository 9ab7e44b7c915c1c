#include "smtp/routequeue.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/etrn_client.h"
#include "smtp/housekeeping.h"
#include "mailproc/queuefile.h"
#include "smtp/queuepass.h"
#include "smtp/scheduler.h"
#include "smtp/sender.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"
#include "userdb/tvr_db.h"

namespace {

void LogSystem(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               "s", nullptr, false);
}

// Waiting files of a route folder, in name order. Held files (".ou$")
// belong to a sender at work.
std::vector<std::string> WaitingFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& name : platform::ListDir(folder, "*.ou?"))
    if (name.back() != '$') out.push_back(name);
  return out;
}

// Sends one waiting file through the sender; false when another release
// took it first.
bool SendOne(const std::string& folder, const std::string& name, const std::string& host) {
  std::string waiting = folder + "/" + name;
  std::string held = waiting.substr(0, waiting.size() - 1) + "$";
  if (!platform::RenameFile(waiting, held)) return false;
  SmtpState().ActiveSenders.fetch_add(1);
  SendQueuedMessage(held + "|" + host);
  // The sender deletes the file or puts it back as ".out"; should it ever
  // leave it held, nobody else would pick it up again.
  if (::access(held.c_str(), F_OK) == 0) RequeueHeldFile(held, true);
  return true;
}

// ---- Release threads: at most one per route (the state's releases) ----

void ReleaseThread(std::string routeName, std::string key) {
  SmtpServiceState& state = SmtpState();
  for (;;) {
    FlushVirtualRouteQueue(routeName);
    std::lock_guard<std::mutex> lock(state.releases.mutex);
    auto it = state.releases.again.find(key);
    if (it != state.releases.again.end() && it->second && !state.ServiceStopping.load()) {
      it->second = false;
      continue;
    }
    if (it != state.releases.again.end()) state.releases.again.erase(it);
    --state.releases.threads;
    state.releases.ended.notify_all();
    return;
  }
}

}  // namespace

int FlushVirtualRouteQueue(const std::string& routeName) {
  if (!IsSafeRouteFolderName(routeName)) return 0;
  ROUTESTRUCT route{};
  if (!TVR_DB_GetRoute(MailDb(), routeName.c_str(), &route)) return 0;
  // The record's own name spells the folder the router wrote into.
  std::string name = route.Name[0] ? route.Name : routeName;
  if (!IsSafeRouteFolderName(name)) return 0;
  LogSystem(0, "Updating virtual route queue '" + name + "'\r\n");

  std::string forward = platform::FindNoCase(GetServerSettings()->MailPath, "forward");
  std::string folder = platform::FindNoCase(forward, name);
  std::vector<std::string> files = WaitingFiles(folder);

  // The line is released only by the release that dialled it: a line the
  // queue pass or the housekeeping holds is theirs to hang up.
  bool dialled = false;
  if (!files.empty() && (route.Flags & RouteFlagRas) && SmtpState().DialUpHandle.load() == 0) {
    std::string error;
    int64_t handle = OpenSharedRasConnection(route.RasProfile, route.RasLogin, route.RasPassword,
                                             error, name.c_str());
    if (handle == 0) {
      LogSystem(0, "Could not open dial-up profile '" + std::string(route.RasProfile) + "';" +
                       error + "\r\n");
      return 0;
    }
    SmtpState().DialUpHandle.store(handle);
    SmtpState().IdleTime.store(0);
    dialled = true;
  }

  for (const std::string& file : files) {
    if (SmtpState().ServiceStopping.load()) break;
    SendOne(folder, file, route.Destination);
  }
  ::rmdir(folder.c_str());  // stays while files remain

  if (dialled && CloseSharedRasConnection(route.RasProfile, name.c_str()) == 1)
    SmtpState().DialUpHandle.store(0);
  return 1;
}

void StartRouteQueueRelease(const std::string& routeName) {
  if (!IsSafeRouteFolderName(routeName) || SmtpState().ServiceStopping.load()) return;
  std::string key = AsciiLowerCopy(routeName);
  SmtpServiceState::Releases& r = SmtpState().releases;
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.again.find(key);
  if (it != r.again.end()) {
    it->second = true;
    return;
  }
  r.again.emplace(key, false);
  try {
    std::thread(ReleaseThread, routeName, key).detach();
    ++r.threads;
  } catch (const std::system_error&) {
    r.again.erase(key);
    LogSystem(1, "Cannot start the release of route '" + routeName + "'\r\n");
  }
}

void InstallRouteQueueHooks() {
  SetSmtpRouteReleaser(StartRouteQueueRelease);
  SetRouteQueueFlusher(FlushVirtualRouteQueue);
  SetEtrnPoller(EtrnClientPoll);
}

bool StopRouteQueueReleases(int timeoutMs) {
  SmtpServiceState::Releases& r = SmtpState().releases;
  std::unique_lock<std::mutex> lock(r.mutex);
  return r.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return r.threads == 0; });
}

int32_t RunningRouteReleases() {
  SmtpServiceState::Releases& r = SmtpState().releases;
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.threads;
}
