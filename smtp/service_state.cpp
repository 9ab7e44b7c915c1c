#include "smtp/service_state.h"

SmtpServiceState& SmtpState() {
  // Never destroyed: sender and release threads are detached and may still
  // be finishing while the process exits, so the state must outlive every
  // static destructor.
  static SmtpServiceState* const state = new SmtpServiceState;
  return *state;
}
