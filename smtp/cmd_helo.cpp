// HELO and EHLO.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/settings.h"
#include "smtp/session_internal.h"

namespace smtp_internal {
namespace {

// Host name of a dotted IPv4 address, empty when it has none.
std::string ReverseLookup(const std::string& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::string();
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return std::string();
  return host;
}

ReplyAction Greet(SmtpSession& s, std::string_view line, std::string& reply, bool extended) {
  auto smtp = GetSmtpSettings();
  auto server = GetServerSettings();
  if (extended && !(smtp->Flags & SmtpFlagEsmtp))
    return Reply(reply, "502 Not implemented\r\n", ReplyActionError);
  if (s.state == SmtpStateRecipients || s.state == SmtpStateReceived)
    return Reply(reply, kBadState, ReplyActionError);
  s.heloName = CommandArgument(line);
  // The name goes into the Received field of every message of the session:
  // a CR or LF in it would start a header line of the client's making.
  for (char& c : s.heloName)
    if (c == '\r' || c == '\n') c = ' ';
  s.state = SmtpStateGreeted;
  if (extended) s.esmtp = 1;
  if (HeloLooksUpTheClient()) {
    std::string host = ReverseLookup(s.clientAddress);
    if (host.empty()) return Reply(reply, "550 Unknown hostname\r\n", ReplyActionError);
    s.peerText = s.heloName + " (" + host + " [" + s.clientAddress + "])";
  } else {
    s.peerText = s.heloName + " (" + s.clientAddress + ")";
  }
  if (!extended) return Reply(reply, "250 " + server->HostName + " Hello " + s.clientAddress + "\r\n", ReplyActionOk);
  std::string text = "250-" + server->HostName + " Hello " + s.clientAddress + "\r\n250-EXPN\r\n";
  if (smtp->Flags & SmtpFlagMaxSize)
    text += "250-SIZE " + std::to_string(smtp->ESMTPMaxMsgSize) + "\r\n";
  else
    text += "250-SIZE\r\n";
  text += "250-ETRN\r\n250 HELP\r\n";
  return Reply(reply, text, ReplyActionOk);
}

}  // namespace

bool HeloLooksUpTheClient() {
  return (GetSmtpSettings()->Flags & SmtpFlagCheckHelo) && !GetServerSettings()->NameServer.empty();
}

ReplyAction SmtpCmdHelo(SmtpSession& s, std::string_view line, std::string& reply) {
  return Greet(s, line, reply, false);
}

ReplyAction SmtpCmdEhlo(SmtpSession& s, std::string_view line, std::string& reply) {
  return Greet(s, line, reply, true);
}

}  // namespace smtp_internal
