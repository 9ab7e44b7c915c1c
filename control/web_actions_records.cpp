// The record actions of the web pages: saves and deletes of domains,
// users, lists, responders, program aliases, remote accounts and routes,
// and new list members and list files.
//
// The user database keeps one record per key (userdb/save_checks.h): a
// page of a stored record changes it under its Id, and the forms that add
// a record (users, lists, responders, program aliases, domains: no Id
// field) are refused, with the reason, for a key that is there - for the
// server's administrator and a domain administrator alike. Remote accounts
// and routes are saved over the stored record of their key, under the Id
// their page names when it names one.
//
// A domain administrator changes its own domain only. Beyond the rules of
// the pages (another domain's key is not taken, auto-responders and
// accounts are saved in its domain, domains and routes are not touched) its
// save goes under the Id its form names, as the server administrator's
// does, so the user database decides both alike: a form naming another
// record's Id, Id 0 or an unknown Id for a stored key is refused, and an Id
// of another domain's record is refused by the shared rules; program
// aliases (which run programs) are closed to it, as on the control
// protocol; and what it stores passes the same rules as on the control
// protocol (mailproc/admin_scope.h), whatever the flags. A save the rules
// or the user database refuse stores nothing, and the page says why.
#include "common/address.h"
#include "common/ascii.h"
#include "common/field_text.h"
#include "common/login_text.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "control/web_admin.h"
#include "control/web_page.h"
#include "control/web_record_fields.h"
#include "common/mailpaths.h"
#include "mailproc/admin_scope.h"
#include "mailproc/maildb.h"
#include "mailproc/record_streams.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace {

std::string Field(const std::string& form, const char* name, size_t width = 1024) {
  std::string v;
  GetFormField(form, name, v, width);
  return v;
}

// The value of form field `name` for a record field that holds `most`
// characters, into `out`: "" when it fits, else the reason
// (common/field_text.h) - a cut value would be another one (a password its
// user never typed, the key of another record).
std::string FittingField(const std::string& form, const char* name, size_t most, std::string& out) {
  GetFormField(form, name, out, most + 1);
  return out.size() > most ? TooLongReason(FormLabel(name), most) : std::string();
}

// The same straight into a record field of N bytes (left as it was when the
// value does not fit).
template <size_t N>
std::string FormIntoField(const std::string& form, const char* name, char (&field)[N]) {
  std::string v;
  if (std::string why = FittingField(form, name, N - 1, v); !why.empty()) return why;
  SetField(field, v);
  return std::string();
}

// A value the page derives (a default login name, mailbox or member file):
// into the field, or the reason it does not fit.
template <size_t N>
std::string DerivedIntoField(const std::string& what, const std::string& value, char (&field)[N]) {
  if (value.size() >= N) return TooLongReason(what + " " + value, N - 1);
  SetField(field, value);
  return std::string();
}

bool Choice(const std::string& form, const char* field, const char* value) {
  return AsciiEqualNoCase(Field(form, field), value);
}

