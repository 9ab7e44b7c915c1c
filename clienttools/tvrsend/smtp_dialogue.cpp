/*
 * Delivers one message file to one SMTP host. SendMailDirect finds the address, connects, hands
 * the connection to RunSmtpDialogue and closes it again, showing a box on failure. The dialogue
 * goes in step: one command, one whole reply, one check of its code, and a failure leaves through
 * a shared exit that keeps the refusing text. The steps reuse one reply string, so a text that
 * must last is copied out before the next read.
 */
#include "clienttools/tvrsend/smtp_dialogue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include "clienttools/net/client_connection.h"
#include "clienttools/tvrsend/mx_lookup.h"
#include "clienttools/tvrsend/send_job.h"
#include "clienttools/tvrsend/send_log.h"
#include "clienttools/tvrsend/send_strings.h"
#include "common/dotstuff.h"
#include "common/host_address.h"
#include "guikit/message_box.h"
#include "platform/files.h"

namespace tvrsend {

namespace {

using clienttools::ClientConnection;
using clienttools::ReplyStatus;

// Reads one reply and logs it; false when the server said nothing whole.
bool Read(ClientConnection& conn, std::string& reply) {
  ReplyStatus status = conn.ReadReply(clienttools::SmtpLastLine, reply);
  // Logged before the fallback text is put in, so the log holds only what the server sent.
  WriteSendLog("-->", reply);
  if (status == ReplyStatus::Complete) return true;
  if (reply.empty()) reply = SendText(824);
  return false;
}

bool Command(ClientConnection& conn, const std::string& line) {
  WriteSendLog("<--", line);
  return conn.Send(line);
}

// Sends the message file as DATA: every block through the dot-stuffer,
// then the end marker.
bool SendData(ClientConnection& conn, const std::string& messageFile) {
  platform::UniqueFd fd = platform::OpenFile(messageFile, O_RDONLY);
  // Its state has to outlive a block: with 2048-byte reads a CR LF can end one block and a dot
  // begin the next.
  DotStuffer stuffer;
  std::string wire;
  if (fd) {
    char block[2048];
    ssize_t got;
    while ((got = read(fd.get(), block, sizeof block)) > 0) {
      wire.clear();
      stuffer.Append(std::string_view(block, static_cast<size_t>(got)), wire);
      if (!conn.Send(wire)) return false;
    }
  }
  wire.clear();
  stuffer.Finish(wire);
  return conn.Send(wire);
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& list) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = list.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = list.find(' ', at);
    words.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // After the last word this may be npos, from which the search finds nothing, so the loop ends.
    // "a  b " gives "a" and "b".
    at = end;
  }
  return words;
}

int RunSmtpDialogue(ClientConnection& conn, const SendJob& job, const std::vector<std::string>& recipients,
                    const std::string& messageFile, std::string& error) {
  error.clear();
  std::string reply;
  auto refuse = [&](bool quit) {
    // Copied first, since reading QUIT's answer overwrites reply.
    error = reply;
    if (quit && Command(conn, "QUIT\r\n")) Read(conn, reply);
    return -1;
  };
  if (!Read(conn, reply) || !reply.starts_with("220")) return refuse(false);
  // The prefix "25" takes 250 as well as 251, the forwarding answer a RCPT may get.
  if (!Command(conn, "HELO " + job.localHost + "\r\n") || !Read(conn, reply) || !reply.starts_with("25"))
    return refuse(true);
  if (!Command(conn, "MAIL FROM: <" + job.originator + ">\r\n") || !Read(conn, reply) || !reply.starts_with("25"))
    return refuse(true);
  // One refused recipient ends the run before DATA, so none of the recipients gets the message
  // over this connection.
  for (const std::string& r : recipients)
    if (!Command(conn, "RCPT TO: <" + r + ">\r\n") || !Read(conn, reply) || !reply.starts_with("25"))
      return refuse(true);
  if (!Command(conn, "DATA\r\n") || !Read(conn, reply) || !reply.starts_with("354")) return refuse(true);
  if (!SendData(conn, messageFile) || !Read(conn, reply) || !reply.starts_with("25")) return refuse(false);
  // The message is already accepted here, so QUIT's outcome does not change the result.
  if (Command(conn, "QUIT\r\n")) Read(conn, reply);
  return 1;
}

int SendMailDirect(const std::string& host, const SendJob& job, const std::vector<std::string>& recipients,
                   const std::string& messageFile, const std::string& nameServer) {
  WriteSendLog("***", "Sending mail to " + host + "\r\n");
  in_addr address{};
  // A dotted IPv4 text skips both lookups below.
  bool known = inet_pton(AF_INET, host.c_str(), &address) == 1;
  if (!known && !nameServer.empty()) {
    MxTarget target{job.dnsPort, job.dnsWaitMs};
    known = LookupHostAddress(nameServer, host, address, target);
  }
  if (!known) known = ResolveHostV4(host, address);
  ClientConnection conn(job.replyWaitMs);
  if (!known) {
    ShowSendBox(SendText(803) + " " + host, 801, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    WriteSendLog("***", "Unknown host " + host + "\r\n");
    return 0;
  }
  if (conn.ConnectTo(address, job.port) != clienttools::ConnectStatus::Ok) {
    ShowSendBox(SendText(803) + " " + host, 801, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    WriteSendLog("***", "The MX host does not respond \r\n");
    return 0;
  }
  std::string error;
  int result = RunSmtpDialogue(conn, job, recipients, messageFile, error);
  // Closed before the box appears, so the server is not held while the user reads.
  conn.Close();
  if (result < 0) ShowSendBox(FormatSendText(821, error), 801, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
  return result;
}

}  // namespace tvrsend
