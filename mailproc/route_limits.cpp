/*
 * Ends deliveries that met a limit: it logs what happened and, where possible, hands the message
 * back to its originator through ReturnDeliveryProblem. Both functions rewind the spool descriptor
 * right before each return, because earlier reads may have moved its offset. The log line follows
 * the attempt, so that it can tell whether the message went back.
 */
#include "mailproc/route_limits.h"

#include <unistd.h>

#include <string>

#include "common/eventlog.h"
#include "mailproc/local_routing.h"
#include "mailproc/notices.h"
#include "mailproc/recipient_codec.h"

namespace {

void Log(const char* logPrefix, const std::string& text) {
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, logPrefix, nullptr, false);
}

}  // namespace

int StopAtHopLimit(const RouteRequest& request, const char* logPrefix) {
  LogTooManyHops(logPrefix);
  // Each recipient is named, also where nothing can go back.
  const bool returnable = request.originator && request.spoolFile >= 0;
  int returned = 0;
  for (const Recipient& recipient : request.recipients) {
    const RoutedRecipient r = ParseRoutedRecipient(recipient);
    // An empty text with local part "a" and domain "b" is named "a@b"; when both parts are empty
    // the result is just "@", and the encoded form replaces it.
    std::string named = r.recipientText.empty() ? r.targetLocal + "@" + r.targetDomain : r.recipientText;
    if (r.kind == RecipientKind::RouteQueue || named == "@") named = EncodeRecipient(recipient);
    bool back = false;
    // FirstHopLimitReturn records the name, so it is asked last: a message that cannot go back
    // uses up no entry.
    if (returnable && FirstHopLimitReturn(request.context, named)) {
      ::lseek(request.spoolFile, 0, SEEK_SET);
      // Routed afresh: one hop deeper than here is past the limit too.
      back = ReturnDeliveryProblem(request.originator, named.c_str(),
                                   "Message delivery interupted; Too many hops\r\n", request.spoolFile, true,
                                   request.context);
    }
    if (back) ++returned;
    Log(logPrefix, "Message for <" + named + "> not delivered; Too many hops" +
                       (back ? "; Message returned to the sender" : "") + "\r\n");
  }
  return returned;
}

bool ReturnPastKeptBudget(DeliveryContext* context, int spoolFile, const char* originator, const std::string& target,
                          const char* logPrefix, const char* notReturned) {
  ::lseek(spoolFile, 0, SEEK_SET);
  const bool back = ReturnDeliveryProblem(originator, target.c_str(),
                                          "Too many copies of this message are kept for a later delivery attempt\r\n",
                                          spoolFile, false, context);
  Log(logPrefix, "Message file for <" + target +
                     "> not kept for a later delivery attempt; too many copies of this message are kept already" +
                     (back ? "; Message returned to the sender" : notReturned) + "\r\n");
  return back;
}
