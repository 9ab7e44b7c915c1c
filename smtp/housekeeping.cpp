// The free-space test compares the bytes really available with the limit
// in the unit the setting names (megabytes); an earlier form multiplied the
// free space by twenty, which warned only when the disk was all but full.
#include "smtp/housekeeping.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "mailproc/notices.h"
#include "common/disk_room.h"
#include "smtp/queuepass.h"
#include "smtp/smtpclient.h"
#include "smtp/timers.h"

namespace {


void LogSystem(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               "s", nullptr, false);
}

void CheckDiskSpace() {
  auto server = GetServerSettings();
  if (!(server->Flags & SysFlagDiskSpaceWarning)) return;
  int64_t free = FreeBytesAt(server->MailPath.empty() ? "/" : server->MailPath);
  if (free < 0) return;
  int64_t limit = static_cast<int64_t>(server->MinDiskSpace) * 1048576;
  bool& warned = SmtpState().housekeeping.diskWarned;
  if (limit > free) {
    if (!warned) WriteSystemNotice(NoticeDiskSpace, nullptr, nullptr, nullptr, -1);
    warned = true;
  } else {
    warned = false;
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
  if ((server->Flags & SysFlagDialUp) && SmtpState().DialUpHandle.load() == 0) {
    std::string error;
    int64_t handle = OpenSharedRasConnection(server->RASEntry.c_str(), server->RASUser.c_str(),
                                             server->RASPassword.c_str(), error, kRasOwnerPing);
    if (handle == 0)
      LogSystem(0, "Could not open dial-up profile '" + server->RASEntry + "';" + error + "\r\n");
    else
      SmtpState().DialUpHandle.store(handle);
    SmtpState().IdleTime.store(0);
  }
  if (!(smtp->Flags & SmtpFlagExchangeHost) || smtp->ExchangeHost.empty() || ExchangeHostConnected())
    return;
  SmtpState().IdleTime.store(0);
  LogSystem(0, "Connecting to exchange host '" + smtp->ExchangeHost + "'\r\n");
  if (!node.empty()) {
    std::function<int(const std::string&)> poller;
    {
      SmtpServiceState::Hooks& h = SmtpState().hooks;
      std::lock_guard<std::mutex> lock(h.mutex);
      poller = h.etrnPoller;
    }
    if (poller) poller(node);
    return;
  }
  std::string dotted;
  if (!ResolveHostAddress(smtp->ExchangeHost, dotted)) return;
  platform::UniqueFd sock(ConnectMailHost(dotted, smtp->PortEx));
  if (!sock) return;
  SmtpServiceState::Housekeeping& hk = SmtpState().housekeeping;
  std::lock_guard<std::mutex> lock(hk.mutex);
  hk.exchangeSocket = std::move(sock);
}

}  // namespace

void SetEtrnPoller(std::function<int(const std::string& nodeText)> poller) {
  SmtpServiceState::Hooks& h = SmtpState().hooks;
  std::lock_guard<std::mutex> lock(h.mutex);
  h.etrnPoller = std::move(poller);
}

bool ExchangeHostConnected() {
  SmtpServiceState::Housekeeping& hk = SmtpState().housekeeping;
  std::lock_guard<std::mutex> lock(hk.mutex);
  return static_cast<bool>(hk.exchangeSocket);
}

void CloseExchangeHostConnection() {
  SmtpServiceState::Housekeeping& hk = SmtpState().housekeeping;
  std::lock_guard<std::mutex> lock(hk.mutex);
  hk.exchangeSocket.reset();
}

void HousekeepingTick(int32_t tickCount) {
  if (SmtpState().ServiceStopping.load()) return;
  CheckDiskSpace();
  // An exchange-host check that meets a running pass is made on the first
  // tick after it, not dropped (see owedMinute).
  SmtpServiceState& state = SmtpState();
  if (tickCount % 4 == 0) state.owedMinute.store(tickCount / 4);
  int32_t owed = state.owedMinute.load();
  if (owed != 0 && state.QueueRunActive.load() == 0) {
    state.owedMinute.store(0);
    OpenLineAndExchangeHost(owed);
  }
  auto server = GetServerSettings();
  int32_t closing = server->ClosingTime > 0 ? server->ClosingTime : 90;
  if (SmtpState().IdleTime.load() >= closing * 1000 && SmtpState().QueueRunActive.load() == 0) {
    CloseExchangeHostConnection();
    if ((server->Flags & SysFlagDialUp) && SmtpState().DialUpHandle.load() != 0) {
      if (CloseSharedRasConnection(server->RASEntry.c_str(), kRasOwnerPing) == 1) SmtpState().DialUpHandle.store(0);
    }
    SmtpState().IdleTime.store(0);
  }
}

void HousekeepingTimerTick() { HousekeepingTick(SmtpState().housekeepingTick.fetch_add(1) + 1); }
