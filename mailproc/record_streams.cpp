// One generic answer builder and one generic request handler serve all
// table kinds; the kind's table (common/record_traits.h) and its exports
// (userdb/tvr_db_kinds.h) say what differs.
#include "mailproc/record_streams.h"

#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/mailpaths.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "common/stream_fields.h"
#include "common/streamlines.h"
#include "mailproc/account_scope.h"
#include "mailproc/maildb.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

namespace {

constexpr size_t kDomainBuffer = 128;  // what the lookups may write into
constexpr size_t kListFileArgWidth = 255;
constexpr size_t kFileArgWidth = 260;

enum class KeyForm {
  Name,         // DOMAIN, ROUTE: the name; text after "|" ignored
  NameDomain,   // AUTO, POPA: "name|domain"
  AliasDomain,  // USER, LIST, EXEC: "alias|domain" or an address
};

// The GET key of each kind (records::Kind<R>): a name for domains and
// routes; "name|domain" for responders and accounts; "alias|domain" or an
// address for the kinds whose key is an address's local part.
template <class R>
constexpr KeyForm kKeyForm = !records::HasDomain<R>      ? KeyForm::Name
                             : records::Kind<R>::kAddress ? KeyForm::AliasDomain
                                                          : KeyForm::NameDomain;

// The domain a record belongs to under a domain limit ("" for routes).
template <class R>
const char* OwnerOf(const R& r) {
  const char* owner = records::OwnerDomainOf(r);
  return owner ? owner : "";
}

template <class R>
void Zero(R* r) {
  std::memset(static_cast<void*>(r), 0, sizeof(R));
}

bool Limited(const char* limit) { return limit != nullptr && *limit != '\0'; }

std::string_view TrimKey(std::string_view key) {
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == '\r' || key.back() == '\n')) key.remove_suffix(1);
  return key;
}

// Reads the record a GET key names into `rec` (zeroed when nothing is found).
template <class R>
void Lookup(std::string_view key, const char* limit, R* rec) {
  constexpr bool kIsDomain = std::is_same_v<R, DOMAINSTRUCT>;
  const bool limited = Limited(limit);
  bool found = false;
  Zero(rec);

  if (!key.empty() && key.front() == '#') {
    std::string_view rest = key.substr(1);
    size_t bar = rest.find('|');
    std::optional<std::string> filter;
    if (bar != std::string_view::npos) filter = std::string(rest.substr(bar + 1));
    if (limited) filter = limit;
    const char* f = filter ? filter->c_str() : nullptr;
    if (kIsDomain && limited) {
      // A domain administrator sees the one domain, as its first record.
      found = !rest.empty() && rest.front() == '~' && tvrdb::Get(MailDb(), limit, nullptr, rec);
    } else if (!rest.empty() && rest.front() == '~') {
      found = tvrdb::GetFirst(MailDb(), rec, f);
    } else if (!rest.empty() && rest.front() == '+') {
      found = tvrdb::GetNext(MailDb(), rec);
    } else {
      found = tvrdb::GetPos(MailDb(), StreamNumber(rest.substr(0, bar)), f, rec);
    }
  } else {
    std::string name, domain;
    size_t bar = key.find('|');
    if (kKeyForm<R> == KeyForm::Name) {
      name = std::string(key.substr(0, bar));
    } else if (bar != std::string_view::npos) {
      name = std::string(key.substr(0, bar));
      domain = std::string(key.substr(bar + 1));
    } else if (kKeyForm<R> == KeyForm::NameDomain) {
      name = std::string(key);
    } else {
      std::string address(key);
      ParseHeaderAddress(address, name, domain, nullptr);
    }
    if (limited && !kIsDomain && domain.empty()) domain = limit;
    char buf[kDomainBuffer];
    CopyBounded(buf, domain.c_str(), sizeof buf);
    found = tvrdb::Get(MailDb(), name.c_str(), buf, rec);
  }
  if (!found || (limited && !AsciiEqualNoCase(OwnerOf(*rec), limit))) Zero(rec);
}

