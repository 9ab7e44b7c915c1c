// One SMTP transaction of the send utility: greeting, HELO, MAIL FROM, one
// RCPT TO per recipient, DATA with the message file (dot-stuffed, so a line
// that is a lone "." is text and a leading dot survives), QUIT.
//
// Each reply is read to its last line (the one whose fourth character is a
// blank). A reply that refuses ends the transaction: QUIT is still sent,
// except after a refused greeting or a refused end of data. A server that
// says nothing within the job's wait, or closes, refuses.
//
// Every line sent is logged with "<--", every reply with "-->".
// One thread.
#pragma once

#include <string>
#include <vector>

namespace clienttools {
class ClientConnection;
}

namespace tvrsend {

struct SendJob;

// The dialogue on a connected connection. Returns 1 when the server took
// the message, -1 when a reply refused it (`error` = that reply, or a text
// for a silent server).
int RunSmtpDialogue(clienttools::ClientConnection& conn, const SendJob& job, const std::vector<std::string>& recipients,
                    const std::string& messageFile, std::string& error);

// Connects to `host` at the job's port and runs the dialogue. A host name
// is asked of `nameServer` first (when one is given; it named the
// exchanger), then of the system resolver. Returns 1 (accepted), -1
// (refused; the refusal was shown in a box) or 0 (the host is unknown or
// does not answer; shown in a box).
int SendMailDirect(const std::string& host, const SendJob& job, const std::vector<std::string>& recipients,
                   const std::string& messageFile, const std::string& nameServer = "");

// The words of a blank-separated list.
std::vector<std::string> SplitWords(const std::string& list);

}  // namespace tvrsend
