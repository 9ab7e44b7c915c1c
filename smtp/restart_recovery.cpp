/*
 * Delivers what an earlier run left on one background thread, and bounds how long the stop waits
 * for it. The two sides share `running`, guarded by the mutex, and the `ended` condition. `thread`
 * itself is touched without that lock, so the start must have returned before the stop is called.
 */
#include "smtp/restart_recovery.h"

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/service_runtime.h"
#include "smtp/service_state.h"
#include "smtp/session.h"

void StartRestartRecovery() {
  SmtpServiceState::Recovery& r = SmtpState().recovery;
  auto pending = std::make_shared<std::vector<PendingMessage>>(TakeUpPendingDeliveries());
  if (pending->empty()) return;
  LogServiceLine(kSmtpSkeleton, 3,
                 std::to_string(pending->size()) + " accepted message(s) of an earlier run are delivered\r\n");
  {
    // Set before the thread exists: set after it, this could overwrite the false of a thread
    // already finished, and the stop would wait out its full time.
    std::lock_guard<std::mutex> lock(r.mutex);
    r.running = true;
  }
  try {
    r.thread = std::thread([pending, &r] {
      DeliverPendingMessages(*pending, [] { return SmtpState().ServiceStopping.load(); });
      std::lock_guard<std::mutex> lock(r.mutex);
      r.running = false;
      r.ended.notify_all();
    });
  } catch (const std::system_error&) {
    // Delivered at the next start; the claims are given back with `pending`.
    std::lock_guard<std::mutex> lock(r.mutex);
    r.running = false;
  }
}

bool EndRestartRecovery() {
  SmtpServiceState::Recovery& r = SmtpState().recovery;
  // Not joinable when nothing was owed or the thread could not be started.
  if (!r.thread.joinable()) return true;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    ended = r.ended.wait_for(lock, kRestartRecoveryStopWait, [&] { return !r.running; });
  }
  if (ended) {
    r.thread.join();
    return true;
  }
  // Its message keeps its files; the thread holds the list it works on.
  r.thread.detach();
  r.left.store(true);
  LogServiceLine(kSmtpSkeleton, 1,
                 "A pending message of an earlier run is still being delivered; it is delivered again at the next "
                 "start\r\n");
  return false;
}
