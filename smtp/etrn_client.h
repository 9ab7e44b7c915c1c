// The ETRN client: asks the exchange host to release the mail it holds for
// this server, by one ETRN command naming our node or nodes. The
// housekeeping calls it when a schedule entry carrying a node text is due.
//
// Node text: the node name or names to send, as one argument (several names
// stay together, e.g. "a.test;b.test"), optionally followed by "#" and the
// host to ask instead of the SMTP setting ExchangeHost.
//
// Dialogue: greeting 220, EHLO with HostName, on a 25x answer ETRN with the
// node text, then QUIT whatever the ETRN answer was. The connection goes to
// PortEx, bound to UseSpecialIP with SysFlagSpecialIp; connect, reply and
// send waits are those of the SMTP client (smtp/smtpclient.h). The dialogue
// is logged under the host's name: commands "<--", replies "-->" (level 4),
// "Connecting to <host>" and "Connection closed" (level 3), failures
// "Connection timed out" (level 1).
//
// Threads: any; each call owns its socket. A set ServiceStopping ends the
// waits early.
#pragma once

#include <string>

// Returns 1 when the dialogue ended normally or the host is this server
// (its own address with PortEx equal to Port: nobody is asked), 0 when the
// host is unknown, cannot be reached, does not greet with 220, or stops
// answering.
int EtrnClientPoll(const std::string& nodeText);
