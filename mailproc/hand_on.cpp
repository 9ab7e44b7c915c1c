#include "mailproc/hand_on.h"

#include <unistd.h>

#include <cerrno>

#include "mailproc/delivery_parts.h"
#include "mailproc/notices.h"

namespace {

// Copies given up on this thread so far; a watch compares.
thread_local uint64_t t_notKept = 0;

}  // namespace

void NoteCopyNotKept() {
  ++t_notKept;
  DeliveryStepsCutOff();
}

HandOnWatch::HandOnWatch() : start_(t_notKept) {}

HandOn HandOnWatch::result() const { return t_notKept == start_ ? HandOn::Settled : HandOn::Unsettled; }

HandOn ReturnToSender(const std::string& sender, const std::string& problemAddress, const std::string& text,
                      int messageFile) {
  if (sender.empty() || sender == "<>") return HandOn::Settled;
  return ReturnDeliveryProblem(sender.c_str(), problemAddress.c_str(), text.c_str(), messageFile) ? HandOn::Settled
                                                                                                    : HandOn::Unsettled;
}

bool RemoveHandedOnSource(const std::string& path, HandOn result) {
  if (result != HandOn::Settled) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}
