// The queue pass: works through the waiting files of the main outgoing
// queue, class by class (high, normal, low), renaming each to ".ou$" and
// handing it to a sender thread, at most MaxThreads senders at once. While
// a pass has senders at work the SMTP Parameters key holds `Updating` = 1,
// which the POP3 and IMAP4 collectors follow.
//
// Stopping: once ServiceStopping is set a pass starts no further sender,
// and StopQueueWork waits until every pass and sender has ended, so each
// held file is back in the queue (or finished) before the service exits.
// A ".ou$" left by a process that was killed is put back by
// RecoverHeldQueueFiles at start and by every pass that finds no sender.
//
// ActiveSenders, DialUpHandle and the pass's own counters live in the
// service state (smtp/service_state.h).
//
// Threads: any thread may call anything.
#pragma once

#include <cstdint>
#include <string>

#include "smtp/service_state.h"

// Class argument of a pass.
inline constexpr int32_t kQueueClassesHighNormal = 0;
inline constexpr int32_t kQueueClassHighOnly = 1;
inline constexpr int32_t kQueueClassesAll = 2;

// Pauses of the pass (QueuePassTimings, smtp/service_state.h).
QueuePassTimings GetQueuePassTimings();
void SetQueuePassTimings(const QueuePassTimings& timings);

// Runs one pass on the calling thread. Returns 0. A pass that finds another
// one running returns at once.
int RunOutgoingQueue(int32_t classArgument);

// Starts RunOutgoingQueue on a thread of its own. False when no thread
// could be started (or a pass already runs).
bool StartOutgoingQueueThread(int32_t classArgument);

// Renames every ".ou$" in `folder` back to ".out" (the attempt is not
// counted: nobody tried). Returns the number of files put back.
int RestoreHeldFiles(const std::string& folder);

// At start, before the first pass: puts back the ".ou$" files of the main
// queue and of every route queue folder below it, and settles the queue
// files a crash left in the middle of their hand-over (smtp/queue_hand_over.h).
int RecoverHeldQueueFiles();

// A pass asked for by a message whose class is due at once, or by the
// run-now request: it starts now, or - when a pass runs, which may have
// listed the queue before the message came - that pass goes over all
// three classes once more before it ends. No such request is dropped.
void RequestOutgoingQueuePass();

// Makes the session's queue-pass request (a message whose class is due at
// once, the run-now request) start a pass over all three classes. Call at
// start, after RecoverHeldQueueFiles.
void InstallOutgoingQueueHooks();

// Hands what deliveries kept for later and what other services handed
// over to the delivery lanes (TakeUpWaitingMessages, smtp/delivery_queue.h).
// Called by the housekeeping tick and after a hand-over. False when the
// service stops.
bool StartKeptDeliveryRetry();

// Sets ServiceStopping and waits up to `timeoutMs` for every pass and
// sender to end. True when none is left.
bool StopQueueWork(int timeoutMs);

// How long the service's stop waits for the passes and senders
// (StopQueueWork): a sender that must finish an exchange through the stop
// (smtp/smtpclient.h) ends within it.
inline constexpr int kQueueStopLimitMs = 60000;

// Counts of the threads this module started and that still run (passes,
// senders); for the stop and for tests.
int32_t RunningQueueThreads();
