/*
 * Runs three periodic threads, each calling a hook from the shared service state at every tick,
 * the first after one full period. One mutex guards the hooks, the stop flag and the thread list,
 * and a condition variable cuts waits short at a stop. A hook already running is waited for.
 */
#include "smtp/timers.h"

#include <chrono>

#include "common/eventlog.h"
#include "smtp/session_hooks.h"

namespace {

// Waits `period` or until the stop; false when stopping.
bool Sleep(std::chrono::milliseconds period) {
  SmtpServiceState& state = SmtpState();
  std::unique_lock<std::mutex> lock(state.timers.mutex);
  // Testing the stop flag under the lock keeps a wake from being lost. ServiceStopping alone wakes
  // nobody: it is noticed when the period ends.
  state.timers.wake.wait_for(lock, period, [&] { return state.timers.stop; });
  return !state.timers.stop && !state.ServiceStopping.load();
}

template <class Pick>
void TimerLoop(std::chrono::milliseconds period, Pick pick, bool raiseIdle) {
  SmtpServiceState& state = SmtpState();
  while (Sleep(period)) {
    // The 15000 ms match the 15 seconds of HousekeepingTimerThread, so the two must change
    // together.
    if (raiseIdle) state.IdleTime.fetch_add(15000);
    std::function<void()> hook;
    {
      // Copied under the lock but called without it, so a long hook does not hold up
      // SetSmtpTimerHooks.
      std::lock_guard<std::mutex> lock(state.timers.mutex);
      hook = pick(state.timers.hooks);
    }
    if (hook) hook();
  }
}

void QueueSchedulerThread() {
  TimerLoop(std::chrono::seconds(60), [](const SmtpTimerHooks& h) { return h.queueScheduler; }, false);
}
void HousekeepingTimerThread() {
  TimerLoop(std::chrono::seconds(15), [](const SmtpTimerHooks& h) { return h.housekeeping; }, true);
}
void DailyExpiryThread() {
  TimerLoop(std::chrono::seconds(60), [](const SmtpTimerHooks& h) { return h.dailyExpiry; }, false);
}

}  // namespace

void SetSmtpTimerHooks(const SmtpTimerHooks& hooks) {
  SmtpServiceState& state = SmtpState();
  std::lock_guard<std::mutex> lock(state.timers.mutex);
  state.timers.hooks = hooks;
}

bool StartSmtpTimerThreads() {
  SmtpServiceState::Timers& t = SmtpState().timers;
  std::unique_lock<std::mutex> lock(t.mutex);
  if (!t.threads.empty()) return true;
  t.stop = false;
  try {
    t.threads.emplace_back(QueueSchedulerThread);
    t.threads.emplace_back(HousekeepingTimerThread);
    t.threads.emplace_back(DailyExpiryThread);
  } catch (...) {
    t.stop = true;
    std::vector<std::thread> started;
    started.swap(t.threads);
    // Threads already started need this mutex to leave their wait, so joining them while holding
    // it would never end.
    lock.unlock();
    t.wake.notify_all();
    for (auto& th : started) th.join();
    return false;
  }
  return true;
}

void StopSmtpTimerThreads() {
  SmtpServiceState& state = SmtpState();
  state.ServiceStopping.store(true);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(state.timers.mutex);
    state.timers.stop = true;
    threads.swap(state.timers.threads);
  }
  state.timers.wake.notify_all();
  for (auto& t : threads) t.join();
}

void RequestSmtpQueuePass() {
  SmtpState().IdleTime.store(0);
  WriteLogLine(5, 0, "SYSTEM", nullptr, "***", "Check outgoing mail\r\n", -1, "s", nullptr, false);
  StartSmtpQueuePass();
}
