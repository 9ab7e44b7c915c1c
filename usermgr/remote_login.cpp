#include "usermgr/remote_login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "common/ascii.h"
#include "common/host_address.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "common/stream_settings.h"

namespace usermgr {

namespace {

constexpr size_t kReplyMax = 1024;  // what the user manager keeps of a login reply
constexpr int kNextWaitMs = 2000;
constexpr int kDefaultConnectSeconds = 30;

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads until what arrived ends with one of `endings`, the peer closed or
// went silent, or kReplyMax bytes came. What arrived (empty: nothing).
std::string ReadReply(int sock, std::initializer_list<std::string_view> endings) {
  std::string got;
  int waitMs = RecvLineFirstWaitSeconds() * 1000;
  for (;;) {
    for (std::string_view e : endings)
      if (EndsWith(got, e)) return got;
    if (got.size() >= kReplyMax) return got;
    pollfd p{sock, POLLIN, 0};
    int r = ::poll(&p, 1, waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return got;
    char chunk[512];
    ssize_t n = ::recv(sock, chunk, std::min(sizeof chunk, kReplyMax - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(chunk, static_cast<size_t>(n));
    waitMs = kNextWaitMs;
  }
}

bool Send(int sock, const std::string& text) {
  return SendAll(sock, text.data(), static_cast<int32_t>(text.size())) == 1;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The number a VERS reply starts with, after any prompt left from before.
long VersionNumber(std::string reply) {
  reply = reply.substr(0, reply.find("\r\n"));
  size_t i = reply.find_first_not_of("> \t");
  return i == std::string::npos ? 0 : std::strtol(reply.c_str() + i, nullptr, 10);
}

// One line of a GETSTREAM answer, its line end cut; empty when none came.
std::string StreamLine(int sock, const char* request) {
  if (!Send(sock, request)) return {};
  std::string reply = ReadReply(sock, {"\r\n"});
  size_t start = reply.find_first_not_of('>');  // a prompt left from before
  if (start == std::string::npos || !EndsWith(reply, "\r\n")) return {};
  return reply.substr(start, reply.size() - 2 - start);
}

}  // namespace

platform::UniqueFd ConnectControlService(const std::string& host, int port, int& reason) {
  reason = ReasonNone;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (!ResolveHostV4(host, to.sin_addr)) {
    reason = ReasonUnknownHost;
    return {};
  }
  platform::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) {
    reason = ReasonSocketError;
    return {};
  }
  int rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (rc != 0 && errno == EINPROGRESS) {
    int32_t seconds = GetServerSettings()->ConnectTimeout;
    pollfd p{sock.get(), POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : kDefaultConnectSeconds);
    int ready;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    } while (ready < 0 && errno == EINTR);
    int err = ready == 1 ? 0 : ETIMEDOUT;
    socklen_t len = sizeof err;
    if (ready == 1) getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
  }
  if (rc != 0) {
    reason = ReasonNoResponse;
    return {};
  }
  // The session's calls block; SendAll and the reply reads wait by poll.
  int flags = fcntl(sock.get(), F_GETFL, 0);
  fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK);
  return sock;
}

LoginOutcome RunLoginDialogue(int sock, const std::string& login, const std::string& password) {
  LoginOutcome out;
  auto fail = [&out](int reason) {
    out.reason = reason;
    return out;
  };
  if (ReadReply(sock, {"Username: "}).empty()) return fail(ReasonGeneralFailure);
  // A line break would end the name early and send the rest as a command.
  if (HasLineBreak(login) || HasLineBreak(password)) return fail(ReasonInvalidLogin);
  if (!Send(sock, login + "\r\n")) return fail(ReasonGeneralFailure);
  std::string reply = ReadReply(sock, {": "});
  if (reply.empty()) return fail(ReasonGeneralFailure);
  if (!AsciiStartsWithNoCase(reply, "Password:")) return fail(ReasonInvalidLogin);

  if (!Send(sock, password + "\r\n")) return fail(ReasonGeneralFailure);
  reply = ReadReply(sock, {">", ": "});
  if (reply.empty()) return fail(ReasonGeneralFailure);
  const bool domainAdmin = AsciiStartsWithNoCase(reply, "Login for domain ");
  if (!domainAdmin && !AsciiStartsWithNoCase(reply, "Login OK")) {
    return fail(AsciiFindNoCase(reply, "no permissions") != std::string::npos ? ReasonNoPermission
                                                                               : ReasonInvalidPassword);
  }

  // A service that does not answer VERS at all is taken as it is.
  if (!Send(sock, "VERS\r\n")) return fail(ReasonGeneralFailure);
  reply = ReadReply(sock, {">"});
  if (!reply.empty() && (AsciiFindNoCase(reply, "Invalid") != std::string::npos ||
                         VersionNumber(reply) < kMinimumControlVersion))
    return fail(ReasonOldVersion);
  out.ok = true;
  out.fullAdmin = !domainAdmin;
  return out;
}

std::string ReadServerConfigPath(int sock) {
  ServerSettingsBlock local = *GetServerSettings();
  std::string line = StreamLine(sock, "GETSTREAM SYSTEM\r\n");
  if (!line.empty()) ParseSystemStream(line);
  std::string configPath = local.ConfigPath;
  line = StreamLine(sock, "GETSTREAM CONTROL\r\n");
  if (!line.empty() && ParseControlStream(line)) configPath = GetServerSettings()->ConfigPath;
  // The program's own settings are the local ones again (the server's
  // passwords leave memory with its block); a key that cannot be read now
  // gives back the block from before.
  if (!LoadGlobalSettings()) SetServerSettings(local);
  return configPath;
}

}  // namespace usermgr
