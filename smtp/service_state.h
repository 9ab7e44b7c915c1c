// The running state of the SMTP service, in one object that owns its locks.
//
// Everything the service's threads share lives here, grouped by the part of
// the service that owns it, each group with the mutex that guards it (or as
// atomics where a value stands alone). The code of each part (timers, queue
// pass, route releases, housekeeping, expiry, session hooks) stays in its
// own file and reaches its group through SmtpState(); nothing of the
// service's running state is a file-level global any more.
//
//   group            guarded by                 touched by
//   ---------------  -------------------------  -----------------------------------
//   the values the   atomics                    workers, timers, passes, senders,
//   Parts name                                  releases, the control handler
//   hooks            hooks.mutex                set at start (and by tests); read by
//                                               sessions, the scheduler, housekeeping
//   timers           timers.mutex               service start/stop, timer threads
//   queue work       atomics, timings.mutex     passes, senders, the stop
//   releases         releases.mutex             sessions, router, scheduler, the stop
//   housekeeping     housekeeping.mutex, atomics the housekeeping thread, the stop
//   expiry           expiry.tickMutex/runMutex  the daily timer, tests
//   service          service.mutex              the service main, the control handler
//   delivery lanes   their own mutex            sessions, lane threads, timers, the stop
//   restart recovery recovery.mutex             the service main, the recovery thread
//
// One object per process: a process runs one SMTP service, and its threads
// (senders, releases) may outlive the calls that started them, so the state
// lives as long as the process. The POP3, IMAP4 and control services keep
// their running state the same way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/service_runtime.h"
#include "common/thread_annotations.h"
#include "platform/files.h"
#include "smtp/delivery_lanes.h"

class ConnServer;

// What the timer threads call (smtp/timers.h).
struct SmtpTimerHooks {
  std::function<void()> queueScheduler;  // each minute: start due queue passes and route releases
  std::function<void()> housekeeping;    // each 15 s, after IdleTime was raised
  std::function<void()> dailyExpiry;     // each minute: the expiry decides whether its hour has come
};

// Pauses of the queue pass, in milliseconds (smtp/queuepass.h). Tests shorten them.
struct QueuePassTimings {
  int senderStartPauseMs = 300;  // between two started senders
  int waitStepMs = 500;          // polling while MaxThreads run / at the class end
  int classEndWaitMs = 20000;    // longest wait for the senders of a class
};

// The lanes' threads on this machine: two express threads per processor,
// as many as the port has workers, and one bulk thread per processor,
// at least four of each.
DeliveryLaneOptions SmtpDeliveryLaneOptions();

struct SmtpServiceState {
  // ---- The values the Parts name ----
  // Set when the service is stopping; timer threads, passes, senders and
  // releases end.
  std::atomic<bool> ServiceStopping{false};
  // Milliseconds without network traffic: the housekeeping tick adds
  // 15,000, every completed socket operation sets it to 0.
  std::atomic<int32_t> IdleTime{0};
  // 1 while a queue pass runs (taken by compare-exchange).
  std::atomic<int32_t> QueueRunActive{0};
  // A pass was asked for (a message due at once, the run-now request): the
  // running pass, if any, makes one more round (smtp/queuepass.h).
  std::atomic<bool> passRequested{false};
  // Senders started and not yet ended: raised by whoever starts one before
  // it starts, lowered by the sender at its end.
  std::atomic<int32_t> ActiveSenders{0};
  // The dial-up connection the service holds (0: none), shared by passes,
  // route releases and the housekeeping.
  std::atomic<int64_t> DialUpHandle{0};

  // ---- Hooks: where the session and the timers reach the queue code ----
  struct Hooks {
    std::mutex mutex;
    std::function<void()> queuePass TVR_GUARDED_BY(mutex);  // a pass over all classes
    std::function<void(const std::string&)> routeRelease TVR_GUARDED_BY(mutex);
    std::function<bool(const std::string&)> mxChecker TVR_GUARDED_BY(mutex);
    std::function<int(const std::string&)> routeFlusher TVR_GUARDED_BY(mutex);  // scheduler
    std::function<int(const std::string&)> etrnPoller TVR_GUARDED_BY(mutex);    // housekeeping
  } hooks;

  // ---- The three timer threads ----
  struct Timers {
    std::mutex mutex;
    std::condition_variable wake;                      // with mutex: stop
    SmtpTimerHooks hooks TVR_GUARDED_BY(mutex);
    std::vector<std::thread> threads TVR_GUARDED_BY(mutex);
    bool stop TVR_GUARDED_BY(mutex) = false;
  } timers;

  // ---- Queue work: passes and the senders they start ----
  // Threads started by the queue code and still running; the stop waits
  // for it to reach 0 (a sender may outlive the pass that started it, so
  // counting, not joining).
  std::atomic<int32_t> queueThreads{0};
  struct Timings {
    std::mutex mutex;
    QueuePassTimings pass TVR_GUARDED_BY(mutex);
  } timings;

  // ---- Route-queue releases: at most one thread per route ----
  struct Releases {
    std::mutex mutex;
    std::condition_variable ended;                    // with mutex: a thread ended
    // Key: route name in lower case. `again`: a request came while the
    // route's thread was working, so it goes through the folder once more.
    std::map<std::string, bool> again TVR_GUARDED_BY(mutex);
    int32_t threads TVR_GUARDED_BY(mutex) = 0;
  } releases;

  // ---- Scheduler ----
  std::atomic<int32_t> schedulerMinute{0};  // the scheduler thread's minute counter

  // ---- Housekeeping ----
  struct Housekeeping {
    std::mutex mutex;
    platform::UniqueFd exchangeSocket TVR_GUARDED_BY(mutex);  // held exchange-host connection
    // Housekeeping thread only.
    bool diskWarned = false;
  } housekeeping;
  std::atomic<int32_t> housekeepingTick{0};
  // The minute whose exchange-host check is still owed (0: none). The check
  // waits while a queue pass runs; the scheduler starts its passes on the
  // same minute boundary, so dropping the check then would skip it every
  // minute under load.
  std::atomic<int32_t> owedMinute{0};

  // ---- The service process: what the control handler reaches ----
  struct Service {
    std::mutex mutex;
    // The running connection server, owned by the service main; null while
    // none runs. The control handler stops its accept loop under the mutex,
    // and the service main clears it under the mutex before freeing it.
    ConnServer* port TVR_GUARDED_BY(mutex) = nullptr;
    OdbcLogFollower odbcLog;  // its own lock
    // The sweep of half-written message files (service thread only).
    std::thread partFileSweep;
  } service;

  // ---- The delivery lanes of accepted messages (smtp/delivery_queue.h) ----
  DeliveryLanes deliveries{SmtpDeliveryLaneOptions()};  // its own lock

  // ---- The delivery of what a restart takes up again (smtp/restart_recovery.h) ----
  struct Recovery {
    std::mutex mutex;
    std::condition_variable ended;                 // with mutex: running became false
    bool running TVR_GUARDED_BY(mutex) = false;   // the delivery thread is at work
    std::thread thread;                           // service thread only
    std::atomic<bool> left{false};                // the stop left it at work
  } recovery;

  // ---- Daily mailbox expiry ----
  struct Expiry {
    std::mutex runMutex;   // one expiry run at a time
    std::mutex tickMutex;
    int64_t lastRunDay TVR_GUARDED_BY(tickMutex) = -1;  // local date of the last daily run
    std::atomic<int32_t> userPauseMs{1000};
  } expiry;
};

// The process's SMTP service state.
SmtpServiceState& SmtpState();
