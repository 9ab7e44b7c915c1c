/*
 * Holds the firewall rules' logic apart from the widgets. Address lists in text form become rules,
 * and FirewallLists keeps one list for each service, where a rule for several services has a copy
 * in each of them. Lists are matched by rule index first, so edits and removals reach the other
 * copies, and RulesToWrite merges them back into single rules. These then go out as PUTSTREAM
 * requests or into the local configuration, and come in from a server's answer or from that
 * configuration. The edit model functions translate one rule to and from the fields of the editor.
 */
#include "applet/firewall_model.h"

#include <cstdlib>
#include <strings.h>

#include "applet/server_snapshot.h"
#include "common/stream_firewall.h"

namespace applet {

namespace {

// As a mask this means one single address; together with kAnyAddress it marks a rule for all
// addresses.
constexpr const char* kAllOnes = "255.255.255.255";
constexpr const char* kAnyAddress = "0.0.0.0";
constexpr size_t kBatchLimit = 2048;

bool SameNoCase(const std::string& a, const std::string& b) {
  // The sizes must be compared first: strncasecmp stops after a.size() characters and would accept
  // a longer b that merely starts with a.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string Dotted(const std::array<std::string, 4>& parts) {
  return parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
}

// A dotted text cut at its dots into up to four pieces (empty pieces
// skipped), in order.
void CutDotted(const std::string& text, std::array<std::string, 4>& into) {
  size_t at = 0, filled = 0;
  while (at <= text.size() && filled < 4) {
    size_t dot = text.find('.', at);
    if (dot == std::string::npos) dot = text.size();
    // An empty piece does not use up a slot: "10..5" fills the first two with "10" and "5". Slots
    // not reached keep what the caller had in them.
    if (dot > at) into[filled++] = text.substr(at, dot - at);
    at = dot + 1;
  }
}

}  // namespace

// This order defines the list numbers and also the order of the services in the edit model. The
// list must lie in 0 to kFirewallListCount - 1, as nothing checks it here.
int32_t FirewallListBit(int list) {
  static constexpr int32_t kBits[kFirewallListCount] = {FwSmtp, FwPop3, FwImap4, FwConfig};
  return kBits[list];
}

int FirewallRuleImage(const FIREWALLSTRUCT& rule) { return (rule.flags & FwDeny) != 0 ? 1 : 0; }

int SetFirewallValues(const std::string& text, int nextIndex, int32_t serviceBit, bool denyList,
                      std::vector<FIREWALLSTRUCT>& out) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    // Moves on before the blank check, so that skipping an empty entry cannot loop forever. After
    // the last entry this lies past the end of the text and stops the loop.
    at = end + 1;
    if (Trimmed(entry).empty()) continue;

    // The first three parts each end at a dot, the fourth is the rest; a
    // part the entry lacks counts as "*".
    std::array<std::string, 4> parts;
    std::array<bool, 4> present{};
    size_t from = 0;
    // "192.168." yields the parts 192 and 168 and then stops for want of a third dot; the two
    // parts left over become wildcards.
    for (int i = 0; i < 3; ++i) {
      size_t dot = entry.find('.', from);
      if (dot == std::string::npos) break;
      parts[i] = entry.substr(from, dot - from);
      present[i] = true;
      from = dot + 1;
      if (i == 2) {
        parts[3] = entry.substr(from);
        present[3] = true;
      }
    }
    std::array<std::string, 4> ip, mask;
    for (int i = 0; i < 4; ++i) {
      bool wild = !present[i] || Trimmed(parts[i]) == "*";
      // atol reads leading digits only and gives 0 when there are none. The limits below turn 300
      // into 255 and a negative number into 0.
      long value = wild ? 0 : std::atol(parts[i].c_str());
      if (value > 255) value = 255;
      if (value < 0) value = 0;
      ip[i] = std::to_string(value);
      // A wildcard covers the whole octet: without a 0 in the mask the
      // rule would match the one address with a 0 there.
      mask[i] = wild ? "0" : "255";
    }
    FIREWALLSTRUCT rule;
    rule.index = nextIndex++;
    rule.flags = serviceBit | (denyList ? FwDeny : 0);
    rule.ip = Dotted(ip);
    rule.mask = Dotted(mask);
    out.push_back(rule);
  }
  return nextIndex;
}

void FirewallLists::Clear() {
  for (auto& l : lists_) l.clear();
}

// Two full passes, so that a rule with the same index wins over an earlier one that merely has the
// same texts. Flags take no part in the comparison.
int FirewallLists::Find(int list, const FIREWALLSTRUCT& rule) const {
  const auto& items = lists_[static_cast<size_t>(list)];
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].index == rule.index) return static_cast<int>(i);
  for (size_t i = 0; i < items.size(); ++i)
    if (SameNoCase(items[i].ip, rule.ip) && SameNoCase(items[i].mask, rule.mask) &&
        SameNoCase(items[i].address, rule.address))
      return static_cast<int>(i);
  return -1;
}

