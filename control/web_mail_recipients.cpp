// The recipients of a web mail message and what becomes of each: an
// address this server holds a mailbox, list or program for is delivered
// here at once, through the local routing every mail service shares (mail
// for the server's own users never waits for a name server); any other
// address is left to the SMTP service's queue; a text that is no address
// is refused. The sender's page names each recipient with its outcome.
#include <unistd.h>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "control/login_guard.h"
#include "control/web_page.h"
#include "mailproc/localaddr.h"
#include "mailproc/mailbox_router.h"
#include "platform/files.h"

namespace {

constexpr const char* kWebMailVersion = "3.10.18";

const MailboxRouter& WebMailRouter() {
  static const MailboxRouter router = [] {
    MailboxRouterRules rules;
    // Decided as for a message the SMTP service accepts from a client.
    rules.policy.logPrefix = kControlLogPrefix;
    rules.routeQueueVersion = kWebMailVersion;
    rules.queueVersion = kWebMailVersion;
    return MailboxRouter(rules);
  }();
  return router;
}

void Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "WEBMAIL", nullptr, "***", (text + "\r\n").c_str(), -1, kControlLogPrefix, nullptr, false);
}

}  // namespace

std::vector<WebMailRecipient> WebMailRecipients(const std::string& to, const std::string& cc) {
  std::vector<WebMailRecipient> out;
  for (const std::string* field : {&to, &cc}) {
    size_t start = 0;
    while (start < field->size()) {
      size_t end = field->find_first_of(" ,;", start);
      if (end == std::string::npos) end = field->size();
      std::string r = field->substr(start, end - start);
      start = end + 1;
      if (r.empty()) continue;
      if (r.size() >= 2 && r.front() == '<' && r.back() == '>') r = r.substr(1, r.size() - 2);
      bool seen = false;
      for (const WebMailRecipient& e : out) seen = seen || AsciiEqualNoCase(e.address, r);
      if (seen) continue;
      WebMailRecipient rec;
      rec.address = r;
      // A domain need not hold a dot: a server named after its host ("vm")
      // has local addresses like "alice@vm".
      const size_t at = r.find('@');
      if (at == std::string::npos || at == 0 || at + 1 == r.size() || r.size() > 255 ||
          !IsValidAddress(r.c_str(), false, false)) {
        rec.outcome = WebMailRecipient::Refused;
        rec.note = "not a mail address";
      } else {
        std::string domain = r.substr(at + 1);
        rec.local = ResolveLocalAddress(r.substr(0, at), &domain, false) != AddrUnknown;
      }
      out.push_back(rec);
    }
  }
  return out;
}

bool DeliverWebMailLocally(const std::string& text, const std::string& sender, const std::string& recipient) {
  std::string dir = GetServerSettings()->TempPath, name;
  platform::UniqueFd spool(CreateTempFile(dir, name, "spl"));
  if (!spool) {
    Log(1, "Web mail to " + recipient + " not delivered; no spool file in " + dir);
    return false;
  }
  bool delivered = false;
  if (platform::WriteAll(spool.get(), text) && ::lseek(spool.get(), 0, SEEK_SET) == 0) {
    RouteRequest request;
    request.recipients = recipient;
    request.originator = sender.c_str();
    request.spoolName = name.c_str();
    request.spoolFile = spool.get();
    request.local = true;
    request.fullProcessing = true;
    request.remoteFallback = true;  // a forward to another server goes to the queue
    RouteReport report;
    delivered = WebMailRouter().Route(request, &report) && !report.failed && report.unhandled.empty();
  }
  spool.reset();
  ::unlink(name.c_str());
  Log(delivered ? 3 : 1, "Web mail from " + sender + (delivered ? " delivered to " : " not delivered to ") + recipient);
  return delivered;
}

std::string ReportWebMail(const std::string& sender, const std::vector<WebMailRecipient>& recipients) {
  std::string notice;
  for (const WebMailRecipient& r : recipients) {
    if (!notice.empty()) notice += "; ";
    switch (r.outcome) {
      case WebMailRecipient::Delivered: notice += r.address + ": delivered"; break;  // logged on delivery
      case WebMailRecipient::Queued:
        notice += r.address + ": queued for sending";
        Log(3, "Web mail from " + sender + " queued for " + r.address);
        break;
      case WebMailRecipient::Refused:
        notice += r.address + ": not sent, " + r.note;
        Log(2, "Web mail from " + sender + " not sent to " + r.address + "; " + r.note);
        break;
      case WebMailRecipient::Pending:
        notice += r.address + ": not sent, it could not be stored";
        if (!r.local) Log(1, "Web mail from " + sender + " to " + r.address + " not queued; no queue file written");
        break;
    }
  }
  if (recipients.empty()) notice = "Not sent: no recipient given";
  return notice;
}
