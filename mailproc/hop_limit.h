// What becomes of the recipients of a routing past the hop limit
// (mailproc/router.h, kMaxRouterDepth): a forward loop - a forwards to b,
// b back to a - routes the message deeper at every turn until the limit
// ends it. The loop ends there as before; the message is not dropped in
// silence, though: the log names each recipient it did not reach, and its
// sender gets it back with the reason, once for each such recipient in one
// delivery (and for a few of them only: a loop that fans out reaches the
// limit on many branches). A message from the null sender (a return, a
// notice) has nobody to go back to and is logged only, so a loop never
// makes one more message than one return for each recipient.
//
// Threads: any delivering thread, inside the routing that hit the limit.
#pragma once

#include "mailproc/router.h"

// Logs "Too many hops", names each recipient of `request` in the log (of
// the service `logPrefix` names) and returns the message to its sender.
// Returns how many recipients it went back for.
int StopAtHopLimit(const RouteRequest& request, const char* logPrefix);
