// The one judge of whether this server may act on a message as its
// envelope sender, and whether it may answer it automatically.
//
// Acting as the sender (the list server's commands, a user's "senders
// join"): only on mail a person sent (mailproc/mail_origin.h: from outside
// or a user's own web mail), never on mail from the null sender, from a
// mailing list or from a list server of a local domain (its own address
// included), nor on a message marked Auto-Submitted (mailproc/
// auto_submitted.h) - a server-made message that left and came back in.
// Answering (an auto-responder): the same, but a person's mail that the
// server copied for a CopyIn or CopyOut address is answered too - its
// sender wrote it - while a list's copy, an auto-reply or a list-server
// message never is: answers to answers are how responders, lists and list
// servers loop. Nor is what a machine elsewhere sent, as its sender's name
// or its header tells (mailproc/machine_mail.h: MAILER-DAEMON, no-reply,
// Precedence: bulk, a list's List-Id ...).
//
// Each door that acts or answers asks here once, at its entry
// (ProcessListServerCommands, SubscribeSender, SendAutoResponse), and logs
// the reason it passed a message over.
//
// Posting to a list (its Send right) is judged for the sender whose post
// the message is, wherever the list is distributed (mailproc/lists.h):
// the envelope sender of a person's mail and of a copy of it for a CopyIn
// or CopyOut address (he wrote it), however it reached the list (a
// forward, a copy, a collected message, web mail); for a list's copy going
// into another list the sender of the post it carries, not the owner or
// list its envelope names; and nobody for mail the server made (a notice,
// a return, an auto-reply, a list-server message, old mail forwarded) or
// mail from the null sender: nobody's post holds only the rights a list
// gives to anyone.
//
// Threads: any; reads the user database and the message's header.
#pragma once

#include <optional>
#include <string>

#include "mailproc/router.h"

// Why the server may not act on `request`'s message as its envelope
// sender; "" when it may. A user database that does not answer for the
// sender leaves it unjudged: the server does not act then either.
std::string WhyNotActForSender(const RouteRequest& request);

// Why `request`'s message may not be answered automatically; "" when it may.
std::string WhyNotAnswer(const RouteRequest& request);

// The sender whose post `request`'s message is, for a list's Send right;
// none when it is nobody's.
std::optional<std::string> PostingSender(const RouteRequest& request);
