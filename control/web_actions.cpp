// ApplyWebForm: what a submitted page asks for, before the page is shown
// again with the new values. The service-state fields, the settings
// actions and the dispatch to the record, schedule, firewall and mail
// actions. What is not carried out is reported with its reason, for the
// page to show instead of the stored state.
#include <mutex>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"
#include "control/login_guard.h"
#include "control/served_paths.h"
#include "control/session_internal.h"
#include "control/web_admin.h"
#include "control/web_page.h"
#include "control/web_settings_fields.h"

namespace {

// Settings saves read, change and store the blocks as a whole, under the
// lock the protocol's settings commands hold too, so two saves together
// never lose each other's fields.

bool Choice(const std::string& form, const char* field, const char* value, bool& chosen) {
  std::string v;
  if (!GetFormField(form, field, v)) return false;
  chosen = AsciiEqualNoCase(v, value);
  return true;
}

void SetBit(int32_t& flags, int32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// A form's count of a unit (60 for minutes, 3600 for hours ...; 1 for a
// plain number) into `target`, the setting `member` ("smtp.PortEx"), when
// the rule of its setting takes the product (a number without a rule - a
// flags word - as it comes); else, unless an earlier number was refused,
// the setting and the reason into `refused`.
void TakeNumber(const std::string& text, const char* member, int32_t& target, std::string& refused,
                int64_t unit = 1) {
  const NumberRule* rule = SettingRuleOf(member);
  if (rule == nullptr) {
    target = static_cast<int32_t>(FormNumber(text));
    return;
  }
  if (std::string why = ReadUnits(text, unit, *rule, &target); !why.empty() && refused.empty())
    refused = SettingNameOf(member) + " \"" + text + "\": " + why;
}

// A password field: an empty value keeps the stored secret.
void Password(const std::string& form, const char* field, std::string& secret, size_t width) {
  std::string v;
  if (GetFormField(form, field, v, width - 1) && !v.empty()) secret = v;
}

// "opt_warnafter" with its unit into a timer (the setting `member`) and its
// attempts flag.
void Timer(const std::string& form, const char* field, const char* unitField, const char* member, int32_t& timer,
           int32_t& flags, int32_t attemptsBit, std::string& refused) {
  std::string v, unit;
  if (!GetFormField(form, field, v)) return;
  const bool hasUnit = GetFormField(form, unitField, unit);
  int64_t seconds = 60;
  if (hasUnit && AsciiStartsWithNoCase(unit, "Hour")) seconds = 3600;
  else if (hasUnit && AsciiStartsWithNoCase(unit, "Day")) seconds = 86400;
  else if (hasUnit && AsciiStartsWithNoCase(unit, "Retries")) seconds = 1;
  TakeNumber(v, member, timer, refused, seconds);
  if (!hasUnit) return;
  flags &= ~attemptsBit;
  if (AsciiStartsWithNoCase(unit, "Retries")) flags |= attemptsBit;
}

void ApplySpecial(const std::string& action, const std::string& form, WebSettings& s, std::string& refused) {
  bool on = false;
  std::string v;
  if (action == "sys_save") {
    if (Choice(form, "sys_ip", "sys_specialip", on)) SetBit(s.g.Flags, SysFlagSpecialIp, on);
  } else if (action == "con_save") {
    if (Choice(form, "con_type", "con_dialup", on)) SetBit(s.g.Flags, SysFlagDialUp, on);
    Password(form, "con_password", s.g.RASPassword, kRasWidth);
    if (GetFormField(form, "con_maxidle", v)) {
      std::string unit;
      GetFormField(form, "con_maxidleunit", unit);
      const int64_t seconds = AsciiStartsWithNoCase(unit, "Min") ? 60 : AsciiStartsWithNoCase(unit, "Hour") ? 3600 : 1;
      TakeNumber(v, "g.ClosingTime", s.g.ClosingTime, refused, seconds);
    }
  } else if (action == "adm_save") {
    if (Choice(form, "adm_unknown", "adm_forward", on)) SetBit(s.smtp.Flags, SmtpFlagForwardUnknown, on);
    if (GetFormField(form, "adm_forwardtype", v)) {
      s.smtp.ForwardType = AsciiEqualNoCase(v, "adm_mailaddress") ? SmtpForwardAddress
                           : AsciiEqualNoCase(v, "adm_maildomain") ? SmtpForwardDomain
                           : AsciiEqualNoCase(v, "adm_mailhost")   ? SmtpForwardHost
                                                                   : SmtpForwardOriginalHost;
    }
  } else if (action == "opt_save") {
    Timer(form, "opt_warnafter", "opt_warnafterunit", "smtp.WarnTimer", s.smtp.WarnTimer, s.smtp.Flags,
          SmtpFlagWarnInAttempts, refused);
    Timer(form, "opt_returnafter", "opt_returnafterunit", "smtp.ReturnTimer", s.smtp.ReturnTimer, s.smtp.Flags,
          SmtpFlagReturnInAttempts, refused);
  } else if (action == "sec_save") {
    if (!HasFormField(form, "sec_rejectnumrecip")) s.smtp.MaxExtRecipients = 0;
    else if (GetFormField(form, "sec_numrecipr", v))
      TakeNumber(v, "smtp.MaxExtRecipients", s.smtp.MaxExtRecipients, refused);
    if (!HasFormField(form, "sec_infonumrecip")) s.smtp.InfoExtRecipients = 0;
    else if (GetFormField(form, "sec_numrecipi", v))
      TakeNumber(v, "smtp.InfoExtRecipients", s.smtp.InfoExtRecipients, refused);
  } else if (action == "odbc_save") {
    if (Choice(form, "odbc_user", "odbc_userasdb", on)) SetBit(s.g.Flags, SysFlagOdbcUsers, on);
    if (Choice(form, "odbc_event", "odbc_eventasdb", on)) SetBit(s.g.Flags, SysFlagOdbcLog, on);
    Password(form, "odbc_userpass", s.g.ODBCUserPass, kOdbcNameWidth);
    Password(form, "odbc_eventpass", s.g.ODBCLogPass, kOdbcNameWidth);
  } else if (action == "exc_save") {
    if (GetFormField(form, "exc_updatenormal", v, kScheduleWidth - 1)) s.smtp.SMTPSchedule = v;
    if (GetFormField(form, "exc_updatehigh", v, kScheduleWidth - 1)) s.smtp.SMTPScheduleHigh = v;
    if (GetFormField(form, "exc_updatelow", v, kScheduleWidth - 1)) s.smtp.SMTPScheduleLow = v;
  }
}

// Which blocks an action saves besides the global one.
struct SettingsAction {
  const char* name;
  bool smtp, pop3, imap4;
};
const SettingsAction kSettingsActions[] = {
    {"sys_save", false, false, false}, {"con_save", true, true, true}, {"adm_save", true, true, true},
    {"opt_save", true, false, false},  {"sec_save", true, true, true}, {"ctl_save", true, true, true},
    {"log_save", false, false, false}, {"odbc_save", false, false, false}, {"exc_save", true, false, false},
};

// Starts or stops a service as the form's field asks; the reason when the
// service did not reach the state asked for ("" when it is there).
std::string ServiceState(const std::string& form, const char* field, int32_t service, const char* name) {
  std::string v;
  if (!GetFormField(form, field, v)) return std::string();
  const bool start = AsciiEqualNoCase(v, "start"), stop = AsciiEqualNoCase(v, "stop");
  if (!start && !stop) return std::string();
  int32_t state = ControlSuiteService(service, ServiceQuery);
  if (stop) {
    if (state == SuiteStateStopped || (state == SuiteStateRunning && StopMailService(service))) return std::string();
    return std::string("the ") + name + " service did not stop";
  }
  if (state == SuiteStateStopped) ControlSuiteService(service, ServiceStart);
  if (ControlSuiteService(service, ServiceQuery) != SuiteStateRunning)
    return std::string("the ") + name + " service did not start";
  return std::string();
}

// The actions only the server's administrator carries out.
bool ServerAdminAction(const std::string& action) {
  for (const SettingsAction& a : kSettingsActions)
    if (action == a.name) return true;
  return action == "task_save" || action == "task_delete" || action == "firewall_save" || action == "firewall_delete";
}

}  // namespace

bool ApplySettingsAction(const std::string& action, const std::string& form, std::string* refusal) {
  const SettingsAction* which = nullptr;
  for (const SettingsAction& a : kSettingsActions)
    if (action == a.name) which = &a;
  if (!which) return false;
  std::lock_guard<std::mutex> lock(ControlSettingsMutex());
  // The form's fields go onto what is stored now, not onto this process's
  // older copy: what another tool or a hand changed meanwhile stays.
  LoadGlobalSettings();
  LoadSmtpSettings();
  LoadPop3Settings();
  LoadImap4Settings();
  WebSettings s = WebSettings::Current();
  std::string v;
  std::string refused;  // the first number its rule refuses: nothing is stored then
  for (const SettingField& f : WebSettingFields()) {
    if (!f.action || action != f.action) continue;
    const bool present = GetFormField(form, f.name, v, f.width ? f.width - 1 : 64);
    switch (f.kind) {
      case SettingKind::Text:
        if (present) *f.text(s) = v;
        break;
      case SettingKind::Number:
        if (present) TakeNumber(v, f.member, *f.number(s), refused);
        break;
      case SettingKind::Flag: SetBit(*f.number(s), f.value, present); break;
      case SettingKind::NotFlag:
      case SettingKind::Select: break;
    }
  }
  ApplySpecial(action, form, s, refused);
  if (refused.empty()) refused = PathSettingsRefusal(*GetServerSettings(), s.g);
  if (!refused.empty()) {
    WriteLogLine(1, 0, nullptr, nullptr, "***",
                 ("Web settings not stored: " + PrintableLogText(refused) + "\r\n").c_str(), -1, kControlLogPrefix,
                 nullptr, false);
    if (refusal) *refusal = refused;
    return true;
  }
  SetServerSettings(s.g);
  SetSmtpSettings(s.smtp);
  SetPop3Settings(s.pop3);
  SetImap4Settings(s.imap4);
  bool stored = true;
  if (which->smtp) stored = SaveSmtpSettings() && stored;
  if (which->pop3) stored = SavePop3Settings() && stored;
  if (which->imap4) stored = SaveImap4Settings() && stored;
  stored = SaveGlobalSettings() && stored;
  SignalMailServices(true);
  if (!stored && refusal) *refusal = "the settings could not be stored";
  return true;
}

bool ApplyWebForm(const std::string& form, const USERSTRUCT& user, std::string* notice, std::string* refusal) {
  const bool domainAdmin = (user.Flags & UserFlagAdminDomainOnly) != 0;
  std::string ignored;
  if (refusal == nullptr) refusal = &ignored;
  // The own mailbox is every user's, also a domain administrator's.
  if (HasFormField(form, "mail_delete") && !DeleteWebMessage(form, user))
    *refusal = "the message was not deleted: it is no message of this user's mailbox";
  const struct {
    const char* field;
    int32_t service;
    const char* name;
  } services[] = {{"sys_smtpstate", SuiteServiceSmtp, "SMTP"},
                  {"sys_pop3state", SuiteServicePop3, "POP3"},
                  {"sys_imap4state", SuiteServiceImap4, "IMAP4"}};
  for (const auto& s : services) {
    if (!HasFormField(form, s.field)) continue;
    std::string why = domainAdmin ? std::string("a domain administrator starts and stops no service")
                                  : ServiceState(form, s.field, s.service, s.name);
    if (!why.empty() && refusal->empty()) *refusal = why;
  }
  std::string action;
  if (!GetFormField(form, "action", action)) return false;
  action = AsciiLowerCopy(action);
  if (action == "mail_send") {
    std::string report;
    if (notice == nullptr) notice = &report;
    if (WebMailSend(form, user, notice)) return true;
    // The page tells why the message was not sent, over what else the form
    // asked and was refused.
    if (!notice->empty()) *refusal = *notice;
    else if (std::string why = WebMailRefusal(form); !why.empty()) *refusal = why;
    else *refusal = "the form holds no message text";
    return false;
  }
  if (ApplyRecordAction(action, form, user, refusal)) return true;
  if (domainAdmin) {
    if (!ServerAdminAction(action)) return false;
    *refusal = "the server's settings, schedules and firewall rules are the server administrator's: a domain "
               "administrator changes none";
    return true;
  }
  return ApplySettingsAction(action, form, refusal) || ApplyTaskAction(action, form, refusal) ||
         ApplyFirewallAction(action, form, refusal);
}