void SetBit(int32_t& flags, int32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

bool IsDomainAdmin(const USERSTRUCT& user) { return (user.Flags & UserFlagAdminDomainOnly) != 0; }
bool OwnDomain(const USERSTRUCT& user, std::string_view domain) { return AsciiEqualNoCase(domain, FieldText(user.Domain)); }

// Why a domain administrator's form naming `domain` in form field `formId`
// stores nothing: it is another domain than its own.
std::string OtherDomainText(const USERSTRUCT& admin, const char* formId, std::string_view domain) {
  return FormLabel(formId) + ": " + std::string(domain) + " is another domain than this administrator's (" +
         std::string(FieldText(admin.Domain)) + ")";
}

// The same for a record's domain field, which may be left empty ("" when
// the form may store it).
std::string OtherDomain(const USERSTRUCT& admin, const char* formId, std::string_view domain) {
  if (!IsDomainAdmin(admin) || domain.empty() || OwnDomain(admin, domain)) return std::string();
  return OtherDomainText(admin, formId, domain);
}

// The reason a save with its key field `formId` left empty stores nothing.
std::string Empty(const char* formId, const char* what) {
  return FormLabel(formId) + ": empty; " + what + " is not saved without it";
}

// The domain administrator's limit for the shared rules of what it may store.
std::string LimitOf(const USERSTRUCT& admin) { return std::string(FieldText(admin.Domain)); }

// What a domain administrator may not do at all: the page says so.
bool NotForDomainAdmin(std::string* refusal, const char* what) {
  return Refused(refusal, std::string(what) + " are the server administrator's: a domain administrator changes none");
}

// Why a domain administrator may not store `r` (empty when it may, and for
// the server's administrator): whatever reaches beyond its domain. The
// rules of the fields themselves are the user database's (RecordSaved).
template <class R>
std::string ScopeRefusal(const USERSTRUCT& admin, const R& r) {
  if (!IsDomainAdmin(admin)) return std::string();
  return RefusalOnPage<R>(DomainAdminStoreRefusal(r, LimitOf(admin).c_str()));
}

// RecordSaved for a record of R's page: a refusal names the field by its
// label there.
template <class R>
bool Saved(int result, std::string* refusal) {
  if (!RecordSaved(result, refusal)) return false;
  if (result < 0 && refusal) *refusal = RefusalOnPage<R>(*refusal);
  return true;
}

// DOS date and time words of the auto-responder pages; 0 when not taken.
int32_t ParseDosDate(const std::string& text) {
  int v[3] = {0, 0, 0};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    size_t sep = rest.find('.');
    if (sep == std::string_view::npos) sep = rest.find('/');
    if (sep == std::string_view::npos) sep = rest.find(':');
    v[i] = static_cast<int>(FormNumber(rest.substr(0, sep)));
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
  }
  int day = v[0], month = v[1], year = v[2];
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  if (year < 30) year += 2000;
  if (year < 100) year += 1900;
  if (year < 1980 || year > 2107) return 0;
  return (year - 1980) * 512 + month * 32 + day;
}

bool ParseDosTime(const std::string& text, int32_t& word) {
  size_t sep = text.find(':');
  if (sep == std::string::npos) sep = text.find('/');
  if (sep == std::string::npos) sep = text.find('.');
  if (sep == std::string::npos) return false;
  long hour = FormNumber(std::string_view(text).substr(0, sep)), minute = FormNumber(std::string_view(text).substr(sep + 1));
  if (hour < 0 || hour > 24 || minute < 0 || minute > 59) return false;
  if (hour == 24) hour = 0;
  word = static_cast<int32_t>(hour * 2048 + minute * 32);
  return true;
}

// "ats_startat" with its date and time into the words and the flag.
void DateAndTime(const std::string& form, const char* typeField, const char* value, const char* dateField,
                 const char* timeField, int32_t& date, int32_t& time, int32_t& flags, int32_t bit) {
  if (!Choice(form, typeField, value)) return;
  flags &= ~bit;
  if (!HasFormField(form, dateField)) return;
  date = ParseDosDate(Field(form, dateField));
  if (date == 0 || !HasFormField(form, timeField)) return;
  if (ParseDosTime(Field(form, timeField), time)) flags |= bit;
}

bool SaveDomain(const std::string& form, std::string* refusal) {
  DOMAINSTRUCT d{};
  if (std::string why = SaveRecordFields(form, DomainFields(), &d); !why.empty()) return Refused(refusal, why);
  if (HasFormField(form, "dom_forwardtype")) {
    const std::string kind = Field(form, "dom_forwardtype");
    d.Flags &= ~DomainForwardKind;
    d.Flags |= AsciiEqualNoCase(kind, "dom_mailaddress") ? DomainForwardAddress
               : AsciiEqualNoCase(kind, "dom_maildomain") ? DomainForwardDomain
               : AsciiEqualNoCase(kind, "dom_mailhost")   ? DomainForwardHost
                                                          : DomainForwardOriginalHost;
  }
  SetBit(d.Flags, DomainFlagForwardUnknown, Choice(form, "dom_unknown", "dom_forward"));
  if (d.Name[0] == '\0') return Refused(refusal, Empty("dom_name", "a domain"));
  // The domain page always sends the field; a form without it is no save
  // of that page.
  if (!HasFormField(form, "dom_ntdomain"))
    return Refused(refusal, "the form holds no field " + FormLabel("dom_ntdomain") + " of the domain page");
  return Saved<DOMAINSTRUCT>(TVR_DB_SaveDomain(MailDb(), &d), refusal);
}

