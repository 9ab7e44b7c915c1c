// The SMTP service's background threads and the values they share with the
// listener and the control handler.
//
// Three timer threads start with the completion port: the queue scheduler
// (once a minute), the housekeeping timer (every 15 seconds) and the daily
// mailbox expiry (checked once a minute). This service does not send queued
// mail yet: the threads run empty and call hooks, which the queue pass, the
// sender and the expiry install when they arrive (SetSmtpTimerHooks). A hook
// runs on its timer thread; it must return within its period and should
// start threads of its own for long work.
//
// Threads: the globals are atomics and may be read and written anywhere;
// the other calls may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Set when the service is stopping; timer threads and queue work end.
extern std::atomic<bool> ServiceStopping;
// Milliseconds without network traffic: the housekeeping tick adds 15,000,
// every completed socket operation of the server sets it to 0.
extern std::atomic<int32_t> IdleTime;
// 1 while a queue pass runs.
extern std::atomic<int32_t> QueueRunActive;

struct SmtpTimerHooks {
  std::function<void()> queueScheduler;  // each minute: start due queue passes and route releases
  std::function<void()> housekeeping;    // each 15 s, after IdleTime was raised
  std::function<void()> dailyExpiry;     // each minute: the expiry decides whether its hour has come
};

// Installs the hooks (missing ones do nothing). Takes effect at the next tick.
void SetSmtpTimerHooks(const SmtpTimerHooks& hooks);

// Starts QueueSchedulerThread, HousekeepingTimerThread and DailyExpiryThread.
// False when a thread cannot be started (none is left running then).
bool StartSmtpTimerThreads();

// Sets ServiceStopping, wakes the threads and waits for them to end.
void StopSmtpTimerThreads();

// The run-now request: when no queue pass runs, IdleTime = 0, the log gets
// "Check outgoing mail" (level 5) and a queue pass over all three classes is
// started through the session's queue-pass hook. True when one was started.
bool RequestSmtpQueuePass();
