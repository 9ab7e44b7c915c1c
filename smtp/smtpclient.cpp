// The SMTP client dialogue of the queue sender.
//
// Replies are read whole (all continuation lines) before the client decides,
// so a multi-line reply is never mistaken for the answer to the next
// command. The decision rests on the first two digits of the reply, as
// peers of every age send them; a reply of class 4 is always temporary and
// leaves the message queued, whichever command it answered, because a
// bounce for "try again later" would lose mail the peer asked to be resent.
#include "smtp/smtpclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/address.h"
#include "common/connserver.h"
#include "common/ascii.h"
#include "common/dotstuff.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/msgfiles.h"
#include "common/scramble.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/hand_on.h"
#include "mailproc/local_routing.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "mailproc/recipient_codec.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "smtp/queue_hand_over.h"
#include "smtp/queuepass.h"
#include "smtp/router.h"
#include "smtp/sender.h"
#include "smtp/timers.h"

namespace {

std::mutex g_timingsMutex;
SmtpClientTimings g_timings;

void Log(int32_t level, const char* host, const char* marker, const std::string& text) {
  WriteLogLine(level, 0, host, nullptr, marker, text.c_str(), static_cast<int32_t>(text.size()), "s",
               nullptr, true);
}

int32_t CommandTimeoutMs() {
  int32_t t = GetServerSettings()->CommandTimeout;
  return (t > 0 ? t : 30) * 1000;
}

bool Stopping() { return SmtpState().ServiceStopping.load(); }

// The port this server takes mail on: the one it bound while it runs (a
// configured 0 lets the system choose), else the configured one.
int32_t OwnMailPort() {
  SmtpServiceState::Service& svc = SmtpState().service;
  {
    std::lock_guard<std::mutex> lock(svc.mutex);
    if (svc.port != nullptr) return svc.port->port();
  }
  return GetSmtpSettings()->Port;
}

// A sleep that ends early when the service stops.
void PauseMs(int ms) {
  while (ms > 0 && !Stopping()) {
    int step = ms < 50 ? ms : 50;
    platform::SleepMs(step);
    ms -= step;
  }
}

// Sends everything, retrying while the socket would block.
bool SendBytes(int sock, const char* data, size_t length) {
  int retry = GetSmtpClientTimings().sendRetryMs;
  while (length > 0) {
    ssize_t n = ::send(sock, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      SmtpState().IdleTime.store(0);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (Stopping()) return false;
      PauseMs(retry);
      continue;
    }
    return false;
  }
  return true;
}

// True when `text` holds a complete reply: its last line ends in CRLF and
// is not a continuation line.
bool ReplyComplete(const std::string& text) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
  size_t end = text.size() - 2;
  size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  std::string_view line(text.data() + start, end - start);
  return !(line.size() >= 4 && line[3] == '-');
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The size limit of a "SIZE n" line of an EHLO reply; 0 when none.
int64_t SizeLimitOf(const std::string& reply) {
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find("\r\n", pos);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(pos, end - pos);
    pos = end + 2;
    if (line.size() < 8) continue;
    std::string keyword = line.substr(4);
    if (AsciiStartsWithNoCase(keyword, "SIZE") && (keyword.size() == 4 || keyword[4] == ' ')) {
      return std::strtoll(keyword.c_str() + 4, nullptr, 10);
    }
  }
  return 0;
}

// The sender's own end after the answer to its message: the QUIT, the
// removal or rename of its file.
constexpr int kStopMarginMs = 5000;

// Reads one whole reply; a set ServiceStopping ends the wait, unless
// `throughStop` (the answer to the end of a message, see smtpclient.h):
// then the wait goes on until the stop's limit less kStopMarginMs, counted
// from the moment the stop was first seen here (it comes before the stop
// begins to wait for the senders, so the sender ends within that wait).
std::string ReadReply(int sock, const char* logHost, bool throughStop) {
  using Clock = std::chrono::steady_clock;
  std::string text;
  int poll = GetSmtpClientTimings().replyPollMs;
  if (poll <= 0) poll = 1;
  int32_t limit = CommandTimeoutMs();
  int waited = 0;
  char piece[2048];
  std::optional<Clock::time_point> stopEnds;
  while (true) {
    if (Stopping()) {
      if (!throughStop) break;
      if (!stopEnds) {
        stopEnds = Clock::now() + std::chrono::milliseconds(kQueueStopLimitMs - kStopMarginMs);
        Log(3, logHost, "***", "The service stops; the answer to the end of the message is waited for\r\n");
      }
      if (Clock::now() >= *stopEnds) {
        Log(1, logHost, "***",
            "No answer to the end of the message before the service stops; it stays queued\r\n");
        break;
      }
    }
    pollfd p{sock, POLLIN, 0};
    int rc = ::poll(&p, 1, poll);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) {
      waited += poll;
      if (waited >= limit) return std::string();
      continue;
    }
    ssize_t n = ::recv(sock, piece, sizeof piece, 0);
    if (n <= 0) return std::string();
    waited = 0;
    text.append(piece, static_cast<size_t>(n));
    if (ReplyComplete(text)) {
      Log(4, logHost, "-->", text);
      return text;
    }
    // A peer that never ends its reply cannot make the client keep it all.
    if (text.size() > 65536) return std::string();
  }
  return std::string();
}

