// The SMTP service's background threads and the values they share with the
// listener and the control handler.
//
// Three timer threads start with the completion port: the queue scheduler
// (once a minute), the housekeeping timer (every 15 seconds) and the daily
// mailbox expiry (checked once a minute). They call hooks the service
// installs at start (SetSmtpTimerHooks). A hook runs on its timer thread; it
// must return within its period and should start threads of its own for
// long work.
//
// The values the timers share with the rest of the service (ServiceStopping,
// IdleTime, QueueRunActive) and the timers' own state live in the service
// state (smtp/service_state.h).
//
// Threads: any.
#pragma once

#include <cstdint>

#include "smtp/service_state.h"

// Installs the hooks (missing ones do nothing). Takes effect at the next tick.
void SetSmtpTimerHooks(const SmtpTimerHooks& hooks);

// Starts QueueSchedulerThread, HousekeepingTimerThread and DailyExpiryThread.
// False when a thread cannot be started (none is left running then).
bool StartSmtpTimerThreads();

// Sets ServiceStopping, wakes the threads and waits for them to end.
void StopSmtpTimerThreads();

// The run-now request: IdleTime = 0, the log gets "Check outgoing mail"
// (level 5) and a queue pass over all three classes is asked for through the
// session's queue-pass hook (a running pass makes one more round: see
// RequestOutgoingQueuePass).
void RequestSmtpQueuePass();
