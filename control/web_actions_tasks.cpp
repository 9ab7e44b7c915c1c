// The schedule entries and firewall rules of the web pages.
#include <arpa/inet.h>

#include <mutex>

#include "common/ascii.h"
#include "common/firewall.h"
#include "common/schedule.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "control/session_internal.h"
#include "control/web_admin.h"
#include "control/web_page.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace {

// firewall.dat and the schedule lists are read, changed and written whole,
// one change at a time under the lock the protocol's commands hold too.

std::string Field(const std::string& form, const char* name, size_t width = 1024) {
  // Only the text comes back, not whether the form held the field, so callers for whom that
  // matters ask HasFormField first, as the delete of a firewall rule does.
  std::string v;
  GetFormField(form, name, v, width);
  return v;
}

// Builds the entry in the text form the stored lists use, so that an entry from the form can be
// compared with stored ones as text. Both ticking the same boxes and typing the same values
// therefore lead to the same entry, which is how a second save is recognized.
std::string EntryFromForm(const std::string& form) {
  SCHEDULESTRUCT e;
  e.flag = HasFormField(form, "task_type") ? 1 : 0;
  const char* days[] = {"task_monday", "task_tuesday", "task_wednesday", "task_thursday",
                        "task_friday", "task_saturday", "task_sunday"};
  // Monday is bit 0 and Sunday bit 6: Monday and Wednesday give 1 | 4 = 5, all seven days 127.
  for (int i = 0; i < 7; ++i)
    if (HasFormField(form, days[i])) e.days |= 1 << i;
  const std::string frequency = Field(form, "task_frequency");
  if (AsciiEqualNoCase(frequency, "task_limit")) {
    e.limit = static_cast<int32_t>(FormNumber(Field(form, "task_maxmessages")));
  } else if (AsciiEqualNoCase(frequency, "task_once")) {
    e.from = ParseTimeOfDay(Field(form, "task_oncetime"));
  } else if (AsciiEqualNoCase(frequency, "task_periodic")) {
    e.periodic = 1;
    e.interval = static_cast<int32_t>(FormNumber(Field(form, "task_interval")));
    // The interval is kept in minutes, so hours are converted after the number is read: 2 with
    // task_hours becomes 120. Without that unit the number stays as typed.
    if (AsciiEqualNoCase(Field(form, "task_unit"), "task_hours")) e.interval *= 60;
    if (AsciiEqualNoCase(Field(form, "task_range"), "task_between")) {
      e.from = ParseTimeOfDay(Field(form, "task_rangefrom"));
      e.to = ParseTimeOfDay(Field(form, "task_rangeto"));
    }
  }
  // This has to come after the flag was set from task_type above, because it takes the flag back.
  if (HasFormField(form, "task_onlymail")) e.flag = 0;
  if (HasFormField(form, "task_nodename")) {
    e.text = Field(form, "task_nodename");
    // Node and host share one text with "#" between them, as in "node#host.test". The separators
    // are erased only after the host is appended, so a ";" typed in either field is removed.
    if (HasFormField(form, "task_etrnhost")) e.text += "#" + Field(form, "task_etrnhost");
    // The entry lives in a ";"-separated list.
    std::erase(e.text, ';');
  }
  std::string text;
  FormatSchedule(e, text);
  return text;
}

// Compares whole entries, ignoring case, so "a" is not found in "ab;c". The loop runs while start
// is at most the size: for "a;b" it looks at 0 and 2 and stops at 4. An empty list counts as one
// empty entry.
bool ListContains(std::string_view list, std::string_view item) {
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (AsciiEqualNoCase(list.substr(start, end - start), item)) return true;
    start = end + 1;
  }
  return false;
}

// Rebuilds the list from the entries that stay, dropping each copy of the item and empty entries
// too: "a;b;;a" without "a" gives "b". The separator goes in only before a second kept entry, so
// none leads or trails.
std::string ListWithout(std::string_view list, std::string_view item) {
  std::string kept;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || AsciiEqualNoCase(entry, item)) continue;
    if (!kept.empty()) kept += ';';
    kept += entry;
  }
  return kept;
}