bool SaveUser(const std::string& form, const USERSTRUCT& admin, std::string* refusal) {
  USERSTRUCT u{};
  if (std::string why = SaveRecordFields(form, UserFields(), &u); !why.empty()) return Refused(refusal, why);
  if (std::string why = OtherDomain(admin, "usr_domain", FieldText(u.Domain)); !why.empty()) return Refused(refusal, why);
  const bool remote = Choice(form, "usr_location", "usr_remote");
  SetBit(u.Flags, UserFlagRemote, remote);
  if (std::string why = FormIntoField(form, remote ? "usr_remoteaddress" : "usr_mailbox", u.Mailbox); !why.empty())
    return Refused(refusal, why);
  SetBit(u.Flags, UserFlagImap4, Choice(form, "usr_type", "usr_imap4"));
  const bool admindom = HasFormField(form, "usr_admindom");
  SetBit(u.Flags, UserFlagAdminDomainOnly | UserFlagAdmin, admindom);
  SetBit(u.Flags, UserFlagAdmin, HasFormField(form, "usr_admin"));
  if (u.Alias[0] == '\0') return Refused(refusal, Empty("usr_alias", "a user"));
  if (u.Domain[0] == '\0') return Refused(refusal, Empty("usr_domain", "a user"));
  // The login name left empty is the alias; a domain administrator's user
  // whose alias another domain's user logs in with gets his address.
  if (u.Account[0] == '\0') {
    std::string account(FieldText(u.Alias));
    if (IsDomainAdmin(admin) && !LoginNameRefusal(account, LimitOf(admin).c_str()).empty())
      account += "@" + std::string(FieldText(u.Domain));
    if (std::string why = DerivedIntoField("the login name", account, u.Account); !why.empty())
      return Refused(refusal, why);
  }
  if (!remote && u.Mailbox[0] == '\0')
    if (std::string why = DerivedIntoField("the mailbox", std::string(u.Domain) + "/" + u.Alias, u.Mailbox);
        !why.empty())
      return Refused(refusal, why);

  USERSTRUCT stored{};
  char domain[128];
  SetField(domain, FieldText(u.Domain));
  const bool exists = TVR_DB_GetUser(MailDb(), u.Alias, domain, &stored) && AsciiEqualNoCase(stored.Domain, u.Domain);
  // The administrator right is the server's administrator's to give. A
  // domain administrator's tick keeps it where the stored user holds it
  // (his own record) and is refused, with the reason, where it would give
  // it - never dropped without a word.
  if (IsDomainAdmin(admin) && (u.Flags & UserFlagAdmin) && !(exists && (stored.Flags & UserFlagAdmin)))
    return Refused(refusal, FormLabel("usr_admin") + ": the administrator right is given by the server's "
                                                     "administrator only");
  // Neither password field is repeated in the refusal: it is a secret.
  std::string password;
  if (std::string why = FittingField(form, "usr_password2", sizeof u.Password - 1, password); !why.empty())
    return Refused(refusal, why);
  if (password.empty())
    if (std::string why = FittingField(form, "usr_password1", sizeof u.Password - 1, password); !why.empty())
      return Refused(refusal, why);
  if (password.empty()) {
    SetField(u.Password, exists ? FieldText(stored.Password) : std::string_view());
  } else if (std::string why; !SetNewPassword(u, password, &why)) {
    return Refused(refusal, why);
  }
  if (UserLacksPassword(u))
    return Refused(refusal, "the user " + std::string(FieldText(u.Alias)) + "@" + std::string(FieldText(u.Domain)) +
                                " needs a password");
  if (std::string why = ScopeRefusal(admin, u); !why.empty()) return Refused(refusal, why);
  return Saved<USERSTRUCT>(TVR_DB_SaveUser(MailDb(), &u), refusal);
}

