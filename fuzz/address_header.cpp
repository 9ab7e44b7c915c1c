// The address and header-line helpers (common/address.h, common/header.h)
// on hostile text: addresses as a peer writes them in MAIL, RCPT and header
// lines, wildcard patterns, separated lists, filter terms. The input is read
// with FuzzedDataProvider: two texts (each ended by a backslash and one more
// character), the rest of the bytes choose sizes and list positions.
//
// Checked: bounded copies stay in their buffers and are terminated; the two
// forms of ParseHeaderAddress agree; an address list's domains hold no
// quote or comma; a found substring is really there.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/address_list.h"
#include "common/ascii.h"
#include "common/header.h"
#include "fuzz/fuzz_home.h"

namespace {

void Bounded(const std::string& text, size_t size) {
  std::vector<char> buf(size + 1, 'Z');  // one guard byte after the buffer
  CopyBounded(buf.data(), text.c_str(), size);
  FUZZ_CHECK(buf[size] == 'Z', "CopyBounded wrote past its size");
  if (size > 0) FUZZ_CHECK(buf[size - 1] == '\0', "CopyBounded left no terminator");
}

void Addresses(const std::string& a) {
  std::string local, domain, prefix;
  std::string asString = a;
  int r1 = ParseHeaderAddress(asString, local, domain, &prefix);
  std::vector<char> asChars(a.c_str(), a.c_str() + strlen(a.c_str()) + 1);
  std::string local2, domain2, prefix2;
  int r2 = ParseHeaderAddress(asChars.data(), local2, domain2, &prefix2);
  // The char* form sees the text up to its first NUL.
  if (a.find('\0') == std::string::npos) {
    FUZZ_CHECK(r1 == r2, "the two ParseHeaderAddress forms differ");
    FUZZ_CHECK_EQ(local, local2, "the two ParseHeaderAddress forms differ (local part)");
    FUZZ_CHECK_EQ(domain, domain2, "the two ParseHeaderAddress forms differ (domain)");
    FUZZ_CHECK_EQ(prefix, prefix2, "the two ParseHeaderAddress forms differ (prefix)");
    FUZZ_CHECK_EQ(asString, std::string(asChars.data()), "the two forms trim the line differently");
  }
  ParseHeaderAddress(asChars.data(), local2, domain2, nullptr);
  for (const ListedAddress& l : ReadAddressList(a))
    if (l.kind == ListedAddress::Mailbox)
      FUZZ_CHECK(l.domain.find_first_of("'\",") == std::string::npos, "a domain holds what no domain holds");

  // A ";" list walked address by address.
  std::vector<char> list(a.c_str(), a.c_str() + strlen(a.c_str()) + 1);
  char* item = list.data();
  for (int guard = 0; guard < 10000; ++guard) {
    std::string address;
    int32_t next = ParseListAddress(item, address);
    if (next == 0) break;
    FUZZ_CHECK(next > 0 && static_cast<size_t>(item + next - list.data()) < list.size(),
               "ParseListAddress went past the list");
    item += next;
  }
  for (bool requireDomain : {false, true})
    for (bool isList : {false, true}) IsValidAddress(a.c_str(), requireDomain, isList);
}

void Lists(const std::string& a, const std::string& b, FuzzedDataProvider& fdp) {
  const char* seps = b.empty() ? ";" : b.c_str();
  std::string token;
  const char* p = a.c_str();
  for (int guard = 0; *p != '\0' && guard < 10000; ++guard) {
    const char* next = NextToken(p, token, seps);
    FUZZ_CHECK(next > p && next <= a.c_str() + strlen(a.c_str()), "NextToken went astray");
    p = next;
  }
  std::string field;
  char sep = b.empty() ? ';' : b[0];
  GetListField(a.c_str(), fdp.ConsumeIntegralInRange<int32_t>(-2, 40), sep, field);
  MatchPatternList(a.c_str(), b.c_str(), sep);
  MatchPatternList(b.c_str(), a.c_str(), ',');

  std::vector<char> trimmed(a.c_str(), a.c_str() + strlen(a.c_str()) + 1);
  std::string trimmedString = trimmed.data();
  TrimChar(trimmed.data(), sep);
  TrimChar(trimmedString, sep);
  FUZZ_CHECK_EQ(trimmedString, std::string(trimmed.data()), "the two TrimChar forms differ");

  char* block = AppendWord(nullptr, a.c_str());
  block = AppendWord(block, b.c_str());
  int32_t length = 0;
  char* copy = DupString(block, &length);
  FUZZ_CHECK(copy != nullptr && static_cast<size_t>(length) == strlen(block), "DupString length");
  free(copy);
  free(block);
}

void Matching(const std::string& a, const std::string& b) {
  int32_t at = FindSubstringNoCase(a.c_str(), b.c_str());
  size_t textLength = strlen(a.c_str()), needleLength = strlen(b.c_str());
  if (at >= 0) {
    FUZZ_CHECK(static_cast<size_t>(at) + needleLength <= textLength, "found past the text");
    FUZZ_CHECK(AsciiEqualNoCase(std::string_view(a.c_str() + at, needleLength),
                                std::string_view(b.c_str(), needleLength)),
               "FindSubstringNoCase found what is not there");
  }
  CompareWildcard(a.c_str(), b.c_str());
  CompareWildcard(b.c_str(), a.c_str());
}

void Headers(const std::string& a, const std::string& b, FuzzedDataProvider& fdp) {
  for (const char* name : {"from", "to", b.c_str()}) {
    const char* value = MatchHeaderName(a.c_str(), name);
    if (value) FUZZ_CHECK(value >= a.c_str() && value <= a.c_str() + strlen(a.c_str()), "value outside the line");
  }
  std::string value;
  size_t size = fdp.ConsumeIntegralInRange<size_t>(0, 80);
  bool found = GetHeaderField(a.c_str(), b.c_str(), value, size);
  if (size > 0) FUZZ_CHECK(value.size() < size, "header field value over its size");
  if (!found) FUZZ_CHECK(value.empty(), "a missing field with a value");

  std::string name = b;
  TranslateHeaderFieldName(name, false);
  name = b;
  TranslateHeaderFieldName(name, true);
  std::string sentence = "x";
  DescribeFilterTerm(a.c_str(), sentence, true);
  DescribeFilterTerm(a.c_str(), sentence, false);
  DescribeFilterTermGerman(a.c_str(), sentence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::string a = fdp.ConsumeRandomLengthString(1024);
  std::string b = fdp.ConsumeRandomLengthString(1024);
  Bounded(a, fdp.ConsumeIntegralInRange<size_t>(0, 300));
  Addresses(a);
  Lists(a, b, fdp);
  Matching(a, b);
  Headers(a, b, fdp);
  return 0;
}