template <class R>
int Answer(std::string* answer, std::string_view key, const char* limit) {
  R rec;
  Lookup(TrimKey(key), limit, &rec);
  answer->clear();
  if (!FormatRecordLine(rec, answer)) {
    // A stored text that would split the line: answer as for no record
    // rather than send fields the client would read in the wrong places.
    Zero(&rec);
    FormatRecordLine(rec, answer);
  }
  return static_cast<int>(answer->size());
}

// The stored record that holds `id`, of any domain: first under the key
// the request names (the usual case), else by walking the table, so that a
// request cannot reach another domain's record by naming its Id under a
// key of its own.
template <class R>
bool FindStoredById(const R& rec, const char* limit, R* stored) {
  char buf[kDomainBuffer];
  CopyBounded(buf, limit, sizeof buf);
  if (tvrdb::Get(MailDb(), records::KeyOf(rec), buf, stored) && stored->Id == rec.Id) return true;
  int lastId = 0;
  for (int pos = 0; tvrdb::GetPos(MailDb(), pos, nullptr, stored); ++pos) {
    if (stored->Id == rec.Id) return true;
    if (stored->Id == lastId) continue;  // the same record again from a later position
    lastId = stored->Id;
  }
  return false;
}

// With a domain limit an EDIT or DELETE by Id first loads the record the Id
// names: it must be of the limit's domain. An Id that names no record
// reaches none (a save then stores a new record).
template <class R>
bool IdStaysInDomain(const R& rec, const char* limit) {
  if (rec.Id <= 0) return true;
  R stored;
  if (!FindStoredById(rec, limit, &stored)) return true;
  return AsciiEqualNoCase(OwnerOf(stored), limit);
}

}  // namespace

// A domain's folders: its mailboxes below MailPath/<domain>, its list and
// responder files below ConfigPath/<domain> (an existing folder is found
// without regard to case). A path is judged with links and ".." resolved.
namespace {

std::string DomainFolder(const std::string& base, const char* domain) {
  return platform::FindNoCase(base, domain);
}

}  // namespace

bool MailboxInDomain(std::string_view mailbox, const char* domain) {
  std::string path;
  if (!Limited(domain) || !MailboxPath(std::string(mailbox), path)) return false;
  const std::string folder = DomainFolder(GetServerSettings()->MailPath, domain);
  return platform::PathInside(path, folder) && !platform::PathInside(folder, path);
}

bool FileInDomain(std::string_view name, const char* domain) {
  if (name.empty()) return true;  // no file
  std::string path;
  if (!Limited(domain) || !ConfigFilePath(std::string(name), path)) return false;
  return platform::PathInside(path, DomainFolder(GetServerSettings()->ConfigPath, domain));
}

std::string UserMailboxFolder(const USERSTRUCT& r) {
  if (r.Flags & UserFlagRemote) return std::string();
  return r.Mailbox[0] ? std::string(r.Mailbox) : std::string(r.Alias);
}

namespace {

// The entries of a MailAccount list, blanks around them dropped.
std::vector<std::string> MailAccountEntries(const char* list) {
  std::vector<std::string> out;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string entry(rest.substr(0, end));
    TrimChar(entry, ' ');
    if (!entry.empty()) out.push_back(entry);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return out;
}

// A domain administrator assigns only accounts of his domain: each entry of
// the user's MailAccount that the stored user did not hold already must be
// the plain name of an account of the domain. A pattern would also reach
// the global accounts of the server's administrator, today's and those yet
// to come, and a name the domain has no account of would reach the global
// one of that name.
bool MailAccountStaysInDomain(const USERSTRUCT& r, const char* limit) {
  std::vector<std::string> before;
  USERSTRUCT stored{};
  char domain[kDomainBuffer];
  CopyBounded(domain, r.Domain, sizeof domain);
  if (TVR_DB_GetUser(MailDb(), r.Alias, domain, &stored) && AsciiEqualNoCase(stored.Domain, r.Domain))
    before = MailAccountEntries(stored.MailAccount);
  for (const std::string& entry : MailAccountEntries(r.MailAccount)) {
    bool held = false;
    for (const std::string& b : before) held |= AsciiEqualNoCase(b, entry);
    if (held) continue;
    ACCOUNTSTRUCT a{};
    if (entry.find('*') != std::string::npos || !ReadAccountOfDomain(entry, limit, &a)) return false;
  }
  return true;
}

}  // namespace

