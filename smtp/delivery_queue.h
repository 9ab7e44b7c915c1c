// Delivery of accepted messages off the sessions' threads.
//
// A message answered 250 used to be delivered on its session's thread at
// the next MAIL, RSET or the end of the session, so a client that sends
// several messages over one connection waited for each delivery before its
// next MAIL was answered. The connection layer hands an accepted message
// to DeliverInBackground instead: a few delivery threads write the mailbox
// and queue files while the session goes on. Durability does not change:
// the message is safe on disk before its 250 (smtp/session.h), and one
// whose delivery a kill cuts short is delivered at the next start.
//
// Threads: any thread. Delivery threads are started as needed (at most
// kDeliveryThreads) and end when there is nothing to deliver.
#pragma once

#include "smtp/session.h"

inline constexpr int kDeliveryThreads = 4;

// Moves the message `s` accepted (state SmtpStateReceived) to a delivery
// thread and leaves the session as after a delivery, ready for its next
// MAIL. When the delivery threads are far behind, delivers on the calling
// thread instead, so a flood of messages holds the clients back rather
// than open files without bound. Any other state is left alone.
void DeliverInBackground(SmtpSession& s);

// Returns once every message handed to DeliverInBackground is delivered
// (the service stops).
void WaitForBackgroundDeliveries();
