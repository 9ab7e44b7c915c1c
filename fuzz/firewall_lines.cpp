// Firewall rule lines (common/stream_firewall.h): one rule line read and
// written again, and a whole PUTSTREAM FIREWALL text saved into firewall.dat
// of a scratch home and read back page by page as GETSTREAM answers it.
//
// Checked: a rule written as a line reads back the same; a refused
// PUTSTREAM leaves the rules as they were; saved rules read back through
// pages that end, and each can be written as a line again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "common/stream_firewall.h"
#include "fuzz/fuzz_home.h"

namespace {

std::string Describe(const FIREWALLSTRUCT& r) {
  return std::to_string(r.index) + "|" + std::to_string(r.flags) + "|" + r.ip + "|" + r.mask + "|" +
         r.address;
}

// Every rule of firewall.dat through GETSTREAM pages; false when an answer
// was refused.
bool ReadAllRules(std::vector<FIREWALLSTRUCT>& rules) {
  rules.clear();
  for (int pages = 0; pages < 10000; ++pages) {
    std::string answer;
    if (FormatFirewallStream(&answer, std::to_string(rules.size())) == 0) return false;
    size_t pos = 0;
    while (pos < answer.size()) {
      size_t end = answer.find("\r\n", pos);
      FUZZ_CHECK(end != std::string::npos, "firewall answer line without CRLF");
      if (end == pos) return true;  // the empty line: no more rules
      FIREWALLSTRUCT r;
      ParseFirewallLine(answer.substr(pos, end - pos), &r);
      rules.push_back(r);
      pos = end + 2;
    }
  }
  fuzz_support::Fail("firewall pages never end", "", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetServerSettings(fuzz_support::FuzzServerSettings());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The first line as one rule.
  FIREWALLSTRUCT rule;
  ParseFirewallLine(text.substr(0, text.find("\r\n")), &rule);
  std::string line;
  if (FormatFirewallLine(rule, &line)) {
    FIREWALLSTRUCT back;
    ParseFirewallLine(line, &back);
    FUZZ_CHECK_EQ(Describe(back), Describe(rule), "rule changed on a round trip");
  }

  // The whole text as a PUTSTREAM over the same two rules every time (an
  // APPEND adds to them).
  FUZZ_CHECK(SaveFirewallStream("SET\r\n1|3|10.0.0.0|255.0.0.0|\r\n2|4|0.0.0.0|0.0.0.0|*@spam.example\r\n"),
             "the starting rules cannot be saved");
  std::vector<FIREWALLSTRUCT> before;
  bool hadRules = ReadAllRules(before);
  if (!SaveFirewallStream(text)) {
    std::vector<FIREWALLSTRUCT> after;
    FUZZ_CHECK(ReadAllRules(after) == hadRules, "a refused save changed the rule file");
    FUZZ_CHECK(after.size() == before.size(), "a refused save changed the rules");
    return 0;
  }
  std::vector<FIREWALLSTRUCT> saved;
  FUZZ_CHECK(ReadAllRules(saved), "saved rules cannot be read back");
  for (const FIREWALLSTRUCT& r : saved) {
    std::string again;
    FUZZ_CHECK(FormatFirewallLine(r, &again), "a saved rule cannot be written as a line");
  }
  return 0;
}