// Brings one list in line with the rule's flags: the rule is replaced, appended or erased, and the
// result tells whether the list holds it afterwards. A position outside the list means unknown and
// is looked up with Find.
bool FirewallLists::HandleEntry(int list, const FIREWALLSTRUCT& rule, int position) {
  auto& items = lists_[static_cast<size_t>(list)];
  if (position < 0 || position >= static_cast<int>(items.size())) position = Find(list, rule);
  bool carries = (rule.flags & FirewallListBit(list)) != 0;
  if (!carries) {
    if (position >= 0) items.erase(items.begin() + position);
    return false;
  }
  if (position >= 0)
    items[static_cast<size_t>(position)] = rule;
  else
    items.push_back(rule);
  return true;
}

// A rule already known to a list, by index or by its texts, is replaced there and not added twice.
void FirewallLists::AddToLists(const FIREWALLSTRUCT& rule) {
  for (int l = 0; l < kFirewallListCount; ++l)
    if (rule.flags & FirewallListBit(l)) HandleEntry(l, rule, -1);
}

// Visits the lists named by the old or the new flags. Going from SMTP and POP3 to POP3 and Config
// erases the rule from the first, replaces it in the second and appends it to the last. The
// position is valid only for the shown list.
void FirewallLists::Edit(int shown, int position, const FIREWALLSTRUCT& edited, int32_t oldFlags) {
  for (int l = 0; l < kFirewallListCount; ++l)
    if ((oldFlags | edited.flags) & FirewallListBit(l)) HandleEntry(l, edited, l == shown ? position : -1);
}

void FirewallLists::Remove(int shown, int position) {
  const auto& items = lists_[static_cast<size_t>(shown)];
  if (position < 0 || position >= static_cast<int>(items.size())) return;
  // A copy is needed, because HandleEntry erases the very item that items refers to.
  FIREWALLSTRUCT rule = items[static_cast<size_t>(position)];
  int32_t oldFlags = rule.flags;
  // Only the shown service is taken away. The other lists receive the rule with its reduced flags,
  // so the copies stay equal.
  rule.flags &= ~FirewallListBit(shown);
  for (int l = 0; l < kFirewallListCount; ++l)
    if (oldFlags & FirewallListBit(l)) HandleEntry(l, rule, l == shown ? position : -1);
}

// Writes each shared rule from the first list that holds it. A rule for SMTP and Config comes out
// with the SMTP list and is skipped in the Config list, where earlier already contains FwSmtp.
// This relies on the copies having the same flags.
std::vector<FIREWALLSTRUCT> FirewallLists::RulesToWrite() const {
  std::vector<FIREWALLSTRUCT> out;
  int32_t earlier = 0;
  for (int l = 0; l < kFirewallListCount; ++l) {
    for (const FIREWALLSTRUCT& r : lists_[static_cast<size_t>(l)])
      if ((r.flags & earlier) == 0) out.push_back(r);
    earlier |= FirewallListBit(l);
  }
  return out;
}

// The first request starts with SAVE and later ones with APPEND, so they must be sent in order.
// When a rule cannot be formatted, the result is false and requests stays empty, so no partial set
// is handed out.
bool FirewallPutRequests(const std::vector<FIREWALLSTRUCT>& rules, std::vector<std::string>& requests) {
  requests.clear();
  std::vector<std::string> out;
  const std::string saveHead = "PUTSTREAM FIREWALL SAVE ";
  const std::string appendHead = "PUTSTREAM FIREWALL APPEND ";
  std::string text = saveHead;
  bool hasLine = false;
  for (const FIREWALLSTRUCT& r : rules) {
    if (!FormatFirewallLine(r, &text)) return false;
    hasLine = true;
    // Checked after the line is added, so a request may pass the limit by part of its last line,
    // but a rule is never split.
    if (text.size() > kBatchLimit) {
      out.push_back(text);
      text = appendHead;
      hasLine = false;
    }
  }
  // When the last rule has just closed a batch, text holds only a bare APPEND head, which must not
  // be sent.
  if (hasLine) out.push_back(text);
  // An emptied list empties the server's file; sending nothing would leave
  // the old rules in force.
  if (out.empty()) out.push_back(saveHead + "\r\n");
  requests = std::move(out);
  return true;
}

