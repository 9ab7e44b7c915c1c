/*
 * Translates between the stored settings and the plain values three pages show. A FromSettings
 * function decodes flag bits and numbers into a model; its ToSettings partner cuts, checks and
 * stores the model and returns a refusal text, empty when accepted. The ToSettings functions only
 * set flag bits and do not clear them, so the bits listed by the OwnedFlags functions must be
 * cleared before a save, or an unticked box would stay on. The system and administrator saves
 * store as they check, while the security save checks all its numbers before it stores.
 */
#include "applet/page_models.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "applet/strings.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"
#include "guikit/text.h"

namespace applet {

namespace {

// Counts bytes and returns a shorter text whole. Callers storing a setting pass its width minus
// one as the longest text allowed.
std::string Cut(const std::string& text, size_t chars) { return text.substr(0, chars); }

// The first item of a list separated by blanks, "," or ";" that `fault`
// (a rule of common/value_rules.h) refuses; empty when there is none.
std::string RefusedItem(const std::string& list, std::string (*fault)(std::string_view)) {
  size_t at = 0;
  while (at < list.size()) {
    // Without a further separator find_first_of gives npos, and min turns that into the end of the
    // text. For "ns1.a.test,ns2.a.test" the items span 0 to 10 and 11 to 21; then at becomes 22
    // and the loop ends.
    const size_t end = std::min(list.find_first_of(" ,;", at), list.size());
    const std::string item = list.substr(at, end - at);
    // Separators in a row give empty items, which are skipped and not refused; a list of
    // separators alone therefore passes.
    if (!item.empty() && !fault(item).empty()) return item;
    at = end + 1;
  }
  return std::string();
}

// A host or domain name by the rule every tool takes one by (empty: the
// default); with `list`, each name of a list.
bool ValidName(const std::string& text, bool list) {
  if (list) return RefusedItem(text, DomainFault).empty();
  return text.empty() || DomainFault(text).empty();
}

}  // namespace

// ---- System page ----

SystemModel SystemFromSettings(const AppletSettings& s) {
  SystemModel m;
  m.hostName = s.g.HostName;
  m.domain = s.g.Domain;
  m.nameServer = s.g.NameServer;
  m.specialAdapter = (s.g.Flags & SysFlagSpecialIp) != 0;
  m.adapter = s.g.UseSpecialIP;
  m.adapters = guikit::SplitNonEmpty(s.g.LocalAddressList, ';');
  // With one address or none there is nothing to choose, so the radios are off, and the list below
  // them too, even when the special adapter flag is set.
  m.adapterRadiosEnabled = m.adapters.size() > 1;
  m.adapterListEnabled = m.adapterRadiosEnabled && m.specialAdapter;
  m.windows95Layout = (s.g.Flags & SysFlagWindowsNt) == 0;
  m.autostart = {s.smtp.SmtpAutoStart != 0, s.pop3.Pop3AutoStart != 0, s.imap4.Imap4AutoStart != 0,
                 s.g.ControlAutoStart != 0};
  return m;
}

// Checks host name, name server and domain in that order and stops at the first refusal. Each text
// is stored before its check, so a refused one stays in s, later fields keep their old values and
// the autostart values are not reached.
std::string SystemToSettings(const SystemModel& m, bool remote, AppletSettings& s) {
  if (remote) s.g.Flags |= SysFlagRemoteSession;
  if (m.specialAdapter) s.g.Flags |= SysFlagSpecialIp;
  s.g.UseSpecialIP = Cut(m.adapter, kUseSpecialIPWidth - 1);
  s.g.HostName = Cut(m.hostName, kHostNameWidth - 1);
  if (!ValidName(s.g.HostName, false)) return FormatText(StrBadHostName, s.g.HostName);
  s.g.NameServer = Cut(m.nameServer, kNameServerWidth - 1);
  if (!ValidName(s.g.NameServer, true)) return FormatText(StrBadHostName, s.g.NameServer);
  s.g.Domain = Cut(m.domain, kDomainWidth - 1);
  if (!ValidName(s.g.Domain, false)) return FormatText(StrBadDomain, s.g.Domain);
  // In the other layout the autostart values in s stay as loaded, whatever the model holds.
  if (m.windows95Layout) {
    s.smtp.SmtpAutoStart = m.autostart[0];
    s.pop3.Pop3AutoStart = m.autostart[1];
    s.imap4.Imap4AutoStart = m.autostart[2];
    s.g.ControlAutoStart = m.autostart[3];
  }
  return std::string();
}

// The four words belong to the general, SMTP, POP3 and IMAP4 flags, in that order. The remote
// session bit is owned too, so it has to be set again by each save made during a session.
FlagWords SystemOwnedFlags() { return {SysFlagSpecialIp | SysFlagRemoteSession, 0, 0, 0}; }

// ---- Administrator page ----

std::vector<std::string> SplitMasks(const std::string& noResponse) {
  std::vector<std::string> masks;
  size_t at = 0;
  while (at < noResponse.size()) {
    while (at < noResponse.size() && noResponse[at] == ' ') ++at;
    // For " a.test;;b.test ;" the blank is skipped, "a.test" ends at 7, the empty part at 8 is
    // dropped and "b.test " runs from 9 to 16 with its trailing blank.
    size_t end = noResponse.find(';', at);
    if (end == std::string::npos) end = noResponse.size();
    if (end > at) masks.push_back(noResponse.substr(at, end - at));
    at = end + 1;
  }
  return masks;
}

std::string JoinMasks(const std::vector<std::string>& masks) {
  std::string joined;
  for (const std::string& m : masks) {
    if (!joined.empty()) joined += ';';
    joined += m;
  }
  return joined;
}

bool MaskIsNew(const std::vector<std::string>& masks, const std::string& mask) {
  for (const std::string& m : masks)
    if (strcasecmp(m.c_str(), mask.c_str()) == 0) return false;
  return true;
}

bool MaskFits(const std::vector<std::string>& masks, const std::string& mask) {
  // Measures a joined copy, so the separator before the new mask counts as well and the caller's
  // list is unchanged.
  std::vector<std::string> more = masks;
  more.push_back(mask);
  return JoinMasks(more).size() <= kNoResponseWidth - 1;
}

AdminModel AdminFromSettings(const AppletSettings& s) {
  AdminModel m;
  m.name = s.g.AdministratorName;
  m.mailbox = s.g.AdministratorMailBox;
  m.searchOtherDomains = (s.smtp.Flags & SmtpFlagSearchOtherDomains) != 0;
  m.forward = (s.smtp.Flags & SmtpFlagForwardUnknown) != 0;
  m.infoAdmin = (s.smtp.Flags & SmtpFlagInfoAdminUnknown) != 0;
  m.infoOriginator = (s.smtp.Flags & SmtpFlagInfoOriginatorUnknown) != 0;
  // A stored type outside 0 to 3 is shown as 0, so the page gets a choice that exists.
  m.forwardType = s.smtp.ForwardType >= 0 && s.smtp.ForwardType <= 3 ? s.smtp.ForwardType : 0;
  m.forwardTarget = s.smtp.ForwardUnknown;
  m.masks = SplitMasks(s.g.NoResponse);
  return m;
}

std::string AdminToSettings(const AdminModel& m, AppletSettings& s) {
  s.g.AdministratorName = Cut(m.name, kAdministratorNameWidth - 1);
  s.g.AdministratorMailBox = Cut(m.mailbox, kAdministratorMailBoxWidth - 1);
  if (m.searchOtherDomains) s.smtp.Flags |= SmtpFlagSearchOtherDomains;
  if (m.infoAdmin) s.smtp.Flags |= SmtpFlagInfoAdminUnknown;
  if (m.infoOriginator) s.smtp.Flags |= SmtpFlagInfoOriginatorUnknown;
  // With forwarding off, the stored target and type are left alone and the model's target is not
  // checked, so an earlier target survives a switch to rejecting mail.
  if (m.forward) {
    s.smtp.Flags |= SmtpFlagForwardUnknown;
    s.smtp.ForwardUnknown = Cut(m.forwardTarget, kForwardUnknownWidth - 1);
    s.smtp.ForwardType = m.forwardType >= 0 && m.forwardType <= 3 ? m.forwardType : 0;
    const std::string& t = s.smtp.ForwardUnknown;
    // Only the address type takes a list; the other types take one name, which may be empty. A
    // refusal quotes the whole stored text, not just the bad item.
    if (s.smtp.ForwardType == SmtpForwardAddress) {
      // An empty list holds no bad address: forwarding then has no target.
      if (std::string bad = RefusedItem(t, AddressFault); !bad.empty()) return FormatText(StrBadAddress, t);
    } else if (!ValidName(t, false)) {
      return FormatText(s.smtp.ForwardType == SmtpForwardDomain ? StrBadDomain : StrBadHostName, t);
    }
  }
  // Stored without a cut, so the masks must already have passed MaskFits.
  s.g.NoResponse = JoinMasks(m.masks);
  return std::string();
}

FlagWords AdminOwnedFlags() {
  return {0, SmtpFlagSearchOtherDomains | SmtpFlagInfoAdminUnknown | SmtpFlagForwardUnknown | SmtpFlagInfoOriginatorUnknown,
          0, 0};
}

// ---- Security page ----

SecurityModel SecurityFromSettings(const AppletSettings& s) {
  SecurityModel m;
  m.checkHelo = (s.smtp.Flags & SmtpFlagCheckHelo) != 0;
  m.rejectNoMx = (s.smtp.Flags & SmtpFlagRejectNoMx) != 0;
  m.noRelayAddress = (s.smtp.Flags & SmtpFlagNoRelayAddress) != 0;
  m.noRelayDomain = (s.smtp.Flags & SmtpFlagNoRelayDomain) != 0;
  // A stored limit below 1 means off; the field then shows 10, or 5 for the info limit, as a
  // starting value.
  m.maxExtOn = s.smtp.MaxExtRecipients >= 1;
  m.maxExt = m.maxExtOn ? std::to_string(s.smtp.MaxExtRecipients) : "10";
  m.infoExtOn = s.smtp.InfoExtRecipients >= 1;
  m.infoExt = m.infoExtOn ? std::to_string(s.smtp.InfoExtRecipients) : "5";
  m.timeouts = {std::to_string(s.g.ClientTimeout), std::to_string(s.g.ConnectTimeout),
                std::to_string(s.g.CommandTimeout), std::to_string(s.g.DnsTimeout)};
  m.watchSmtp = (s.smtp.Flags & SmtpFlagWatchdog) != 0;
  m.watchPop3 = (s.pop3.Flags & Pop3FlagWatchdog) != 0;
  m.watchImap4 = (s.imap4.Flags & Imap4FlagWatchdog) != 0;
  m.interval = std::to_string(s.g.WatchInterval);
  return m;
}

std::string SecurityToSettings(const SecurityModel& m, AppletSettings& s) {
  // Every number first, each by the rule of its setting: a refusal leaves
  // the settings as they were. An empty time-out field gives the default,
  // an empty count or interval 0.
  struct Number {
    const char* field;  // as a refusal names it
    // Refers to the text inside the model, so a row must not outlive m.
    const std::string& text;
    const char* setting;  // "g.ClientTimeout"
    int32_t empty;     // what an empty field stores
    bool on = true;    // off: 0, whatever the field holds
    int32_t value = 0;
  };
  Number numbers[] = {
      {"Max. external recipients", m.maxExt, "smtp.MaxExtRecipients", 0, m.maxExtOn},
      {"Info on external recipients", m.infoExt, "smtp.InfoExtRecipients", 0, m.infoExtOn},
      {"Time-out for client connections", m.timeouts[0], "g.ClientTimeout", 30},
      {"Time-out opening connections", m.timeouts[1], "g.ConnectTimeout", 90},
      {"Time-out in command mode", m.timeouts[2], "g.CommandTimeout", 30},
      {"Time-out for nameserver requests", m.timeouts[3], "g.DnsTimeout", 180},
      {"Watchdog interval", m.interval, "g.WatchInterval", 0},
  };
  for (Number& n : numbers) {
    const std::string text = Cut(n.text, 127);
    // A switched-off limit keeps the value 0 and its text is not read, so leftover text cannot
    // cause a refusal.
    if (!n.on) continue;
    n.value = n.empty;
    if (text.empty()) continue;
    // The result of SettingRuleOf is dereferenced at once, so each setting name in the table must
    // be one that has a rule.
    if (std::string why = ReadNumber(text, *SettingRuleOf(n.setting), &n.value); !why.empty())
      return FormatText(StrBadNumber, n.field, why);
  }
  if (m.checkHelo) s.smtp.Flags |= SmtpFlagCheckHelo;
  if (m.rejectNoMx) s.smtp.Flags |= SmtpFlagRejectNoMx;
  if (m.noRelayAddress) s.smtp.Flags |= SmtpFlagNoRelayAddress;
  if (m.noRelayDomain) s.smtp.Flags |= SmtpFlagNoRelayDomain;
  // The indexes follow the row order of the table above; a row added or moved there must be
  // matched here.
  s.smtp.MaxExtRecipients = numbers[0].value;
  s.smtp.InfoExtRecipients = numbers[1].value;
  s.g.ClientTimeout = numbers[2].value;
  s.g.ConnectTimeout = numbers[3].value;
  s.g.CommandTimeout = numbers[4].value;
  s.g.DnsTimeout = numbers[5].value;
  s.g.WatchInterval = numbers[6].value;
  if (m.watchSmtp) s.smtp.Flags |= SmtpFlagWatchdog;
  if (m.watchPop3) s.pop3.Flags |= Pop3FlagWatchdog;
  if (m.watchImap4) s.imap4.Flags |= Imap4FlagWatchdog;
  return std::string();
}

FlagWords SecurityOwnedFlags() {
  return {0, SmtpFlagCheckHelo | SmtpFlagRejectNoMx | SmtpFlagNoRelayAddress | SmtpFlagNoRelayDomain | SmtpFlagWatchdog,
          Pop3FlagWatchdog, Imap4FlagWatchdog};
}

}  // namespace applet
