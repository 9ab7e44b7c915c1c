// The placeholders of the settings pages: the settings groups (sys, con,
// adm, opt, sec, ctl, log, odbc, exc), the firewall and log-file rows, the
// schedule entry of the task page and the firewall rule.
#include <cstdio>

#include "common/ascii.h"
#include "common/schedule.h"
#include "common/service_control.h"
#include "common/transfer.h"
#include "control/web_admin.h"
#include "control/web_page.h"
#include "control/web_settings_fields.h"

namespace {

// Fills the placeholders of one template line at a time, with values from the page's settings, the
// services, the firewall rules, the log folder or the submitted form. The group fillers (settings,
// task, firewall) edit the line in place and leave alone a line without their placeholders. The
// two row fillers use the line as a pattern: they copy it once per record, append the copies to
// page.out and return true, or return false when the line holds no placeholder of theirs. The
// settings groups run in two steps, first the field table, then the values that need computing.
const char* ServiceStateText(int32_t service) {
  switch (ControlSuiteService(service, ServiceQuery)) {
    case SuiteStateStopped: return "Not Started";
    case SuiteStateRunning: return "Started";
    default: return "Not installed";
  }
}

// A timer in seconds as a number and its unit: 0 minutes, 1 hours, 2 days,
// 3 retries (when the timer counts attempts).
void TimerWithUnit(int32_t timer, bool attempts, long& value, int& unit) {
  // The same timer field holds either seconds or a count of attempts, so a count is passed on
  // without conversion.
  if (attempts) {
    value = timer;
    unit = 3;
    return;
  }
  // The largest unit that divides evenly is used, but a single hour or day stays in the smaller
  // unit because the tests are strict. So 3600 shows as 60 minutes, 5400 as 90 minutes, 7200 as 2
  // hours, 86400 as 24 hours and 172800 as 2 days. Seconds short of a whole minute are dropped.
  value = timer / 60;
  unit = 0;
  if (value > 60 && value % 60 == 0) {
    value /= 60;
    unit = 1;
    if (value > 24 && value % 24 == 0) {
      value /= 24;
      unit = 2;
    }
  }
}

// The order of units must match the unit numbers TimerWithUnit gives: minutes, hours, days,
// retries. The value and its unit are computed together, since the number means nothing without
// the choice beside it.
void FillTimer(std::string& line, const char* name, int32_t timer, bool attempts, const char* const units[4]) {
  if (!HasPlaceholder(line, name) && !HasPlaceholder(line, units[0]) && !HasPlaceholder(line, units[1]) &&
      !HasPlaceholder(line, units[2]) && !HasPlaceholder(line, units[3]))
    return;
  long value = 0;
  int unit = 0;
  TimerWithUnit(timer, attempts, value, unit);
  SetNumberPlaceholder(line, name, value);
  // All four choices are set, not just the chosen one, so the placeholders of the others are dealt
  // with too.
  for (int i = 0; i < 4; ++i) SetSelectedPlaceholder(line, units[i], unit == i);
}

void FillSpecialSettings(WebPage& page, std::string& line) {
  const WebSettings& s = page.settings;
  if (HasPlaceholder(line, "sys_")) {
    const std::pair<const char*, int32_t> states[] = {
        {"sys_smtpstate", SuiteServiceSmtp}, {"sys_pop3state", SuiteServicePop3}, {"sys_imap4state", SuiteServiceImap4}};
    for (const auto& [name, service] : states)
      if (HasPlaceholder(line, name)) SetTextPlaceholder(line, name, ServiceStateText(service));
  }
  // These are filled with nothing whatever the settings hold, so this step puts no stored password
  // into the page. It stands outside the group tests because two of the names begin with odbc_,
  // which has no block here.
  for (const char* secret : {"con_password", "odbc_userpass", "odbc_eventpass"})
    ReplaceTemplatePlaceholder(line, secret, "");
  if (HasPlaceholder(line, "con_")) {
    // The idle time is kept in seconds and shown in the largest even unit, with the same strict
    // tests as the timers: 90 stays 90 seconds, 3600 becomes 60 minutes and 7200 becomes 2 hours.
    long idle = s.g.ClosingTime;
    int unit = 0;
    if (idle > 60 && idle % 60 == 0) {
      idle /= 60;
      unit = 1;
      if (idle > 60 && idle % 60 == 0) {
        idle /= 60;
        unit = 2;
      }
    }
    SetNumberPlaceholder(line, "con_maxidle", idle);
    SetSelectedPlaceholder(line, "con_idleseconds", unit == 0);
    SetSelectedPlaceholder(line, "con_idleminutes", unit == 1);
    SetSelectedPlaceholder(line, "con_idlehours", unit == 2);
    if (HasPlaceholder(line, "con_rasentry")) {
      std::string entries = ListRasEntries();
      // Only the first line of the answer holds entries for the list; without a line break the
      // whole answer is kept.
      entries = entries.substr(0, entries.find_first_of("\r\n"));
      ExpandOptionRows(line, "con_rasentry", entries, '|', "con_selected", s.g.RASEntry);
    }
  }
  if (HasPlaceholder(line, "opt_")) {
    static const char* const warn[4] = {"opt_warnminutes", "opt_warnhours", "opt_warndays", "opt_warnretries"};
    static const char* const ret[4] = {"opt_retminutes", "opt_rethours", "opt_retdays", "opt_retretries"};
    FillTimer(line, "opt_warnafter", s.smtp.WarnTimer, (s.smtp.Flags & SmtpFlagWarnInAttempts) != 0, warn);
    FillTimer(line, "opt_returnafter", s.smtp.ReturnTimer, (s.smtp.Flags & SmtpFlagReturnInAttempts) != 0, ret);
  }
  if (HasPlaceholder(line, "sec_")) {
    SetCheckedPlaceholder(line, "sec_rejectnumrecip", s.smtp.MaxExtRecipients > 0);
    // A limit below 1 leaves the box above unchecked, and the number field then shows 10 as a
    // suggestion instead of the stored value.
    SetNumberPlaceholder(line, "sec_numrecipr", s.smtp.MaxExtRecipients < 1 ? 10 : s.smtp.MaxExtRecipients);
    SetCheckedPlaceholder(line, "sec_infonumrecip", s.smtp.InfoExtRecipients > 0);
    SetNumberPlaceholder(line, "sec_numrecipi", s.smtp.InfoExtRecipients < 1 ? 5 : s.smtp.InfoExtRecipients);
  }
  if (HasPlaceholder(line, "exc_")) {
    ExpandScheduleRows(line, "exc_updatenormal", "exc_updatenormval", s.smtp.SMTPSchedule);
    ExpandScheduleRows(line, "exc_updatehigh", "exc_updatehighval", s.smtp.SMTPScheduleHigh);
    ExpandScheduleRows(line, "exc_updatelow", "exc_updatelowval", s.smtp.SMTPScheduleLow);
  }
}

std::string FirewallRowText(const FIREWALLSTRUCT& r) {
  std::string text = r.ip + " [" + r.mask + "]";
  if (r.flags & FwDomain) text += ", Domain: " + r.address;
  if (r.flags & FwAddress) text += ", Address: " + r.address;
  if (r.flags & FwDeny) text += ", DENY";
  return text;
}

}  // namespace