bool SaveList(const std::string& form, const USERSTRUCT& admin, std::string* refusal) {
  LISTSTRUCT l{};
  if (std::string why = SaveRecordFields(form, ListFields(), &l); !why.empty()) return Refused(refusal, why);
  if (std::string why = OtherDomain(admin, "lst_domain", FieldText(l.Domain)); !why.empty()) return Refused(refusal, why);
  const std::string to = Field(form, "lst_tocontains"), reply = Field(form, "lst_replycontains");
  if (AsciiEqualNoCase(to, "lst_toall")) l.Flags |= ListFlagToAll;
  if (AsciiEqualNoCase(to, "lst_tolist")) l.Flags |= ListFlagToList;
  if (AsciiEqualNoCase(reply, "lst_replyowner")) l.Flags |= ListFlagReplyToOwner;
  if (AsciiEqualNoCase(reply, "lst_replylist")) l.Flags |= ListFlagReplyToList;
  if (l.Alias[0] == '\0') return Refused(refusal, Empty("lst_alias", "a list"));
  if (l.Domain[0] == '\0') return Refused(refusal, Empty("lst_domain", "a list"));
  // The member file and file index go where the administration tools put
  // them: beside the other records, or in the domain's own folder for a
  // domain administrator.
  std::string folder = GetServerSettings()->ConfigPath;
  if (IsDomainAdmin(admin)) folder = platform::FindNoCase(folder, l.Domain);
  if (l.MemberFile[0] == '\0')
    if (std::string why = DerivedIntoField("the member file", folder + "/" + l.Alias + ".mls", l.MemberFile);
        !why.empty())
      return Refused(refusal, why);
  if (l.IndexFile[0] == '\0')
    if (std::string why = DerivedIntoField("the file index", folder + "/" + l.Alias + ".mis", l.IndexFile);
        !why.empty())
      return Refused(refusal, why);
  if (std::string why = ScopeRefusal(admin, l); !why.empty()) return Refused(refusal, why);
  return Saved<LISTSTRUCT>(TVR_DB_SaveList(MailDb(), &l), refusal);
}

bool SaveAuto(const std::string& form, const USERSTRUCT& admin, std::string* refusal) {
  AUTOSTRUCT a{};
  if (std::string why = SaveRecordFields(form, AutoFields(), &a); !why.empty()) return Refused(refusal, why);
  if (std::string why = FormIntoField(form, "ats_domain", a.Domain); !why.empty()) return Refused(refusal, why);
  if (IsDomainAdmin(admin)) SetField(a.Domain, FieldText(admin.Domain));
  SetBit(a.Flags, AutoFlagGlobal, Choice(form, "ats_type", "ats_global"));
  SetBit(a.Flags, AutoFlagText, Choice(form, "ats_respond", "ats_nofile"));
  DateAndTime(form, "ats_starttype", "ats_startat", "ats_startdate", "ats_starttime", a.BeginDate, a.BeginTime, a.Flags,
              AutoFlagBegin);
  DateAndTime(form, "ats_endtype", "ats_endat", "ats_enddate", "ats_endtime", a.ExpireDate, a.ExpireTime, a.Flags,
              AutoFlagExpire);
  if (a.Name[0] == '\0') return Refused(refusal, Empty("ats_name", "an auto-responder"));
  if (a.Domain[0] == '\0') a.Flags |= AutoFlagGlobal;
  if (a.FileName[0] == '\0') a.Flags |= AutoFlagText;
  if (IsDomainAdmin(admin)) a.Flags &= ~AutoFlagGlobal;
  if (std::string why = ScopeRefusal(admin, a); !why.empty()) return Refused(refusal, why);
  return Saved<AUTOSTRUCT>(TVR_DB_SaveAuto(MailDb(), &a), refusal);
}

bool SaveExec(const std::string& form, std::string* refusal) {
  EXECSTRUCT e{};
  if (std::string why = SaveRecordFields(form, ExecFields(), &e); !why.empty()) return Refused(refusal, why);
  SetBit(e.Flags, ExecFlagKeywords, Choice(form, "exe_keywords", "exe_usekeywords"));
  if (e.Alias[0] == '\0') return Refused(refusal, Empty("exe_alias", "a program alias"));
  if (e.Domain[0] == '\0') return Refused(refusal, Empty("exe_domain", "a program alias"));
  if (e.Keywords[0] == '\0') e.Flags &= ~ExecFlagKeywords;
  if (e.Mailbox[0] == '\0') e.Flags &= ~ExecFlagMailbox;
  return Saved<EXECSTRUCT>(TVR_DB_SaveExec(MailDb(), &e), refusal);
}

