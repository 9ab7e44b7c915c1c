// The DNS reply reader as a hostile name server feeds it: the header and
// question, every record of every section, a name read at every offset
// (pointer loops, pointers past the end, over-long names), and the MX
// selection over what was read. A question the reader accepted must also
// survive being written as a query and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dns/dns_message.h"
#include "dns/mx_resolver.h"
#include "fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kDnsMaxMessage)) size = kDnsMaxMessage;  // as received
  const int32_t length = static_cast<int32_t>(size);
  // An exact-size copy, so reading a byte past the message is caught.
  std::vector<unsigned char> message(data, data + size);
  const unsigned char* m = message.data();

  char text[kDnsTextSize];
  for (int32_t offset = 0; offset < length; ++offset) {
    int32_t n = ReadDnsName(m, length, offset, text);
    FUZZ_CHECK(strnlen(text, kDnsTextSize) < kDnsTextSize, "name text not terminated");
    FUZZ_CHECK(n == -1 || (n >= 1 && offset + n <= length), "name length out of the message");
  }

  DnsQuestion question;
  int32_t offset = ParseDnsHeader(m, length, question);
  if (offset < 0) return 0;
  FUZZ_CHECK(offset <= length, "first record past the message");

  std::vector<MxHostEntry> entries;
  bool sawMx = false;
  int32_t declared = static_cast<int32_t>(question.answerCount) + question.authorityCount +
                     question.additionalCount;
  for (int32_t i = 0; i < declared && offset < length; ++i) {
    DnsAnswer answer;
    int32_t n = ParseDnsRecord(m, offset, length, answer);
    if (n < 0) break;
    FUZZ_CHECK(n > 0 && offset + n <= length, "record past the message");
    offset += n;
    for (const char* t : {answer.name, answer.text, answer.host})
      FUZZ_CHECK(strnlen(t, kDnsTextSize) < kDnsTextSize, "record text not terminated");
    if ((answer.type == kDnsTypeMx || answer.type == kDnsTypeNs) && entries.size() < kMaxMxHosts) {
      MxHostEntry e;
      e.type = answer.type;
      e.preference = answer.preference;
      std::memcpy(e.host, answer.host, sizeof e.host);
      entries.push_back(e);
      sawMx = sawMx || answer.type == kDnsTypeMx;
    }
  }
  std::string hosts, referral;
  std::vector<MxHostEntry> copy = entries;
  SelectMxHosts(copy, sawMx, question.name, entries.empty() ? "" : entries.back().host, hosts, &referral);

  // The question written back as a query reads the same.
  unsigned char query[kDnsMaxMessage];
  int32_t q = EncodeDnsQuery(question, query, sizeof query);
  if (q < 0) return 0;
  std::vector<unsigned char> exact(query, query + q);
  DnsQuestion back;
  FUZZ_CHECK(ParseDnsHeader(exact.data(), q, back) == q, "an encoded query does not read back");
  std::string name = question.name;
  if (!name.empty() && name.back() == '.') name.pop_back();
  FUZZ_CHECK_EQ(std::string(back.name), name, "query name changed on the way");
  FUZZ_CHECK(back.type == question.type && back.qclass == question.qclass && back.id == question.id,
             "query type, class or id changed on the way");
  FUZZ_CHECK(DnsSameQuestion(question, back) == (question.questionCount == 1 && back.questionCount == 1),
             "a question does not answer itself");
  return 0;
}
