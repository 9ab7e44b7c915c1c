// One generic answer builder and one generic request handler serve all
// table kinds; the kind's table (common/record_traits.h) and its exports
// (userdb/tvr_db_kinds.h) say what differs.
#include "mailproc/record_streams.h"

#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/address.h"
#include "common/field_text.h"
#include "common/ascii.h"
#include "common/mailpaths.h"
#include "common/record_traits.h"
#include "common/stream_fields.h"
#include "common/streamlines.h"
#include "mailproc/admin_scope.h"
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

// Hands a refusal to a caller that asked for it.
void Said(std::string* refusal, std::string why) {
  if (refusal) *refusal = std::move(why);
}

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

}  // namespace

bool UserLacksPassword(const USERSTRUCT& user) { return !(user.Flags & UserFlagRemote) && user.Password[0] == '\0'; }

namespace {

// Why the user database did not do what it was asked.
std::string StoreRefusal() {
  if (std::string why = TVR_DB_GetLastRefusal(MailDb()); !why.empty()) return why;
  if (TVR_DB_GetLastStatus(MailDb()) == TvrDbUnavailable) return "the user database does not answer";
  return "the user database did not store it";
}

// A line is read only up to a NUL (common/stream_fields.h): a password cut
// there, and every field after it empty. Nothing of such a line is stored.
constexpr char kHoldsNul[] = "a field holds a NUL";

template <class R>
std::string Put(std::string_view line, R* rec, bool serverForm, const char* limit) {
  if (serverForm && line.find('\0') != std::string_view::npos) return kHoldsNul;
  std::string tooLong;
  std::string op = ParseRecordLine(line, rec, serverForm, &tooLong);
  if (!serverForm) return std::string();
  if (!RecordTextsTravel(*rec)) return "a field holds a line break";
  // A cut key would name another record, a cut text store what nobody sent.
  if (!tooLong.empty()) return tooLong;
  const bool save = AsciiEqualNoCase(op, "ADD") || AsciiEqualNoCase(op, "EDIT");
  if (!save && !AsciiEqualNoCase(op, "DELETE")) return "no such operation: \"" + op + "\"";
  if (Limited(limit)) {
    std::string why = save ? DomainAdminStoreRefusal(*rec, limit) : DomainAdminDeleteRefusal(*rec, limit);
    if (!why.empty()) return why;
  }
  if constexpr (std::is_same_v<R, USERSTRUCT>)
    if (save && UserLacksPassword(*rec))
      return "the user " + std::string(rec->Alias) + "@" + rec->Domain + " needs a password";
  if (!save) {
    tvrdb::Delete(MailDb(), rec);  // a delete that finds nothing has nothing to refuse
    return std::string();
  }
  // The user database judges every field of what it stores (one record per
  // key, files and mailboxes where they belong, one role per file) and
  // says why it refuses a save.
  if (tvrdb::Save(MailDb(), rec) < 0) return StoreRefusal();
  return std::string();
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

// Why a row request may not touch `file` ("" when it may); `resolved` gets
// the path to act on. Every session's file lies in the configuration
// folder, as the list server reads it; a domain administrator's is a list's
// of its domain.
std::string FileRefusal(const std::string& file, const char* limit, bool memberFile, std::string& resolved) {
  if (!ResolvedConfigFilePath(file, resolved)) return "\"" + file + "\" does not lie in the configuration folder";
  if (Limited(limit) && !FileOfDomainList(file, limit, memberFile))
    return "\"" + file + "\" is the " + (memberFile ? "member file" : "file index") + " of no list of " + limit;
  return std::string();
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
// Why it was not carried out, or "".
template <class Row>
std::string RowRequest(const std::vector<std::string_view>& fields, const std::string& op, size_t fileWidth,
                       Row* row, const char* limit) {
  std::string tooLong;
  DecodeRecordFields(fields, 2, row, &tooLong);
  if (fields.size() > 1 && fields[1].size() >= fileWidth) tooLong = TooLongReason("the file", fileWidth - 1);
  std::string file = fields.size() > 1 ? StreamText(fields[1], fileWidth) : std::string();
  if (!IsStreamText(file) || !RecordTextsTravel(*row)) return "a field holds a line break";
  if (!tooLong.empty()) return tooLong;
  std::string path;
  if (std::string why = FileRefusal(file, limit, std::is_same_v<Row, LISTMEMBER>, path); !why.empty()) return why;
  if (Limited(limit) && AsciiEqualNoCase(op, "ADD"))
    if (std::string why = DomainAdminStoreRefusal(*row, limit); !why.empty()) return why;
  if (!RowsOp(op, row, path)) return StoreRefusal();
  return std::string();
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
  std::string path;
  if (!FileRefusal(file, limit, std::is_same_v<Row, LISTMEMBER>, path).empty()) return 0;
  int pos = StreamNumber(argument.substr(i + 1));

  Row row;
  Zero(&row);
  bool found;
  if constexpr (std::is_same_v<Row, LISTMEMBER>)
    found = TVR_DB_GetListMemberPos(MailDb(), &row, path.c_str(), pos);
  else
    found = TVR_DB_GetListFilePos(MailDb(), &row, path.c_str(), pos);
  if (!found) Zero(&row);
  if (!FormatRecordLine(row, answer)) {
    Zero(&row);
    FormatRecordLine(row, answer);
  }
  return static_cast<int>(answer->size());
}

template <class Row>
void ParseRows(std::string_view line, Row* row, bool serverForm, const char* limit, std::string* refusal) {
  if (!serverForm) {
    ParseRecordLine(line, row);
    return;
  }
  if (line.find('\0') != std::string_view::npos) {
    Said(refusal, kHoldsNul);
    return;
  }
  std::vector<std::string_view> fields = SplitStreamLine(line);
  std::string op = fields.empty() ? std::string() : StreamText(fields[0], kStreamOperationWidth);
  Said(refusal, RowRequest(fields, op, kFileArgWidth, row, limit));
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

void ParseDomainStream(std::string_view line, DOMAINSTRUCT* r, bool s, const char* l, std::string* why) {
  Said(why, Put(line, r, s, l));
}
void ParseUserStream(std::string_view line, USERSTRUCT* r, bool s, const char* l, std::string* why) {
  Said(why, Put(line, r, s, l));
}
void ParseExecStream(std::string_view line, EXECSTRUCT* r, bool s, const char* l, std::string* why) {
  Said(why, Put(line, r, s, l));
}
void ParseAutoStream(std::string_view line, AUTOSTRUCT* r, bool s, const char* l, std::string* why) {
  Said(why, Put(line, r, s, l));
}
void ParseAccountStream(std::string_view line, ACCOUNTSTRUCT* r, bool s, const char* l, std::string* why) {
  Said(why, Put(line, r, s, l));
}
void ParseRouteStream(std::string_view line, ROUTESTRUCT* r, bool s, std::string* why) {
  Said(why, Put(line, r, s, nullptr));
}

void ParseListStream(std::string_view line, LISTSTRUCT* record, bool serverForm, const char* limit,
                     std::string* refusal) {
  if (serverForm) {
    // The member and file operations carry no LIST line after their word.
    std::vector<std::string_view> fields = SplitStreamLine(line);
    std::string op = fields.empty() ? std::string() : StreamText(fields[0], kStreamOperationWidth);
    const bool member = AsciiEqualNoCase(op, "ADDMEMBER") || AsciiEqualNoCase(op, "DELETEMEMBER");
    const bool file = AsciiEqualNoCase(op, "ADDLFILE") || AsciiEqualNoCase(op, "DELETELFILE");
    if (member || file) {
      Zero(record);
      const std::string rowOp = AsciiStartsWithNoCase(op, "ADD") ? "ADD" : "DELETE";
      std::string why;
      if (member) {
        LISTMEMBER row;
        why = RowRequest(fields, rowOp, kListFileArgWidth, &row, limit);
      } else {
        LISTFILE row;
        why = RowRequest(fields, rowOp, kListFileArgWidth, &row, limit);
      }
      // The answer of the control service tells the client whether its row
      // was written: it has no record of its own to show an Id of.
      record->Id = why.empty() ? 1 : 0;
      Said(refusal, why);
      return;
    }
  }
  Said(refusal, Put(line, record, serverForm, limit));
}

void ParseMemberStream(std::string_view line, LISTMEMBER* r, bool s, const char* l, std::string* why) {
  ParseRows(line, r, s, l, why);
}
void ParseListFileStream(std::string_view line, LISTFILE* r, bool s, const char* l, std::string* why) {
  ParseRows(line, r, s, l, why);
}