bool SaveAccount(const std::string& form, const USERSTRUCT& admin, std::string* refusal) {
  ACCOUNTSTRUCT a{};
  a.Id = static_cast<int32_t>(FormNumber(Field(form, "acc_id")));
  if (std::string why = FormIntoField(form, "acc_name", a.Name); !why.empty()) return Refused(refusal, why);
  if (std::string why = FormIntoField(form, "acc_domain", a.Domain); !why.empty()) return Refused(refusal, why);
  if (IsDomainAdmin(admin)) SetField(a.Domain, FieldText(admin.Domain));
  ACCOUNTSTRUCT stored{};
  char domain[128];
  SetField(domain, FieldText(a.Domain));
  const bool exists = a.Name[0] && TVR_DB_GetAccount(MailDb(), a.Name, domain, &stored) &&
                      AsciiEqualNoCase(stored.Name, a.Name) && AsciiEqualNoCase(stored.Domain, a.Domain);
  if (exists) {
    const int32_t id = HasFormField(form, "acc_id") ? a.Id : stored.Id;
    a = stored;
    a.Id = id;
  }
  if (std::string why = SaveRecordFields(form, AccountFields(), &a); !why.empty()) return Refused(refusal, why);
  SetBit(a.Flags, AccountFlagImap4, Choice(form, "acc_service", "acc_imap4"));
  SetBit(a.Flags, AccountFlagGlobal, Choice(form, "acc_type", "acc_global"));
  if (HasFormField(form, "acc_logintype")) {
    // The radio group decides; a separate check box of the same name
    // would otherwise undo the choice it just made.
    a.Flags &= ~(AccountFlagUserLogin | AccountFlagUserAlias);
    if (Choice(form, "acc_logintype", "acc_userlogin")) a.Flags |= AccountFlagUserLogin;
    if (Choice(form, "acc_logintype", "acc_aliaslogin")) a.Flags |= AccountFlagUserAlias;
  } else {
    SetBit(a.Flags, AccountFlagUserAlias, HasFormField(form, "acc_aliaslogin"));
  }
  // An empty password field keeps the stored one.
  std::string v;
  if (std::string why = FittingField(form, "acc_password", sizeof a.Password - 1, v); !why.empty())
    return Refused(refusal, why);
  if (!v.empty()) SetField(a.Password, v);
  if (std::string why = FittingField(form, "acc_raspassword", sizeof a.RasPassword - 1, v); !why.empty())
    return Refused(refusal, why);
  if (!v.empty()) SetField(a.RasPassword, v);
  if (a.Name[0] == '\0') return Refused(refusal, Empty("acc_name", "a remote account"));
  if (a.Domain[0] == '\0') a.Flags |= AccountFlagGlobal;
  if (IsDomainAdmin(admin)) a.Flags &= ~AccountFlagGlobal;
  if (std::string why = ScopeRefusal(admin, a); !why.empty()) return Refused(refusal, why);
  if (a.Schedule[0] == '\0') SetField(a.Schedule, "0000001270");
  return Saved<ACCOUNTSTRUCT>(TVR_DB_SaveAccount(MailDb(), &a), refusal);
}

