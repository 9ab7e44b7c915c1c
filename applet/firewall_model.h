// The firewall rules as the Control page holds them, without widgets: one
// rule list per service (SMTP, POP3, IMAP4, the control port), a rule that
// applies to several services standing once in each of their lists; the
// old access lists of earlier versions turned into rules; the order the
// rules are written back in; and the rule lines of the control protocol.
//
// The copies of one rule in several lists are tied together by the rule's
// index (the page numbers the rules itself), failing that by equal address,
// mask and sender text.
//
// Plain values; any thread, one at a time per object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/firewall.h"

namespace applet {

// The lists in their order: SMTP, POP3, IMAP4, Configuration.
inline constexpr int kFirewallListCount = 4;
// The service bit of list `list` (0 .. 3).
int32_t FirewallListBit(int list);

// The picture of a rule in the lists: 0 for a granting rule, 1 for a
// denying one.
int FirewallRuleImage(const FIREWALLSTRUCT& rule);

// Turns one old access list ("10.1.2.3;192.168.*.*;...") into rules for
// `serviceBit`, numbered from `nextIndex` on, appended to `out`; denying
// rules when the service's old list was a deny list. Returns the next free
// index. Each entry's four parts give the address; a part written "*" (or
// missing, when the entry has fewer dots) gives 0 in the address and 0 in
// that octet of the mask, so "10.*.*.*" covers 10.0.0.0/8; values above 255
// become 255.
int SetFirewallValues(const std::string& text, int nextIndex, int32_t serviceBit, bool denyList,
                      std::vector<FIREWALLSTRUCT>& out);

class FirewallLists {
 public:
  const std::vector<FIREWALLSTRUCT>& list(int list) const { return lists_[static_cast<size_t>(list)]; }
  void Clear();

  // Puts one rule into list `list`: at `position`, or (-1) where a copy of
  // it stands (same index, else the same address, mask and sender text
  // without regard to case), else at the end. A rule that no longer
  // carries the list's bit leaves the list instead. True when the rule
  // stands in the list afterwards.
  bool HandleEntry(int list, const FIREWALLSTRUCT& rule, int position);
  // Into every list whose bit the rule carries.
  void AddToLists(const FIREWALLSTRUCT& rule);
  // The rule at `position` of list `shown` replaced by `edited`, whose
  // flags were `oldFlags`: updated where it stays, added where it is new,
  // removed where its service was cleared.
  void Edit(int shown, int position, const FIREWALLSTRUCT& edited, int32_t oldFlags);
  // The rule at `position` of list `shown` leaves that list; its copies in
  // the other lists keep it without this service.
  void Remove(int shown, int position);

  // Every rule once, in list order: all of the SMTP list, then those of
  // each later list that no earlier list carries.
  std::vector<FIREWALLSTRUCT> RulesToWrite() const;

 private:
  int Find(int list, const FIREWALLSTRUCT& rule) const;
  std::array<std::vector<FIREWALLSTRUCT>, kFirewallListCount> lists_;
};

// ---- Over the control protocol ----

// The requests that replace the server's rules by `rules`: the first
// "PUTSTREAM FIREWALL SAVE " then "PUTSTREAM FIREWALL APPEND ", each
// followed by rule lines and sent once it has grown past 2,048 characters.
// No rule at all still gives one request, "PUTSTREAM FIREWALL SAVE \r\n",
// which empties the server's rules. False, no request, when a rule's text
// cannot travel (it holds "|", CR or LF).
bool FirewallPutRequests(const std::vector<FIREWALLSTRUCT>& rules, std::vector<std::string>& requests);

// Takes one answer of "GETSTREAM FIREWALL <n>": each non-empty line is a
// rule, appended to `rules`. True when the answer holds the empty line that
// ends the rules (no further request is needed).
bool TakeFirewallAnswer(const std::string& answer, std::vector<FIREWALLSTRUCT>& rules);

// ---- firewall.dat of this machine ----

// The rules of "firewall.dat" in `configPath`: 1 read, 0 no file, -1
// unreadable (`err` says why).
int ReadLocalFirewall(const std::string& configPath, std::vector<FIREWALLSTRUCT>& rules, std::string* err = nullptr);
// Replaces "firewall.dat" in `configPath` through the atomic writer. False
// with `err` when it could not be written; the old file then stays.
bool WriteLocalFirewall(const std::string& configPath, const std::vector<FIREWALLSTRUCT>& rules, std::string* err);

// ---- The rule editor ----

enum class FwRange { Individual, Area, All, None };
enum class FwSender { All, Domain, Address };

struct FirewallEditModel {
  bool deny = false;
  FwRange range = FwRange::Area;
  FwSender sender = FwSender::All;
  std::array<std::string, 4> ip;
  std::array<std::string, 4> mask{"255", "255", "255", "255"};
  std::string domain;   // edit 315
  std::string address;  // edit 325
  std::array<bool, 4> services{};  // SMTP, POP3, IMAP4, Configuration
};

FirewallEditModel EditModelFromRule(const FIREWALLSTRUCT& rule);
// The rule rebuilt from the model; its index stays.
void EditModelToRule(const FirewallEditModel& m, FIREWALLSTRUCT& rule);
// True when every field the choices require holds text (OK may be pressed).
bool EditModelComplete(const FirewallEditModel& m);
// An octet edit after typing: a value of 256 or more loses its last
// character (`refused` set). Digits only reach it.
std::string FilterOctetText(const std::string& text, bool* refused);

}  // namespace applet
