// The placeholders of the record pages: the record lists (one row per
// record) and the record a form names, fetched on the line that holds the
// kind's identifier and filled while its key is the form's.
//
// A domain administrator sees its own domain only: a list or a record of
// another domain refuses the page (responders and accounts of other
// domains are simply left unfilled), and the domain list shows its domain.
#include <cstring>

#include "common/ascii.h"
#include "common/transfer.h"
#include "control/web_admin.h"
#include "control/web_page.h"
#include "control/web_record_fields.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace {

// Record lists pass over an entry whose key is empty or starts with '~'. The member and index file
// lists do not apply this test.
bool Hidden(std::string_view key) { return key.empty() || key.front() == '~'; }

// Walks records by position (no shared cursor, so pages listing at the
// same time never disturb each other) and writes one row per record. A
// position read answers the first record at or after the position that
// the domain admits, so the same record comes back until the position
// passes it.
template <class R, class Get, class Row>
void WriteRows(WebPage& page, const std::string& line, Get get, Row row) {
  // The last distinct record read. It starts out zeroed, so the separate flag is needed to keep an
  // all-zero first record from being taken for a repeat.
  R previous{};
  bool any = false;
  for (int pos = 0;; ++pos) {
    // Zeroed for each read, so that bytes the getter leaves untouched are equal in both copies
    // when memcmp compares the whole structure.
    R r{};
    if (!get(pos, r)) break;
    // With the only admitted record at position 2, positions 0, 1 and 2 all answer that record:
    // the first read writes the row and the next two are skipped here. The loop ends when the
    // getter fails, not at the first repeat.
    if (any && std::memcmp(&r, &previous, sizeof r) == 0) continue;
    previous = r;
    any = true;
    // Each row is filled in a copy, because the template line must keep its placeholders for the
    // next record.
    std::string copy = line;
    // A row callback that returns false drops the record. It has already been stored as the
    // previous one, so its repeats are skipped without asking the callback again.
    if (!row(r, copy)) continue;
    page.out += copy + "\r\n";
  }
}

// An empty domain goes to the position getters as a null pointer. Otherwise the pointer belongs to
// the caller's string, which must outlive the call.
const char* DomainArg(const std::string& domain) { return domain.empty() ? nullptr : domain.c_str(); }

// False for anyone who is not a domain administrator. For a domain administrator an empty domain
// also counts as another one, unless its own is empty, so leaving out the domain does not widen
// what it sees.
bool OtherDomain(const WebPage& page, std::string_view domain) {
  return page.DomainAdmin() && !AsciiEqualNoCase(domain, FieldText(page.user.Domain));
}

std::string NameWithAddress(std::string_view name, std::string_view alias, std::string_view domain) {
  return std::string(name) + " (" + std::string(alias) + "@" + std::string(domain) + ")";
}

// The list the form names (lst_alias, lst_domain).
bool FormList(const WebPage& page, LISTSTRUCT& list) {
  std::string alias = page.Field("lst_alias"), domain = page.Field("lst_domain");
  if (alias.empty()) return false;
  char d[128];
  SetField(d, domain);
  // A list counts as found only if its stored domain is the one the form asked for, ignoring case;
  // a lookup that answers with a list of another domain is turned down.
  return TVR_DB_GetList(MailDb(), alias.c_str(), d, &list) && AsciiEqualNoCase(list.Domain, domain);
}

// Filters row by row instead of refusing the page, so a domain administrator gets a list with just
// its own domain in it. The result is 1 even when no row was written.
int DomainRows(WebPage& page, std::string& line) {
  WriteRows<DOMAINSTRUCT>(
      page, line, [](int pos, DOMAINSTRUCT& d) { return TVR_DB_GetDomainPos(MailDb(), pos, &d); },
      [&](const DOMAINSTRUCT& d, std::string& row) {
        if (Hidden(d.Name) || OtherDomain(page, d.Name)) return false;
        SetTextPlaceholder(row, "dom_domain", d.Name);
        SetTextPlaceholder(row, "dom_desc", d.Description);
        return true;
      });
  return 1;
}