// Changes the schedule list the form's task_type names; `change` returns
// the reason to leave it as it is ("" to store the change). What is not
// stored - no such list, account or route, a change refused, a store that
// failed or a save the user database refuses - puts its reason into
// `refusal`.
template <class Change>
bool ChangeScheduleList(const std::string& form, std::string* refusal, Change change) {
  const std::string type = Field(form, "task_type");
  std::lock_guard<std::mutex> lock(ControlSettingsMutex());
  // Stays null for a type that names no SMTP list; the account and route branches below are
  // reached only then.
  std::string SmtpSettingsBlock::*smtpList = nullptr;
  if (AsciiEqualNoCase(type, "task_prionormal")) smtpList = &SmtpSettingsBlock::SMTPSchedule;
  if (AsciiEqualNoCase(type, "task_priohigh")) smtpList = &SmtpSettingsBlock::SMTPScheduleHigh;
  if (AsciiEqualNoCase(type, "task_priolow")) smtpList = &SmtpSettingsBlock::SMTPScheduleLow;
  if (smtpList) {
    SmtpSettingsBlock smtp = *GetSmtpSettings();
    std::string list = smtp.*smtpList;
    // The change works on a copy of the list, so a refusal returns before the settings are
    // touched. The width passed on is one less than the field's, which leaves room for the
    // terminating zero.
    if (std::string why = change(list, kScheduleWidth - 1); !why.empty()) return Refused(refusal, why);
    smtp.*smtpList = list;
    SetSmtpSettings(smtp);
    if (!SaveSmtpSettings()) return Refused(refusal, "the SMTP settings could not be stored");
    // Reached only after the save succeeded, so the service is told to reload once the new list is
    // stored.
    ControlSuiteService(SuiteServiceSmtp, ServiceReload);
    return true;
  }
  const std::string name = Field(form, "task_name", 127);
  if (AsciiEqualNoCase(type, "task_remote")) {
    ACCOUNTSTRUCT a{};
    char domain[128];
    SetField(domain, Field(form, "task_domain", 127));
    // A record that comes back under a name other than the form's, apart from case, counts as not
    // found; otherwise the schedule of a different account would be changed.
    if (!TVR_DB_GetAccount(MailDb(), name.c_str(), domain, &a) || !AsciiEqualNoCase(a.Name, name))
      return Refused(refusal, "no remote account " + name + " is stored");
    std::string list(FieldText(a.Schedule));
    if (std::string why = change(list, sizeof a.Schedule - 1); !why.empty()) return Refused(refusal, why);
    SetField(a.Schedule, list);
    return RecordSaved(TVR_DB_SaveAccount(MailDb(), &a), refusal);
  }
  if (AsciiEqualNoCase(type, "task_route")) {
    ROUTESTRUCT r{};
    if (!TVR_DB_GetRoute(MailDb(), name.c_str(), &r) || !AsciiEqualNoCase(r.Name, name))
      return Refused(refusal, "no route " + name + " is stored");
    std::string list(FieldText(r.Schedule));
    if (std::string why = change(list, sizeof r.Schedule - 1); !why.empty()) return Refused(refusal, why);
    SetField(r.Schedule, list);
    return RecordSaved(TVR_DB_SaveRoute(MailDb(), &r), refusal);
  }
  return Refused(refusal, "the form names no schedule (task_type \"" + type + "\")");
}

