#include "smtp/delivery_queue.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_annotations.h"
#include "smtp/session_internal.h"

using namespace smtp_internal;

namespace {

// Waiting deliveries beyond which sessions deliver themselves.
constexpr size_t kBacklogLimit = 4 * kDeliveryThreads;

struct DeliveryQueue {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::unique_ptr<SmtpSession>> waiting TVR_GUARDED_BY(mutex);
  int threads TVR_GUARDED_BY(mutex) = 0;
};

DeliveryQueue& Queue() {
  static auto* q = new DeliveryQueue;  // delivery threads may outlive static destruction
  return *q;
}

void DeliveryThread() {
  DeliveryQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  while (!q.waiting.empty()) {
    std::unique_ptr<SmtpSession> s = std::move(q.waiting.front());
    q.waiting.pop_front();
    lock.unlock();
    RunPendingDelivery(*s, true);
    s.reset();
    lock.lock();
  }
  --q.threads;
  q.idle.notify_all();
}

}  // namespace

void DeliverInBackground(SmtpSession& s) {
  if (s.state != SmtpStateReceived || !s.spool) return;
  DeliveryQueue& q = Queue();
  std::unique_ptr<SmtpSession> own;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    // Too far behind: the session delivers its own, as it did before.
    if (q.waiting.size() < kBacklogLimit) {
      q.waiting.push_back(DetachAcceptedMessage(s));
      if (q.threads < kDeliveryThreads) {
        try {
          std::thread(DeliveryThread).detach();
          ++q.threads;  // before the thread can take the lock
        } catch (const std::system_error&) {
          // No thread to be had and none running: delivered here.
          if (q.threads == 0) {
            own = std::move(q.waiting.back());
            q.waiting.pop_back();
          }
        }
      }
      if (!own) return;
    }
  }
  if (own) RunPendingDelivery(*own, true);
  else RunPendingDelivery(s, false);
}

void WaitForBackgroundDeliveries() {
  DeliveryQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.idle.wait(lock, [&] { return q.waiting.empty() && q.threads == 0; });
}
