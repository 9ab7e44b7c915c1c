// Blocking connect with a deadline (a non-blocking connect waited for with
// poll, so an unreachable host holds the caller at most waitMs), and a reply
// reader that cuts lines itself: bytes after the last line of a reply stay
// pending for the next read, so a pipelining or chatty peer never shifts the
// dialogue by one reply.
#include "clienttools/net/client_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/host_address.h"
#include "common/sockline.h"

namespace clienttools {

ConnectStatus ClientConnection::Connect(const std::string& host, uint16_t port) {
  in_addr address{};
  if (!ResolveHostV4(host, address)) return ConnectStatus::UnknownHost;
  return ConnectTo(address, port);
}

ConnectStatus ClientConnection::ConnectTo(const in_addr& address, uint16_t port) {
  pending_.clear();
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return ConnectStatus::NoSocket;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) return ConnectStatus::Failed;
    pollfd p{fd.get(), POLLOUT, 0};
    int n;
    do {
      n = poll(&p, 1, waitMs_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return ConnectStatus::Failed;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return ConnectStatus::Failed;
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  fd_ = std::move(fd);
  return ConnectStatus::Ok;
}

bool ClientConnection::Send(std::string_view data) {
  if (!fd_) return false;
  return SendAll(fd_.get(), data.data(), static_cast<int32_t>(data.size())) == 1;
}

ReplyStatus ClientConnection::ReadReply(const std::function<bool(std::string_view)>& isLast, std::string& reply) {
  reply.clear();
  auto keep = [&reply](std::string_view text) {
    if (reply.size() < kReplyKeep) reply.append(text.substr(0, kReplyKeep - reply.size()));
  };
  for (;;) {
    // Every complete line waiting is judged before anything more is read.
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string_view line(pending_.data(), end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      bool last = isLast(line);
      if (!reply.empty() || end > 0) {
        if (!reply.empty()) keep("\r\n");
        keep(line);
      }
      pending_.erase(0, end + 1);
      if (last) return ReplyStatus::Complete;
    }
    // A line longer than any reply keeps is kept to its start; its rest is
    // dropped as it comes, so the buffer stays bounded.
    if (pending_.size() > 2 * kReplyKeep) pending_.resize(kReplyKeep);
    if (!fd_) {
      keep(pending_);
      return ReplyStatus::Closed;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, waitMs_);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      keep(pending_);
      return ReplyStatus::Silent;
    }
    char buffer[1024];
    ssize_t got;
    do {
      got = n < 0 ? -1 : recv(fd_.get(), buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      if (!reply.empty() && !pending_.empty()) keep("\r\n");
      keep(pending_);
      pending_.clear();
      return ReplyStatus::Closed;
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

bool SmtpLastLine(std::string_view line) { return line.size() < 4 || line[3] == ' '; }

bool FirstLine(std::string_view) { return true; }

std::function<bool(std::string_view)> ImapTaggedLine(const std::string& tag) {
  return [tag](std::string_view line) {
    return line.size() > tag.size() && line.compare(0, tag.size(), tag) == 0 && line[tag.size()] == ' ';
  };
}

}  // namespace clienttools
