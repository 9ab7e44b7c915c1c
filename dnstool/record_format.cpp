/*
 * Turns the wire bytes of one DNS resource record into display text, and a whole message into a
 * hex dump. FormatAnswerRecord drives the decoding: it reads the owner and the fixed fields,
 * bounds the data in an Rdata cursor, lets DataText build the text by type, and only then fills
 * the record. The cursor moves as names and strings are read, so the order of reads within a type
 * matters. ResultLine later joins a decoded record with the type, class and TTL texts. No state is
 * kept between calls.
 */
#include "dnstool/record_format.h"

#include <cstdio>

#include "common/ascii.h"
#include "dns/dns_message.h"
#include "dnstool/wks_services.h"

namespace dnstool {
namespace {

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const unsigned char* p) {
  return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2);
}

// Bytes of a reply reach the grid, where a TAB starts another column and a
// line break another line: control bytes are shown as ".".
std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Without the cast a signed char of 0x80 or above would be negative and pass the < 0x20 test;
    // such bytes are kept as they are.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '.';
  }
  return out;
}

std::string Format(const char* format, long long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// The record's data, [pos, end) of the message; every read must stay in it.
struct Rdata {
  const unsigned char* message;
  int32_t length;  // of the whole message (names may point anywhere in it)
  int32_t pos;
  int32_t end;

  // Decoding may follow pointers across the whole message, but the bytes the name takes at pos
  // must end by `end`. On failure neither pos nor out changes.
  bool Name(std::string& out) {
    char text[kDnsTextSize];
    int32_t n = ReadDnsName(message, length, pos, text);
    if (n <= 0 || pos + n > end) return false;
    pos += n;
    out = Printable(text);
    return true;
  }
  // A character-string: its length byte and that many bytes.
  bool CharString(std::string& out) {
    if (pos >= end || pos + 1 + message[pos] > end) return false;
    int32_t n = message[pos];
    out = Printable(std::string_view(reinterpret_cast<const char*>(message + pos + 1), static_cast<size_t>(n)));
    pos += 1 + n;
    return true;
  }
  bool Has(int32_t n) const { return end - pos >= n; }
};

std::string ProtocolName(int protocol) {
  switch (protocol) {
    case 0: return "IP";
    case 1: return "ICMP";
    case 3: return "GGP";
    case 6: return "TCP";
    case 8: return "EGP";
    case 12: return "PUP";
    case 17: return "UDP";
    case 20: return "HMP";
    case 22: return "XNS-IDP";
    case 27: return "RDP";
    case 66: return "RVD";
    default: return "";
  }
}

// The ports of a WKS bitmap: byte i stands for the ports 8i (its top bit)
// to 8i + 7 (its lowest bit); the lowest bit is tested first.
std::string ServiceList(const unsigned char* bitmap, int32_t size, const std::string& protocol) {
  std::string list;
  // The size is tested once per bitmap byte, so a list may overrun the limit by up to eight
  // entries; FormatAnswerRecord makes the exact cut.
  for (int32_t i = 0; i < size && list.size() <= kRecordTextLimit; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((bitmap[i] & (1 << bit)) == 0) continue;
      // Byte 3 with value 0x40 has bit 6 set: 24 + 7 - 6 = port 25.
      std::string port = Format("%lld", 8LL * i + 7 - bit);
      LookupServiceName(port, protocol);
      if (!list.empty()) list += ", ";
      list += port;
    }
  }
  return list;
}

