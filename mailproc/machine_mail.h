// Mail that a machine sent, which an automatic answer leaves alone - the
// judgement an auto-responder makes of mail from elsewhere, whose origin
// this server cannot know (RFC 3834 section 2, and what the responders
// people know leave alone):
//   - a sender whose name is a mail system's or a robot's: MAILER-DAEMON,
//     postmaster, owner-..., ...-owner, ...-request, and the no-reply names
//     (noreply, no-reply, no_reply, donotreply, do-not-reply ..., also at
//     the start of a longer name), in any case;
//   - a message marked bulk, junk or list by its Precedence field;
//   - a mailing list's copy, known by its List-Id or List-Post field.
// A robot that answers every message and marks nothing still meets the
// responder's record of whom it answered (mailproc/answered_senders.h).
//
// The Auto-Submitted mark is the sender authority's to judge
// (mailproc/sender_authority.h); fields are read in every form a header
// may write them (mailproc/header_fields.h).
//
// Threads: any; pure but for the reading of the caller's file.
#pragma once

#include <string>

// Why `sender` (an envelope sender as the router hands it on) is no
// person's address; "" when it may be one.
std::string WhyRobotSender(const std::string& sender);

// Why the header of the message in `file` (plain or scrambled, read from
// its start) says it was sent to many or by a list; "" when it does not.
// The file's position is left at its start.
std::string WhyBulkHeader(int file);
