// Pieces the command handlers of the SMTP session share (not a public
// interface; see session.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/session.h"

namespace smtp_internal {

// Writes one event-log entry of the session's connection (prefix "s").
void LogSession(const SmtpSession& s, int32_t level, const char* marker, const std::string& text);

// The text after the four-letter command word and the blanks behind it.
std::string CommandArgument(std::string_view line);

// Sets `reply` and returns `action`.
inline ReplyAction Reply(std::string& reply, const std::string& text, ReplyAction action) {
  reply = text;
  return action;
}

// How a delivery attempt ended.
enum class DeliveryEnd {
  Ended,                // delivered, or what it still owes kept for later
  LeftForTheNextStart,  // the service's stop ended it between two steps
  Paused,               // its turn ended between two steps (`pauseDue`)
};

// Delivers a received message (local list first, then remote list), frees
// both lists, closes and removes the spool and its envelope, clears the
// originator; state 0. `atClose` adds the recipient-count notice and the
// queue pass the end of a session starts. With `pauseDue` the delivery
// asks it between two steps of long work whether its turn is over, and
// pauses there (mailproc/delivery_context.h, DeliveryContext::turnOver): the
// envelope records what was done, the spool is closed and the session is
// left as after a delivery but for its claim and its journal place, which
// the caller keeps for the next turn (the envelope is read again then).
DeliveryEnd RunPendingDelivery(SmtpSession& s, bool atClose, const std::function<bool()>& pauseDue = {});

// Drops the message being received (spool and envelope), keeping the lists.
void DiscardSpool(SmtpSession& s);

// Leaves the session ready for its next MAIL once its message went on
// elsewhere (to the delivery lanes, to its next turn, to the retry): its
// spool closed and its names, recipients, progress and sender forgotten;
// the files stay. Its claim and journal place are left alone, for the
// caller to take or let go.
void ReadyForNextMail(SmtpSession& s);

// Writes the recovery envelope of an accepted message next to its spool
// (temp + fsync + rename), with room set aside behind it for what its
// delivery records later.
bool WriteDeliveryEnvelope(SmtpSession& s);

// Records in the envelope what the message still owes (its lists and
// deferred writes as they are now); nothing when that is what it says
// already. Appends into the room set aside, else writes the envelope anew.
// Unsynced. False when neither could be done.
bool RecordOwed(SmtpSession& s);

// Makes the received message safe before its 250 reply: the envelope next
// to the spool, both covered by a sync (of the accept journal, shared with
// other sessions, or of their own). False when that failed; nothing is
// left of the envelope then.
bool CommitAcceptedMessage(SmtpSession& s);

// What LoadPendingMessage found.
enum class PendingLoad {
  Ready,  // `s` holds the message, state SmtpStateReceived
  Gone,   // delivered meanwhile, or kept aside (damaged): nothing to do
  Later,  // its files cannot be read now, or what this process remembered
          // of it cannot be recorded yet: the retry tries again
};

// Reads the message of envelope `envPath` (a "*.spl.env" whose claim the
// caller holds) into `s` for a delivery attempt: what the envelope owes,
// its originator and peer, the client it names (as clientAddress), the
// spool opened - and what this process remembered it owed and did where
// the envelope could not record it (smtp/message_claims.h, RememberOwed),
// which is recorded first: while it cannot be, the message is Later and
// stays remembered. A damaged one is kept aside (smtp/kept_aside.h), a
// missing or unreadable one logged.
// The message's place in the accept journal that an earlier attempt of
// this process left (ParkJournalPlace) goes into `s` with it when Ready,
// waits on when Later, and is settled when Gone once nothing of the
// message can be lost any more (delivered, or kept aside synced).
PendingLoad LoadPendingMessage(const std::string& envPath, SmtpSession& s);

// A message LoadPendingMessage read that no session of this run hands on
// (taken up from the spool folders): logged as such, and delivered in the
// name of the server.
void TakeUpForSystem(SmtpSession& s);

// The messages of the spool folders that nobody holds (no session, no
// delivery of this process, no writer in another), claimed.
std::vector<PendingMessage> ClaimUnheldMessages();

// Installs the SMTP router for mail processing once per process.
void EnsureSmtpRouter();

// Command handlers (line without trailing CR/LF/blanks).
// Whether HELO and EHLO look the client's name up in the DNS (the settings
// as they are now).
bool HeloLooksUpTheClient();
ReplyAction SmtpCmdHelo(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdEhlo(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdMail(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdRcpt(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdData(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdRset(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdVrfy(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdExpn(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdHelp(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdNoop(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdQuit(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdTurn(SmtpSession& s, std::string_view line, std::string& reply);
ReplyAction SmtpCmdEtrn(SmtpSession& s, std::string_view line, std::string& reply);

inline constexpr const char* kBadState = "501 invalid Command in this state\r\n";
inline constexpr const char* kSyntax = "501 Syntax Error\r\n";
inline constexpr const char* kNotHere = "550 Recipient not here\r\n";
inline constexpr const char* kDenied = "550 Permission denied\r\n";
inline constexpr const char* kNotAllowed = "550 This address is not allowed\r\n";
// A check that needed the user database while it could not answer: no
// refusal for good, the client tries again later. Sent with ReplyActionOk:
// the client did nothing wrong.
// The spool or mail folder is full (common/disk_room.h): the client tries later.
inline constexpr const char* kNoRoom = "452 Insufficient system storage; try again later\r\n";
inline constexpr const char* kDbUnavailable = "451 User database not available; try again later\r\n";
// The recipient's mailbox takes messages only as fast as it gives them
// names, and has none to spare now: this recipient waits, the others of
// the transaction do not. Sent with ReplyActionOk.
inline constexpr const char* kMailboxBusy = "450 Mailbox busy; try again later\r\n";

}  // namespace smtp_internal
