#include "applet/page_models.h"

#include <strings.h>

#include <cstdlib>

#include "applet/strings.h"
#include "common/address.h"
#include "guikit/text.h"

namespace applet {

namespace {

std::string Cut(const std::string& text, size_t chars) { return text.substr(0, chars); }

bool ValidName(const std::string& text, bool list) { return IsValidAddress(text.c_str(), false, list); }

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
  m.adapterRadiosEnabled = m.adapters.size() > 1;
  m.adapterListEnabled = m.adapterRadiosEnabled && m.specialAdapter;
  m.windows95Layout = (s.g.Flags & SysFlagWindowsNt) == 0;
  m.autostart = {s.smtp.SmtpAutoStart != 0, s.pop3.Pop3AutoStart != 0, s.imap4.Imap4AutoStart != 0,
                 s.g.ControlAutoStart != 0};
  return m;
}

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
  if (m.windows95Layout) {
    s.smtp.SmtpAutoStart = m.autostart[0];
    s.pop3.Pop3AutoStart = m.autostart[1];
    s.imap4.Imap4AutoStart = m.autostart[2];
    s.g.ControlAutoStart = m.autostart[3];
  }
  return std::string();
}

FlagWords SystemOwnedFlags() { return {SysFlagSpecialIp | SysFlagRemoteSession, 0, 0, 0}; }

// ---- Administrator page ----

std::vector<std::string> SplitMasks(const std::string& noResponse) {
  std::vector<std::string> masks;
  size_t at = 0;
  while (at < noResponse.size()) {
    while (at < noResponse.size() && noResponse[at] == ' ') ++at;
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
  if (m.forward) {
    s.smtp.Flags |= SmtpFlagForwardUnknown;
    s.smtp.ForwardUnknown = Cut(m.forwardTarget, kForwardUnknownWidth - 1);
    s.smtp.ForwardType = m.forwardType >= 0 && m.forwardType <= 3 ? m.forwardType : 0;
    const std::string& t = s.smtp.ForwardUnknown;
    if (s.smtp.ForwardType == SmtpForwardAddress) {
      // An empty list holds no bad address: forwarding then has no target.
      if (!t.empty() && !IsValidAddress(t.c_str(), true, true)) return FormatText(StrBadAddress, t);
    } else if (!ValidName(t, false)) {
      return FormatText(s.smtp.ForwardType == SmtpForwardDomain ? StrBadDomain : StrBadHostName, t);
    }
  }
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

void SecurityToSettings(const SecurityModel& m, AppletSettings& s) {
  if (m.checkHelo) s.smtp.Flags |= SmtpFlagCheckHelo;
  if (m.rejectNoMx) s.smtp.Flags |= SmtpFlagRejectNoMx;
  if (m.noRelayAddress) s.smtp.Flags |= SmtpFlagNoRelayAddress;
  if (m.noRelayDomain) s.smtp.Flags |= SmtpFlagNoRelayDomain;
  s.smtp.MaxExtRecipients = m.maxExtOn ? atoi(Cut(m.maxExt, 127).c_str()) : 0;
  s.smtp.InfoExtRecipients = m.infoExtOn ? atoi(Cut(m.infoExt, 127).c_str()) : 0;
  static const int32_t kDefaults[4] = {30, 90, 30, 180};
  int32_t* targets[4] = {&s.g.ClientTimeout, &s.g.ConnectTimeout, &s.g.CommandTimeout, &s.g.DnsTimeout};
  for (int i = 0; i < 4; ++i) {
    int32_t v = atoi(m.timeouts[i].c_str());
    *targets[i] = v < 1 ? kDefaults[i] : v;
  }
  if (m.watchSmtp) s.smtp.Flags |= SmtpFlagWatchdog;
  if (m.watchPop3) s.pop3.Flags |= Pop3FlagWatchdog;
  if (m.watchImap4) s.imap4.Flags |= Imap4FlagWatchdog;
  s.g.WatchInterval = atoi(m.interval.c_str());
}

FlagWords SecurityOwnedFlags() {
  return {0, SmtpFlagCheckHelo | SmtpFlagRejectNoMx | SmtpFlagNoRelayAddress | SmtpFlagNoRelayDomain | SmtpFlagWatchdog,
          Pop3FlagWatchdog, Imap4FlagWatchdog};
}

}  // namespace applet