// Appends a rule for each line up to the empty line that ends the answer. False means that the end
// mark never came; the rules read until then stay in the vector, so the caller must heed the
// result.
bool TakeFirewallAnswer(const std::string& answer, std::vector<FIREWALLSTRUCT>& rules) {
  size_t at = 0;
  while (at < answer.size()) {
    size_t end = answer.find("\r\n", at);
    if (end == std::string::npos) end = answer.size();
    if (end == at) return true;
    FIREWALLSTRUCT rule;
    ParseFirewallLine(std::string_view(answer).substr(at, end - at), &rule);
    rules.push_back(rule);
    at = end + 2;
  }
  return false;
}

// Works on a copy of the current settings in which only the path differs, so the block in use is
// not altered by pointing at another configuration.
int ReadLocalFirewall(const std::string& configPath, std::vector<FIREWALLSTRUCT>& rules, std::string* err) {
  ServerSettingsBlock g = *GetServerSettings();
  g.ConfigPath = configPath;
  return WithServerSettings(g, [&] { return ReadFirewallRules(rules, err); });
}

bool WriteLocalFirewall(const std::string& configPath, const std::vector<FIREWALLSTRUCT>& rules, std::string* err) {
  ServerSettingsBlock g = *GetServerSettings();
  g.ConfigPath = configPath;
  return WithServerSettings(g, [&] { return WriteFirewallRules(rules, err); });
}

FirewallEditModel EditModelFromRule(const FIREWALLSTRUCT& rule) {
  FirewallEditModel m;
  m.deny = (rule.flags & FwDeny) != 0;
  bool allOnes = SameNoCase(rule.mask, kAllOnes);
  bool any = SameNoCase(rule.ip, kAnyAddress);
  if (allOnes && !any)
    m.range = FwRange::Individual;
  else if (!allOnes && !any)
    m.range = FwRange::Area;
  else if (allOnes && any)
    m.range = FwRange::All;
  else
    m.range = FwRange::None;
  if (rule.flags & FwDomain) {
    m.sender = FwSender::Domain;
    m.domain = rule.address;
  } else if (rule.flags & FwAddress) {
    m.sender = FwSender::Address;
    m.address = rule.address;
  }
  for (int i = 0; i < 4; ++i) m.services[static_cast<size_t>(i)] = (rule.flags & FirewallListBit(i)) != 0;
  // The two special texts are not cut into octets, so those fields keep the model's starting
  // values.
  if (!rule.ip.empty() && !any) CutDotted(rule.ip, m.ip);
  if (!rule.mask.empty() && !allOnes) CutDotted(rule.mask, m.mask);
  return m;
}

// Flags and address are rebuilt from nothing, so whatever the model does not carry is dropped; the
// index is left alone.
void EditModelToRule(const FirewallEditModel& m, FIREWALLSTRUCT& rule) {
  rule.flags = 0;
  rule.address.clear();
  if (m.deny) rule.flags |= FwDeny;
  if (m.sender == FwSender::Domain) rule.flags |= FwDomain;
  if (m.sender == FwSender::Address) rule.flags |= FwAddress;
  for (int i = 0; i < 4; ++i)
    if (m.services[static_cast<size_t>(i)]) rule.flags |= FirewallListBit(i);
  bool withAddress = m.range == FwRange::Individual || m.range == FwRange::Area;
  rule.ip = withAddress ? Dotted(m.ip) : kAnyAddress;
  rule.mask = m.range == FwRange::Area ? Dotted(m.mask) : kAllOnes;
  if (m.sender == FwSender::Domain) rule.address = m.domain.substr(0, kFirewallAddressWidth - 1);
  if (m.sender == FwSender::Address) rule.address = m.address.substr(0, kFirewallAddressWidth - 1);
}

// Checks only that the fields in use are not empty. Octet values are limited earlier, by
// FilterOctetText while typing.
bool EditModelComplete(const FirewallEditModel& m) {
  auto filled = [](const std::array<std::string, 4>& parts) {
    for (const std::string& p : parts)
      if (p.empty()) return false;
    return true;
  };
  if ((m.range == FwRange::Individual || m.range == FwRange::Area) && !filled(m.ip)) return false;
  if (m.range == FwRange::Area && !filled(m.mask)) return false;
  if (m.sender == FwSender::Domain && m.domain.empty()) return false;
  if (m.sender == FwSender::Address && m.address.empty()) return false;
  return true;
}

std::string FilterOctetText(const std::string& text, bool* refused) {
  std::string t = text;
  *refused = false;
  // Drops digits from the end until the value fits: "2561" becomes "256" and then "25". Eleven
  // characters are enough to tell that a number is too large, and their value fits a 64-bit long.
  while (!t.empty() && std::atol(t.substr(0, 11).c_str()) >= 256) {
    t.pop_back();
    *refused = true;
  }
  return t;
}

}  // namespace applet