bool SaveRoute(const std::string& form, std::string* refusal) {
  ROUTESTRUCT r{};
  r.Id = static_cast<int32_t>(FormNumber(Field(form, "rts_id")));
  if (std::string why = FormIntoField(form, "rts_name", r.Name); !why.empty()) return Refused(refusal, why);
  ROUTESTRUCT stored{};
  // The stored route of the name is the base, so a save by name changes it
  // (unless the form names an Id of its own: a renamed route).
  if (r.Name[0] && TVR_DB_GetRoute(MailDb(), r.Name, &stored) && AsciiEqualNoCase(stored.Name, r.Name)) {
    const int32_t id = HasFormField(form, "rts_id") ? r.Id : stored.Id;
    r = stored;
    r.Id = id;
  }
  if (std::string why = SaveRecordFields(form, RouteFields(), &r); !why.empty()) return Refused(refusal, why);
  SetBit(r.Flags, RouteFlagFilterDll, Choice(form, "rts_filtertype", "rts_instfilter"));
  std::string v;
  if (HasFormField(form, "rts_filter")) {
    if (std::string why = FittingField(form, "rts_filter", sizeof r.Filter - 1, v); !why.empty())
      return Refused(refusal, why);
    if (std::string why = DerivedIntoField("the filter", AsciiStartsWithNoCase(v, "OR ") ? v : "OR " + v, r.Filter);
        !why.empty())
      return Refused(refusal, why);
  }
  if (GetFormField(form, "rts_type", v)) {
    r.Flags &= ~(RouteFlagDomainAsHost | RouteFlagDelete);
    if (AsciiEqualNoCase(v, "rts_mailaddress")) r.Type = RouteTypeAddress;
    else if (AsciiEqualNoCase(v, "rts_maildomain")) r.Type = RouteTypeDomain;
    else if (AsciiEqualNoCase(v, "rts_domainashost")) {
      r.Type = RouteTypeHost;
      r.Flags |= RouteFlagDomainAsHost;
    } else if (AsciiEqualNoCase(v, "rts_mailhost")) r.Type = RouteTypeHost;
    else r.Flags |= RouteFlagDelete;
  }
  if (std::string why = FittingField(form, "rts_raspassword", sizeof r.RasPassword - 1, v); !why.empty())
    return Refused(refusal, why);
  if (!v.empty()) SetField(r.RasPassword, v);
  if (r.Name[0] == '\0') return Refused(refusal, Empty("rts_name", "a route"));
  if (r.Schedule[0] == '\0') SetField(r.Schedule, "0000001270");
  return Saved<ROUTESTRUCT>(TVR_DB_SaveRoute(MailDb(), &r), refusal);
}

// A record as a refusal names it: its key, with its domain when it has one.
template <class R>
std::string Named(const R& r) {
  std::string name(records::KeyOf(r));
  if (const char* domain = records::DomainOf(r); domain != nullptr && domain[0] != '\0')
    name += "@" + std::string(domain);
  return name;
}

// Why a delete of `r` (its Id and key) deleted nothing.
template <class R>
std::string NotDeleted(const R& r) {
  return "nothing was deleted: no record " + Named(r) + " with Id " + std::to_string(r.Id) + " is stored";
}

// A delete: a zeroed record with the Id and key of the form. A domain
// administrator deletes only what the shared rules let it delete.
template <class R, class Del>
bool Delete(const std::string& form, const USERSTRUCT& admin, const char* idField, const char* keyField,
            const char* domainField, Del del, void (*fill)(R&, const std::string&, const std::string&),
            std::string* refusal) {
  R r{};
  r.Id = static_cast<int32_t>(FormNumber(Field(form, idField)));
  // A key longer than any record's names none: cut, it could name another.
  std::string key, d;
  if (std::string why = FittingField(form, keyField, FieldMost(records::Kind<R>::kKey), key); !why.empty())
    return Refused(refusal, why);
  if (domainField)
    if (std::string why = FittingField(form, domainField, 127, d); !why.empty()) return Refused(refusal, why);
  fill(r, key, d);
  if (key.empty()) return Refused(refusal, FormLabel(keyField) + ": empty; nothing was deleted");
  if (IsDomainAdmin(admin)) {
    if (!domainField) return Refused(refusal, "a domain administrator deletes no record of this kind");
    if (std::string why = DomainAdminDeleteRefusal(r, LimitOf(admin).c_str()); !why.empty())
      return Refused(refusal, why);
  }
  if (del(MailDb(), &r) != 1) return Refused(refusal, NotDeleted(r));
  return true;
}

