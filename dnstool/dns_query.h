// The DNS query tool's protocol engine: one question to one name server over
// UDP (port 53), one reply, decoded either into result lines and a dump
// (normal mode) or into mail exchangers or the next name server to ask
// (MX-recursive mode).
//
// The call blocks its thread until the reply came or the wait ran out; it
// opens and closes its own socket and shares nothing, so any thread may
// call it (the tool calls it from its window's thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dnstool {

// Results besides a count of records (n > 0) or 0.
inline constexpr int kQueryNoSocket = -1;       // normal mode; MX-recursive: also "ask the next server"
inline constexpr int kQueryReferral = -1;       // MX-recursive: `nextServer` is the server to ask
inline constexpr int kQuerySocketError = -2;    // bind or receive failed
inline constexpr int kQueryNoServer = -3;       // the server name does not resolve
inline constexpr int kQuerySendError = -4;      // the query could not be sent (or the name is no query name)
inline constexpr int kQueryTimeout = -5;        // no reply within the wait

inline constexpr uint16_t kQueryId = 12345;
// Questions ask for class IN: name servers in use answer a question of class
// ANY (255) with nothing or with "no such name", whatever they hold.
inline constexpr uint16_t kQueryClass = 1;
inline constexpr uint16_t kQueryRecursionDesired = 0x0100;
inline constexpr int kQueryWaitMs = 15000;
// The longest query name (a longer one is refused with kQuerySendError, not
// cut into another name).
inline constexpr size_t kQueryNameLimit = 127;

struct QueryOptions {
  bool withDump = true;           // false: MX-recursive mode
  int waitMs = kQueryWaitMs;      // how long to wait for the reply
  size_t recordsLimit = 65536;    // characters of the joined records text
  size_t dumpLimit = 16384;       // characters of the dump (a 2,048-byte reply needs 15,104)
  uint16_t port = 53;
};

struct QueryResult {
  int code = 0;
  // Normal mode: one result line per record (the columns joined by TAB, see
  // ResultLine). MX-recursive mode: one item per MX record: the
  // preference, a TAB, three blanks and the exchange host.
  std::vector<std::string> lines;
  std::string nextServer;  // MX-recursive referral (code -1): the NS host
  std::string dump;        // normal mode
  int receiveErrno = 0;    // set when receiving failed (code -2 after the send)
  // The lines ended by "|" as one text (the records text), or the next server.
  std::string RecordsText() const;
};

// Asks `server` (a dotted IPv4 address or a host name) for `name` with
// `type`, class IN, the header's flags word `flags`, ID 12345. Only a
// datagram from the server's address and port carrying that ID is taken as
// the reply; any other is dropped and the wait goes on. Every part of the
// reply after the question is decoded, whatever its header says. Line and
// dump texts are cut at whole lines at the limits of `options`.
QueryResult QueryNameServer(const std::string& server, const std::string& name, uint16_t type, uint16_t flags,
                            const QueryOptions& options = QueryOptions());

// The decoding steps of QueryNameServer over a received reply.
QueryResult DecodeReply(const unsigned char* reply, int32_t length, const QueryOptions& options);
QueryResult CollectMailExchangers(const unsigned char* reply, int32_t length, const std::string& name,
                                  const QueryOptions& options);

}  // namespace dnstool
