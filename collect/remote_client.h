// The client side of a collection: finding the remote host, connecting to
// it as the settings say, and reading its replies with a deadline.
//
// Waits are measured on the steady clock; each is bounded (ConnectTimeout
// for a connection, CommandTimeout for each wait of a reply), so a remote
// server that stops answering never holds a collection for long.
//
// Threads: plain functions and a per-connection object; one thread per
// connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

// The IPv4 address of `host` in dotted form and the peer text of the
// deliveries: "%s (%s)" (host, address) for a dotted address, "%s (%s [%s])"
// (host, official name, address) for a name. False when the name is unknown.
bool ResolveRemoteHost(const std::string& host, std::string& dotted, std::string& peerText);

// Connects to `dotted`:`port` from UseSpecialIP when the control Flags hold
// SysFlagSpecialIp (else from any address); a refused connect is retried
// every second until ConnectTimeout seconds (default 90) have passed or
// `stopping` says so. An empty descriptor on failure.
platform::UniqueFd ConnectRemoteHost(const std::string& dotted, int32_t port,
                                     const std::function<bool()>& stopping);

// Reads a connection's input with a deadline per wait (CommandTimeout
// seconds, 30 when that setting is 0). Keeps what arrived beyond a line for
// the next read.
class RemoteReader {
 public:
  explicit RemoteReader(int sock);

  // One line with its CRLF into `line`. False when the connection closed or
  // failed, nothing came in time, or the line would exceed `maxLength`.
  bool ReadLine(std::string& line, size_t maxLength);
  // What has arrived (at least one byte) into `out` (appended). False as
  // ReadLine.
  bool ReadSome(std::string& out);
  // Exactly `count` bytes into `out` (appended). False as ReadLine when
  // they do not all arrive.
  bool ReadExactly(size_t count, std::string& out);
  // Exactly `count` bytes, handed to `sink` piece by piece as they arrive
  // (never more than one read's worth held here). False as ReadLine when
  // they do not all arrive, or when `sink` returns false.
  bool ReadExactly(size_t count, const std::function<bool(std::string_view piece)>& sink);

 private:
  bool Fill();

  int sock_;
  int timeoutMs_;
  std::string buffered_;
};

// Sends `text` whole. False when the connection failed.
bool SendRemote(int sock, const std::string& text);
