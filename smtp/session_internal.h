// Pieces the command handlers of the SMTP session share (not a public
// interface; see session.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Delivers a received message (local list first, then remote list), frees
// both lists, closes and removes the spool and its envelope, clears the
// originator; state 0. `atClose` adds the recipient-count notice and the
// queue pass the end of a session starts.
void RunPendingDelivery(SmtpSession& s, bool atClose);

// Moves the message the session accepted (spool, envelope, journal place,
// lists, originator, what names the peer) into a session of its own for
// RunPendingDelivery elsewhere, and leaves `s` as a delivery would: ready
// for the next MAIL.
std::unique_ptr<SmtpSession> DetachAcceptedMessage(SmtpSession& s);

// Drops the message being received (spool and envelope), keeping the lists.
void DiscardSpool(SmtpSession& s);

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
