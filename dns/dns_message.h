// DNS messages (RFC 1035) as the SMTP service, the send utility and the DNS
// query tool build and read them: one question out, resource records back.
//
// Everything here is pure byte work on caller-owned buffers except
// SendDnsQuery, which writes one UDP datagram. No state, no locks: any thread
// may call any function at any time.
//
// The readers treat every reply as hostile. Each read is checked against the
// received length, and a compression pointer must lead to an offset before
// the start of the name part that holds it, so every name is read in bounded
// time and no byte past the message is touched. A broken name or a record
// that does not fit makes the reader return -1; callers stop reading that
// message there and keep what they had.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr_in;

// Byte size of every name and text field below (terminator included): a
// name is cut to 127 characters.
inline constexpr size_t kDnsTextSize = 128;

// Longest message the readers are given (larger datagrams are cut there).
inline constexpr int32_t kDnsMaxMessage = 2048;

inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeNs = 2;
inline constexpr uint16_t kDnsTypeMx = 15;
inline constexpr uint16_t kDnsClassIn = 1;

// Header flag bits (host byte order).
inline constexpr uint16_t kDnsFlagResponse = 0x8000;
inline constexpr uint16_t kDnsFlagTruncated = 0x0200;
inline constexpr uint16_t kDnsFlagRecursionDesired = 0x0100;

// The header and the (first) question, in host byte order.
struct DnsQuestion {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t questionCount = 0;
  uint16_t answerCount = 0;
  uint16_t authorityCount = 0;
  uint16_t additionalCount = 0;
  char name[kDnsTextSize] = {};  // dotted, no trailing dot
  uint16_t type = 0;
  uint16_t qclass = 0;
};

// One decoded resource record.
struct DnsAnswer {
  char name[kDnsTextSize] = {};  // owner, dotted, lower case
  uint16_t type = 0;
  uint16_t rclass = 0;
  int32_t ttl = 0;
  uint16_t dataLength = 0;
  // NS: the name server's host; MX: the exchange host, a blank and the
  // preference in decimal; other types: "\t".
  char text[kDnsTextSize] = {};
  // The same facts unformatted: the NS/MX host or the dotted address of an
  // A record (empty for other types), and the MX preference (else 0).
  char host[kDnsTextSize] = {};
  int32_t preference = 0;
};

// Writes the query for `question` (header words, the name as labels, QTYPE,
// QCLASS) into `out`. Returns the message length, or -1 when the name cannot
// be a query name (empty, an empty label, a label over 63 bytes, a label
// byte that is "." or NUL) or `size` is too small. One trailing "." of the
// name is allowed and ignored.
int32_t EncodeDnsQuery(const DnsQuestion& question, unsigned char* out, int32_t size);

// Encodes `question` and sends it to `destination` as one UDP datagram on
// `sock`. False when the name cannot be encoded or sendto fails.
bool SendDnsQuery(int sock, const DnsQuestion& question, const sockaddr_in& destination);

// Reads the name at `offset` of `message` (`length` bytes) into `text`
// (kDnsTextSize bytes, lower case, labels joined by ".", cut to 127
// characters). Returns the bytes the name takes at `offset` (a compressed
// name counts up to and including its first pointer), or -1 when the name
// runs past the message, a pointer does not lead backwards, or the name is
// longer than a DNS name may be (255 bytes on the wire). `text` is always
// NUL-terminated.
int32_t ReadDnsName(const unsigned char* message, int32_t length, int32_t offset, char* text);

// Reads the header and the first question. Returns the offset of the first
// resource record, or -1 when the message is too short for its header and
// question or the question name is broken.
int32_t ParseDnsHeader(const unsigned char* message, int32_t length, DnsQuestion& question);

// Reads the resource record at `offset`. Returns the bytes it takes (owner
// name, the 10 fixed bytes and RDLENGTH), or -1 when the owner name is empty
// or broken, the record does not fit in `length`, or the NS/MX data does not
// fit in RDLENGTH.
int32_t ParseDnsRecord(const unsigned char* message, int32_t offset, int32_t length,
                       DnsAnswer& answer);

// True when `reply` answers `query`: the same id, exactly one question, and
// that question has the same name (ASCII case ignored), type and class.
bool DnsSameQuestion(const DnsQuestion& query, const DnsQuestion& reply);