void FillDomain(WebPage& page, std::string& line) {
  if (!HasPlaceholder(line, "dom_")) return;
  const bool named = page.Has("dom_domain");
  const std::string name = page.Field("dom_domain", 127);
  // The lookup runs on the identifier line alone; the record and its flag stay in the page for the
  // lines that follow. Lines ahead of the identifier line therefore get no record fields from it.
  if (named && HasPlaceholder(line, "dom_id")) {
    page.domFetched = TVR_DB_GetDomain(MailDb(), name.c_str(), &page.dom) && AsciiEqualNoCase(page.dom.Name, name);
  }
  if (named && page.domFetched) {
    FillRecordFields(line, DomainFields(), &page.dom);
    // The forwarding kind is a masked value compared as a whole, not a set of independent bits, so
    // each option is selected only on an exact match.
    const int32_t kind = page.dom.Flags & DomainForwardKind;
    SetSelectedPlaceholder(line, "dom_mailaddress", kind == DomainForwardAddress);
    SetSelectedPlaceholder(line, "dom_maildomain", kind == DomainForwardDomain);
    SetSelectedPlaceholder(line, "dom_mailhost", kind == DomainForwardHost);
    SetSelectedPlaceholder(line, "dom_domainashost", kind == DomainForwardOriginalHost);
  }
  // Filled from the form even when no domain was fetched, so the page can still show the name that
  // was asked for.
  SetTextPlaceholder(line, "dom_name", name);
}

}  // namespace

// FillRecordLists uses this to decide whether a line needs the domain check. A new list restricted
// by domain must have its placeholder added here, or its rows would be written without that check.
bool ListsDomainRecords(std::string_view line) {
  if (line.find("%%") == std::string_view::npos) return false;
  for (const char* name : {"usr_user", "lst_list", "ats_auto", "exe_exec", "acc_account"})
    if (HasPlaceholder(line, name)) return true;
  return false;
}

