// The recipients of a web mail message and what becomes of each: an
// address this server holds a mailbox, list or program for is delivered
// here at once, through the local routing every mail service shares (mail
// for the server's own users never waits for a name server); any other
// address is left to the SMTP service's queue; a text that is no address
// is refused. The sender's page names each recipient with its outcome.
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "control/login_guard.h"
#include "control/web_page.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/localaddr.h"
#include "mailproc/mailbox_router.h"
#include "mailproc/router.h"
#include "mailproc/served_list.h"
#include "platform/files.h"
#include "platform/suite_version.h"

namespace {

const MailboxRouter& WebMailRouter() {
  static const MailboxRouter router = [] {
    MailboxRouterRules rules;
    // Decided as for a message the SMTP service accepts from a client.
    rules.policy.logPrefix = kControlLogPrefix;
    rules.routeQueueVersion = kSuiteVersion;
    rules.queueVersion = kSuiteVersion;
    return MailboxRouter(rules);
  }();
  return router;
}

void Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "WEBMAIL", nullptr, "***", (text + "\r\n").c_str(), -1, kControlLogPrefix, nullptr, false);
}

}  // namespace

namespace {

// One item of an address list as written.
struct WrittenAddress {
  std::string display;
  std::string address;
};

std::string Trimmed(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string();
  size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

// The items of one item's text: "name <address>" gives one; text without
// angle brackets gives one bare address per blank-separated word (the
// older form of the field), comments left out.
void AddItem(std::string_view item, std::vector<WrittenAddress>& out) {
  bool quoted = false;
  int comment = 0;
  std::string bare;
  for (size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (comment > 0) {
      if (c == '\\') ++i;
      else if (c == '(') ++comment;
      else if (c == ')') --comment;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++comment;
    } else if (c == '<') {
      const size_t close = item.find('>', i);
      out.push_back({Trimmed(item.substr(0, i)),
                     Trimmed(item.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1))});
      return;
    } else {
      bare += c;
    }
  }
  size_t start = 0;
  while (start < bare.size()) {
    size_t end = bare.find_first_of(" \t", start);
    if (end == std::string::npos) end = bare.size();
    if (end > start) out.push_back({std::string(), bare.substr(start, end - start)});
    start = end + 1;
  }
}

// The items of an address list: separated by "," or ";" outside quotes,
// comments and angle brackets.
std::vector<WrittenAddress> SplitAddressList(std::string_view text) {
  std::vector<WrittenAddress> out;
  bool quoted = false, angle = false;
  int comment = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (i < text.size() && c == '\\' && (quoted || comment > 0)) {
      ++i;
      continue;
    }
    if (quoted) {
      quoted = c != '"';
    } else if (comment > 0) {
      comment += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (angle) {
      angle = c != '>';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (c == '<') {
      angle = true;
    } else if (c == ',' || c == ';') {
      AddItem(text.substr(start, std::min(i, text.size()) - start), out);
      start = i + 1;
    }
  }
  if (start < text.size()) AddItem(text.substr(start), out);
  return out;
}

}  // namespace

std::vector<WebMailRecipient> WebMailRecipients(const std::string& to, const std::string& cc) {
  std::vector<WebMailRecipient> out;
  for (const std::string* field : {&to, &cc}) {
    for (WrittenAddress& w : SplitAddressList(*field)) {
      const std::string& r = w.address;
      if (r.empty() && w.display.empty()) continue;
      bool seen = false;
      for (const WebMailRecipient& e : out) seen = seen || (!r.empty() && AsciiEqualNoCase(e.address, r));
      if (seen) continue;
      WebMailRecipient rec;
      rec.address = r;
      rec.display = w.display;
      rec.cc = field == &cc;
      // A domain need not hold a dot: a server named after its host ("vm")
      // has local addresses like "alice@vm".
      const size_t at = r.find('@');
      // Only a plain address goes anywhere (mailproc/recipients.h).
      std::vector<std::string> refused;
      if (at == std::string::npos || at == 0 || at + 1 == r.size() || r.size() > 255 ||
          !IsValidAddress(r.c_str(), false, false) || OpenRecipients(r, AddressCount::One, refused).empty()) {
        rec.outcome = WebMailRecipient::Refused;
        rec.note = "not a mail address";
        if (rec.address.empty()) rec.address = rec.display;
      } else {
        std::string domain = r.substr(at + 1);
        rec.local = ResolveLocalAddress(r.substr(0, at), &domain, false) != AddrUnknown;
      }
      out.push_back(rec);
    }
  }
  return out;
}

std::string WebMailAddressField(const char* name, const std::vector<WebMailRecipient>& recipients, bool cc) {
  // Lines are folded before this width, between two addresses.
  constexpr size_t kFoldWidth = 76;
  std::vector<std::string> items;
  for (const WebMailRecipient& r : recipients) {
    if (r.cc != cc || r.outcome == WebMailRecipient::Refused) continue;
    items.push_back(r.display.empty() ? r.address : r.display + " <" + r.address + ">");
  }
  if (items.empty()) return std::string();
  std::string field = std::string(name) + ":";
  size_t line = field.size();
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
    if (i > 0 && line + 1 + piece.size() > kFoldWidth) {
      field += "\r\n";
      line = 0;
    }
    field += " " + piece;
    line += 1 + piece.size();
  }
  return field + "\r\n";
}

