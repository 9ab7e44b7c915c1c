// Decoding of DNS resource records into the texts the DNS query tool shows:
// the record's owner, type, class and TTL and a display text of its data,
// one result line per record, and the hexadecimal dump of a whole reply.
//
// Pure functions over caller-owned bytes; every read is checked against the
// message length and against the record's own data length, so a hostile
// reply can neither make a read leave the message nor make a text grow past
// its bound. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dnstool {

// The data text of one record is cut to this many characters (a long WKS
// service list, a full SOA, 32 bytes of an unknown type).
inline constexpr size_t kRecordTextLimit = 1023;

// One decoded resource record. Type, class and data length are the 16-bit
// fields read as signed numbers, as the texts show them.
struct DecodedRecord {
  std::string name;  // owner, dotted, lower case; empty for the root
  int16_t type = 0;
  int16_t rclass = 0;
  int32_t ttl = 0;
  int16_t dataLength = 0;
  std::string text;  // display text of the data
};

// Decodes the record at `offset` of `message` (`length` bytes). Returns the
// bytes the record takes (owner name, 10, RDLENGTH), or -1 when it cannot be
// decoded: the owner is the root or broken, the fixed fields or the data
// run past `length`, or the data is too short for what its type holds.
int32_t FormatAnswerRecord(const unsigned char* message, int32_t offset, int32_t length, DecodedRecord& record);

// Replaces the decimal `port` by the name of the well-known service with that
// port and `protocol` ("tcp", "udp"; case ignored); unchanged when none has.
void LookupServiceName(std::string& port, std::string_view protocol);

// "Host address (A)" ... or "Unknown (%d)".
std::string RecordTypeName(int type);
// "IN", "CS" or empty.
std::string RecordClassName(int rclass);
// The TTL in its largest whole unit: "%d sec.", "%d min.", "%d hrs." or
// "%d days".
std::string TtlText(int32_t ttl);
// Owner, type name, class name, TTL text and data text joined by TAB (the
// grid's columns; the "|" that ends a line in the joined records text is
// not part of it).
std::string ResultLine(const DecodedRecord& record);

inline constexpr int kDumpBytesPerRow = 16;
// The dump of `length` bytes: kDumpBytesPerRow to a row, each row a line of "%02Xh\t" per
// byte and a line of " %c\t" per letter or digit (a TAB alone for any other
// byte), each line ended by CR LF and the row by one more CR LF. Cut to
// `limit` characters.
std::string DumpText(const unsigned char* message, int32_t length, size_t limit);

}  // namespace dnstool