// Returns -1 to refuse the page, 1 when the line was used up as a row template (possibly with no
// rows written), and 0 when the line itself, perhaps partly filled, is still to be output.
int FillRecordLists(WebPage& page, std::string& line) {
  if (line.find("%%") == std::string::npos) return 0;
  const std::string domain = page.Field("dom_domain", 127);
  // Must come before the refusal below: the domain list filters its own rows and does not depend
  // on which domain the form names.
  if (HasPlaceholder(line, "dom_domain")) return DomainRows(page, line);
  if (HasPlaceholder(line, "dom_") && page.Has("dom_domain") && OtherDomain(page, domain)) return -1;
  FillDomain(page, line);

  // Here the form need not have sent a domain: with none, a domain administrator compares its own
  // domain with an empty one and is refused, instead of getting a list over all domains.
  if (ListsDomainRecords(line) && OtherDomain(page, domain)) return -1;

  if (HasPlaceholder(line, "usr_user")) {
    WriteRows<USERSTRUCT>(
        page, line, [&](int pos, USERSTRUCT& u) { return TVR_DB_GetUserPos(MailDb(), pos, DomainArg(domain), &u); },
        [](const USERSTRUCT& u, std::string& row) {
          if (Hidden(u.Alias)) return false;
          SetTextPlaceholder(row, "usr_user", NameWithAddress(u.Name, u.Alias, u.Domain));
          SetTextPlaceholder(row, "usr_alias", u.Alias);
          SetTextPlaceholder(row, "usr_domain", u.Domain);
          return true;
        });
    return 1;
  }
  if (HasPlaceholder(line, "lst_list")) {
    WriteRows<LISTSTRUCT>(
        page, line, [&](int pos, LISTSTRUCT& l) { return TVR_DB_GetListPos(MailDb(), pos, DomainArg(domain), &l); },
        [](const LISTSTRUCT& l, std::string& row) {
          if (Hidden(l.Alias)) return false;
          SetTextPlaceholder(row, "lst_list", NameWithAddress(l.Name, l.Alias, l.Domain));
          SetTextPlaceholder(row, "lst_alias", l.Alias);
          SetTextPlaceholder(row, "lst_domain", l.Domain);
          return true;
        });
    return 1;
  }
  if (HasPlaceholder(line, "ats_auto")) {
    WriteRows<AUTOSTRUCT>(
        page, line, [&](int pos, AUTOSTRUCT& a) { return TVR_DB_GetAutoPos(MailDb(), pos, DomainArg(domain), &a); },
        [&](const AUTOSTRUCT& a, std::string& row) {
          // Without a domain in the form only responders flagged global are listed; with one,
          // whatever the getter admits for that domain is shown.
          if (Hidden(a.Name) || (domain.empty() && !(a.Flags & AutoFlagGlobal))) return false;
          SetTextPlaceholder(row, "ats_auto", a.Name);
          SetTextPlaceholder(row, "ats_name", a.Name);
          SetTextPlaceholder(row, "ats_domain", a.Domain);
          return true;
        });
    return 1;
  }
  if (HasPlaceholder(line, "exe_exec")) {
    WriteRows<EXECSTRUCT>(
        page, line, [&](int pos, EXECSTRUCT& e) { return TVR_DB_GetExecPos(MailDb(), pos, DomainArg(domain), &e); },
        [](const EXECSTRUCT& e, std::string& row) {
          if (Hidden(e.Alias)) return false;
          SetTextPlaceholder(row, "exe_exec", NameWithAddress(e.Name, e.Alias, e.Domain));
          SetTextPlaceholder(row, "exe_alias", e.Alias);
          SetTextPlaceholder(row, "exe_domain", e.Domain);
          return true;
        });
    return 1;
  }
  if (HasPlaceholder(line, "acc_account")) {
    WriteRows<ACCOUNTSTRUCT>(
        page, line,
        [&](int pos, ACCOUNTSTRUCT& a) { return TVR_DB_GetAccountPos(MailDb(), pos, DomainArg(domain), &a); },
        [&](const ACCOUNTSTRUCT& a, std::string& row) {
          // Same rule as for responders: with no domain given, an account lacking the global flag
          // is left out.
          if (Hidden(a.Name) || (domain.empty() && !(a.Flags & AccountFlagGlobal))) return false;
          SetTextPlaceholder(row, "acc_account", std::string(a.Name) + " (" + a.Host + ")");
          SetTextPlaceholder(row, "acc_name", a.Name);
          SetTextPlaceholder(row, "acc_domain", a.Domain);
          return true;
        });
    return 1;
  }
  if (HasPlaceholder(line, "lst_member") || HasPlaceholder(line, "lst_index")) {
    // Members and index files belong to the list named by lst_domain, so that field is checked
    // here and not dom_domain, which the check further up used.
    if (OtherDomain(page, page.Field("lst_domain"))) return -1;
    LISTSTRUCT list{};
    // If the list is not found the line is still used up, so the page shows no rows instead of a
    // raw placeholder.
    if (!FormList(page, list)) return 1;
    if (HasPlaceholder(line, "lst_member")) {
      const std::string file = list.MemberFile;
      WriteRows<LISTMEMBER>(
          page, line, [&](int pos, LISTMEMBER& m) { return TVR_DB_GetListMemberPos(MailDb(), &m, file.c_str(), pos); },
          [](const LISTMEMBER& m, std::string& row) {
            // The name is optional: a member with one reads "address (name)", a member without one
            // is the bare address, with no empty brackets.
            std::string text = m.Name[0] ? std::string(m.Address) + " (" + m.Name + ")" : std::string(m.Address);
            SetTextPlaceholder(row, "lst_member", text);
            return true;
          });
    } else {
      const std::string file = list.IndexFile;
      WriteRows<LISTFILE>(
          page, line, [&](int pos, LISTFILE& f) { return TVR_DB_GetListFilePos(MailDb(), &f, file.c_str(), pos); },
          [](const LISTFILE& f, std::string& row) {
            std::string text =
                f.Description[0] ? std::string(f.FileName) + " (" + f.Description + ")" : std::string(f.FileName);
            SetTextPlaceholder(row, "lst_index", text);
            return true;
          });
    }
    return 1;
  }
  if (HasPlaceholder(line, "rts_route")) {
    WriteRows<ROUTESTRUCT>(
        page, line, [](int pos, ROUTESTRUCT& r) { return TVR_DB_GetRoutePos(MailDb(), pos, &r); },
        [](const ROUTESTRUCT& r, std::string& row) {
          if (Hidden(r.Name)) return false;
          SetTextPlaceholder(row, "rts_route", r.Name);
          SetTextPlaceholder(row, "rts_name", r.Name);
          return true;
        });
    return 1;
  }
  return 0;
}

