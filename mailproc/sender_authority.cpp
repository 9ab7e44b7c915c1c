/*
 * Judges a message by its origin first, then by its envelope sender and header. Both Why functions
 * share WhyNotFromAPerson and hand back the first reason found as text, empty when there is none;
 * WhyNotAnswer adds tests for machine senders. PostingSender runs none of these tests and picks a
 * name by origin alone.
 */
#include "mailproc/sender_authority.h"

#include "common/address.h"
#include "mailproc/auto_submitted.h"
#include "mailproc/localaddr.h"
#include "mailproc/machine_mail.h"
#include "mailproc/maildb.h"

namespace {

// What both judges ask besides the origin.
std::string WhyNotFromAPerson(const RouteRequest& request) {
  std::string sender = request.originator ? request.originator : "";
  if (sender.empty() || sender == "<>") return "it comes from the null sender";
  if (request.spoolFile >= 0 && MarkedAutoSubmitted(request.spoolFile)) return "it is marked Auto-Submitted";
  std::string local, domain;
  ParseHeaderAddress(sender, local, domain, nullptr);
  // A sender that does not parse into both parts cannot be looked up as a local address, so it
  // raises no objection here.
  if (local.empty() || domain.empty()) return std::string();
  // Created before the lookup so that it covers it, and asked before `kind` is used: an unanswered
  // lookup tells nothing about the sender.
  MailDbWatch watch;
  const LocalAddressKind kind = ResolveLocalAddress(local, &domain, false);
  if (watch.Unanswered()) return "the user database did not answer for its sender";
  if (kind == AddrList) return "its sender is a mailing list";
  if (kind == AddrListServer) return "its sender is a list server";
  return std::string();
}

}  // namespace

std::string WhyNotActForSender(const RouteRequest& request) {
  if (!SentByAPerson(request.origin)) return "it is " + MailOriginText(request.origin);
  return WhyNotFromAPerson(request);
}

std::string WhyNotAnswer(const RouteRequest& request) {
  if (!SentByAPerson(request.origin) && request.origin != MailOrigin::Copy)
    return "it is " + MailOriginText(request.origin);
  std::string why = WhyNotFromAPerson(request);
  if (why.empty()) why = WhyRobotSender(request.originator ? request.originator : "");
  if (why.empty() && request.spoolFile >= 0) why = WhyBulkHeader(request.spoolFile);
  return why;
}

std::optional<std::string> PostingSender(const RouteRequest& request) {
  const char* sender = nullptr;
  switch (request.origin) {
    case MailOrigin::Outside:
    case MailOrigin::WebMail:
    case MailOrigin::Copy: sender = request.originator; break;
    // The envelope sender steps in only when postedBy is null; an empty postedBy ends as nobody's
    // post.
    case MailOrigin::ListCopy: sender = request.postedBy ? request.postedBy : request.originator; break;
    default: return std::nullopt;
  }
  const std::string text = sender ? sender : "";
  if (text.empty() || text == "<>") return std::nullopt;
  return text;
}
