#include "smtp/service_state.h"

#include <algorithm>
#include <thread>

#include "mailproc/delivery_context.h"
#include "smtp/delivery_queue.h"

DeliveryLaneOptions SmtpDeliveryLaneOptions() {
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  DeliveryLaneOptions o;
  o.expressThreads = std::max(4, 2 * processors);
  o.bulkThreads = std::max(4, processors);
  o.heldLimit = kWaitingInMemory;
  o.slice = kDeliveryTurn;
  return o;
}

SmtpServiceState& SmtpState() {
  // Never destroyed: sender and release threads are detached and may still
  // be finishing while the process exits, so the state must outlive every
  // static destructor.
  static SmtpServiceState* const state = new SmtpServiceState;
  return *state;
}