// The display text of the data of a record of `type`; false when the data is
// too short or broken for that type.
bool DataText(uint16_t type, Rdata d, std::string& text) {
  // d is a copy of the cursor: d.pos moves with each name or string read, while p stays at the
  // start of the data. The default branch appends to text, so it must come in empty.
  const unsigned char* p = d.message + d.pos;
  std::string a, b;
  switch (type) {
    case 1:  // A
      if (!d.Has(4)) return false;
      text = Format("%lld", p[0]) + "." + Format("%lld", p[1]) + "." + Format("%lld", p[2]) + "." +
             Format("%lld", p[3]) + "\t";
      return true;
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 12:
      if (!d.Name(a)) return false;
      text = a + "\t";
      return true;
    case 6: {  // SOA
      // Both names vary in length, so the five 32-bit numbers can be located only after both reads
      // have moved pos.
      if (!d.Name(a) || !d.Name(b) || !d.Has(20)) return false;
      const unsigned char* n = d.message + d.pos;
      text = a + "\n" + b + "\nSerial: " + Format("%lld", Get32(n)) + "\nRefresh: " + Format("%lld", Get32(n + 4)) +
             "\nRetry: " + Format("%lld", Get32(n + 8)) + "\nExpire: " + Format("%lld", Get32(n + 12)) +
             "\nMinimum: " + Format("%lld", Get32(n + 16));
      return true;
    }
    case 11: {  // WKS
      if (!d.Has(5)) return false;
      std::string protocol = ProtocolName(p[4]);
      text = Format("%lld", p[0]) + "." + Format("%lld", p[1]) + "." + Format("%lld", p[2]) + "." +
             Format("%lld", p[3]) + "\nProtocol: " + protocol + "\nServices: " +
             ServiceList(p + 5, d.end - d.pos - 5, protocol) + "\t";
      return true;
    }
    case 13:  // HINFO
      if (!d.CharString(a) || !d.CharString(b)) return false;
      text = a + "\n" + b + "\t";
      return true;
    case 14:  // MINFO
      if (!d.Name(a) || !d.Name(b)) return false;
      text = a + "\n" + b + "\t";
      return true;
    case 15:    // MX
    case 21: {  // RT
      if (!d.Has(2)) return false;
      int16_t preference = static_cast<int16_t>(Get16(p));
      d.pos += 2;
      if (!d.Name(a)) return false;
      text = a + "\t" + Format("%lld", preference) + "\t";
      return true;
    }
    case 16:  // TXT: the first character-string
    case 19:  // X25: the PSDN address
      // Empty data is accepted and gives an empty text; a length byte that points past the data is
      // refused.
      if (d.Has(1) && !d.CharString(a)) return false;
      text = a + "\t";
      return true;
    case 17:  // RP
      if (!d.Name(a) || !d.Name(b)) return false;
      text = "Mailbox: " + a + "\nText: " + b + "\t";
      return true;
    default: {
      int32_t n = d.end - d.pos < 32 ? d.end - d.pos : 32;
      for (int32_t i = 0; i < n; ++i) {
        char buf[16];
        unsigned char c = p[i];
        // One byte makes seven characters, 0x01 giving "01 (.) ", so 32 bytes stay far below the
        // record's text limit.
        std::snprintf(buf, sizeof buf, "%02x (%c) ", c, (c < 0x20 || c == 0x7F) ? '.' : c);
        text += buf;
      }
      text += "\t";
      return true;
    }
  }
}

}  // namespace

int32_t FormatAnswerRecord(const unsigned char* message, int32_t offset, int32_t length, DecodedRecord& record) {
  // Cleared first, so a caller that gets -1 sees defaults, not the previous record's values.
  record = DecodedRecord();
  char owner[kDnsTextSize];
  int32_t n = ReadDnsName(message, length, offset, owner);
  if (n < 0 || owner[0] == '\0') return -1;
  int32_t fixed = offset + n;
  if (length - fixed < 10) return -1;
  const unsigned char* f = message + fixed;
  uint16_t type = Get16(f);
  uint16_t rdlength = Get16(f + 8);
  int32_t data = fixed + 10;
  // Must come before DataText, whose own checks go only against `end` and rely on it lying within
  // the message.
  if (data + rdlength > length) return -1;
  std::string text;
  if (!DataText(type, Rdata{message, length, data, data + rdlength}, text)) return -1;
  if (text.size() > kRecordTextLimit) text.resize(kRecordTextLimit);
  record.name = Printable(owner);
  record.type = static_cast<int16_t>(type);
  record.rclass = static_cast<int16_t>(Get16(f + 2));
  record.ttl = static_cast<int32_t>(Get32(f + 4));
  record.dataLength = static_cast<int16_t>(rdlength);
  record.text = std::move(text);
  // Counts RDLENGTH, not what DataText read, so a TXT record's further strings are skipped. The
  // unsigned value is used because dataLength turns negative from 32768 on.
  return n + 10 + rdlength;
}