bool DomainAdminMayStore(const USERSTRUCT& r, const char* limit) {
  if ((r.Flags & UserFlagAdmin) && !(r.Flags & UserFlagAdminDomainOnly)) return false;
  if (!MailAccountStaysInDomain(r, limit)) return false;
  // A remote user's Mailbox is the address its mail is forwarded to: it
  // must be one, never a folder name that web mail or a login could open.
  if (r.Flags & UserFlagRemote)
    return r.Mailbox[0] == '\0' || (std::strpbrk(r.Mailbox, "/\\") == nullptr && IsValidAddress(r.Mailbox, true, false));
  // A local user without a Mailbox lives in the folder of its alias, which
  // is no folder of the domain.
  return MailboxInDomain(UserMailboxFolder(r), limit);
}
bool DomainAdminMayStore(const LISTSTRUCT& r, const char* limit) {
  for (const char* file : {r.MemberFile, r.IndexFile, r.LogFile, r.HeaderFile, r.FooterFile, r.Responder})
    if (!FileInDomain(file, limit)) return false;
  return true;
}
bool DomainAdminMayStore(const AUTOSTRUCT& r, const char* limit) {
  return !(r.Flags & AutoFlagGlobal) && FileInDomain(r.FileName, limit) && FileInDomain(r.LogFile, limit);
}
bool DomainAdminMayStore(const DOMAINSTRUCT& r, const char* limit) {
  return r.AdminMailbox[0] == '\0' || MailboxInDomain(r.AdminMailbox, limit);
}
bool DomainAdminMayStore(const EXECSTRUCT&, const char*) { return false; }
bool DomainAdminMayStore(const ROUTESTRUCT&, const char*) { return false; }
bool DomainAdminMayStore(const LISTMEMBER&, const char*) { return true; }
bool DomainAdminMayStore(const ACCOUNTSTRUCT& r, const char*) { return !(r.Flags & AccountFlagGlobal); }
bool DomainAdminMayStore(const LISTFILE& r, const char* limit) { return FileInDomain(r.Path, limit); }

bool DomainAdminMayDelete(const ACCOUNTSTRUCT& r, const char*) {
  ACCOUNTSTRUCT global{};
  return !ReadGlobalAccount(r.Name, &global);
}

bool UserLacksPassword(const USERSTRUCT& user) { return !(user.Flags & UserFlagRemote) && user.Password[0] == '\0'; }