namespace {

// Users, lists and program aliases: the form's domain into the domain
// placeholder; the record fetched by key and domain on the identifier line.
template <class R, class Get>
int FillKeyedRecord(WebPage& page, std::string& line, const char* prefix, const char* keyField,
                    const char* domainField, const char* idField, R& cache, bool& fetched, Get get,
                    const RecordTable& table) {
  if (!HasPlaceholder(line, prefix) || !page.Has(domainField)) return 0;
  const std::string domain = page.Field(domainField, 127);
  // Refuses before any lookup, and FillRecords passes the -1 on at once, so the remaining kinds on
  // the line are not filled.
  if (OtherDomain(page, domain)) return -1;
  // Done before the key is looked at, so a form for a new record, which has a domain but no key
  // yet, still gets its domain.
  SetTextPlaceholder(line, domainField, domain);
  if (!page.Has(keyField)) return 0;
  const std::string key = page.Field(keyField, 127);
  if (HasPlaceholder(line, idField)) {
    char d[128];
    SetField(d, domain);
    // The cache lives in the page and outlasts this line. Clearing it first means a failed lookup
    // leaves nothing of an earlier record behind.
    cache = R{};
    // Both alias and domain must match the form, ignoring case, so a record the lookup found under
    // another key is not shown. The result also overwrites the flag of an earlier fetch.
    fetched = get(key.c_str(), d, &cache) && AsciiEqualNoCase(cache.Alias, key) && AsciiEqualNoCase(cache.Domain, domain);
  }
  if (fetched) FillRecordFields(line, table, &cache);
  return 0;
}

// Unpacks a DOS date: day in bits 0 to 4, month in bits 5 to 8, years since 1980 in bits 9 to 15.
// 23153 is 45 * 512 + 3 * 32 + 17 and gives "17.03.2025"; zero gives "00.00.1980", not an empty
// text.
std::string DosDate(int32_t w) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02d.%02d.%04d", w & 31, (w >> 5) & 15, ((w >> 9) & 127) + 1980);
  return buf;
}

// Unpacks a DOS time: hours from bit 11, minutes from bit 5; the low five bits, the seconds, are
// dropped. 29632 is 14 * 2048 + 30 * 32 and gives "14:30".
std::string DosTime(int32_t w) {
  char buf[8];
  snprintf(buf, sizeof buf, "%02d:%02d", (w >> 11) & 31, (w >> 5) & 63);
  return buf;
}

void FillRasRows(std::string& line, const char* name, const char* selected, const char* current) {
  if (!HasPlaceholder(line, name)) return;
  std::string entries = ListRasEntries();
  // Only the first line of the answer holds the entries used here, separated by '|'. Without a
  // line break find_first_of gives npos and the whole text is kept.
  entries = entries.substr(0, entries.find_first_of("\r\n"));
  ExpandOptionRows(line, name, entries, '|', selected, current);
}

void FillAuto(WebPage& page, std::string& line) {
  if (!HasPlaceholder(line, "ats_")) return;
  // A responder domain sent by the form wins even when it is empty; the page's domain is used only
  // if the field is absent.
  std::string domain = page.Has("ats_domain") ? page.Field("ats_domain", 127) : page.Field("dom_domain", 127);
  SetTextPlaceholder(line, "ats_domain", domain);
  if (!page.Has("ats_name")) return;
  const std::string name = page.Field("ats_name", 127);
  if (HasPlaceholder(line, "ats_id")) {
    char d[128];
    SetField(d, domain);
    page.ats = AUTOSTRUCT{};
    // A global responder is accepted although its domain differs from the form's. The last test
    // looks at the record's own domain, so a domain administrator of B does not get a global
    // responder stored under A; the fields stay unfilled and the page goes on.
    page.atsFetched = TVR_DB_GetAuto(MailDb(), name.c_str(), d, &page.ats) && AsciiEqualNoCase(page.ats.Name, name) &&
                      (AsciiEqualNoCase(page.ats.Domain, domain) || (page.ats.Flags & AutoFlagGlobal)) &&
                      !OtherDomain(page, page.ats.Domain);
  }
  if (!page.atsFetched) return;
  FillRecordFields(line, AutoFields(), &page.ats);
  const AUTOSTRUCT& a = page.ats;
  // The dates count only while their flag is set. Without it the text is empty, where formatting a
  // zero value would show a date in 1980.
  SetTextPlaceholder(line, "ats_startdate", (a.Flags & AutoFlagBegin) ? DosDate(a.BeginDate) : "");
  SetTextPlaceholder(line, "ats_starttime", (a.Flags & AutoFlagBegin) ? DosTime(a.BeginTime) : "");
  SetTextPlaceholder(line, "ats_enddate", (a.Flags & AutoFlagExpire) ? DosDate(a.ExpireDate) : "");
  SetTextPlaceholder(line, "ats_endtime", (a.Flags & AutoFlagExpire) ? DosTime(a.ExpireTime) : "");
}