// Each table entry names a placeholder and how to reach its setting, so a plain setting needs only
// a table entry, while a value that must be computed belongs in FillSpecialSettings.
void FillSettingsGroups(WebPage& page, std::string& line) {
  if (line.find("%%") == std::string::npos) return;
  for (const SettingField& f : WebSettingFields()) {
    if (!HasPlaceholder(line, f.name)) continue;
    switch (f.kind) {
      case SettingKind::Text: SetTextPlaceholder(line, f.name, *f.text(page.settings)); break;
      case SettingKind::Number: SetNumberPlaceholder(line, f.name, *f.number(page.settings)); break;
      case SettingKind::Flag: SetCheckedPlaceholder(line, f.name, (*f.number(page.settings) & f.value) != 0); break;
      // For settings whose flag switches something off: the box is checked while the bit is clear.
      case SettingKind::NotFlag: SetCheckedPlaceholder(line, f.name, (*f.number(page.settings) & f.value) == 0); break;
      // Several entries can share one number, each with its own value, and the entry whose value
      // equals the stored number is selected.
      case SettingKind::Select: SetSelectedPlaceholder(line, f.name, *f.number(page.settings) == f.value); break;
    }
  }
  FillSpecialSettings(page, line);
}

// Only the first service found in the line is expanded. True is returned even when no rule matches
// and nothing was written, and the line itself stays unchanged.
bool FillFirewallRows(WebPage& page, std::string& line) {
  const std::pair<const char*, int32_t> kinds[] = {{"ctl_firewallsmtp", FwSmtp},
                                                   {"ctl_firewallpop3", FwPop3},
                                                   {"ctl_firewallimap4", FwImap4},
                                                   {"ctl_firewallctrl", FwConfig}};
  for (const auto& [name, bit] : kinds) {
    if (!HasPlaceholder(line, name)) continue;
    std::vector<FIREWALLSTRUCT> rules;
    ReadFirewallRules(rules);
    for (const FIREWALLSTRUCT& r : rules) {
      // A rule that covers several services carries several bits and so appears in the list of
      // each.
      if (!(r.flags & bit)) continue;
      std::string row = line;
      SetTextPlaceholder(row, name, FirewallRowText(r));
      // This index is what FillFirewallGroup looks for when it is handed back as firewall_id.
      SetNumberPlaceholder(row, "ctl_firewallid", r.index);
      page.out += row + "\r\n";
    }
    return true;
  }
  return false;
}

