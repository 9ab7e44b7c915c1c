/*
 * Turns firewall rules into protocol lines and back, and connects those lines to the rule file. An
 * answer reads the whole file, then formats rules from the requested index into a buffer of its
 * own until a size limit or the last rule. A save works the other way: it parses and checks the
 * rule lines of the request first, and only then replaces the file or appends to it.
 */
#include "common/stream_firewall.h"

#include <vector>

#include "common/ascii.h"
#include "common/firewall.h"
#include "common/stream_fields.h"
#include "common/streamlines.h"

namespace {

constexpr size_t kAnswerLimit = 2048;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool RuleTravels(const FIREWALLSTRUCT& rule) {
  return IsStreamText(rule.ip) && IsStreamText(rule.mask) && IsStreamText(rule.address);
}

}  // namespace

bool FormatFirewallLine(const FIREWALLSTRUCT& rule, std::string* out) {
  // The texts go out as the rule file would hold them: cut to their widths.
  std::string ip = StreamText(rule.ip, kFirewallIpWidth);
  std::string mask = StreamText(rule.mask, kFirewallMaskWidth);
  std::string address = StreamText(rule.address, kFirewallAddressWidth);
  // Checked after the cut, so a bar beyond a field's width does not refuse the rule. `out` is
  // touched only once the three texts have passed.
  if (!IsStreamText(ip) || !IsStreamText(mask) || !IsStreamText(address)) return false;
  *out += std::to_string(rule.index) + "|" + std::to_string(rule.flags) + "|" + ip + "|" + mask + "|" +
          address + "\r\n";
  return true;
}

void ParseFirewallLine(std::string_view line, FIREWALLSTRUCT* rule) {
  *rule = FIREWALLSTRUCT();
  std::vector<std::string_view> f = SplitStreamLine(line);
  // A short line is accepted: fields it does not reach keep the values of the reset rule.
  if (f.size() > 0) rule->index = StreamNumber(f[0]);
  if (f.size() > 1) rule->flags = StreamNumber(f[1]);
  if (f.size() > 2) rule->ip = StreamText(f[2], kFirewallIpWidth);
  if (f.size() > 3) rule->mask = StreamText(f[3], kFirewallMaskWidth);
  if (f.size() > 4) rule->address = StreamText(f[4], kFirewallAddressWidth);
}


int FormatFirewallStream(std::string* answer, std::string_view firstIndexText) {
  std::vector<FIREWALLSTRUCT> rules;
  int rc = ReadFirewallRules(rules);
  if (rc < 0) return 0;
  if (rc == 0) {
    *answer += "\r\n";
    return 2;
  }
  int32_t first = StreamNumber(firstIndexText);
  // A negative index starts at the first rule; one past the end skips the loop and gives just the
  // closing empty line.
  size_t next = first > 0 ? static_cast<size_t>(first) : 0;

  std::string lines;
  // The limit is tested before a rule is added, so lines are never split and a batch may run past
  // 2,048 characters by part of its last line.
  while (next < rules.size() && lines.size() < kAnswerLimit) {
    // The lines gathered so far are dropped here, and `answer` is still as the caller passed it.
    if (!FormatFirewallLine(rules[next], &lines)) return 0;
    ++next;
  }
  if (next >= rules.size()) lines += "\r\n";
  *answer += lines;
  return static_cast<int>(lines.size());
}

bool SaveFirewallStream(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // Only a blank ends the operation word, so one has to stand between it and the first rule line.
  size_t wordEnd = i;
  while (wordEnd < text.size() && !IsBlank(text[wordEnd])) ++wordEnd;
  bool append = AsciiStartsWithNoCase(text.substr(i, wordEnd - i), "APPEND");

  std::vector<FIREWALLSTRUCT> rules;
  i = wordEnd;
  while (true) {
    // Blanks and empty lines before a rule line are passed over.
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size()) break;
    // Only CR and LF together end a rule line. A lone one stays inside the line, where RuleTravels
    // can find it in a text field.
    size_t end = text.find("\r\n", i);
    std::string_view line = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    FIREWALLSTRUCT rule;
    ParseFirewallLine(line, &rule);
    // Returning from inside the loop leaves the file alone, even when earlier lines were good, as
    // nothing is written before the loop ends.
    if (!RuleTravels(rule)) return false;
    rules.push_back(rule);
    if (end == std::string_view::npos) break;
    i = end + 2;
  }

  if (!append) return WriteFirewallRules(rules);

  std::vector<FIREWALLSTRUCT> existing;
  // Zero (no rule file) and a negative result (failed read) both end the append here.
  if (ReadFirewallRules(existing) <= 0) return false;
  for (const FIREWALLSTRUCT& rule : rules)
    if (!AppendFirewallRule(rule)) return false;
  return true;
}
