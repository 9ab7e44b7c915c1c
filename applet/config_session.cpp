/*
 * Speaks a text protocol over one TCP socket: OpenConfigSession connects and walks through login
 * and version check, Ask then sends one command and reads its answer, and CloseConfigSession ends
 * the session. They share Send, and Read keeps appending bytes until AnswerComplete or a login
 * prompt says the reply is whole. The protocol as used here has no length fields or request
 * numbers, so an answer has to be consumed to its end before the next command goes out.
 */
#include "applet/config_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applet/strings.h"
#include "common/host_address.h"
#include "common/sockline.h"

namespace applet {

namespace {

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  // The size test comes first because s.size() - n would wrap around for a string shorter than the
  // tail.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool BeginsNoCase(const std::string& s, const char* head) {
  size_t n = strlen(head);
  return s.size() >= n && strncasecmp(s.data(), head, n) == 0;
}

// Connects with a limit on the wait; the socket stays non-blocking (every
// read and write of the session waits with poll).
bool ConnectWithin(int fd, const sockaddr_in& to, std::chrono::milliseconds wait) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
  // A failed connect makes the socket writable too, so only SO_ERROR tells whether the connection
  // stands.
  int error = 0;
  socklen_t len = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

bool AnswerComplete(ConfigSession::Answer kind, const std::string& buffer) {
  if (kind == ConfigSession::Answer::Line) return EndsWith(buffer, "\r\n");
  if (kind == ConfigSession::Answer::Batch)
    return EndsWith(buffer, "\r\n") && (buffer == "\r\n" || EndsWith(buffer, "\r\n\r\n") || buffer.size() >= 2048);
  return buffer == ">" || EndsWith(buffer, "\n>");
}

int ParseVersionAnswer(const std::string& answer) {
  if (answer.find("Invalid") != std::string::npos) return -1;
  std::string first = answer.substr(0, answer.find("\r\n"));
  // For "310\r\n>" the first line is "310" and gives 310; a line without leading digits gives 0,
  // which OpenConfigSession reports as an old version.
  return atoi(first.c_str());
}

void ParseStateAnswer(const std::string& answer, int states[3]) {
  static const char* const kNames[3] = {"TavrinSmtp:", "TavrinPop3:", "TavrinImap4:"};
  for (int i = 0; i < 3; ++i) {
    size_t at = answer.find(kNames[i]);
    if (at == std::string::npos) continue;
    at += strlen(kNames[i]);
    while (at < answer.size() && (answer[at] == ' ' || answer[at] == '\t')) ++at;
    // word holds the whole rest of the answer, which is why just its beginning is compared.
    std::string word = answer.substr(at);
    if (BeginsNoCase(word, "Running"))
      states[i] = 4;
    else if (BeginsNoCase(word, "Stopped"))
      states[i] = 1;
    else if (BeginsNoCase(word, "Paused"))
      states[i] = 7;
  }
}

int ConfigSession::OpenConfigSession(const std::string& host, const std::string& login, const std::string& password, int port) {
  CloseConfigSession();
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return StrSocketError;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (!ResolveHostV4(host, to.sin_addr)) return StrUnknownHost;
  // The cast above cuts the port to 16 bits, so 65616 would turn into 80; the range test stops
  // such a port before connecting.
  if (port < 1 || port > 65535 || !ConnectWithin(fd.get(), to, wait_)) return StrNoResponse;
  // Until here a return closes the local descriptor; from here on the session owns it, and a
  // failure has to reset fd_ below.
  fd_ = std::move(fd);

  int failure = 0;
  std::string reply;
  if (!Read(Until::LoginPrompt, reply)) {
    failure = StrGeneralFailure;
  } else if (!Send(login + "\r\n") || !Read(Until::LoginPrompt, reply)) {
    failure = StrGeneralFailure;
  } else if (!BeginsNoCase(reply, "Password:")) {
    // An unknown login is answered with an error text and a new "Username: ", which also ends the
    // read, so the start of the reply decides.
    failure = StrInvalidLogin;
  } else if (!Send(password + "\r\n") || !Read(Until::LoginPrompt, reply)) {
    failure = StrGeneralFailure;
  } else if (!BeginsNoCase(reply, "Login OK")) {
    // A domain administrator ("Login for domain ... OK") lands here too: the
    // applet edits the whole server and serves full administrators only.
    failure = reply.find("no permissions") != std::string::npos ? StrNoPermission : StrInvalidPassword;
  } else if (!Send("VERS\r\n") || !Read(Until::Prompt, reply)) {
    failure = StrGeneralFailure;
  } else if (ParseVersionAnswer(reply) < 310) {
    failure = StrOldVersion;
  }
  if (failure != 0) fd_.reset();
  return failure;
}

bool ConfigSession::Ask(const std::string& command, Answer kind, std::string& reply) {
  reply.clear();
  // A failure leaves fd_ as it is: after a broken answer IsOpen() stays true until the caller
  // closes the session.
  if (!fd_ || !Send(command)) return false;
  Until until = kind == Answer::Line ? Until::Line : kind == Answer::Batch ? Until::Batch : Until::Prompt;
  return Read(until, reply);
}

bool ConfigSession::CloseConfigSession() {
  if (!fd_) return false;
  bool sent = Send("QUIT\r\n");
  fd_.reset();
  return sent;
}

bool ConfigSession::Send(const std::string& text) {
  return SendAll(fd_.get(), text.data(), static_cast<int32_t>(text.size())) == 1;
}

bool ConfigSession::Read(Until until, std::string& reply) {
  reply.clear();
  // No answer of the session is anywhere near this long; a server that
  // sends more is not one the applet can talk to.
  constexpr size_t kMaxAnswer = 1 << 20;
  for (;;) {
    bool done = false;
    switch (until) {
      case Until::Line:
        done = AnswerComplete(Answer::Line, reply);
        break;
      case Until::Prompt:
        done = AnswerComplete(Answer::Prompt, reply);
        break;
      case Until::Batch:
        done = AnswerComplete(Answer::Batch, reply);
        break;
      case Until::LoginPrompt:
        // "Username: ", "Password: " or a prompt ends each login step.
        done = EndsWith(reply, "Username: ") || EndsWith(reply, "Password: ") ||
               AnswerComplete(Answer::Prompt, reply);
        break;
    }
    if (done) return true;
    // Tested before the next read, so a reply may exceed the limit by up to one chunk of 4,096
    // bytes.
    if (reply.size() > kMaxAnswer) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    // The wait starts anew for each chunk, so it limits the silence between bytes, not the time of
    // the whole answer.
    int ready = poll(&p, 1, static_cast<int>(wait_.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return false;
    char chunk[4096];
    ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    reply.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace applet