void DeliverWebMailLocally(const std::string& text, const std::string& sender,
                           std::vector<WebMailRecipient>& recipients) {
  // What mail processing writes while it delivers (a list's copies, a
  // notice, an auto-reply) goes through the router of this service too.
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterRouter([](const RouteRequest& r) { return WebMailRouter().Route(r); }); });
  std::vector<WebMailRecipient*> local;
  std::vector<Recipients> each;
  Recipients all;
  for (WebMailRecipient& r : recipients) {
    if (!r.local || r.outcome == WebMailRecipient::Refused) continue;
    // Judged a plain address already (WebMailRecipients).
    std::vector<std::string> refused;
    each.push_back(OpenRecipients(r.address, AddressCount::One, refused));
    if (each.back().empty()) {
      each.pop_back();
      r.outcome = WebMailRecipient::Refused;
      r.note = "not a mail address";
      continue;
    }
    local.push_back(&r);
    all.push_back(each.back().front());
  }
  if (local.empty()) return;
  // The working copy the routers read is never owed: what a delivery owes
  // is in the pending message that guards it (below) and in each hand-over,
  // copies of their own. So it is an ordinary temporary file, not a spool:
  // one a kill of this service leaves is removed, and logged, at the next
  // start of any service (RemoveAbandonedTempFiles) - this one's included.
  std::string dir = GetServerSettings()->TempPath, name;
  platform::UniqueFd spool(CreateTempFile(dir, name, "tmp"));
  if (!spool || !platform::WriteAll(spool.get(), text)) {
    for (WebMailRecipient* r : local) {
      Log(1, "Web mail to " + r->address + " not delivered; no spool file in " + dir);
      r->outcome = WebMailRecipient::Pending;
    }
    if (spool) ::unlink(name.c_str());
    return;
  }
  RouteRequest request;
  request.originator = sender.c_str();
  request.spoolName = name.c_str();
  request.spoolFile = spool.get();
  request.local = true;
  request.fullProcessing = true;
  request.remoteFallback = true;  // a forward to another server goes to the queue
  request.origin = MailOrigin::WebMail;
  // One delivery: what two recipients reach alike (a list named in both
  // To and Cc through another list, a user and his forward) gets it once.
  ServedList served;
  request.served = &served;
  // And one budget of what it may keep for later, for all its recipients,
  // in the one context of this delivery.
  DeliveryContext context;
  request.context = &context;
  RouterDepthScope oneDelivery(context, 0);
  // The request does not wait for a long distribution: past its turn the
  // rest is left to the SMTP service in the pending message that guards
  // the delivery (safe on disk from the start), and the page is answered.
  context.turnOver = TurnOfSteps(kWaitedForMembers);
  {
    GuardedStep guard(&context, spool.get(), DeferredRouting(request, all), kControlLogPrefix, false);
    for (size_t i = 0; i < local.size(); ++i) {
      WebMailRecipient* r = local[i];
      RouteReport report;
      request.recipients = each[i];
      const bool handled = ::lseek(spool.get(), 0, SEEK_SET) == 0 && WebMailRouter().Route(request, &report) &&
                           report.unhandled.empty();
      r->stored = report.stored;
      r->kept = report.kept;
      r->returned = report.returned;
      r->failed = report.failed || !handled;
      r->outcome = WebMailOutcomeOf(*r);
      // Nobody here by that address (an unknown user of a local domain that
      // forwards none): said as the SMTP service says it at RCPT, never as
      // a message that could not be stored.
      if (r->outcome == WebMailRecipient::Pending && !report.failed && !report.unhandled.empty()) {
        r->outcome = WebMailRecipient::Refused;
        r->note = "Recipient not here";
      }
      switch (r->outcome) {
        case WebMailRecipient::Delivered: Log(3, "Web mail from " + sender + " delivered to " + r->address); break;
        case WebMailRecipient::Pending: Log(1, "Web mail from " + sender + " not delivered to " + r->address); break;
        case WebMailRecipient::Refused: break;  // logged with the report
        default:
          Log(r->outcome == WebMailRecipient::Kept ? 3 : 1,
              "Web mail from " + sender + " to " + r->address + ": " + WebMailOutcomeText(*r));
      }
    }
    guard.Done();
  }
  spool.reset();
  ::unlink(name.c_str());
}

