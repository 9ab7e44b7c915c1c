// One queue pass per call of RunOutgoingQueue. The busy flag is taken with
// a compare-exchange, so two passes started at the same instant cannot both
// run; ActiveSenders is atomic because senders lower it from their own
// threads while the pass waits on it.
//
// Threads started here (passes, senders) are counted in the state's
// queueThreads; the stop waits for that count to fall to zero rather than
// joining, because a sender thread may outlive the pass that started it.
#include "smtp/queuepass.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/delivery_queue.h"
#include "smtp/queue_hand_over.h"
#include "smtp/sender.h"
#include "smtp/session.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"

namespace {

// Starts `work` on a detached thread counted in SmtpState().queueThreads from before it
// exists until it has finished, so a stop never misses a thread that is
// about to start.
template <class Work>
bool StartCounted(Work work) {
  SmtpState().queueThreads.fetch_add(1);
  try {
    std::thread([work]() mutable {
      work();
      SmtpState().queueThreads.fetch_sub(1);
    }).detach();
    return true;
  } catch (...) {
    SmtpState().queueThreads.fetch_sub(1);
    return false;
  }
}

std::string ForwardFolder() {
  std::string mail = GetServerSettings()->MailPath;
  return platform::JoinPath(mail, "forward");
}

void LogSystem(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               "s", nullptr, false);
}

// Sleeps in small steps; false when the service began to stop.
bool PauseUnlessStopping(int ms) {
  while (ms > 0) {
    if (SmtpState().ServiceStopping.load()) return false;
    int step = ms < 50 ? ms : 50;
    platform::SleepMs(step);
    ms -= step;
  }
  return !SmtpState().ServiceStopping.load();
}

const char* ClassPattern(int index) {
  static const char* const patterns[] = {"*.ou+", "*.out", "*.ou-"};
  return patterns[index];
}

bool StartSender(const std::string& heldPath) {
  return StartCounted([parameter = heldPath] { SendQueuedMessage(parameter); });
}

// Works through one class; false when the pass has to end (dial-up failed).
bool RunClass(int index, bool& updatingWritten) {
  auto server = GetServerSettings();
  auto smtp = GetSmtpSettings();
  QueuePassTimings timings = GetQueuePassTimings();
  std::string folder = ForwardFolder();
  std::vector<std::string> names = platform::ListDir(folder, ClassPattern(index));
  if (!names.empty() && (server->Flags & SysFlagDialUp) && SmtpState().DialUpHandle.load() == 0 &&
      SmtpState().ActiveSenders.load() <= 0) {
    std::string error;
    int64_t handle = OpenSharedRasConnection(server->RASEntry.c_str(), server->RASUser.c_str(),
                                             server->RASPassword.c_str(), error, kRasOwnerSmtp);
    if (handle == 0) {
      LogSystem(0, "Could not open dial-up profile '" + server->RASEntry + "';" + error + "\r\n");
      return false;
    }
    SmtpState().DialUpHandle.store(handle);
  }
  int32_t maxThreads = smtp->MaxThreads > 0 ? smtp->MaxThreads : 30;
  while (!names.empty() && !SmtpState().ServiceStopping.load()) {
    size_t batch = names.size() < 1000 ? names.size() : 1000;
    size_t taken = 0;
    for (size_t i = 0; i < batch && !SmtpState().ServiceStopping.load(); ++i) {
      while (SmtpState().ActiveSenders.load() >= maxThreads)
        if (!PauseUnlessStopping(timings.waitStepMs)) break;
      if (SmtpState().ServiceStopping.load()) break;
      std::string path = platform::JoinPath(folder, names[i]);
      std::string held = path.substr(0, path.size() - 1) + "$";
      // Another pass or the monitor may have taken the file meanwhile.
      if (!platform::RenameFile(path, held)) continue;
      if (!updatingWritten) {
        SetSmtpUpdating();
        updatingWritten = true;
      }
      ++taken;
      SmtpState().ActiveSenders.fetch_add(1);
      if (!StartSender(held)) {
        SmtpState().ActiveSenders.fetch_sub(1);
        RequeueHeldFile(held, false);
        continue;
      }
      PauseUnlessStopping(timings.senderStartPauseMs);
    }
    // A full batch means more may wait; a batch of which nothing could be
    // taken would only come back the same.
    if (batch < 1000 || taken == 0) break;
    names = platform::ListDir(folder, ClassPattern(index));
  }
  int waited = 0;
  int step = timings.waitStepMs > 0 ? timings.waitStepMs : 1;
  while (SmtpState().ActiveSenders.load() > 0 && waited < timings.classEndWaitMs) {
    platform::SleepMs(step < 50 ? step : 50);
    waited += step < 50 ? step : 50;
  }
  if (SmtpState().ActiveSenders.load() <= 0) {
    ClearSmtpUpdating();
    if ((server->Flags & SysFlagDialUp) && SmtpState().DialUpHandle.load() != 0) {
      if (CloseSharedRasConnection(server->RASEntry.c_str(), kRasOwnerSmtp) == 1)
        SmtpState().DialUpHandle.store(0);
    }
  }
  return true;
}

}  // namespace

