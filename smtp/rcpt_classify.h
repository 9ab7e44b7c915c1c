// Recipient classification of RCPT: for every address of the command,
// whether the message will be delivered locally (user, list, program alias,
// system account, administrator, list server, static-route queue), forwarded
// for an unknown user, relayed, or refused; each accepted address becomes a
// recipient (mailproc/recipients.h) in the session's local or remote list.
//
// Relaying. A recipient outside the local domains is relayed only for a
// client that may relay: its address is a loopback address (127.*), one of
// the server's own interface addresses, or matches a pattern of the SMTP
// key's REG_SZ value "RelayClients" (";"-separated, "*" wildcards, e.g.
// "192.168.1.*"; "*" opens the server to every client). Without that value
// the server relays for nobody else. The sender-based rules (local-only
// users, SmtpFlagNoRelayAddress, SmtpFlagNoRelayDomain) apply on top.
//
// Addresses are checked before they become recipients: a local part or domain
// holding "/", "\", blanks, control characters or the list's own markers
// ("|", ";", ",", '"', a leading "[") is refused with "501 Syntax Error", so
// no client text can name a file path or be stored as another recipient.
//
// An address literal ("[1.2.3.4]", a bare dotted address, "#1.2.3.4", a
// source-route hop) names this host when it is one of the interface
// addresses or a loopback address (127.*): the recipient is then local.
//
// A refused address refuses the whole RCPT command: recipients of earlier
// addresses of the same command ("<a@x>;<b@y>") are not collected either.
//
// Threads: the session's thread; reads settings snapshots and the database.
#pragma once

#include <string>

#include "smtp/session.h"

// Name of the registry value with the relay client patterns.
inline constexpr const char* kRelayClientsValue = "RelayClients";

// True when the session's client may relay mail to other domains.
bool ClientMayRelay(const SmtpSession& session);

// True when an address (local part, domain) may become a recipient.
bool IsAcceptableRecipientAddress(const std::string& local, const std::string& domain);