WebMailRecipient::Outcome WebMailOutcomeOf(const WebMailRecipient& r) {
  const bool others = r.kept > 0 || r.returned > 0 || r.failed;
  if (!others) return WebMailRecipient::Delivered;
  if (r.stored > 0) return WebMailRecipient::InPart;
  if (r.kept > 0 && r.returned == 0 && !r.failed) return WebMailRecipient::Kept;
  if (r.returned > 0 && r.kept == 0 && !r.failed) return WebMailRecipient::Returned;
  if (r.kept == 0 && r.returned == 0) return WebMailRecipient::Pending;
  return WebMailRecipient::InPart;
}

namespace {

std::string Copies(int n, const char* what) {
  return std::to_string(n) + (n == 1 ? " copy " : " copies ") + what;
}

}  // namespace

std::string WebMailOutcomeText(const WebMailRecipient& r) {
  switch (r.outcome) {
    case WebMailRecipient::Delivered: return "delivered";
    case WebMailRecipient::Kept: return "kept for a later delivery attempt";
    case WebMailRecipient::Returned: return "not delivered, it went back to you with the reason";
    case WebMailRecipient::Queued: return "queued for sending";
    case WebMailRecipient::Refused: return "not sent, " + r.note;
    case WebMailRecipient::Pending: return "not sent, it could not be stored";
    case WebMailRecipient::InPart: break;
  }
  // Each part as it went: a user who read "not sent" would send it again,
  // and those who got it would get it twice.
  std::string text = "delivered in part: " + Copies(r.stored, "delivered");
  if (r.kept > 0) text += ", " + Copies(r.kept, "kept for a later delivery attempt");
  if (r.returned > 0) text += ", " + Copies(r.returned, "went back to you with the reason");
  if (r.failed) text += ", some could not be stored";
  return text;
}

std::string ReportWebMail(const std::string& sender, const std::vector<WebMailRecipient>& recipients) {
  std::string notice;
  for (const WebMailRecipient& r : recipients) {
    if (!notice.empty()) notice += "; ";
    switch (r.outcome) {
      // Logged on delivery.
      case WebMailRecipient::Delivered:
      case WebMailRecipient::Kept:
      case WebMailRecipient::Returned:
      case WebMailRecipient::InPart: notice += r.address + ": " + WebMailOutcomeText(r); break;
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