QueuePassTimings GetQueuePassTimings() {
  SmtpServiceState::Timings& t = SmtpState().timings;
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.pass;
}

void SetQueuePassTimings(const QueuePassTimings& timings) {
  SmtpServiceState::Timings& t = SmtpState().timings;
  std::lock_guard<std::mutex> lock(t.mutex);
  t.pass = timings;
}

int RestoreHeldFiles(const std::string& folder) {
  int restored = 0;
  while (true) {
    std::vector<std::string> names = platform::ListDir(folder, "*.ou$");
    if (names.empty()) break;
    size_t batch = names.size() < 500 ? names.size() : 500;
    int before = restored;
    for (size_t i = 0; i < batch; ++i)
      if (!RequeueHeldFile(platform::JoinPath(folder, names[i]), false).empty()) ++restored;
    if (restored == before) break;  // nothing could be moved: do not spin
  }
  return restored;
}

int RecoverHeldQueueFiles() {
  std::string folder = ForwardFolder();
  int restored = SettleHandedOverQueueFiles(folder) + RestoreHeldFiles(folder);
  for (const std::string& route : platform::ListDir(folder, "*", true)) {
    const std::string routeFolder = platform::JoinPath(folder, route);
    restored += SettleHandedOverQueueFiles(routeFolder) + RestoreHeldFiles(routeFolder);
  }
  return restored;
}

int RunOutgoingQueue(int32_t classArgument) {
  SmtpServiceState& state = SmtpState();
  int32_t idle = 0;
  if (!state.QueueRunActive.compare_exchange_strong(idle, 1)) return 0;
  do {
    // This round lists the queue after every request made so far.
    state.passRequested.store(false);
    if (state.ActiveSenders.load() <= 0) RestoreHeldFiles(ForwardFolder());
    int32_t flags = GetSmtpSettings()->Flags;
    if (flags & (SmtpFlagDnsLookup | SmtpFlagExchangeHost)) {
      int classes = classArgument == kQueueClassHighOnly ? 1 : classArgument == kQueueClassesAll ? 3 : 2;
      bool updatingWritten = false;
      for (int i = 0; i < classes && !state.ServiceStopping.load(); ++i)
        if (!RunClass(i, updatingWritten)) break;
    }
    classArgument = kQueueClassesAll;
  } while (state.passRequested.load() && !state.ServiceStopping.load());
  state.QueueRunActive.store(0);
  // A request that found this pass after its last look and before its end
  // starts the next one (the request set its mark before it looked).
  if (state.passRequested.load()) StartOutgoingQueueThread(kQueueClassesAll);
  return 0;
}

bool StartOutgoingQueueThread(int32_t classArgument) {
  if (SmtpState().QueueRunActive.load() != 0 || SmtpState().ServiceStopping.load()) return false;
  return StartCounted([classArgument] { RunOutgoingQueue(classArgument); });
}

void RequestOutgoingQueuePass() {
  SmtpState().passRequested.store(true);
  StartOutgoingQueueThread(kQueueClassesAll);
}

bool StartKeptDeliveryRetry() {
  if (SmtpState().ServiceStopping.load()) return false;
  // Into the delivery lanes, which share them out with the sessions' mail.
  TakeUpWaitingMessages();
  return true;
}

void InstallOutgoingQueueHooks() {
  SetSmtpQueuePassStarter([] { RequestOutgoingQueuePass(); });
}

bool StopQueueWork(int timeoutMs) {
  SmtpState().ServiceStopping.store(true);
  int waited = 0;
  while ((SmtpState().queueThreads.load() > 0 || SmtpState().ActiveSenders.load() > 0) && waited < timeoutMs) {
    platform::SleepMs(20);
    waited += 20;
  }
  return SmtpState().queueThreads.load() == 0 && SmtpState().ActiveSenders.load() <= 0;
}

int32_t RunningQueueThreads() { return SmtpState().queueThreads.load(); }
