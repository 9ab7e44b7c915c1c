// One client connection of the utilities' blocking dialogues (SMTP, POP3,
// IMAP4, the password protocol): connect to a host, send lines, read one
// reply to its end.
//
// A reply is read until the protocol says it is complete, never until a
// received piece happens to end in CR or LF: a greeting split over packets
// or a multi-line reply must not leave the rest to be taken as the answer
// to the next command. The caller gives the rule as `isLast`, asked for
// every complete line (without its CR LF); SmtpLastLine, FirstLine and
// ImapTaggedLine are the rules of the protocols spoken here.
//
// Failure is a status, never an exception. Every wait has a deadline: the
// connect and each wait for data last at most `waitMs`. A peer that says
// nothing in that time or closes the connection mid-reply ends the read
// with `Silent` or `Closed`; what had arrived is still handed back.
//
// One thread uses an object at a time; objects share nothing.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace clienttools {

enum class ConnectStatus { Ok, NoSocket, UnknownHost, Failed };

enum class ReplyStatus {
  Complete,  // the protocol's last line arrived
  Silent,    // nothing arrived within the wait
  Closed,    // the peer closed (or the read failed) before the last line
};

class ClientConnection {
 public:
  // Longest reply text handed back; the rest of a longer reply is read and
  // dropped, so the dialogue stays in step.
  static constexpr size_t kReplyKeep = 2048;

  explicit ClientConnection(int waitMs = 60000) : waitMs_(waitMs) {}

  // Connects to `host` (dotted or a name) at `port`.
  ConnectStatus Connect(const std::string& host, uint16_t port);
  // Connects to an address already resolved.
  ConnectStatus ConnectTo(const in_addr& address, uint16_t port);
  // Takes over a connected socket (tests hand in one end of a pair).
  void Adopt(int fd) { fd_.reset(fd); }
  void Close() { fd_.reset(); }
  bool connected() const { return static_cast<bool>(fd_); }

  // Sends all bytes; false when the connection broke.
  bool Send(std::string_view data);

  // Reads one reply: lines until `isLast` accepts one. `reply` receives the
  // lines joined by CR LF without the final CR LF, cut to kReplyKeep bytes.
  ReplyStatus ReadReply(const std::function<bool(std::string_view line)>& isLast, std::string& reply);

  int waitMs() const { return waitMs_; }
  void set_wait_ms(int ms) { waitMs_ = ms; }

 private:
  platform::UniqueFd fd_;
  int waitMs_;
  std::string pending_;  // received bytes after the last reply read
};

// SMTP: the last line of a reply is the one whose fourth character is a
// blank (or that is shorter than four characters).
bool SmtpLastLine(std::string_view line);
// POP3 single-line answers and the password protocol: the first line.
bool FirstLine(std::string_view line);
// IMAP4: the line that carries `tag` (tag and a blank at its start); the
// greeting, which has no tag, ends at its first line.
std::function<bool(std::string_view)> ImapTaggedLine(const std::string& tag);

}  // namespace clienttools
