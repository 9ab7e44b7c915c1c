// The delivery of what a restart takes up again (TakeUpPendingDeliveries,
// smtp/session.h), on a thread of its own beside the sessions: a message
// whose delivery waits for long - a program alias that runs for minutes, a
// mailbox whose names are used up - never keeps the service from greeting
// its clients or from reporting running, and a stop never waits for it
// longer than a moment: the stop ends the program (its recipient is kept
// with the message), and a delivery that still waits is left.
//
// A message the stop leaves half delivered keeps its envelope and its
// spool, as after a kill: the next start delivers what it still owes (a
// step cut off in its middle may serve its recipients twice, never lose
// them).
//
// Threads: Start and End on the service thread (or the desktop build's GUI
// thread); the delivery runs on its own.
#pragma once

#include "platform/program_run.h"

// How long the stop waits for the message being delivered: a program the
// stop ended may take its grace to end.
inline constexpr std::chrono::milliseconds kRestartRecoveryStopWait = platform::kProgramGrace + std::chrono::seconds(5);

// After the port is bound and before the first client is accepted: takes
// up what the last run left and, when something is owed, starts its
// delivery. The queue hooks should be in place, so that what it queues is
// sent as any other mail.
void StartRestartRecovery();

// At the stop, once ServiceStopping is set and the sessions have ended: no
// further message is taken up, and the one being delivered is waited for
// (up to kRestartRecoveryStopWait). True when the delivery has ended (or
// never ran); false when it still runs - it is left, logged, and its
// message delivered again at the next start: the process must then end
// without waiting for it and without closing what it uses (the user
// database).
bool EndRestartRecovery();
