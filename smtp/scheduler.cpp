/*
 * Decides, minute by minute, when waiting outgoing mail is sent, and explains in words why it
 * would stay queued. A minute tick turns the three class schedules into at most one main queue
 * pass, then hands each due route queue to an installed flusher. Both use the same due test, a
 * schedule paired with a file pattern below MailPath/forward. The setup check reads the same
 * settings but starts nothing.
 */
#include "smtp/scheduler.h"

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/host_address.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "common/value_rules.h"
#include "dns/mx_resolver.h"
#include "mailproc/routetable.h"
#include "platform/home.h"
#include "mailproc/queuefile.h"
#include "smtp/queuepass.h"
#include "smtp/timers.h"

namespace {

std::string ForwardPattern(const std::string& folderPattern) {
  std::string forward = platform::JoinPath(GetServerSettings()->MailPath, "forward");
  return platform::JoinPath(forward, folderPattern);
}

// An empty schedule is never due, so a class or route without one is not started from here.
bool Due(const std::string& schedule, int32_t minuteCount, const std::string& pattern) {
  if (schedule.empty()) return false;
  return IsScheduleDue(schedule.c_str(), minuteCount, true, pattern.c_str(), false, nullptr, nullptr);
}

// Whether name server `entry` can be asked at all: a dotted IPv4 address
// can; digits and dots that make no address (999.1.1.1) never can; a host
// name can when the system's resolver finds it (with `resolve`), or by its
// form alone (without: no look-up that could hold up a start).
bool UsableNameServer(const std::string& entry, bool resolve) {
  in_addr address{};
  if (inet_pton(AF_INET, entry.c_str(), &address) == 1) return true;
  // An empty entry also ends here, since no other character is found in it.
  if (entry.find_first_not_of("0123456789.") == std::string::npos) return false;
  if (!DomainFault(entry).empty()) return false;
  return !resolve || ResolveHostV4(entry, address);
}

}  // namespace

void SetRouteQueueFlusher(std::function<int(const std::string& routeName)> flusher) {
  SmtpServiceState::Hooks& h = SmtpState().hooks;
  std::lock_guard<std::mutex> lock(h.mutex);
  h.routeFlusher = std::move(flusher);
}

// Tests the widest class first, because one pass covers the narrower ones too: with the low and
// high schedules both due, the result is kQueueClassesAll. Reversing the order would leave low
// mail waiting. -1 means nothing is due.
int32_t DueQueueClass(int32_t minuteCount) {
  auto smtp = GetSmtpSettings();
  if (Due(smtp->SMTPScheduleLow, minuteCount, ForwardPattern("*.ou-"))) return kQueueClassesAll;
  if (Due(smtp->SMTPSchedule, minuteCount, ForwardPattern("*.out"))) return kQueueClassesHighNormal;
  if (Due(smtp->SMTPScheduleHigh, minuteCount, ForwardPattern("*.ou+"))) return kQueueClassHighOnly;
  return -1;
}

int32_t QueueSchedulerTick(int32_t minuteCount) {
  int32_t started = -1;
  int32_t due = DueQueueClass(minuteCount);
  // With neither flag set no main pass starts, but the route queues below are still served.
  if (due >= 0 && (GetSmtpSettings()->Flags & (SmtpFlagDnsLookup | SmtpFlagExchangeHost))) {
    SmtpState().IdleTime.store(0);
    WriteLogLine(5, 0, "SYSTEM", nullptr, "***", "Check outgoing mail\r\n", -1, "s", nullptr, false);
    if (StartOutgoingQueueThread(due)) started = due;
  }
  // Copied under the lock and called after its release, so a long flush does not block
  // SetRouteQueueFlusher.
  std::function<int(const std::string&)> flusher;
  {
    SmtpServiceState::Hooks& h = SmtpState().hooks;
    std::lock_guard<std::mutex> lock(h.mutex);
    flusher = h.routeFlusher;
  }
  if (flusher) {
    auto table = GetRouteTable();
    for (const ScheduledRow& row : table->scheduled) {
      if (SmtpState().ServiceStopping.load()) break;
      if (!IsSafeRouteFolderName(row.name)) continue;
      if (Due(row.schedule, minuteCount, ForwardPattern(row.name + "/*.ou*"))) flusher(row.name);
    }
  }
  return started;
}

// fetch_add returns the old count, hence the + 1: a counter at 7 becomes 8 and the tick gets 8.
void QueueSchedulerMinute() { QueueSchedulerTick(SmtpState().schedulerMinute.fetch_add(1) + 1); }

// Returns the first obstacle found, or an empty string when there is none.
std::string OutgoingMailSetupProblem(bool resolveNames) {
  auto smtp = GetSmtpSettings();
  auto server = GetServerSettings();
  const bool dns = (smtp->Flags & SmtpFlagDnsLookup) != 0;
  const bool exchange = (smtp->Flags & SmtpFlagExchangeHost) != 0 && !smtp->ExchangeHost.empty();
  const std::string forward = platform::JoinPath(server->MailPath, "forward");
  if (!dns && !exchange)
    return "Outgoing mail waits in " + forward +
           ": neither DNS look-ups nor an exchange host are configured (SMTP Flags, ExchangeHost)";
  // A configured exchange host skips the name server check, even with DNS look-ups on.
  if (dns && !exchange) {
    const std::vector<std::string> servers = SplitNameServers(server->NameServer);
    if (servers.empty()) return "Outgoing mail waits in " + forward + ": no name server is configured (NameServer)";
    bool usable = false;
    // Once one entry is usable, the short circuit spares the remaining look-ups.
    for (const std::string& entry : servers) usable = usable || UsableNameServer(entry, resolveNames);
    if (!usable)
      return "Outgoing mail waits in " + forward + ": no usable name server (NameServer \"" +
             PrintableLogText(server->NameServer) +
             "\": a name server is an IPv4 address, or a host name this machine finds)";
  }
  if (smtp->SMTPSchedule.empty() && smtp->SMTPScheduleHigh.empty() && smtp->SMTPScheduleLow.empty())
    return "Outgoing mail waits in " + forward +
           " until a run-now request: no queue schedule is configured (SMTPSchedule)";
  return std::string();
}

void LogOutgoingMailSetup() {
  std::string problem = OutgoingMailSetupProblem();
  if (!problem.empty())
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", (problem + "\r\n").c_str(), -1, "s", nullptr, false);
}