bool FillLogFileRows(WebPage& page, std::string& line) {
  const struct {
    const char* file;
    const char* date;
    const char* mask;
  } kinds[] = {{"log_smtpfile", "log_smtpdate", "1"}, {"log_pop3file", "log_pop3date", "2"},
               {"log_imap4file", "log_imap4date", "4"}};
  for (const auto& k : kinds) {
    if (!HasPlaceholder(line, k.file) && !HasPlaceholder(line, k.date)) continue;
    std::string list = ListLogFiles(k.mask);
    list = list.substr(0, list.find_first_of("\r\n"));
    // Names are separated by "|". The last one ends at the end of the list, and empty pieces, such
    // as one between two separators, give no row.
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find('|', start);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      std::string row = line;
      SetTextPlaceholder(row, k.file, std::string(kWebLogFolder) + "/" + name);
      // The date is cut from characters 1 to 6 of the name, year first, and turned round:
      // "x240131.log" gives "31.01.24". A shorter name gets an empty date, as substr throws when
      // its start lies past the end.
      std::string date = name.size() >= 7 ? name.substr(5, 2) + "." + name.substr(3, 2) + "." + name.substr(1, 2) : "";
      SetTextPlaceholder(row, k.date, date);
      page.out += row + "\r\n";
    }
    return true;
  }
  return false;
}

// The values come from the submitted form, not from the stored settings: task_value carries the
// schedule as text, which is parsed and spread over the form's controls.
void FillTaskGroup(WebPage& page, std::string& line) {
  if (!HasPlaceholder(line, "task_") || !page.Has("task_value")) return;
  const std::string value = page.Field("task_value", 512);
  SetTextPlaceholder(line, "task_value", value);
  for (const char* name : {"task_type", "task_name", "task_domain"})
    if (page.Has(name)) SetTextPlaceholder(line, name, page.Field(name));
  SCHEDULESTRUCT e;
  ParseSchedule(e, value.c_str());
  const char* const days[] = {"task_monday", "task_tuesday", "task_wednesday", "task_thursday",
                              "task_friday", "task_saturday", "task_sunday"};
  // Bit 0 stands for Monday and bit 6 for Sunday, so the order of the names matters.
  for (int i = 0; i < 7; ++i) SetCheckedPlaceholder(line, days[i], (e.days & (1 << i)) != 0);
  // A start below 1 means that no time of day is set, which separates an immediate run from a
  // single run at a given time.
  SetCheckedPlaceholder(line, "task_immediatelly", !e.periodic && e.from < 1);
  SetCheckedPlaceholder(line, "task_maxmessages", !e.periodic && e.limit >= 1);
  SetCheckedPlaceholder(line, "task_once", !e.periodic && e.from >= 1);
  SetCheckedPlaceholder(line, "task_periodic", e.periodic && e.interval > 0);
  SetCheckedPlaceholder(line, "task_wholeday", e.periodic && e.from < 1 && e.to < 1);
  SetCheckedPlaceholder(line, "task_between", e.periodic && e.from < e.to);
  // Shown as a default when the schedule is not a single run at a set time.
  std::string time = "12:00";
  if (!e.periodic && e.from >= 1) FormatTimeOfDay(e.from, time);
  SetTextPlaceholder(line, "task_oncetime", time);
  // Intervals are in minutes: up to 60 they are shown as such, above that in hours, so 60 gives 60
  // minutes and 120 gives 2 hours. Without a periodic interval the form shows 1 hour.
  const bool minutes = e.periodic && e.interval > 0 && e.interval <= 60;
  const bool hours = !minutes;
  long interval = 1;
  if (e.periodic && e.interval > 0) interval = minutes ? e.interval : e.interval / 60;
  SetSelectedPlaceholder(line, "task_minutes", minutes);
  SetSelectedPlaceholder(line, "task_hours", hours);
  SetNumberPlaceholder(line, "task_interval", interval);
  std::string from = "8:00", to = "18:00";
  if (e.periodic && e.from < e.to) {
    FormatTimeOfDay(e.from, from);
    FormatTimeOfDay(e.to, to);
  }
  SetTextPlaceholder(line, "task_rangefrom", from);
  SetTextPlaceholder(line, "task_rangeto", to);
  SetCheckedPlaceholder(line, "task_onlymail", e.flag == 0);
  SetCheckedPlaceholder(line, "task_sendetrn", !e.text.empty());
  // The text is either a node name alone or a node name and a host joined by "#": "a#b" gives node
  // "a" and host "b". Without "#" the whole text is the node name.
  size_t hash = e.text.find('#');
  SetTextPlaceholder(line, "task_nodename", e.text.substr(0, hash));
  // The test is needed because npos + 1 wraps to 0, which would put the whole text into the host
  // field.
  SetTextPlaceholder(line, "task_etrnhost", hash == std::string::npos ? "" : e.text.substr(hash + 1));
  SetCheckedPlaceholder(line, "task_toexchange", hash == std::string::npos);
  SetCheckedPlaceholder(line, "task_tohost", hash != std::string::npos);
}

