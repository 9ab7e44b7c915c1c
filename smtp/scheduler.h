// The queue scheduler: once a minute it starts a queue pass when the
// schedule of a priority class is due, and releases the queues of static
// routes whose schedule is due.
//
// The service's timer thread calls QueueSchedulerMinute each minute (see
// smtp/timers.h, hook `queueScheduler`); the release of a route queue is
// installed by the route-queue code (SetRouteQueueFlusher) and runs on the
// scheduler's thread.
//
// Threads: QueueSchedulerMinute on the scheduler thread only; the other
// calls from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The release of one route's queue (FlushVirtualRouteQueue). Without one,
// due routes are left alone.
void SetRouteQueueFlusher(std::function<int(const std::string& routeName)> flusher);

// The class argument of the pass a due schedule asks for at minute
// `minuteCount`: the low schedule 2 (all classes), else the normal schedule
// 0 (high and normal), else the high schedule 1 (high only); -1 when none is
// due. Count entries count the files of their class.
int32_t DueQueueClass(int32_t minuteCount);

// One scheduler minute with the given minute counter (1, 2, ...): starts a
// pass for a due class (only with SmtpFlagDnsLookup or SmtpFlagExchangeHost)
// and releases every due scheduled route. Returns the class started or -1.
int32_t QueueSchedulerTick(int32_t minuteCount);

// The timer hook: counts its calls as the minute counter and runs the tick.
void QueueSchedulerMinute();

// Why outgoing mail would wait in the forward folder for good, as a text
// for the administrator; empty when the settings send it: neither DNS
// look-ups nor an exchange host, DNS look-ups without a name server or
// without one that can be asked (and no exchange host), or no queue
// schedule at all (mail then goes out only on a run-now request). A name
// server given as a host name is looked up with `resolveNames` (after a
// delivery found no mail host); without, only its form is judged.
std::string OutgoingMailSetupProblem(bool resolveNames = false);

// Logs OutgoingMailSetupProblem at level 1 when there is one (at the start
// and at every reload, so the reason stands in the log of the day).
void LogOutgoingMailSetup();