void LookupServiceName(std::string& port, std::string_view protocol) {
  if (port.empty()) return;
  long number = 0;
  for (char c : port) {
    // Stopping once number passes 1000000 keeps it from overflowing on long digit strings; the
    // text is then left as it was.
    if (c < '0' || c > '9' || number > 1000000) return;
    number = number * 10 + (c - '0');
  }
  for (size_t i = 0; i < kWksServiceCount; ++i) {
    const WksService& s = kWksServiceTable[i];
    if (s.port == number && AsciiEqualNoCase(s.protocol, protocol)) {
      port = s.name;
      return;
    }
  }
}

std::string RecordTypeName(int type) {
  switch (type) {
    case 1: return "Host address (A)";
    case 2: return "Nameserver (NS)";
    case 3: return "Mail destination (MD)";
    case 4: return "Mail forwarder (MF)";
    case 5: return "Canonical name (CNAME)";
    case 6: return "Start of authority zone (SOA)";
    case 7: return "Mailbox domain name (MB)";
    case 8: return "Mailgroup member (MG)";
    case 9: return "Mail rename domain name (MR)";
    case 11: return "Well known service description (WKS)";
    case 12: return "Domain name pointer (PTR)";
    case 13: return "Host information (HINFO)";
    case 14: return "Mailbox information (MINFO)";
    case 15: return "Mail exchange (MX)";
    case 16: return "Text entry(TXT)";
    case 17: return "Responsible person (RP)";
    case 19: return "X.25 address (X25)";
    case 21: return "Route through (RT)";
    default: return Format("Unknown (%lld)", type);
  }
}

std::string RecordClassName(int rclass) {
  if (rclass == 1) return "IN";
  if (rclass == 2) return "CS";
  return "";
}

std::string TtlText(int32_t ttl) {
  // Each whole quotient above zero replaces the text of the smaller unit: 90000 gives 1500 min.,
  // then 25 hrs., then 1 days. A negative TTL never has a quotient above zero and stays in
  // seconds.
  int32_t t = ttl;
  std::string text = Format("%lld sec.", t);
  t /= 60;
  if (t > 0) text = Format("%lld min.", t);
  t /= 60;
  if (t > 0) text = Format("%lld hrs.", t);
  t /= 24;
  if (t > 0) text = Format("%lld days", t);
  return text;
}

std::string ResultLine(const DecodedRecord& r) {
  // r.text can hold TABs of its own, as MX does between host and preference, so the number of
  // columns varies with the type.
  return r.name + "\t" + RecordTypeName(r.type) + "\t" + RecordClassName(r.rclass) + "\t" + TtlText(r.ttl) + "\t" +
         r.text;
}

std::string DumpText(const unsigned char* message, int32_t length, size_t limit) {
  std::string dump;
  // Stopping at the limit avoids building rows that would be dropped; the cut below trims the last
  // one built.
  for (int32_t row = 0; row < length && dump.size() < limit; row += kDumpBytesPerRow) {
    std::string hex, chars;
    for (int32_t i = row; i < length && i < row + kDumpBytesPerRow; ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02Xh\t", message[i]);
      hex += buf;
      unsigned char c = message[i];
      bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      chars += alnum ? std::string(" ") + static_cast<char>(c) + "\t" : std::string("\t");
    }
    dump += hex + "\r\n" + chars + "\r\n\r\n";
  }
  if (dump.size() > limit) dump.resize(limit);
  return dump;
}

}  // namespace dnstool
