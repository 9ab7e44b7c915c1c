// Each kind's table of fields and checks (Scope<R>), and the two walks over
// it. A check sees the record to store, the stored record the save would
// overwrite (zeros for a new record) and the domain; it returns why the
// value reaches beyond the domain, or "".
#include "mailproc/admin_scope.h"

#include <cstring>
#include <type_traits>

#include "common/address.h"
#include "common/ascii.h"
#include "common/mailpaths.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "mailproc/account_scope.h"
#include "mailproc/maildb.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

namespace {

constexpr size_t kDomainBuffer = 128;  // what the lookups may write into

bool Limited(const char* domain) { return domain != nullptr && *domain != '\0'; }

template <size_t N>
std::string_view Text(const char (&text)[N]) {
  return std::string_view(text, strnlen(text, N));
}

template <size_t N>
bool Same(const char (&a)[N], const char (&b)[N]) {
  return Text(a) == Text(b);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

template <class R>
void Zero(R* r) {
  std::memset(static_cast<void*>(r), 0, sizeof(R));
}

// Calls `take` for every stored record of kind R (any domain) until it
// returns true; true when one did. Positioned reads share no cursor with a
// listing running elsewhere; a read after a gap gives the same record again.
template <class R, class Take>
bool AnyStored(Take take) {
  R r;
  int32_t lastId = 0;
  bool any = false;
  for (int pos = 0; tvrdb::GetPos(MailDb(), pos, nullptr, &r); ++pos) {
    if (any && r.Id == lastId) continue;
    any = true;
    lastId = r.Id;
    if (take(r)) return true;
  }
  return false;
}

// The stored record that holds the Id of `rec`, of any domain: first under
// the key the request names (the usual case), else by walking the table, so
// that a request cannot reach another domain's record by naming its Id under
// a key of its own.
template <class R>
bool FindStoredById(const R& rec, const char* domain, R* stored) {
  char buf[kDomainBuffer];
  CopyBounded(buf, domain, sizeof buf);
  if (tvrdb::Get(MailDb(), records::KeyOf(rec), buf, stored) && stored->Id == rec.Id) return true;
  return AnyStored<R>([&](const R& r) {
    if (r.Id != rec.Id) return false;
    *stored = r;
    return true;
  });
}

// The stored record a save of `rec` overwrites: the same key in the domain
// under the same Id.
template <class R>
bool Overwritten(const R& rec, const char* domain, R* stored) {
  Zero(stored);
  char buf[kDomainBuffer];
  CopyBounded(buf, domain, sizeof buf);
  if (records::KeyOf(rec)[0] == '\0' || !tvrdb::Get(MailDb(), records::KeyOf(rec), buf, stored) ||
      !AsciiEqualNoCase(records::OwnerDomainOf(*stored), domain) || stored->Id != rec.Id) {
    Zero(stored);
    return false;
  }
  return true;
}

template <class R>
struct Judged {
  const R& now;
  const R& stored;  // what the save overwrites; zeros for a new record
  const char* domain;
};

template <class R>
using Check = std::string (*)(const Judged<R>&);

template <class R>
struct FieldRule {
  const char* field;
  Check<R> check;  // null: no value of the field reaches beyond the domain
};

// ---- Checks every kind shares ----

// An Id names a stored record: it must be one of the domain (a save or a
// delete by Id would change that record whatever key the request names).
template <class R>
std::string IdOfDomain(const Judged<R>& j) {
  if (j.now.Id <= 0) return std::string();
  R stored;
  if (!FindStoredById(j.now, j.domain, &stored)) return std::string();  // a new record
  if (AsciiEqualNoCase(records::OwnerDomainOf(stored), j.domain)) return std::string();
  return std::to_string(j.now.Id) + " is the Id of a record of another domain";
}

template <class R>
std::string OfTheDomain(const Judged<R>& j) {
  const char* owner = records::OwnerDomainOf(j.now);
  if (AsciiEqualNoCase(owner, j.domain)) return std::string();
  if (owner[0] == '\0') return "a record of no domain is a global one, the server administrator's";
  return Quoted(owner) + " is not " + j.domain;
}

// A file of a list, list file or responder, below ConfigPath/<domain>; or
// the one the stored record names already: a list tvrinit or the server's
// administrator made keeps its files in ConfigPath (or lists/), and the
// domain administrator's edit of its other fields keeps them as they are.
template <class R, size_t N, char (R::*Member)[N]>
std::string DomainFile(const Judged<R>& j) {
  const std::string_view name = Text(j.now.*Member);
  if (FileInDomain(name, j.domain) || name == Text(j.stored.*Member)) return std::string();
  return Quoted(name) + " does not lie in the configuration folder of " + j.domain;
}

template <class R, int32_t Bit>
std::string NotGlobal(const Judged<R>& j) {
  return (j.now.Flags & Bit) ? "a global record is the server administrator's" : std::string();
}

// ---- Domains ----

std::string AdminMailboxOfDomain(const Judged<DOMAINSTRUCT>& j) {
  const std::string_view box = Text(j.now.AdminMailbox);
  if (box.empty() || MailboxInDomain(box, j.domain)) return std::string();
  return "the mailbox " + Quoted(box) + " does not lie in the mail folder of " + j.domain;
}

// System logons open the machine's own accounts (of the group the domain
// names) to POP3 and IMAP4: only the server's administrator sets them up.
const char kSystemLogons[] = "system logons are set up by the server's administrator";

std::string SystemGroupKept(const Judged<DOMAINSTRUCT>& j) {
  return Same(j.now.NTAccount, j.stored.NTAccount) ? std::string() : kSystemLogons;
}
std::string SystemDomainKept(const Judged<DOMAINSTRUCT>& j) {
  return Same(j.now.NTDomain, j.stored.NTDomain) ? std::string() : kSystemLogons;
}
std::string SystemUsersFlagKept(const Judged<DOMAINSTRUCT>& j) {
  return ((j.now.Flags ^ j.stored.Flags) & DomainFlagNtUsers) ? kSystemLogons : std::string();
}

// ---- Users ----

bool FullAdministrator(const USERSTRUCT& u) {
  return (u.Flags & UserFlagAdmin) && !(u.Flags & UserFlagAdminDomainOnly);
}

// Whether the user stored under `alias` in `domain` holds the full right.
// A save of his key under another Id would not change him but add a second
// record of his name beside him (both stores keep it), so his mail and his
// logins could go to a record of the domain administrator's.
bool FullAdministratorNamed(std::string_view alias, const char* domain) {
  USERSTRUCT stored;
  char buf[kDomainBuffer];
  CopyBounded(buf, domain, sizeof buf);
  return !alias.empty() && tvrdb::Get(MailDb(), std::string(alias).c_str(), buf, &stored) &&
         AsciiEqualNoCase(stored.Domain, domain) && FullAdministrator(stored);
}

// Whether two mailbox folders are one, or one lies inside the other (its
// subfolders): links and ".." resolved, and letter case left out, as
// folders are found without regard to it and one not made yet may be made
// in either case.
bool SameMailFolders(const std::string& a, const std::string& b) {
  auto place = [](const std::string& box, std::string& at) {
    std::string found;
    if (!platform::FindPathNoCase(GetServerSettings()->MailPath, ForwardSlashes(box), found) ||
        !platform::ResolvePath(found, at))
      return false;
    at = AsciiLowerCopy(at);
    return true;
  };
  auto inside = [](const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
  };
  std::string pa, pb;
  if (!place(a, pa)) return true;  // a "." in it: no folder to judge, taken as the same
  if (!place(b, pb)) return false;
  return inside(pa, pb) || inside(pb, pa);
}

std::string NoFullRight(const Judged<USERSTRUCT>& j) {
  if (FullAdministrator(j.stored) || FullAdministratorNamed(Text(j.now.Alias), j.domain))
    return "the user is an administrator of the whole server";
  if (FullAdministrator(j.now)) return "the full administrator right is given by the server's administrator only";
  return std::string();
}

std::string UserMailbox(const Judged<USERSTRUCT>& j) {
  const USERSTRUCT& r = j.now;
  // A remote user's Mailbox is the address its mail is forwarded to: it
  // must be one, never a folder name that web mail or a login could open.
  if (r.Flags & UserFlagRemote) {
    if (r.Mailbox[0] == '\0' || (std::strpbrk(r.Mailbox, "/\\") == nullptr && IsValidAddress(r.Mailbox, true, false)))
      return std::string();
    return "the forward address " + Quoted(Text(r.Mailbox)) + " is no mail address";
  }
  // A local user without a Mailbox lives in the folder of its alias, which
  // is no folder of the domain.
  const std::string folder = UserMailboxFolder(r);
  if (!MailboxInDomain(folder, j.domain))
    return "the mailbox " + Quoted(folder) + " does not lie in the mail folder of " + j.domain;
  // A full administrator may live in the domain: his mailbox is not the
  // domain's to open to another user (unless the save keeps what is stored).
  if (folder != UserMailboxFolder(j.stored) && AnyStored<USERSTRUCT>([&](const USERSTRUCT& u) {
        return FullAdministrator(u) && !(u.Flags & UserFlagRemote) && SameMailFolders(folder, UserMailboxFolder(u));
      }))
    return "the mailbox " + Quoted(folder) + " is that of an administrator of the whole server";
  return std::string();
}

std::string LoginName(const Judged<USERSTRUCT>& j) {
  if (Same(j.now.Account, j.stored.Account)) return std::string();
  return LoginNameRefusal(Text(j.now.Account), j.domain);
}

// The entries of a MailAccount list, blanks around them dropped.
std::vector<std::string> MailAccountEntries(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string entry(rest.substr(0, end));
    TrimChar(entry, ' ');
    if (!entry.empty()) out.push_back(entry);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return out;
}

// Each entry of the user's MailAccount that the stored user did not hold
// already must be the plain name of an account of the domain. A pattern
// would also reach the global accounts of the server's administrator,
// today's and those yet to come, and a name the domain has no account of
// would reach the global one of that name.
std::string MailAccountsOfDomain(const Judged<USERSTRUCT>& j) {
  const std::vector<std::string> before = MailAccountEntries(Text(j.stored.MailAccount));
  for (const std::string& entry : MailAccountEntries(Text(j.now.MailAccount))) {
    bool held = false;
    for (const std::string& b : before) held |= AsciiEqualNoCase(b, entry);
    if (held) continue;
    ACCOUNTSTRUCT a{};
    if (entry.find('*') != std::string::npos || !ReadAccountOfDomain(entry, j.domain, &a))
      return Quoted(entry) + " is no mail account of " + j.domain;
  }
  return std::string();
}

bool GlobalResponder(const AUTOSTRUCT& a) { return a.Domain[0] == '\0' || (a.Flags & AutoFlagGlobal) != 0; }

// The responder answering the user's mail: one of the domain or a global
// one. The delivery looks for it in the user's domain and then in every
// domain (mailproc/autoresponder.h), so a name the domain and the global
// responders lack would reach another domain's responder, today's or one
// made later: its text, its file, its log.
std::string ResponderOfDomain(const Judged<USERSTRUCT>& j) {
  const std::string_view name = Text(j.now.Responder);
  if (name.empty() || Same(j.now.Responder, j.stored.Responder)) return std::string();
  const bool ours = AnyStored<AUTOSTRUCT>([&](const AUTOSTRUCT& a) {
    return AsciiEqualNoCase(a.Name, name) && (GlobalResponder(a) || AsciiEqualNoCase(a.Domain, j.domain));
  });
  if (ours) return std::string();
  return "the responder " + Quoted(name) + " is neither one of " + j.domain + " nor a global one";
}

// The list each originator of the user's mail joins: a list of the domain,
// named with its domain (a bare name is looked up in every domain).
std::string ListOfDomain(const Judged<USERSTRUCT>& j) {
  if (j.now.AddToList[0] == '\0' || Same(j.now.AddToList, j.stored.AddToList)) return std::string();
  std::string text(Text(j.now.AddToList)), local, domain;
  ParseHeaderAddress(text, local, domain, nullptr);
  if (!local.empty() && AsciiEqualNoCase(domain, j.domain)) return std::string();
  return Quoted(Text(j.now.AddToList)) + " is no list of " + j.domain + " (name it as list@" + j.domain + ")";
}

// ---- Lists ----

// Whether the list's owner is an address of the domain (or names no
// domain, and so no one the server would act or send for).
bool OwnerOfDomain(const LISTSTRUCT& l, const char* domain) {
  return l.OwnerDomain[0] == '\0' || AsciiEqualNoCase(Text(l.OwnerDomain), domain);
}

std::string OwnerText(const LISTSTRUCT& l) { return Quoted(std::string(Text(l.OwnerAlias)) + "@" + std::string(Text(l.OwnerDomain))); }

bool OwnerKept(const Judged<LISTSTRUCT>& j) {
  return AsciiEqualNoCase(Text(j.now.OwnerAlias), Text(j.stored.OwnerAlias)) &&
         AsciiEqualNoCase(Text(j.now.OwnerDomain), Text(j.stored.OwnerDomain));
}

// The owner holds the owner's rights on the list, gets its requests and, with
// ListFlagOwnerToFrom, is the sender of every copy: an address of the
// domain. One of another domain would lend that user's name to what the
// domain administrator's list sends, and his rights to what it asks.
std::string ListOwnerOfDomain(const Judged<LISTSTRUCT>& j) {
  if (OwnerOfDomain(j.now, j.domain) || OwnerKept(j)) return std::string();
  return OwnerText(j.now) + " is no address of " + j.domain + ": a list's owner is one of its own domain";
}

// An owner of another domain the server's administrator set stays; the
// copies go out from it only as he set it.
std::string CopiesFromOwnOwner(const Judged<LISTSTRUCT>& j) {
  if (!(j.now.Flags & ListFlagOwnerToFrom) || OwnerOfDomain(j.now, j.domain)) return std::string();
  if ((j.stored.Flags & ListFlagOwnerToFrom) && OwnerKept(j)) return std::string();
  return "the copies would go out from the owner " + OwnerText(j.now) + ", no address of " + j.domain;
}

// ---- The tables ----

template <class R>
struct Scope;

template <>
struct Scope<DOMAINSTRUCT> {
  using R = DOMAINSTRUCT;
  static constexpr const char* kClosed = nullptr;
  static inline const std::vector<FieldRule<R>> kRules = {
      {"Id", IdOfDomain<R>},
      {"Name", OfTheDomain<R>},
      {"Description", nullptr},
      {"AdminAlias", nullptr},     // local parts of the domain's own addresses
      {"AdminMailbox", AdminMailboxOfDomain},
      {"ListservAlias", nullptr},  // likewise
      {"NTAccount", SystemGroupKept},
      {"NTDomain", SystemDomainKept},
      {"ForwardUnknown", nullptr},  // an address mail is sent to
      {"Flags", SystemUsersFlagKept},
  };
};

template <>
struct Scope<USERSTRUCT> {
  using R = USERSTRUCT;
  static constexpr const char* kClosed = nullptr;
  static inline const std::vector<FieldRule<R>> kRules = {
      {"Id", IdOfDomain<R>},
      {"Alias", nullptr},  // a local part of the domain (the save checks it names no path)
      {"Domain", OfTheDomain<R>},
      {"Flags", NoFullRight},  // before the rest: such a record is not the domain's to change at all
      {"Password", nullptr},
      {"Name", nullptr},
      {"Mailbox", UserMailbox},
      {"Account", LoginName},
      {"MailAccount", MailAccountsOfDomain},
      {"CopyIn", nullptr},  // addresses mail is sent to
      {"CopyOut", nullptr},
      {"Responder", ResponderOfDomain},
      {"AddToList", ListOfDomain},
      {"DeleteOlder", nullptr},
      {"ForwardOlder", nullptr},
      {"ForwardOlderTo", nullptr},
      {"InfoOlder", nullptr},
      {"Limit", nullptr},
  };
};

template <>
struct Scope<LISTSTRUCT> {
  using R = LISTSTRUCT;
  static constexpr const char* kClosed = nullptr;
  static inline const std::vector<FieldRule<R>> kRules = {
      {"Id", IdOfDomain<R>},
      {"Alias", nullptr},
      {"Domain", OfTheDomain<R>},
      {"Name", nullptr},
      {"MemberFile", DomainFile<R, 260, &R::MemberFile>},
      {"IndexFile", DomainFile<R, 260, &R::IndexFile>},
      {"OwnerAlias", nullptr},  // judged with its domain
      {"OwnerDomain", ListOwnerOfDomain},
      {"Flags", CopiesFromOwnOwner},
      {"OwnerPerm", nullptr},
      {"MemberPerm", nullptr},
      {"AllPerm", nullptr},
      {"Responder", DomainFile<R, 128, &R::Responder>},  // the welcome text's file
      {"LogFile", DomainFile<R, 260, &R::LogFile>},
      {"HeaderFile", DomainFile<R, 260, &R::HeaderFile>},
      {"FooterFile", DomainFile<R, 260, &R::FooterFile>},
      {"MaxSize", nullptr},
      {"MaxRecip", nullptr},
  };
};

template <>
struct Scope<AUTOSTRUCT> {
  using R = AUTOSTRUCT;
  static constexpr const char* kClosed = nullptr;
  static inline const std::vector<FieldRule<R>> kRules = {
      {"Id", IdOfDomain<R>},
      {"Name", nullptr},
      {"Domain", OfTheDomain<R>},
      {"FileName", DomainFile<R, 260, &R::FileName>},
      {"ResText", nullptr},
      {"Flags", NotGlobal<R, AutoFlagGlobal>},
      {"LogFile", DomainFile<R, 244, &R::LogFile>},
      {"BeginDate", nullptr},
      {"BeginTime", nullptr},
      {"ExpireDate", nullptr},
      {"ExpireTime", nullptr},
      {"Mask", nullptr},
  };
};

template <>
struct Scope<ACCOUNTSTRUCT> {
  using R = ACCOUNTSTRUCT;
  static constexpr const char* kClosed = nullptr;
  // The remote server, its login and the dial-up entry say where the mail
  // comes from; it goes only to the domain's users who name the account
  // (mailproc/account_scope.h).
  static inline const std::vector<FieldRule<R>> kRules = {
      {"Id", IdOfDomain<R>},       {"Name", nullptr},       {"Domain", OfTheDomain<R>},
      {"Host", nullptr},           {"Login", nullptr},      {"Password", nullptr},
      {"Schedule", nullptr},       {"RasProfile", nullptr}, {"RasLogin", nullptr},
      {"RasPassword", nullptr},    {"Flags", NotGlobal<R, AccountFlagGlobal>},
  };
};

template <>
struct Scope<EXECSTRUCT> {
  static constexpr const char* kClosed = "program aliases run programs on the server: the server administrator's";
  static inline const std::vector<FieldRule<EXECSTRUCT>> kRules = {};
};

template <>
struct Scope<ROUTESTRUCT> {
  static constexpr const char* kClosed = "routes steer the mail of every domain: the server administrator's";
  static inline const std::vector<FieldRule<ROUTESTRUCT>> kRules = {};
};

// The rows of a list's files: the file itself is held to the domain's lists
// by the caller (mailproc/record_streams.h).
template <>
struct Scope<LISTMEMBER> {
  static constexpr const char* kClosed = nullptr;
  static inline const std::vector<FieldRule<LISTMEMBER>> kRules = {{"Address", nullptr}, {"Name", nullptr}};
};

template <>
struct Scope<LISTFILE> {
  using R = LISTFILE;
  static constexpr const char* kClosed = nullptr;
  static inline const std::vector<FieldRule<R>> kRules = {
      {"FileName", nullptr},
      {"Path", DomainFile<R, 260, &R::Path>},
      {"Description", nullptr},
      {"Flags", nullptr},
  };
};

template <class R>
std::string FirstRefusal(const Judged<R>& j) {
  for (const FieldRule<R>& rule : Scope<R>::kRules) {
    if (!rule.check) continue;
    if (std::string why = rule.check(j); !why.empty()) return std::string(rule.field) + ": " + why;
  }
  return std::string();
}

}  // namespace

// A domain's folders: its mailboxes below MailPath/<domain>, its list and
// responder files below ConfigPath/<domain> (an existing folder is found
// without regard to case).
bool MailboxInDomain(std::string_view mailbox, const char* domain) {
  std::string path;
  if (!Limited(domain) || !MailboxPath(std::string(mailbox), path)) return false;
  const std::string folder = platform::FindNoCase(GetServerSettings()->MailPath, domain);
  return platform::PathInside(path, folder) && !platform::PathInside(folder, path);
}

bool FileInDomain(std::string_view name, const char* domain) {
  if (name.empty()) return true;  // no file
  std::string path;
  if (!Limited(domain) || !ConfigFilePath(std::string(name), path)) return false;
  return platform::PathInside(path, platform::FindNoCase(GetServerSettings()->ConfigPath, domain));
}

std::string UserMailboxFolder(const USERSTRUCT& r) {
  if (r.Flags & UserFlagRemote) return std::string();
  return r.Mailbox[0] ? std::string(r.Mailbox) : std::string(r.Alias);
}

// A login finds the user whose login name it is, then "alias@domain", then
// a bare alias (mailproc/login_user.h): each of these names of a user of
// another domain, or of an administrator of the whole server, is his. A
// name with another domain is refused even while no user there has it.
std::string LoginNameRefusal(std::string_view name, const char* domain) {
  if (name.empty()) return std::string();
  std::string text(name), alias, nameDomain;
  ParseHeaderAddress(text, alias, nameDomain, nullptr);
  if (!nameDomain.empty() && !AsciiEqualNoCase(nameDomain, domain))
    return "the login name " + Quoted(name) + " names a user of " + nameDomain;
  std::string why;
  AnyStored<USERSTRUCT>([&](const USERSTRUCT& u) {
    const bool other = !AsciiEqualNoCase(u.Domain, domain);
    if (!other && !FullAdministrator(u)) return false;
    const bool taken = AsciiEqualNoCase(Text(u.Account), name) ||
                       (!alias.empty() && AsciiEqualNoCase(Text(u.Alias), alias) &&
                        (nameDomain.empty() || AsciiEqualNoCase(Text(u.Domain), nameDomain)));
    if (taken)
      why = "the login name " + Quoted(name) + " is one " +
            (other ? std::string("a user of another domain") : std::string("the server's administrator")) +
            " logs in with";
    return taken;
  });
  return why;
}

template <class R>
std::string DomainAdminStoreRefusal(const R& r, const char* domain) {
  if (Scope<R>::kClosed) return Scope<R>::kClosed;
  R stored;
  if constexpr (records::TableKind<R>)
    Overwritten(r, domain, &stored);
  else
    Zero(&stored);
  return FirstRefusal(Judged<R>{r, stored, domain});
}

template <class R>
std::string DomainAdminDeleteRefusal(const R& r, const char* domain) {
  if (Scope<R>::kClosed) return Scope<R>::kClosed;
  R none;
  Zero(&none);
  const Judged<R> j{r, none, domain};
  if constexpr (records::TableKind<R>) {
    if (std::string why = IdOfDomain(j); !why.empty()) return "Id: " + why;
    if (std::string why = OfTheDomain(j); !why.empty()) return std::string(records::HasDomain<R> ? "Domain" : "Name") + ": " + why;
  }
  if constexpr (std::is_same_v<R, USERSTRUCT>) {
    // The user the delete finds by its key, or by its Id.
    USERSTRUCT stored;
    const bool byKey = FullAdministratorNamed(Text(r.Alias), domain);
    const bool byId = r.Id > 0 && FindStoredById(r, domain, &stored) && FullAdministrator(stored);
    if (byKey || byId) return "Flags: the user is an administrator of the whole server";
  }
  if constexpr (std::is_same_v<R, ACCOUNTSTRUCT>) {
    ACCOUNTSTRUCT global{};
    if (ReadGlobalAccount(r.Name, &global))
      return "Name: the domain's users naming " + Quoted(Text(r.Name)) + " would collect the global account instead";
  }
  return std::string();
}

template <class R>
std::vector<std::string> DomainAdminScopeFields() {
  std::vector<std::string> out;
  for (const FieldRule<R>& rule : Scope<R>::kRules) out.push_back(rule.field);
  return out;
}

#define TAVRIN_SCOPE_KIND(R)                                                   \
  template std::string DomainAdminStoreRefusal<R>(const R&, const char*);  \
  template std::string DomainAdminDeleteRefusal<R>(const R&, const char*); \
  template std::vector<std::string> DomainAdminScopeFields<R>();
TAVRIN_SCOPE_KIND(DOMAINSTRUCT)
TAVRIN_SCOPE_KIND(USERSTRUCT)
TAVRIN_SCOPE_KIND(LISTSTRUCT)
TAVRIN_SCOPE_KIND(AUTOSTRUCT)
TAVRIN_SCOPE_KIND(EXECSTRUCT)
TAVRIN_SCOPE_KIND(ACCOUNTSTRUCT)
TAVRIN_SCOPE_KIND(ROUTESTRUCT)
TAVRIN_SCOPE_KIND(LISTMEMBER)
TAVRIN_SCOPE_KIND(LISTFILE)
#undef TAVRIN_SCOPE_KIND
