// What becomes of what a routing may not take further, past the limits of
// one delivery (mailproc/router.h).
//
// The hop limit (kMaxRouterDepth): a forward loop - a forwards to b, b back
// to a - routes the message deeper at every turn until the limit ends it,
// and so do lists nested deeper than the limit (each list's copy goes one
// hop deeper than the delivery that met the list; the router call refuses
// the one past it, mailproc/router.h). The routing ends there as before;
// the message is not dropped in silence,
// though: the log names each recipient it did not reach, and its sender
// gets it back with the reason, once for each such recipient in one
// delivery (and for a few of them only: a loop that fans out reaches the
// limit on many branches). A message from the null sender (a return, a
// notice) has nobody to go back to and is logged only, so a loop never
// makes one more message than one return for each recipient.
//
// The kept budget (TakeKept): a copy one delivery may no longer keep for a
// later attempt goes back to its sender at once.
//
// Threads: any delivering thread, inside the routing that met the limit.
#pragma once

#include <string>

#include "mailproc/router.h"

// Logs "Too many hops", names each recipient of `request` in the log (of
// the service `logPrefix` names) and returns the message to its sender.
// Returns how many recipients it went back for.
int StopAtHopLimit(const RouteRequest& request, const char* logPrefix);

// The copy of the message `spoolFile` for `target` that the delivery of
// `context` may not keep (its kept budget is used up) goes back to
// `originator` with the reason; the log of the service `logPrefix` names
// says what became of it (`notReturned` ends the line when it could not go
// back: a null sender, no temporary file). True when it went back.
bool ReturnPastKeptBudget(DeliveryContext* context, int spoolFile, const char* originator, const std::string& target,
                          const char* logPrefix, const char* notReturned);
