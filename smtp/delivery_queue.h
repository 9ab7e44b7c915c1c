// Delivery of accepted messages off the threads that serve the clients.
//
// The connection layer hands every message it answered 250 to
// DeliverInBackground: the message waits as its pending envelope on disk
// (smtp/session.h) while the service's delivery lanes (smtp/delivery_lanes.h)
// share the deliveries out - a message to a few mailboxes in the express
// lane, a list's distribution, a program alias or the list server in the
// bulk lane, and an express delivery that turns out long goes on there
// after its first turn. The thread that greets and answers clients only
// hands over names; it never delivers, however far behind the lanes are.
//
// What waits is small and bounded: a waiting message holds its names, its
// claim and its place in the accept journal (no open file), and past
// kWaitingInMemory only its files on disk hold it - its spool and envelope
// are synced then, so that the journal need not, and the lanes take it up
// from the spool folder as a start takes up what an earlier run left, once
// there is room again. The same taking up serves what other services hand
// over and what deliveries kept for later (StartKeptDeliveryRetry,
// smtp/queuepass.h).
//
// Durability does not change: the message is safe on disk before its 250,
// a turn records what it did before the next begins, and one a kill cuts
// short is delivered at the next start.
//
// Threads: any thread.
#pragma once

#include <cstddef>

#include "smtp/delivery_lanes.h"
#include "smtp/session.h"

// Messages a process holds waiting in its lanes; past it they wait on disk.
inline constexpr size_t kWaitingInMemory = 1024;

// Moves the message `s` accepted (state SmtpStateReceived) to the delivery
// lanes and leaves the session as after a delivery, ready for its next
// MAIL. Any other state is left alone.
void DeliverInBackground(SmtpSession& s);

// Adds to the lanes what waits in the spool folders that no delivery holds
// (messages left on disk past the bound, hand-overs of other services,
// deliveries kept for later), as far as there is room now; the rest when
// there is. Returns at once when the service stops.
void TakeUpWaitingMessages();

// Both into `lanes` instead of the service's (a test's own lanes, whose
// take-up is TakeUpWaitingMessages(lanes)).
void DeliverInBackground(SmtpSession& s, DeliveryLanes& lanes);
void TakeUpWaitingMessages(DeliveryLanes& lanes);

// Returns once every message in the lanes is delivered, or left for the
// next start by the stop (the service stops).
void WaitForBackgroundDeliveries();
