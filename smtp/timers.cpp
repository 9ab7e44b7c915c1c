#include "smtp/timers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "smtp/session_hooks.h"

std::atomic<bool> ServiceStopping{false};
std::atomic<int32_t> IdleTime{0};
std::atomic<int32_t> QueueRunActive{0};

namespace {

std::mutex g_mutex;             // guards everything below
std::condition_variable g_wake;
SmtpTimerHooks g_hooks;
std::vector<std::thread> g_threads;
bool g_stop = false;

// Waits `period` or until the stop; false when stopping.
bool Sleep(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_wake.wait_for(lock, period, [] { return g_stop; });
  return !g_stop && !ServiceStopping.load();
}

template <class Pick>
void TimerLoop(std::chrono::milliseconds period, Pick pick, bool raiseIdle) {
  while (Sleep(period)) {
    if (raiseIdle) IdleTime.fetch_add(15000);
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      hook = pick(g_hooks);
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
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hooks = hooks;
}

bool StartSmtpTimerThreads() {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_threads.empty()) return true;
  g_stop = false;
  try {
    g_threads.emplace_back(QueueSchedulerThread);
    g_threads.emplace_back(HousekeepingTimerThread);
    g_threads.emplace_back(DailyExpiryThread);
  } catch (...) {
    g_stop = true;
    std::vector<std::thread> started;
    started.swap(g_threads);
    lock.unlock();
    g_wake.notify_all();
    for (auto& t : started) t.join();
    return false;
  }
  return true;
}

void StopSmtpTimerThreads() {
  ServiceStopping.store(true);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
    threads.swap(g_threads);
  }
  g_wake.notify_all();
  for (auto& t : threads) t.join();
}

bool RequestSmtpQueuePass() {
  if (QueueRunActive.load() != 0) return false;
  IdleTime.store(0);
  WriteLogLine(5, 0, "SYSTEM", nullptr, "***", "Check outgoing mail\r\n", -1, "s", nullptr, false);
  StartSmtpQueuePass();
  return true;
}