void FillAccount(WebPage& page, std::string& line) {
  if (!HasPlaceholder(line, "acc_")) return;
  std::string domain = page.Has("acc_domain") ? page.Field("acc_domain", 127) : page.Field("dom_domain", 127);
  SetTextPlaceholder(line, "acc_domain", domain);
  // Emptied before the record is filled in, and even when no account is named, so the later field
  // pass finds no password placeholder left on the line.
  for (const char* secret : {"acc_password", "acc_raspassword"}) ReplaceTemplatePlaceholder(line, secret, "");
  const bool named = page.Has("acc_name");
  if (named && HasPlaceholder(line, "acc_id")) {
    const std::string name = page.Field("acc_name", 31);
    char d[128];
    SetField(d, domain);
    page.acc = ACCOUNTSTRUCT{};
    // Accepts and turns down records by the same rules as the responder lookup, global flag and
    // administrator's domain included.
    page.accFetched = TVR_DB_GetAccount(MailDb(), name.c_str(), d, &page.acc) && AsciiEqualNoCase(page.acc.Name, name) &&
                      (AsciiEqualNoCase(page.acc.Domain, domain) || (page.acc.Flags & AccountFlagGlobal)) &&
                      !OtherDomain(page, page.acc.Domain);
  }
  const bool filled = named && page.accFetched;
  if (filled) {
    FillRecordFields(line, AccountFields(), &page.acc);
    // This choice has no flag of its own: it is checked when neither of the two user login flags
    // is set.
    SetCheckedPlaceholder(line, "acc_speciallogin", !(page.acc.Flags & (AccountFlagUserLogin | AccountFlagUserAlias)));
    ExpandScheduleRows(line, "acc_schedule", "acc_schedval", page.acc.Schedule);
  }
  // Runs without an account too, so a form for a new one still offers the entries. The control
  // character then stands in as the current value, so that no ordinary entry name is marked as
  // selected.
  FillRasRows(line, "acc_rasentry", "acc_selected", filled ? page.acc.RasProfile : "\x01");
}

void FillRoute(WebPage& page, std::string& line) {
  if (!HasPlaceholder(line, "rts_")) return;
  ReplaceTemplatePlaceholder(line, "rts_raspassword", "");
  const bool named = page.Has("rts_name");
  if (named && HasPlaceholder(line, "rts_id")) {
    const std::string name = page.Field("rts_name", 127);
    page.rts = ROUTESTRUCT{};
    page.rtsFetched = TVR_DB_GetRoute(MailDb(), name.c_str(), &page.rts) && AsciiEqualNoCase(page.rts.Name, name);
  }
  const bool filled = named && page.rtsFetched;
  if (filled) {
    const ROUTESTRUCT& r = page.rts;
    FillRecordFields(line, RouteFields(), &r);
    std::string_view filter = FieldText(r.Filter);
    // The stored filter may begin with "OR ", which the form does not show: "OR abc" is displayed
    // as "abc". The view points into the page's route record, so nothing is copied.
    if (AsciiStartsWithNoCase(filter, "OR ")) filter.remove_prefix(3);
    SetTextPlaceholder(line, "rts_filter", filter);
    // For address and host routes the delete flag overrides the type: a host route with both the
    // delete and the domain-as-host flag selects only rts_delete.
    const bool del = (r.Flags & RouteFlagDelete) != 0;
    SetSelectedPlaceholder(line, "rts_delete", del);
    SetSelectedPlaceholder(line, "rts_mailaddress", r.Type == RouteTypeAddress && !del);
    SetSelectedPlaceholder(line, "rts_maildomain", r.Type == RouteTypeDomain);
    SetSelectedPlaceholder(line, "rts_mailhost", r.Type == RouteTypeHost && !(r.Flags & (RouteFlagDomainAsHost | RouteFlagDelete)));
    SetSelectedPlaceholder(line, "rts_domainashost", r.Type == RouteTypeHost && (r.Flags & RouteFlagDomainAsHost) && !del);
    ExpandScheduleRows(line, "rts_schedule", "rts_schedval", r.Schedule);
  }
  FillRasRows(line, "rts_rasentry", "rts_selected", filled ? page.rts.RasProfile : "\x01");
}

}  // namespace

