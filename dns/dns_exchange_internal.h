// One question over UDP to one name server and the reply that answers it:
// the socket work shared by the MX and the address queries.
//
// Any thread may call it; each call owns its socket and buffers.
#pragma once

#include <cstdint>

#include "dns/dns_message.h"

struct DnsReply {
  unsigned char data[kDnsMaxMessage];
  int32_t length = 0;
  DnsQuestion header;        // header and question of the reply
  int32_t recordOffset = 0;  // first resource record
  int sock = -1;             // number of the (closed) query socket, for the log
};

// Asks `nameServer` (a dotted IPv4 address or a host name for the system
// resolver) on the SMTP setting DnsPort (53 when unset) for `name` with
// `type`, class IN, recursion desired, under a random id. Waits up to the
// global DnsTimeout seconds after the send for a datagram that comes from
// that address and port and carries the same id and question; any other
// datagram is skipped and the wait goes on. Returns true with such a reply;
// false after logging why not (level 4, "SYSTEM", "***", prefix "s"), or
// without a log line when no socket could be opened or `name` cannot be a
// query name. The socket is closed either way.
bool ExchangeDnsQuery(const char* nameServer, const char* name, uint16_t type, DnsReply& reply);

// The resolver's log line: level 4, host "SYSTEM", marker "***", prefix "s".
void LogDnsLine(int32_t conn, const char* format, const char* arg);
