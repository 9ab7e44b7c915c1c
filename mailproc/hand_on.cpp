/*
 * Counts the copies a delivery lost and turns that count into a settled or unsettled result, which
 * then decides whether the source file may be unlinked.
 */
#include "mailproc/hand_on.h"

#include <unistd.h>

#include <cerrno>

#include "mailproc/delivery_parts.h"
#include "mailproc/notices.h"

void NoteCopyNotKept(DeliveryContext* context) {
  if (!context) return;
  ++context->copiesNotKept;
  DeliveryStepsCutOff(context);
}

HandOnWatch::HandOnWatch(const DeliveryContext& context) : context_(context), start_(context.copiesNotKept) {}

// Only losses after construction matter: with a count of 2 at the start, 2 now is Settled and 3 is
// Unsettled, whatever was lost earlier in the delivery.
HandOn HandOnWatch::result() const {
  return context_.copiesNotKept == start_ ? HandOn::Settled : HandOn::Unsettled;
}

HandOn ReturnToSender(const std::string& sender, const std::string& problemAddress, const std::string& text,
                      int messageFile, DeliveryContext* context) {
  if (sender.empty() || sender == "<>") return HandOn::Settled;
  return ReturnDeliveryProblem(sender.c_str(), problemAddress.c_str(), text.c_str(), messageFile, false, context)
             ? HandOn::Settled
             : HandOn::Unsettled;
}

bool RemoveHandedOnSource(const std::string& path, HandOn result) {
  if (result != HandOn::Settled) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}