// The recipient a message delivered to this server is routed as: the user
// of the recipient's local part (in whichever domain holds one). An address
// of this server that is no user - a program alias, a list, the list
// server, an administrator - is routed as itself, as any local recipient
// is, and so is one the user database cannot classify now (the router
// keeps it for later): routed as a user it would reach nobody, and its
// queue file would be removed with nothing run or returned. `address` is
// the one plain address the queue file names (judged by the caller).
Recipient SelfDeliveryRecipient(const Recipient& address) {
  const std::string& text = address.target();
  const size_t at = text.find('@');
  const std::string local = text.substr(0, at);
  std::string domain = at == std::string::npos ? std::string() : text.substr(at + 1);
  const Recipient user = Recipient::Classified(RecipientKind::User, local + "@");
  if (local.empty() || domain.empty()) return user;
  MailDbWatch watch;
  const RecipientKind kind = LookUpRecipientKind(local, domain);
  if (!watch.Unanswered() && (kind == RecipientKind::User || kind == RecipientKind::Open)) return user;
  return address;
}

}  // namespace

// Delivery to ourselves: the message is routed to the local user named by
// the first recipient's local part (or to the address itself, when this
// server holds something else for it), without a network round trip.
int SmtpDeliverHere(const std::string& recipients, const std::string& originator, int messageFile,
                    int64_t offset, const QueuedFrom& from, QueueFileAtWork* queueFile) {
  std::string dir = GetServerSettings()->TempPath;
  std::string name;
  platform::UniqueFd temp(CreateTempFile(dir, name, nullptr));
  if (!temp) return 0;
  bool scrambled = IsScrambledFile(messageFile);
  bool ok = ::lseek(messageFile, offset, SEEK_SET) >= 0;
  std::vector<char> buffer(32768);
  while (ok) {
    int32_t got = 0;
    if (!ReadFileScrambled(messageFile, buffer.data(), static_cast<int32_t>(buffer.size()), &got,
                           scrambled)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    int32_t written = 0;
    ok = WriteFileScrambled(temp.get(), buffer.data(), got, &written, false);
  }
  // What the queue file names is stored data: routed only as the one plain
  // address it is, never as a kind of its own.
  const std::string first = recipients.substr(0, recipients.find(' '));
  std::vector<std::string> refused;
  const Recipients named = OpenRecipients(first, AddressCount::One, refused);
  if (ok && named.empty()) {
    Log(1, "SYSTEM", "***",
        "Cannot deliver the message for <" + PrintableLogText(first) + "> here; it is no plain mail address\r\n");
    ok = false;
  }
  if (ok) {
    ::lseek(temp.get(), 0, SEEK_SET);
    const Recipient self = SelfDeliveryRecipient(named.front());
    const std::string token = EncodeRecipient(self);
    const RouteRequest request{.recipients = {self},
                               .originator = originator.c_str(),
                               .spoolName = name.c_str(),
                               .spoolFile = temp.get(),
                               .local = true,
                               .rewriteTo = true,
                               .ruleFlag = true,
                               .origin = from.origin,
                               .postedBy = from.postedBy.empty() ? nullptr : from.postedBy.c_str()};
    if (self.kind() == RecipientKind::User) {
      // A copy given up leaves the queue file for a later attempt.
      ok = RouteHandingOn(request) == HandOn::Settled;
      if (!ok)
        Log(1, "SYSTEM", "***",
            "Cannot deliver the message for <" + first + "> here now; it stays queued and is tried again later\r\n");
    } else {
      // Anything else (a program alias above all) is delivered from a
      // pending message of its own, as what a stop left is, which takes
      // the queue file's place (smtp/queue_hand_over.h): a stop or a crash
      // while its program runs then keeps the run owed and the alias's
      // copy done, and the queue file does not deliver it once more.
      ok = HandOverInPlaceOfQueueFile(queueFile, temp.get(), DeferredRouting(request, {self}));
      if (ok)
        StartKeptDeliveryRetry();
      else
        Log(1, "SYSTEM", "***",
            "Cannot deliver the message for <" + token + "> here; Cannot create message file; tried again later\r\n");
    }
  }
  temp.reset();
  ::unlink(name.c_str());
  return ok ? 1 : 0;
}

namespace {

// Sends `head` and the message from `offset` in blocks, unscrambled, in
// their wire form (common/dotstuff.h), end marker included. The store holds
// text as it was written, and text this server composed (a bounce quoting a
// peer's reply) may hold lone "." lines: unstuffed, the next server would
// end the data there and run the rest as commands from us. `sent` counts
// the bytes that went on the wire before the marker.
bool SendMessageData(int sock, int messageFile, int64_t offset, const std::string& head,
                     const char* logHost, int64_t& sent) {
  sent = 0;
  DotStuffer stuffer;
  std::string wire;
  if (!head.empty()) {
    stuffer.Append(head, wire);
    if (!SendBytes(sock, wire.data(), wire.size())) return false;
    sent += static_cast<int64_t>(wire.size());
  }
  bool scrambled = IsScrambledFile(messageFile);
  if (::lseek(messageFile, offset, SEEK_SET) < 0) return false;
  int pause = GetSmtpClientTimings().dataBlockPauseMs;
  std::vector<char> block(kSmtpDataBlock);
  while (!Stopping()) {
    int32_t got = 0;
    if (!ReadFileScrambled(messageFile, block.data(), kSmtpDataBlock, &got, scrambled)) return false;
    if (got == 0) break;
    wire.clear();
    stuffer.Append(std::string_view(block.data(), static_cast<size_t>(got)), wire);
    WriteLogLine(5, 0, logHost, nullptr, "<DATA>", wire.data(), static_cast<int32_t>(wire.size()), "s",
                 nullptr, true);
    if (!SendBytes(sock, wire.data(), wire.size())) return false;
    sent += static_cast<int64_t>(wire.size());
    PauseMs(pause);
  }
  if (Stopping()) return false;
  char note[96];
  std::snprintf(note, sizeof note, "Transfer of %lld bytes completed", static_cast<long long>(sent));
  char marker[32];
  std::snprintf(marker, sizeof marker, "<BYTES>%lld", static_cast<long long>(sent));
  WriteLogLine(3, 0, logHost, nullptr, marker, note, -1, "s", nullptr, true);
  wire.clear();
  stuffer.Finish(wire);
  WriteLogLine(5, 0, logHost, nullptr, "<--", wire.data(), static_cast<int32_t>(wire.size()), "s", nullptr,
               true);
  return SendBytes(sock, wire.data(), wire.size());
}

// The transcript and bounce of a message refused for good. Unsettled when
// the bounce could be neither stored nor kept: the message is then not
// finished, and a later attempt bounces it (the administrator is told once,
// with the bounce that was made).
HandOn BounceRefused(const std::string& recipients, const std::string& originator, int messageFile,
                     int64_t offset, const std::string& lastCommand, const std::string& lastReply,
                     const std::string& failingReply) {
  std::string text = "---------------\r\nPart of transaction follows:\r\n--> " + lastCommand +
                     "<-- " + lastReply + "\r\n---------------\r\n\r\nOriginal Message:\r\n";
  ::lseek(messageFile, offset, SEEK_SET);
  if (ReturnToSender(originator, recipients, text, messageFile) != HandOn::Settled) {
    Log(1, "SYSTEM", "***",
        "Cannot return the message to <" + recipients + "> back to sender <" + originator +
            "> now; it stays queued and is returned at a later attempt\r\n");
    return HandOn::Unsettled;
  }
  int32_t flags = GetSmtpSettings()->Flags;
  if (flags & SmtpFlagInfoAdmin) {
    if (flags & SmtpFlagAttachOriginal) {
      std::string extra = "---------------\r\nPart of transaction follows:\r\n--> " + lastCommand +
                          "<-- " + failingReply + "\r\n---------------\r\n\r\nOriginal Message:\r\n";
      ::lseek(messageFile, offset, SEEK_SET);
      WriteSystemNotice(NoticeDeliveryProblemsOriginal, originator.c_str(), recipients.c_str(),
                        &extra, messageFile);
    } else {
      std::string extra = "---------------\r\nPart of transaction follows:\r\n--> " + lastCommand +
                          "<-- " + failingReply + "\r\n\r\n";
      WriteSystemNotice(NoticeDeliveryProblems, originator.c_str(), recipients.c_str(), &extra, -1);
    }
  }
  return HandOn::Settled;
}

// The dialogue on an open connection. Returns 1 delivered, 0 temporary,
// and -1 refused for good with `failingReply` set.
int Dialogue(int sock, const std::string& host, const std::vector<std::string>& rcpts,
             const std::string& originator, int messageFile, int64_t offset,
             const std::string& head, std::string& lastCommand, std::string& lastReply,
             std::string& failingReply) {
  auto smtp = GetSmtpSettings();
  auto server = GetServerSettings();
  const char* h = host.c_str();
  auto send = [&](const std::string& command) {
    lastCommand = command;
    return SendSmtpCommand(sock, command, h);
  };
  // The reply to QUIT is waited for (RFC 5321 4.1.1.10): closing first can
  // make the peer log an aborted session, and a sender counts as running
  // until its peer has seen the end of it.
  auto quit = [&] {
    if (SendSmtpCommand(sock, "QUIT\r\n", h)) ReadSmtpReply(sock, h);
  };
  // A failing reply: a time-out or a 4xx answer waits for the next pass.
  auto fail = [&](const std::string& reply) {
    failingReply = reply;
    if (reply.empty()) return 0;
    quit();
    return reply[0] == '4' ? 0 : -1;
  };

  std::string reply = ReadSmtpReply(sock, h);
  if (!StartsWith(reply, "220")) {
    Log(1, h, "***", "Connection timed out\r\n");
    return 0;
  }
  bool esmtp = (smtp->Flags & SmtpFlagEsmtp) && (smtp->Flags & SmtpFlagSendEsmtp);
  if (!send((esmtp ? "EHLO " : "HELO ") + server->HostName + "\r\n")) return 0;
  lastReply = reply = ReadSmtpReply(sock, h);
  if (!StartsWith(reply, "25")) {
    if (!esmtp || reply.empty() || reply[0] == '4') return fail(reply);
    esmtp = false;
    if (!send("HELO " + server->HostName + "\r\n")) return 0;
    lastReply = reply = ReadSmtpReply(sock, h);
    if (!StartsWith(reply, "25")) return fail(reply);
  }
  int64_t size = static_cast<int64_t>(::lseek(messageFile, 0, SEEK_END)) - offset;
  if (size < 0) size = 0;
  size += static_cast<int64_t>(head.size());
  int64_t limit = esmtp ? SizeLimitOf(reply) : 0;
  if (limit > 0 && limit < size) {
    quit();
    return 0;
  }
  std::string mail = "MAIL FROM:<" + originator + ">";
  if (esmtp && (smtp->Flags & SmtpFlagSendSize) && limit > 0) mail += " SIZE=" + std::to_string(size);
  if (!send(mail + "\r\n")) return 0;
  lastReply = reply = ReadSmtpReply(sock, h);
  if (!StartsWith(reply, "25")) return fail(reply);
  for (const std::string& rcpt : rcpts) {
    if (!send("RCPT TO:<" + rcpt + ">\r\n")) return 0;
    lastReply = reply = ReadSmtpReply(sock, h);
    if (!StartsWith(reply, "25")) return fail(reply);
  }
  if (!send("DATA\r\n")) return 0;
  lastReply = reply = ReadSmtpReply(sock, h);
  if (!StartsWith(reply, "354")) return fail(reply);
  int64_t sent = 0;
  if (!SendMessageData(sock, messageFile, offset, head, h, sent)) return 0;
  // From here the peer may hold the message: its answer is waited for
  // through a stop.
  reply = ReadReply(sock, h, true);
  if (StartsWith(reply, "25")) {
    quit();
    return 1;
  }
  if (StartsWith(reply, "55")) {
    // The sender learns why: the refusal of the data (a loop, a size, a
    // filter) is the exchange to show, not the 354 before it.
    lastCommand = ".\r\n";
    lastReply = failingReply = reply;
    quit();
    return -1;
  }
  failingReply = reply;
  if (!reply.empty()) quit();
  return 0;
}

}  // namespace

SmtpClientTimings GetSmtpClientTimings() {
  std::lock_guard<std::mutex> lock(g_timingsMutex);
  return g_timings;
}

void SetSmtpClientTimings(const SmtpClientTimings& timings) {
  std::lock_guard<std::mutex> lock(g_timingsMutex);
  g_timings = timings;
}

bool ResolveHostAddress(const std::string& host, std::string& dotted) {
  in_addr a{};
  if (host.empty()) return false;
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
    dotted = host;
    return true;
  }
  if (ResolveHostByNameServers(host, dotted)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(result);
  dotted = text;
  return true;
}

bool IsThisServer(const std::string& dotted) {
  auto smtp = GetSmtpSettings();
  if (smtp->PortEx != OwnMailPort()) return false;
  if (dotted == "127.0.0.1") return true;
  auto server = GetServerSettings();
  if ((server->Flags & SysFlagSpecialIp) && dotted == server->UseSpecialIP) return true;
  // Bound to every address, the server answers on each loopback address:
  // an exchanger record naming 127.0.0.2 names this server.
  if (ServiceBindAddress() == "0.0.0.0" && dotted.compare(0, 4, "127.") == 0) return true;
  return MatchPatternList(dotted.c_str(), server->LocalAddressList.c_str(), ';');
}

int ConnectMailHost(const std::string& dotted, int32_t port) {
  auto server = GetServerSettings();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, dotted.c_str(), &to.sin_addr) != 1) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_ANY);
  if ((server->Flags & SysFlagSpecialIp) &&
      ::inet_pton(AF_INET, server->UseSpecialIP.c_str(), &from.sin_addr) != 1)
    return -1;
  int32_t limitMs = (server->ConnectTimeout > 0 ? server->ConnectTimeout : 90) * 1000;
  int retry = GetSmtpClientTimings().connectRetryMs;
  int64_t deadline = platform::NowMs() + limitMs;
  // The settable clock may stand still in tests, so the limit is also
  // counted in attempts.
  int64_t attemptsLeft = retry > 0 ? limitMs / retry + 1 : 1;
  while (!Stopping()) {
    platform::UniqueFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int sock = owned.get();
    if (!owned) return -1;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return -1;
    // A non-blocking connect bounded by one retry period, so an address
    // that swallows SYNs does not block for the kernel's minutes.
    int fl = ::fcntl(sock, F_GETFL, 0);
    ::fcntl(sock, F_SETFL, fl | O_NONBLOCK);
    int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{sock, POLLOUT, 0};
      int wait = retry > 0 ? retry : 1000;
      if (::poll(&p, 1, wait) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
      } else {
        rc = -1;
      }
    }
    if (rc == 0) return owned.release();
    owned.reset();
    if (--attemptsLeft <= 0 || platform::NowMs() >= deadline) break;
    PauseMs(retry);
  }
  return -1;
}