// A domain administrator's delete of a responder or account: the stored
// record found by name in its domain.
template <class R, class Get, class Del>
bool DeleteInOwnDomain(const std::string& form, const USERSTRUCT& admin, const char* keyField, Get get, Del del,
                       std::string* refusal) {
  R r{};
  char domain[128];
  SetField(domain, FieldText(admin.Domain));
  std::string key;
  if (std::string why = FittingField(form, keyField, FieldMost(records::Kind<R>::kKey), key); !why.empty())
    return Refused(refusal, why);
  if (key.empty()) return Refused(refusal, FormLabel(keyField) + ": empty; nothing was deleted");
  if (!get(MailDb(), key.c_str(), domain, &r) || !OwnDomain(admin, r.Domain)) {
    return Refused(refusal, "nothing was deleted: no record " + key + "@" + std::string(FieldText(admin.Domain)) +
                                " is stored");
  }
  if (del(MailDb(), &r) != 1) return Refused(refusal, NotDeleted(r));
  return true;
}

// A row of a list's member file or file index. The file is the stored
// list's, and must lie in the configuration folder, where the list server
// reads it (a session may have pointed the list elsewhere).
bool AddMember(const std::string& form, const USERSTRUCT& admin, bool member, std::string* refusal) {
  LISTSTRUCT l{};
  std::string alias, domainText;
  if (std::string why = FittingField(form, "lst_alias", 127, alias); !why.empty()) return Refused(refusal, why);
  if (std::string why = FittingField(form, "lst_domain", 127, domainText); !why.empty()) return Refused(refusal, why);
  char domain[128];
  SetField(domain, domainText);
  if (alias.empty()) return Refused(refusal, Empty("lst_alias", member ? "a member" : "a file"));
  const std::string named = "the list " + alias + "@" + domainText;
  // A domain administrator learns nothing of another domain's lists: the
  // same words whether there is one or not.
  if (IsDomainAdmin(admin) && !OwnDomain(admin, domainText))
    return Refused(refusal, OtherDomainText(admin, "lst_domain", domainText));
  // The list found is the one named, so it is of the domain judged above.
  if (!TVR_DB_GetList(MailDb(), alias.c_str(), domain, &l) || !AsciiEqualNoCase(l.Alias, alias) ||
      !AsciiEqualNoCase(l.Domain, domainText))
    return Refused(refusal, named + " does not exist");
  std::string file;
  if (!ResolvedConfigFilePath(member ? l.MemberFile : l.IndexFile, file))
    return Refused(refusal, std::string("the ") + (member ? "member file" : "file index") + " of the list does not lie "
                            "in the configuration folder");
  if (member) {
    LISTMEMBER m{};
    if (std::string why = FormIntoField(form, "lmem_address", m.Address); !why.empty()) return Refused(refusal, why);
    if (std::string why = FormIntoField(form, "lmem_name", m.Name); !why.empty()) return Refused(refusal, why);
    // A member is added with a name: a form without one stores nothing,
    // which is no success.
    if (m.Name[0] == '\0') return Refused(refusal, RefusalOnPage<LISTMEMBER>("Name: a member is added with a name"));
    if (!TVR_DB_SaveListMember(MailDb(), &m, file.c_str())) return Saved<LISTMEMBER>(-1, refusal);
  } else {
    LISTFILE f{};
    for (std::string why : {FormIntoField(form, "lidx_name", f.FileName), FormIntoField(form, "lidx_path", f.Path),
                            FormIntoField(form, "lidx_desc", f.Description)})
      if (!why.empty()) return Refused(refusal, why);
    if (HasFormField(form, "lidx_mime")) f.Flags |= ListFileFlagMime;
    if (std::string why = ScopeRefusal(admin, f); !why.empty()) return Refused(refusal, why);
    // Likewise a file the list offers has a name and a path.
    if (f.FileName[0] == '\0') return Refused(refusal, RefusalOnPage<LISTFILE>("FileName: a file is offered by a name"));
    if (f.Path[0] == '\0') return Refused(refusal, RefusalOnPage<LISTFILE>("Path: a file is offered from a path"));
    if (!TVR_DB_SaveListFile(MailDb(), &f, file.c_str())) return Saved<LISTFILE>(-1, refusal);
  }
  return true;
}

}  // namespace

bool RecordSaved(int result, std::string* refusal) {
  if (result >= 0) return true;
  const std::string why = TVR_DB_GetLastRefusal(MailDb());
  return Refused(refusal, why.empty() ? std::string("the user database did not store the record") : why);
}

