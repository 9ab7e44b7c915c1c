// The free-space test compares the bytes really available with the limit
// in the unit the setting names (megabytes); an earlier form multiplied the
// free space by twenty, which warned only when the disk was all but full.
#include "smtp/housekeeping.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "mailproc/notices.h"
#include "smtp/queuepass.h"
#include "smtp/smtpclient.h"
#include "smtp/timers.h"

namespace {

std::mutex g_mutex;  // guards the hooks and the exchange-host socket
std::function<int(const std::string&)> g_etrnPoller;
std::function<int64_t(const std::string&)> g_freeSpaceProbe;
int g_exchangeSocket = -1;
std::atomic<int32_t> g_tickCount{0};
// The minute whose exchange-host check is still owed (0: none). The check
// waits while a queue pass runs; the scheduler starts its passes on the
// same minute boundary, so dropping the check then would skip it every
// minute under load. It is made on the first tick after the pass instead.
std::atomic<int32_t> g_owedMinute{0};
bool g_diskWarned = false;  // housekeeping thread only

void LogSystem(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               "s", nullptr, false);
}

int64_t FreeBytes(const std::string& path) {
  std::function<int64_t(const std::string&)> probe;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    probe = g_freeSpaceProbe;
  }
  if (probe) return probe(path);
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

void CheckDiskSpace() {
  auto server = GetServerSettings();
  if (!(server->Flags & SysFlagDiskSpaceWarning)) return;
  int64_t free = FreeBytes(server->MailPath.empty() ? "/" : server->MailPath);
  if (free < 0) return;
  int64_t limit = static_cast<int64_t>(server->MinDiskSpace) * 1048576;
  if (limit > free) {
    if (!g_diskWarned) WriteSystemNotice(NoticeDiskSpace, nullptr, nullptr, nullptr, -1);
    g_diskWarned = true;
  } else {
    g_diskWarned = false;
  }
}

bool FirstDue(const std::string& list, int32_t minute, std::string& nodeText) {
  if (list.empty()) return false;
  std::string entry;
  return IsScheduleDue(list.c_str(), minute, true, nullptr, true, &entry, &nodeText);
}

void OpenLineAndExchangeHost(int32_t minute) {
  auto server = GetServerSettings();
  auto smtp = GetSmtpSettings();
  std::string node;
  bool due = FirstDue(smtp->SMTPScheduleLow, minute, node) ||
             FirstDue(smtp->SMTPSchedule, minute, node) ||
             FirstDue(smtp->SMTPScheduleHigh, minute, node);
  if (!due) return;
  if ((server->Flags & SysFlagDialUp) && DialUpHandle.load() == 0) {
    std::string error;
    int64_t handle = OpenSharedRasConnection(server->RASEntry.c_str(), server->RASUser.c_str(),
                                             server->RASPassword.c_str(), error, kRasOwnerPing);
    if (handle == 0)
      LogSystem(0, "Could not open dial-up profile '" + server->RASEntry + "';" + error + "\r\n");
    else
      DialUpHandle.store(handle);
    IdleTime.store(0);
  }
  if (!(smtp->Flags & SmtpFlagExchangeHost) || smtp->ExchangeHost.empty() || ExchangeHostConnected())
    return;
  IdleTime.store(0);
  LogSystem(0, "Connecting to exchange host '" + smtp->ExchangeHost + "'\r\n");
  if (!node.empty()) {
    std::function<int(const std::string&)> poller;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      poller = g_etrnPoller;
    }
    if (poller) poller(node);
    return;
  }
  std::string dotted;
  if (!ResolveHostAddress(smtp->ExchangeHost, dotted)) return;
  int sock = ConnectMailHost(dotted, smtp->PortEx);
  if (sock < 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_exchangeSocket >= 0) ::close(g_exchangeSocket);
  g_exchangeSocket = sock;
}

}  // namespace

void SetEtrnPoller(std::function<int(const std::string& nodeText)> poller) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_etrnPoller = std::move(poller);
}

void SetFreeSpaceProbe(std::function<int64_t(const std::string& path)> probe) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_freeSpaceProbe = std::move(probe);
}

bool ExchangeHostConnected() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_exchangeSocket >= 0;
}

void CloseExchangeHostConnection() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_exchangeSocket >= 0) ::close(g_exchangeSocket);
  g_exchangeSocket = -1;
}

void HousekeepingTick(int32_t tickCount) {
  if (ServiceStopping.load()) return;
  CheckDiskSpace();
  if (tickCount % 4 == 0) g_owedMinute.store(tickCount / 4);
  int32_t owed = g_owedMinute.load();
  if (owed != 0 && QueueRunActive.load() == 0) {
    g_owedMinute.store(0);
    OpenLineAndExchangeHost(owed);
  }
  auto server = GetServerSettings();
  int32_t closing = server->ClosingTime > 0 ? server->ClosingTime : 90;
  if (IdleTime.load() >= closing * 1000 && QueueRunActive.load() == 0) {
    CloseExchangeHostConnection();
    if ((server->Flags & SysFlagDialUp) && DialUpHandle.load() != 0) {
      if (CloseSharedRasConnection(server->RASEntry.c_str(), kRasOwnerPing) == 1) DialUpHandle.store(0);
    }
    IdleTime.store(0);
  }
}

void HousekeepingTimerTick() { HousekeepingTick(g_tickCount.fetch_add(1) + 1); }