// inet_pton takes just the full form of four decimal parts, so "10.1", a host name and an empty
// text all fail. For a mask this checks the notation, not which bits are set.
bool IsDotted(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

// Handles task_save and task_delete; for another action it returns false and leaves the refusal
// alone. Both hand ChangeScheduleList a function that edits the list, and leave the lookup, the
// lock and the storing to it.
bool ApplyTaskAction(const std::string& action, const std::string& form, std::string* refusal) {
  if (action == "task_save") {
    const std::string entry = EntryFromForm(form);
    return ChangeScheduleList(form, refusal, [&](std::string& list, size_t width) {
      // An entry that is there already is what the form asked for.
      if (ListContains(list, entry)) return std::string();
      // The separator is added only to a list that has something in it, so the first entry does
      // not follow an empty one.
      std::string changed = list.empty() ? entry : list + ";" + entry;
      // A cut entry would be another one.
      if (changed.size() > width)
        return "Schedule: no room for the entry " + entry + " (the schedule holds at most " + std::to_string(width) +
               " characters)";
      list = changed;
      return std::string();
    });
  }
  if (action == "task_delete") {
    const std::string value = Field(form, "task_value");
    return ChangeScheduleList(form, refusal, [&](std::string& list, size_t) {
      if (!ListContains(list, value)) return "nothing was deleted: the schedule holds no entry " + value;
      list = ListWithout(list, value);
      return std::string();
    });
  }
  return false;
}

// Reads all rules, changes the vector and writes all of them back, with the lock held from before
// the read until after the write. A change made by another holder of the lock can so not be lost
// in between.
bool ApplyFirewallAction(const std::string& action, const std::string& form, std::string* refusal) {
  if (action != "firewall_save" && action != "firewall_delete") return false;
  std::lock_guard<std::mutex> lock(ControlSettingsMutex());
  std::vector<FIREWALLSTRUCT> rules;
  std::string err;
  // A file that could not be read is never written over with what little
  // was read of it.
  if (ReadFirewallRules(rules, &err) < 0) return Refused(refusal, "the firewall rules could not be read: " + err);
  auto write = [&] {
    if (WriteFirewallRules(rules, &err)) return true;
    return Refused(refusal, "the firewall rules could not be stored: " + err);
  };
  // -1 stands for a form without an id; a save then normally finds no rule to replace and appends
  // one.
  const long id = HasFormField(form, "firewall_id") ? FormNumber(Field(form, "firewall_id")) : -1;
  if (action == "firewall_delete") {
    if (!HasFormField(form, "firewall_id")) return Refused(refusal, "nothing was deleted: the form names no rule");
    if (std::erase_if(rules, [&](const FIREWALLSTRUCT& r) { return r.index == id; }) == 0)
      return Refused(refusal, "nothing was deleted: there is no rule " + std::to_string(id));
    return write();
  }
  FIREWALLSTRUCT rule;
  rule.index = static_cast<int32_t>(id);
  if (AsciiEqualNoCase(Field(form, "firewall_perm"), "firewall_deny")) rule.flags |= FwDeny;
  rule.ip = Field(form, "firewall_ipaddr", kFirewallIpWidth - 1);
  rule.mask = Field(form, "firewall_domain", kFirewallMaskWidth - 1);
  const std::string mask = Field(form, "firewall_mask");
  if (AsciiEqualNoCase(mask, "firewall_address")) rule.mask = "255.255.255.255";
  if (AsciiEqualNoCase(mask, "firewall_all")) {
    rule.ip = "0.0.0.0";
    if (rule.mask.empty()) rule.mask = "255.255.255.255";
  }
  const std::string range = Field(form, "firewall_range");
  if (AsciiEqualNoCase(range, "firewall_rangedomain")) {
    rule.address = Field(form, "firewall_domname", kFirewallAddressWidth - 1);
    rule.flags |= FwDomain;
  } else if (AsciiEqualNoCase(range, "firewall_rangeaddress")) {
    rule.address = Field(form, "firewall_addrname", kFirewallAddressWidth - 1);
    rule.flags |= FwAddress;
  }
  const std::pair<const char*, int32_t> services[] = {
      {"firewall_smtp", FwSmtp}, {"firewall_pop3", FwPop3}, {"firewall_imap4", FwImap4}, {"firewall_ctrl", FwConfig}};
  for (const auto& [field, bit] : services)
    if (HasFormField(form, field)) rule.flags |= bit;
  // A rule the checks could not read is not stored.
  if (!IsDotted(rule.ip)) return Refused(refusal, "Address: \"" + rule.ip + "\" is no IPv4 address");
  if (!IsDotted(rule.mask)) return Refused(refusal, "Mask: \"" + rule.mask + "\" is no IPv4 mask");
  // Starting at -1 gives the first rule of an empty file the number 0. With rules 0 and 3 a new
  // one becomes 4: gaps are not filled, but the number of a deleted last rule is given out again.
  int32_t highest = -1;
  for (FIREWALLSTRUCT& r : rules) {
    // The rule is replaced whole and keeps its number and place, so a service box left unticked
    // loses its bit. An id that matches no rule falls through to the append and is replaced by a
    // new number.
    if (r.index == rule.index) {
      r = rule;
      return write();
    }
    highest = std::max(highest, r.index);
  }
  rule.index = highest + 1;
  rules.push_back(rule);
  return write();
}
