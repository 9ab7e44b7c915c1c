#include "dns/dns_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/ascii.h"

namespace {

// RFC 1035 limits: a label holds up to 63 bytes, a whole name up to 255 on
// the wire. The second also bounds the work of reading one name: labels read
// through any chain of pointers add up to at most 255 bytes.
constexpr int32_t kMaxLabel = 63;
constexpr int32_t kMaxWireName = 255;
constexpr int32_t kHeaderSize = 12;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}

// Copies `src` into a kDnsTextSize field, cut to fit.
void CopyText(char* dst, std::string_view src) {
  size_t n = std::min(src.size(), kDnsTextSize - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

int32_t EncodeDnsQuery(const DnsQuestion& question, unsigned char* out, int32_t size) {
  size_t nameLen = strnlen(question.name, kDnsTextSize);
  if (nameLen >= kDnsTextSize) return -1;
  if (nameLen > 0 && question.name[nameLen - 1] == '.') --nameLen;
  if (nameLen == 0) return -1;
  // Labels plus the length byte of the first one and the closing zero.
  int32_t total = kHeaderSize + static_cast<int32_t>(nameLen) + 2 + 4;
  if (total > size) return -1;

  Put16(out + 0, question.id);
  Put16(out + 2, question.flags);
  Put16(out + 4, question.questionCount);
  Put16(out + 6, question.answerCount);
  Put16(out + 8, question.authorityCount);
  Put16(out + 10, question.additionalCount);
  int32_t pos = kHeaderSize;
  size_t start = 0;
  while (start <= nameLen) {
    size_t end = start;
    while (end < nameLen && question.name[end] != '.') ++end;
    size_t label = end - start;
    // An empty or over-long label would change what the bytes mean (a
    // length of 64 or more reads as a compression pointer), so such a name
    // is refused rather than sent.
    if (label == 0 || label > static_cast<size_t>(kMaxLabel)) return -1;
    out[pos++] = static_cast<unsigned char>(label);
    std::memcpy(out + pos, question.name + start, label);
    pos += static_cast<int32_t>(label);
    start = end + 1;
  }
  out[pos++] = 0;
  Put16(out + pos, question.type);
  Put16(out + pos + 2, question.qclass);
  return pos + 4;
}

bool SendDnsQuery(int sock, const DnsQuestion& question, const sockaddr_in& destination) {
  unsigned char buffer[kHeaderSize + kDnsTextSize + 2 + 4];
  int32_t n = EncodeDnsQuery(question, buffer, static_cast<int32_t>(sizeof buffer));
  if (n < 0) return false;
  ssize_t sent = sendto(sock, buffer, static_cast<size_t>(n), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  return sent == n;
}

int32_t ReadDnsName(const unsigned char* message, int32_t length, int32_t offset, char* text) {
  text[0] = '\0';
  if (message == nullptr || offset < 0 || offset >= length) return -1;
  // A broken name leaves no text behind, not a fragment without its end.
  auto broken = [text] {
    text[0] = '\0';
    return -1;
  };
  int32_t textLen = 0;
  int32_t wire = 0;       // label bytes read so far, pointers followed included
  int32_t consumed = -1;  // fixed by the first pointer or the closing zero
  int32_t pos = offset;
  int32_t partStart = offset;  // where the part now being read began
  for (;;) {
    if (pos >= length) return broken();
    unsigned char b = message[pos];
    if (b == 0) {
      if (consumed < 0) consumed = pos + 1 - offset;
      break;
    }
    if (b & 0xC0) {
      if (pos + 1 >= length) return broken();
      int32_t target = ((b & 0x3F) << 8) | message[pos + 1];
      // Pointing before the start of the current part (not merely before
      // the pointer itself) makes every jump go strictly backwards, so no
      // chain of pointers can come round again.
      if (target >= partStart) return broken();
      if (consumed < 0) consumed = pos + 2 - offset;
      partStart = target;
      pos = target;
      continue;
    }
    int32_t label = b;
    if (pos + 1 + label > length) return broken();
    wire += 1 + label;
    if (wire + 1 > kMaxWireName) return broken();
    if (textLen > 0 && textLen < static_cast<int32_t>(kDnsTextSize) - 1) text[textLen++] = '.';
    for (int32_t i = 0; i < label && textLen < static_cast<int32_t>(kDnsTextSize) - 1; ++i)
      text[textLen++] = AsciiLower(static_cast<char>(message[pos + 1 + i]));
    pos += 1 + label;
  }
  text[textLen] = '\0';
  return consumed;
}

int32_t ParseDnsHeader(const unsigned char* message, int32_t length, DnsQuestion& question) {
  question = DnsQuestion();
  if (message == nullptr || length < kHeaderSize) return -1;
  question.id = Get16(message + 0);
  question.flags = Get16(message + 2);
  question.questionCount = Get16(message + 4);
  question.answerCount = Get16(message + 6);
  question.authorityCount = Get16(message + 8);
  question.additionalCount = Get16(message + 10);
  int32_t n = ReadDnsName(message, length, kHeaderSize, question.name);
  if (n < 0 || length < kHeaderSize + n + 4) return -1;
  question.type = Get16(message + kHeaderSize + n);
  question.qclass = Get16(message + kHeaderSize + n + 2);
  return kHeaderSize + n + 4;
}

int32_t ParseDnsRecord(const unsigned char* message, int32_t offset, int32_t length,
                       DnsAnswer& answer) {
  answer = DnsAnswer();
  int32_t n = ReadDnsName(message, length, offset, answer.name);
  if (n < 0 || answer.name[0] == '\0') return -1;
  int32_t fixed = offset + n;
  if (length - fixed < 10) return -1;
  answer.type = Get16(message + fixed);
  answer.rclass = Get16(message + fixed + 2);
  answer.ttl = static_cast<int32_t>((static_cast<uint32_t>(Get16(message + fixed + 4)) << 16) |
                                    Get16(message + fixed + 6));
  answer.dataLength = Get16(message + fixed + 8);
  int32_t data = fixed + 10;
  int32_t dataEnd = data + answer.dataLength;
  if (dataEnd > length) return -1;

  // The record always takes its RDLENGTH: counting only the name in the data
  // would lose step with the next record whenever the two differ.
  switch (answer.type) {
    case kDnsTypeNs: {
      int32_t m = ReadDnsName(message, length, data, answer.host);
      if (m < 0 || m > answer.dataLength) return -1;
      CopyText(answer.text, answer.host);
      break;
    }
    case kDnsTypeMx: {
      if (answer.dataLength < 3) return -1;
      answer.preference = Get16(message + data);
      int32_t m = ReadDnsName(message, length, data + 2, answer.host);
      if (m < 0 || m > answer.dataLength - 2) return -1;
      CopyText(answer.text, std::string(answer.host) + " " + std::to_string(answer.preference));
      break;
    }
    case kDnsTypeA:
      if (answer.dataLength == 4)
        std::snprintf(answer.host, kDnsTextSize, "%u.%u.%u.%u", message[data], message[data + 1],
                      message[data + 2], message[data + 3]);
      CopyText(answer.text, "\t");
      break;
    default:
      CopyText(answer.text, "\t");
      break;
  }
  return dataEnd - offset;
}

bool DnsSameQuestion(const DnsQuestion& query, const DnsQuestion& reply) {
  if (reply.id != query.id || reply.questionCount != 1) return false;
  if (reply.type != query.type || reply.qclass != query.qclass) return false;
  std::string_view want(query.name, strnlen(query.name, kDnsTextSize));
  if (!want.empty() && want.back() == '.') want.remove_suffix(1);
  return AsciiEqualNoCase(want, std::string_view(reply.name, strnlen(reply.name, kDnsTextSize)));
}
