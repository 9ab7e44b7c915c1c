/*
 * Ends a routing that went too deep by logging its recipients one by one as undelivered and, where
 * a return is still allowed, sending the message back to the originator.
 */
#include "mailproc/hop_limit.h"

#include <unistd.h>

#include <string>

#include "common/eventlog.h"
#include "mailproc/local_routing.h"
#include "mailproc/notices.h"
#include "mailproc/recipients.h"

int StopAtHopLimit(const RouteRequest& request, const char* logPrefix) {
  auto log = [&](const std::string& text) {
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, logPrefix, nullptr, false);
  };
  log("Message delivery interupted; Too many hops\r\n");
  if (!request.originator || request.spoolFile < 0) return 0;
  int returned = 0;
  std::string list = request.recipients;
  for (const std::string& token : SplitRecipientList(list)) {
    const RoutedRecipient r = ParseRoutedRecipient(token);
    std::string named = r.recipientText.empty() ? r.targetLocal + "@" + r.targetDomain : r.recipientText;
    // With no recipient text, an empty local part and domain would join to a bare "@", so the raw
    // token is used as the name instead.
    if (r.kind == RecipientKind::RouteQueue || named == "@") named = token;
    bool back = false;
    // A name refused here is still logged below, just without a return. The rewind is repeated for
    // each return because an earlier one may have moved the shared file position.
    if (FirstHopLimitReturn(named)) {
      ::lseek(request.spoolFile, 0, SEEK_SET);
      // Routed afresh: one hop deeper than here is past the limit too.
      back = ReturnDeliveryProblem(request.originator, named.c_str(),
                                   "Message delivery interupted; Too many hops\r\n", request.spoolFile, true);
    }
    if (back) ++returned;
    log("Message for <" + named + "> not delivered; Too many hops" +
        (back ? "; Message returned to the sender" : "") + "\r\n");
  }
  return returned;
}