void FillFirewallGroup(WebPage& page, std::string& line) {
  if (!HasPlaceholder(line, "firewall_")) return;
  FIREWALLSTRUCT rule;
  // An index of -1 marks a new rule. It stays so when the form names no rule or one that is no
  // longer in the list.
  rule.index = -1;
  if (page.Has("firewall_id")) {
    const long id = FormNumber(page.Field("firewall_id"));
    std::vector<FIREWALLSTRUCT> rules;
    ReadFirewallRules(rules);
    for (const FIREWALLSTRUCT& r : rules)
      if (r.index == id) rule = r;
  }
  // A rule without an address is treated as new, and the service whose list the form was opened
  // for is ticked beforehand.
  if (rule.ip.empty()) {
    const std::string type = page.Field("firewall_type");
    const std::pair<const char*, int32_t> kinds[] = {{"SMTP", FwSmtp}, {"POP3", FwPop3}, {"IMAP4", FwImap4}, {"CTRL", FwConfig}};
    for (const auto& [word, bit] : kinds)
      if (AsciiEqualNoCase(type, word)) rule.flags |= bit;
  }
  const bool any = rule.ip == "0.0.0.0";
  const bool host = rule.mask == "255.255.255.255";
  // A new rule sends an empty id, so the -1 used here does not reach the form.
  if (rule.index >= 0) SetNumberPlaceholder(line, "firewall_id", rule.index);
  else ReplaceTemplatePlaceholder(line, "firewall_id", "");
  SetTextPlaceholder(line, "firewall_type", page.Field("firewall_type"));
  SetCheckedPlaceholder(line, "firewall_grant", !(rule.flags & FwDeny));
  SetCheckedPlaceholder(line, "firewall_deny", (rule.flags & FwDeny) != 0);
  SetCheckedPlaceholder(line, "firewall_address", !rule.ip.empty() && !any && host);
  SetCheckedPlaceholder(line, "firewall_subnet", !rule.ip.empty() && !any && !host);
  SetCheckedPlaceholder(line, "firewall_all", rule.ip.empty() || (any && host));
  SetTextPlaceholder(line, "firewall_ipaddr", rule.ip);
  SetTextPlaceholder(line, "firewall_domain", rule.mask.empty() ? "255.255.255.255" : rule.mask);
  SetCheckedPlaceholder(line, "firewall_rangeall", !(rule.flags & (FwDomain | FwAddress)));
  SetCheckedPlaceholder(line, "firewall_rangedomain", (rule.flags & FwDomain) != 0);
  // The shared address is shown only in the field whose flag is set; the other stays empty.
  SetTextPlaceholder(line, "firewall_domname", (rule.flags & FwDomain) ? rule.address : "");
  SetCheckedPlaceholder(line, "firewall_rangeaddress", (rule.flags & FwAddress) != 0);
  SetTextPlaceholder(line, "firewall_addrname", (rule.flags & FwAddress) ? rule.address : "");
  SetCheckedPlaceholder(line, "firewall_smtp", (rule.flags & FwSmtp) != 0);
  SetCheckedPlaceholder(line, "firewall_pop3", (rule.flags & FwPop3) != 0);
  SetCheckedPlaceholder(line, "firewall_imap4", (rule.flags & FwImap4) != 0);
  SetCheckedPlaceholder(line, "firewall_ctrl", (rule.flags & FwConfig) != 0);
}