namespace {

template <class R>
void Put(std::string_view line, R* rec, bool serverForm, const char* limit) {
  std::string op = ParseRecordLine(line, rec, serverForm);
  if (!serverForm) return;
  if (!RecordTextsTravel(*rec)) return;  // a CR or LF inside a field
  if (Limited(limit) && (!AsciiEqualNoCase(OwnerOf(*rec), limit) || !IdStaysInDomain(*rec, limit)))
    return;
  // A delete takes away only what is the domain's; what a save stores must
  // also stay within the domain administrator's rights.
  const bool save = AsciiEqualNoCase(op, "ADD") || AsciiEqualNoCase(op, "EDIT");
  if (Limited(limit) && (save || std::is_same_v<R, EXECSTRUCT>) && !DomainAdminMayStore(*rec, limit)) return;
  if constexpr (std::is_same_v<R, ACCOUNTSTRUCT>) {
    if (Limited(limit) && !save && !DomainAdminMayDelete(*rec, limit)) return;
  }
  if constexpr (std::is_same_v<R, USERSTRUCT>)
    if (save && UserLacksPassword(*rec)) return;
  if (save)
    tvrdb::Save(MailDb(), rec);
  else if (AsciiEqualNoCase(op, "DELETE"))
    tvrdb::Delete(MailDb(), rec);
}

// Whether `file` is the member file (or file index) of a list of `domain`.
bool FileOfDomainList(const std::string& file, const char* domain, bool memberFile) {
  LISTSTRUCT list;
  int lastId = -1;
  for (int pos = 0; TVR_DB_GetListPos(MailDb(), pos, domain, &list); ++pos) {
    if (list.Id == lastId) continue;  // the same record again from a later position
    lastId = list.Id;
    if (!AsciiEqualNoCase(list.Domain, domain)) continue;
    if (file == (memberFile ? list.MemberFile : list.IndexFile)) return true;
  }
  return false;
}

bool FileServed(const std::string& file, const char* limit, bool memberFile) {
  return !Limited(limit) || FileOfDomainList(file, limit, memberFile);
}

template <class Row>
bool RowsOp(const std::string& op, Row* row, const std::string& file);

template <>
bool RowsOp(const std::string& op, LISTMEMBER* row, const std::string& file) {
  if (AsciiEqualNoCase(op, "ADD")) return TVR_DB_SaveListMember(MailDb(), row, file.c_str());
  if (AsciiEqualNoCase(op, "DELETE")) return TVR_DB_DeleteListMember(MailDb(), row, file.c_str()) != 0;
  return false;
}

template <>
bool RowsOp(const std::string& op, LISTFILE* row, const std::string& file) {
  if (AsciiEqualNoCase(op, "ADD")) return TVR_DB_SaveListFile(MailDb(), row, file.c_str());
  if (AsciiEqualNoCase(op, "DELETE")) return TVR_DB_DeleteListFile(MailDb(), row, file.c_str()) != 0;
  return false;
}

// "op|file|row fields...": the row operation on `file`, within the limits.
// True when the operation was carried out.
template <class Row>
bool RowRequest(const std::vector<std::string_view>& fields, const std::string& op, size_t fileWidth,
                Row* row, const char* limit) {
  DecodeRecordFields(fields, 2, row);
  std::string file = fields.size() > 1 ? StreamText(fields[1], fileWidth) : std::string();
  if (!IsStreamText(file) || !RecordTextsTravel(*row)) return false;
  if (!FileServed(file, limit, std::is_same_v<Row, LISTMEMBER>)) return false;
  if (Limited(limit) && AsciiEqualNoCase(op, "ADD") && !DomainAdminMayStore(*row, limit)) return false;
  return RowsOp(op, row, file);
}

template <class Row>
int RowAnswer(std::string* answer, std::string_view argument, const char* limit) {
  answer->clear();
  argument = TrimKey(argument);
  size_t bar = argument.find('|');
  std::string file = StreamText(argument.substr(0, bar), kFileArgWidth);
  size_t i = bar == std::string_view::npos ? argument.size() : bar;
  while (i < argument.size() && (argument[i] == '|' || argument[i] == ' ' || argument[i] == '\t')) ++i;
  if (i >= argument.size() || argument[i] != '#') return 0;
  if (!FileServed(file, limit, std::is_same_v<Row, LISTMEMBER>)) return 0;
  int pos = StreamNumber(argument.substr(i + 1));

  Row row;
  Zero(&row);
  bool found;
  if constexpr (std::is_same_v<Row, LISTMEMBER>)
    found = TVR_DB_GetListMemberPos(MailDb(), &row, file.c_str(), pos);
  else
    found = TVR_DB_GetListFilePos(MailDb(), &row, file.c_str(), pos);
  if (!found) Zero(&row);
  if (!FormatRecordLine(row, answer)) {
    Zero(&row);
    FormatRecordLine(row, answer);
  }
  return static_cast<int>(answer->size());
}

template <class Row>
void ParseRows(std::string_view line, Row* row, bool serverForm, const char* limit) {
  if (!serverForm) {
    ParseRecordLine(line, row);
    return;
  }
  std::vector<std::string_view> fields = SplitStreamLine(line);
  std::string op = fields.empty() ? std::string() : StreamText(fields[0], kStreamOperationWidth);
  RowRequest(fields, op, kFileArgWidth, row, limit);
}

}  // namespace

