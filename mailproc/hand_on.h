// What became of a message handed on - routed to its targets, returned to
// its sender, forwarded - for whoever holds its source (a queue file, an old
// message of a mailbox, the copy a return is made from) and removes that
// source afterwards.
//
// A message handed on is settled when every target stored it, kept it for
// a later attempt (with the message, or as a pending message of its own),
// or sent it back to its sender. A copy that could be neither stored nor
// kept (a full disk refused its hand-over as well) leaves it unsettled: the
// source is then the only copy left, and stays for a later attempt, which
// may bring a target that was served a second copy rather than leave one
// without any. Every place that gives up on a copy says so
// (NoteCopyNotKept); the routing that handed the message on watches its
// delivery's context for it (HandOnWatch), at whatever depth it happened -
// a copy of a list, a return of a copy no mailbox took, an auto-reply.
//
// RemoveHandedOnSource is the one way a source goes after its hand-over:
// it takes the result, and only a settled one removes anything.
//
// Threads: what is noted and watched is per delivery (its context,
// mailproc/delivery_context.h); a routing runs on its caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "mailproc/delivery_context.h"

// The result of a hand-over. Whoever removes a source must read it.
enum class [[nodiscard]] HandOn : bool { Unsettled = false, Settled = true };

// Settled only when both are.
constexpr HandOn BothSettled(HandOn a, HandOn b) {
  return a == HandOn::Settled && b == HandOn::Settled ? HandOn::Settled : HandOn::Unsettled;
}

// A copy routed in the delivery of `context` could be neither stored nor
// kept for a later attempt, and nothing else keeps it: every watch on that
// context sees it, and no step of a tracked delivery under way now is done
// (DeliveryStepsCutOff, mailproc/delivery_parts.h). Null: nobody watches.
void NoteCopyNotKept(DeliveryContext* context);

// Sees each copy given up in the delivery of `context` while it lives.
class HandOnWatch {
 public:
  explicit HandOnWatch(const DeliveryContext& context);
  // Settled unless a copy was given up since the watch began.
  HandOn result() const;

 private:
  const DeliveryContext& context_;
  uint64_t start_;
};

// Returns the message of `messageFile` from its current position to
// `sender` about `problemAddress` with `text` (ReturnDeliveryProblem,
// mailproc/notices.h), as a hand-over: settled when the return was stored
// or kept, and when there is nobody to return it to (the null sender: such
// mail is never returned, that is how loops end); unsettled when it could
// not be made now. The return is routed in `context` (the delivery whose
// copy it returns; null: a delivery of its own).
HandOn ReturnToSender(const std::string& sender, const std::string& problemAddress, const std::string& text,
                      int messageFile, DeliveryContext* context = nullptr);

// Removes the source `path` of a message handed on once `result` is
// settled. True when it is gone (also when it was gone already); false
// when it stays: unsettled, or the removal failed.
bool RemoveHandedOnSource(const std::string& path, HandOn result);