std::string ReadSmtpReply(int sock, const char* logHost) { return ReadReply(sock, logHost, false); }

bool SendSmtpCommand(int sock, const std::string& command, const char* logHost) {
  Log(4, logHost, "<--", command);
  return SendBytes(sock, command.data(), command.size());
}

int SmtpClientSend(const std::string& recipients, const std::string& originator,
                   const std::string& host, int messageFile, int64_t offset,
                   const std::string& head, const QueuedFrom& from) {
  std::string dotted;
  if (!ResolveHostAddress(host, dotted)) return 0;
  return SmtpClientSendTo(recipients, originator, host, dotted, messageFile, offset, head, from);
}

int SmtpClientSendTo(const std::string& recipients, const std::string& originator,
                     const std::string& host, const std::string& dotted, int messageFile,
                     int64_t offset, const std::string& head, const QueuedFrom& from,
                     QueueFileAtWork* queueFile) {
  std::vector<std::string> rcpts;
  for (size_t p = 0; p < recipients.size();) {
    size_t e = recipients.find(' ', p);
    if (e == std::string::npos) e = recipients.size();
    if (e > p) rcpts.push_back(recipients.substr(p, e - p));
    p = e + 1;
  }
  if (rcpts.empty()) return 0;
  if (IsThisServer(dotted)) return SmtpDeliverHere(recipients, originator, messageFile, offset, from, queueFile);

  Log(3, host.c_str(), "***", "Connecting to " + host + "\r\n");
  platform::UniqueFd sock(ConnectMailHost(dotted, GetSmtpSettings()->PortEx));
  if (!sock) {
    Log(1, host.c_str(), "***", "Connection timed out\r\n");
    return 0;
  }
  std::string lastCommand, lastReply, failingReply;
  int outcome = Dialogue(sock.get(), host, rcpts, originator, messageFile, offset, head, lastCommand,
                         lastReply, failingReply);
  sock.reset();
  Log(3, host.c_str(), "***", "Connection closed\r\n");
  if (outcome >= 0) return outcome;
  return BounceRefused(recipients, originator, messageFile, offset, lastCommand, lastReply, failingReply) ==
                 HandOn::Settled
             ? 1
             : 0;
}