int FormatDomainStream(std::string* a, std::string_view k, const char* l) { return Answer<DOMAINSTRUCT>(a, k, l); }
int FormatUserStream(std::string* a, std::string_view k, const char* l) { return Answer<USERSTRUCT>(a, k, l); }
int FormatListStream(std::string* a, std::string_view k, const char* l) { return Answer<LISTSTRUCT>(a, k, l); }
int FormatExecStream(std::string* a, std::string_view k, const char* l) { return Answer<EXECSTRUCT>(a, k, l); }
int FormatAutoStream(std::string* a, std::string_view k, const char* l) { return Answer<AUTOSTRUCT>(a, k, l); }
int FormatAccountStream(std::string* a, std::string_view k, const char* l) {
  return Answer<ACCOUNTSTRUCT>(a, k, l);
}
int FormatRouteStream(std::string* a, std::string_view k) { return Answer<ROUTESTRUCT>(a, k, nullptr); }

int FormatMemberStream(std::string* a, std::string_view arg, const char* l) {
  return RowAnswer<LISTMEMBER>(a, arg, l);
}
int FormatListFileStream(std::string* a, std::string_view arg, const char* l) {
  return RowAnswer<LISTFILE>(a, arg, l);
}

void ParseDomainStream(std::string_view line, DOMAINSTRUCT* r, bool s, const char* l) { Put(line, r, s, l); }
void ParseUserStream(std::string_view line, USERSTRUCT* r, bool s, const char* l) { Put(line, r, s, l); }
void ParseExecStream(std::string_view line, EXECSTRUCT* r, bool s, const char* l) { Put(line, r, s, l); }
void ParseAutoStream(std::string_view line, AUTOSTRUCT* r, bool s, const char* l) { Put(line, r, s, l); }
void ParseAccountStream(std::string_view line, ACCOUNTSTRUCT* r, bool s, const char* l) { Put(line, r, s, l); }
void ParseRouteStream(std::string_view line, ROUTESTRUCT* r, bool s) { Put(line, r, s, nullptr); }

void ParseListStream(std::string_view line, LISTSTRUCT* record, bool serverForm, const char* limit) {
  if (serverForm) {
    // The member and file operations carry no LIST line after their word.
    std::vector<std::string_view> fields = SplitStreamLine(line);
    std::string op = fields.empty() ? std::string() : StreamText(fields[0], kStreamOperationWidth);
    const bool member = AsciiEqualNoCase(op, "ADDMEMBER") || AsciiEqualNoCase(op, "DELETEMEMBER");
    const bool file = AsciiEqualNoCase(op, "ADDLFILE") || AsciiEqualNoCase(op, "DELETELFILE");
    if (member || file) {
      Zero(record);
      const std::string rowOp = AsciiStartsWithNoCase(op, "ADD") ? "ADD" : "DELETE";
      bool done;
      if (member) {
        LISTMEMBER row;
        done = RowRequest(fields, rowOp, kListFileArgWidth, &row, limit);
      } else {
        LISTFILE row;
        done = RowRequest(fields, rowOp, kListFileArgWidth, &row, limit);
      }
      // The answer of the control service tells the client whether its row
      // was written: it has no record of its own to show an Id of.
      record->Id = done ? 1 : 0;
      return;
    }
  }
  Put(line, record, serverForm, limit);
}

void ParseMemberStream(std::string_view line, LISTMEMBER* r, bool s, const char* l) { ParseRows(line, r, s, l); }
void ParseListFileStream(std::string_view line, LISTFILE* r, bool s, const char* l) { ParseRows(line, r, s, l); }