// Tries the kinds one after another on the same line, each acting only on its own prefix. A
// refusal for a user, list or program alias ends the work with -1; responders, accounts and routes
// never refuse.
int FillRecords(WebPage& page, std::string& line) {
  if (line.find("%%") == std::string::npos) return 0;
  for (const char* secret : {"usr_password1", "usr_password2"}) ReplaceTemplatePlaceholder(line, secret, "");
  int r = FillKeyedRecord(page, line, "usr_", "usr_alias", "usr_domain", "usr_id", page.usr, page.usrFetched,
                          [](const char* k, char* d, USERSTRUCT* out) { return TVR_DB_GetUser(MailDb(), k, d, out); },
                          UserFields());
  if (r != 0) return r;
  // A zero result above does not say that a record was filled, so the conditions are tested again.
  // The fetched flag alone would also hold on lines without user placeholders.
  if (page.usrFetched && HasPlaceholder(line, "usr_") && page.Has("usr_alias")) {
    const bool remote = (page.usr.Flags & UserFlagRemote) != 0;
    // One stored field serves two inputs: the remote flag decides whether Mailbox is a mailbox or
    // a remote address, and the other input is emptied.
    SetTextPlaceholder(line, "usr_mailbox", remote ? "" : page.usr.Mailbox);
    SetTextPlaceholder(line, "usr_remoteaddress", remote ? page.usr.Mailbox : "");
  }
  r = FillKeyedRecord(page, line, "lst_", "lst_alias", "lst_domain", "lst_id", page.lst, page.lstFetched,
                      [](const char* k, char* d, LISTSTRUCT* out) { return TVR_DB_GetList(MailDb(), k, d, out); },
                      ListFields());
  if (r != 0) return r;
  if (page.lstFetched && HasPlaceholder(line, "lst_") && page.Has("lst_alias")) {
    const int32_t f = page.lst.Flags;
    SetSelectedPlaceholder(line, "lst_toall", (f & ListFlagToAll) != 0);
    SetSelectedPlaceholder(line, "lst_tolist", (f & ListFlagToList) != 0);
    // The default has no bit: it is selected when neither of the other two is set. The reply
    // choice below works the same way, with the original sender as its default.
    SetSelectedPlaceholder(line, "lst_torecip", !(f & (ListFlagToAll | ListFlagToList)));
    SetSelectedPlaceholder(line, "lst_replylist", (f & ListFlagReplyToList) != 0);
    SetSelectedPlaceholder(line, "lst_replyowner", (f & ListFlagReplyToOwner) != 0);
    SetSelectedPlaceholder(line, "lst_replyorig", !(f & (ListFlagReplyToList | ListFlagReplyToOwner)));
  }
  FillAuto(page, line);
  r = FillKeyedRecord(page, line, "exe_", "exe_alias", "exe_domain", "exe_id", page.exe, page.exeFetched,
                      [](const char* k, char* d, EXECSTRUCT* out) { return TVR_DB_GetExec(MailDb(), k, d, out); },
                      ExecFields());
  if (r != 0) return r;
  FillAccount(page, line);
  FillRoute(page, line);
  return 0;
}