bool ApplyRecordAction(const std::string& action, const std::string& form, const USERSTRUCT& admin,
                       std::string* refusal) {
  const bool limited = IsDomainAdmin(admin);
  if (action == "dom_save") return limited ? NotForDomainAdmin(refusal, "Domain records") : SaveDomain(form, refusal);
  if (action == "user_save") return SaveUser(form, admin, refusal);
  if (action == "list_save") return SaveList(form, admin, refusal);
  if (action == "auto_save") return SaveAuto(form, admin, refusal);
  if (action == "exec_save") return limited ? NotForDomainAdmin(refusal, "Program aliases") : SaveExec(form, refusal);
  if (action == "account_save") return SaveAccount(form, admin, refusal);
  if (action == "route_save") return limited ? NotForDomainAdmin(refusal, "Routes") : SaveRoute(form, refusal);
  if (action == "lmem_save") return AddMember(form, admin, true, refusal);
  if (action == "lidx_save") return AddMember(form, admin, false, refusal);
  if (action == "dom_delete") {
    if (limited) return NotForDomainAdmin(refusal, "Domain records");
    return Delete<DOMAINSTRUCT>(form, admin, "dom_id", "dom_name", nullptr, TVR_DB_DeleteDomain,
                                          [](DOMAINSTRUCT& r, const std::string& k, const std::string&) { SetField(r.Name, k); }, refusal);
  }
  if (action == "user_delete") {
    return Delete<USERSTRUCT>(form, admin, "usr_id", "usr_alias", "usr_domain", TVR_DB_DeleteUser,
                              [](USERSTRUCT& r, const std::string& k, const std::string& d) {
                                SetField(r.Alias, k);
                                SetField(r.Domain, d);
                              }, refusal);
  }
  if (action == "list_delete") {
    return Delete<LISTSTRUCT>(form, admin, "lst_id", "lst_alias", "lst_domain", TVR_DB_DeleteList,
                              [](LISTSTRUCT& r, const std::string& k, const std::string& d) {
                                SetField(r.Alias, k);
                                SetField(r.Domain, d);
                              }, refusal);
  }
  if (action == "exec_delete") {
    if (limited) return NotForDomainAdmin(refusal, "Program aliases");
    return Delete<EXECSTRUCT>(form, admin, "exe_id", "exe_alias", "exe_domain", TVR_DB_DeleteExec,
                                        [](EXECSTRUCT& r, const std::string& k, const std::string& d) {
                                          SetField(r.Alias, k);
                                          SetField(r.Domain, d);
                                        }, refusal);
  }
  if (action == "auto_delete") {
    if (limited)
      return DeleteInOwnDomain<AUTOSTRUCT>(form, admin, "ats_name", TVR_DB_GetAuto, TVR_DB_DeleteAuto, refusal);
    return Delete<AUTOSTRUCT>(form, admin, "ats_id", "ats_name", nullptr, TVR_DB_DeleteAuto,
                              [](AUTOSTRUCT& r, const std::string& k, const std::string&) { SetField(r.Name, k); }, refusal);
  }
  if (action == "account_delete") {
    if (limited) {
      ACCOUNTSTRUCT named{};
      SetField(named.Name, Field(form, "acc_name", sizeof named.Name - 1));
      SetField(named.Domain, FieldText(admin.Domain));
      if (std::string why = DomainAdminDeleteRefusal(named, LimitOf(admin).c_str()); !why.empty())
        return Refused(refusal, why);
      return DeleteInOwnDomain<ACCOUNTSTRUCT>(form, admin, "acc_name", TVR_DB_GetAccount, TVR_DB_DeleteAccount,
                                              refusal);
    }
    return Delete<ACCOUNTSTRUCT>(form, admin, "acc_id", "acc_name", nullptr, TVR_DB_DeleteAccount,
                                 [](ACCOUNTSTRUCT& r, const std::string& k, const std::string&) { SetField(r.Name, k); }, refusal);
  }
  if (action == "route_delete") {
    if (limited) return NotForDomainAdmin(refusal, "Routes");
    return Delete<ROUTESTRUCT>(form, admin, "rts_id", "rts_name", nullptr, TVR_DB_DeleteRoute,
                                         [](ROUTESTRUCT& r, const std::string& k, const std::string&) { SetField(r.Name, k); }, refusal);
  }
  return false;
}
