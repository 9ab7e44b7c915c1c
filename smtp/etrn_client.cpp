#include "smtp/etrn_client.h"

#include <unistd.h>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/files.h"
#include "smtp/smtpclient.h"

namespace {

void Log(int32_t level, const std::string& host, const std::string& text) {
  WriteLogLine(level, 0, host.c_str(), nullptr, "***", text.c_str(),
               static_cast<int32_t>(text.size()), "s", nullptr, false);
}

bool Begins(const std::string& reply, const char* code) { return reply.rfind(code, 0) == 0; }

// Ends a dialogue that broke off: no reply in time or a dropped connection.
int Broken(const std::string& host) {
  Log(1, host, "Connection timed out\r\n");
  return 0;
}

}  // namespace

int EtrnClientPoll(const std::string& nodeText) {
  std::string node = nodeText;
  std::string host;
  size_t hash = nodeText.find('#');
  if (hash != std::string::npos) {
    node = nodeText.substr(0, hash);
    host = nodeText.substr(hash + 1);
  } else {
    host = GetSmtpSettings()->ExchangeHost;
  }

  std::string dotted;
  if (host.empty() || !ResolveHostAddress(host, dotted)) return 0;
  // Our own queue needs no asking; a connection would only start a release
  // of our routes by our own ETRN command.
  if (IsThisServer(dotted)) return 1;

  Log(3, host, "Connecting to " + host + "\r\n");
  platform::UniqueFd owned(ConnectMailHost(dotted, GetSmtpSettings()->PortEx));
  const int sock = owned.get();
  if (!owned) {
    Log(1, host, "Connection timed out\r\n");
    return 0;
  }
  const char* h = host.c_str();
  if (!Begins(ReadSmtpReply(sock, h), "220")) return Broken(host);

  if (!SendSmtpCommand(sock, "EHLO " + GetServerSettings()->HostName + "\r\n", h))
    return Broken(host);
  std::string reply = ReadSmtpReply(sock, h);
  if (reply.empty()) return Broken(host);
  if (Begins(reply, "25")) {
    // All names in one command: the server decides what a list means.
    if (!SendSmtpCommand(sock, "ETRN " + node + "\r\n", h)) return Broken(host);
    if (ReadSmtpReply(sock, h).empty()) return Broken(host);
  }
  if (!SendSmtpCommand(sock, "QUIT\r\n", h)) return Broken(host);
  ReadSmtpReply(sock, h);
  owned.reset();
  Log(3, host, "Connection closed\r\n");
  return 1;
}
