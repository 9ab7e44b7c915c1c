// One generic answer builder and one generic request handler serve all
// table kinds; the Kind<R> traits below say which TVR_DB_ call each step
// uses and how the kind's key is written.
#include "mailproc/record_streams.h"

#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/stream_fields.h"
#include "common/streamlines.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace {

constexpr size_t kDomainBuffer = 128;  // what the lookups may write into
constexpr size_t kListFileArgWidth = 255;
constexpr size_t kFileArgWidth = 260;

enum class KeyForm {
  Name,         // DOMAIN, ROUTE: the name; text after "|" ignored
  NameDomain,   // AUTO, POPA: "name|domain"
  AliasDomain,  // USER, LIST, EXEC: "alias|domain" or an address
};

template <class R>
struct Kind;

template <>
struct Kind<DOMAINSTRUCT> {
  static constexpr KeyForm kKey = KeyForm::Name;
  static bool First(DOMAINSTRUCT* r, const char*) { return TVR_DB_GetFirstDomain(MailDb(), r); }
  static bool Next(DOMAINSTRUCT* r) { return TVR_DB_GetNextDomain(MailDb(), r); }
  static bool Pos(int p, const char*, DOMAINSTRUCT* r) { return TVR_DB_GetDomainPos(MailDb(), p, r); }
  static bool Get(const char* key, char*, DOMAINSTRUCT* r) { return TVR_DB_GetDomain(MailDb(), key, r); }
  static int Save(DOMAINSTRUCT* r) { return TVR_DB_SaveDomain(MailDb(), r); }
  static int Delete(DOMAINSTRUCT* r) { return TVR_DB_DeleteDomain(MailDb(), r); }
  static const char* Key(const DOMAINSTRUCT& r) { return r.Name; }
  static const char* Domain(const DOMAINSTRUCT& r) { return r.Name; }
};

template <>
struct Kind<USERSTRUCT> {
  static constexpr KeyForm kKey = KeyForm::AliasDomain;
  static bool First(USERSTRUCT* r, const char* f) { return TVR_DB_GetFirstUser(MailDb(), r, f); }
  static bool Next(USERSTRUCT* r) { return TVR_DB_GetNextUser(MailDb(), r); }
  static bool Pos(int p, const char* f, USERSTRUCT* r) { return TVR_DB_GetUserPos(MailDb(), p, f, r); }
  static bool Get(const char* k, char* d, USERSTRUCT* r) { return TVR_DB_GetUser(MailDb(), k, d, r); }
  static int Save(USERSTRUCT* r) { return TVR_DB_SaveUser(MailDb(), r); }
  static int Delete(USERSTRUCT* r) { return TVR_DB_DeleteUser(MailDb(), r); }
  static const char* Key(const USERSTRUCT& r) { return r.Alias; }
  static const char* Domain(const USERSTRUCT& r) { return r.Domain; }
};

template <>
struct Kind<LISTSTRUCT> {
  static constexpr KeyForm kKey = KeyForm::AliasDomain;
  static bool First(LISTSTRUCT* r, const char* f) { return TVR_DB_GetFirstList(MailDb(), r, f); }
  static bool Next(LISTSTRUCT* r) { return TVR_DB_GetNextList(MailDb(), r); }
  static bool Pos(int p, const char* f, LISTSTRUCT* r) { return TVR_DB_GetListPos(MailDb(), p, f, r); }
  static bool Get(const char* k, char* d, LISTSTRUCT* r) { return TVR_DB_GetList(MailDb(), k, d, r); }
  static int Save(LISTSTRUCT* r) { return TVR_DB_SaveList(MailDb(), r); }
  static int Delete(LISTSTRUCT* r) { return TVR_DB_DeleteList(MailDb(), r); }
  static const char* Key(const LISTSTRUCT& r) { return r.Alias; }
  static const char* Domain(const LISTSTRUCT& r) { return r.Domain; }
};

template <>
struct Kind<EXECSTRUCT> {
  static constexpr KeyForm kKey = KeyForm::AliasDomain;
  static bool First(EXECSTRUCT* r, const char* f) { return TVR_DB_GetFirstExec(MailDb(), r, f); }
  static bool Next(EXECSTRUCT* r) { return TVR_DB_GetNextExec(MailDb(), r); }
  static bool Pos(int p, const char* f, EXECSTRUCT* r) { return TVR_DB_GetExecPos(MailDb(), p, f, r); }
  static bool Get(const char* k, char* d, EXECSTRUCT* r) { return TVR_DB_GetExec(MailDb(), k, d, r); }
  static int Save(EXECSTRUCT* r) { return TVR_DB_SaveExec(MailDb(), r); }
  static int Delete(EXECSTRUCT* r) { return TVR_DB_DeleteExec(MailDb(), r); }
  static const char* Key(const EXECSTRUCT& r) { return r.Alias; }
  static const char* Domain(const EXECSTRUCT& r) { return r.Domain; }
};

template <>
struct Kind<AUTOSTRUCT> {
  static constexpr KeyForm kKey = KeyForm::NameDomain;
  static bool First(AUTOSTRUCT* r, const char* f) { return TVR_DB_GetFirstAuto(MailDb(), r, f); }
  static bool Next(AUTOSTRUCT* r) { return TVR_DB_GetNextAuto(MailDb(), r); }
  static bool Pos(int p, const char* f, AUTOSTRUCT* r) { return TVR_DB_GetAutoPos(MailDb(), p, f, r); }
  static bool Get(const char* k, char* d, AUTOSTRUCT* r) { return TVR_DB_GetAuto(MailDb(), k, d, r); }
  static int Save(AUTOSTRUCT* r) { return TVR_DB_SaveAuto(MailDb(), r); }
  static int Delete(AUTOSTRUCT* r) { return TVR_DB_DeleteAuto(MailDb(), r); }
  static const char* Key(const AUTOSTRUCT& r) { return r.Name; }
  static const char* Domain(const AUTOSTRUCT& r) { return r.Domain; }
};

template <>
struct Kind<ACCOUNTSTRUCT> {
  static constexpr KeyForm kKey = KeyForm::NameDomain;
  static bool First(ACCOUNTSTRUCT* r, const char* f) { return TVR_DB_GetFirstAccount(MailDb(), r, f); }
  static bool Next(ACCOUNTSTRUCT* r) { return TVR_DB_GetNextAccount(MailDb(), r); }
  static bool Pos(int p, const char* f, ACCOUNTSTRUCT* r) { return TVR_DB_GetAccountPos(MailDb(), p, f, r); }
  static bool Get(const char* k, char* d, ACCOUNTSTRUCT* r) { return TVR_DB_GetAccount(MailDb(), k, d, r); }
  static int Save(ACCOUNTSTRUCT* r) { return TVR_DB_SaveAccount(MailDb(), r); }
  static int Delete(ACCOUNTSTRUCT* r) { return TVR_DB_DeleteAccount(MailDb(), r); }
  static const char* Key(const ACCOUNTSTRUCT& r) { return r.Name; }
  static const char* Domain(const ACCOUNTSTRUCT& r) { return r.Domain; }
};

template <>
struct Kind<ROUTESTRUCT> {
  static constexpr KeyForm kKey = KeyForm::Name;
  static bool First(ROUTESTRUCT* r, const char*) { return TVR_DB_GetFirstRoute(MailDb(), r); }
  static bool Next(ROUTESTRUCT* r) { return TVR_DB_GetNextRoute(MailDb(), r); }
  static bool Pos(int p, const char*, ROUTESTRUCT* r) { return TVR_DB_GetRoutePos(MailDb(), p, r); }
  static bool Get(const char* key, char*, ROUTESTRUCT* r) { return TVR_DB_GetRoute(MailDb(), key, r); }
  static int Save(ROUTESTRUCT* r) { return TVR_DB_SaveRoute(MailDb(), r); }
  static int Delete(ROUTESTRUCT* r) { return TVR_DB_DeleteRoute(MailDb(), r); }
  static const char* Key(const ROUTESTRUCT& r) { return r.Name; }
  static const char* Domain(const ROUTESTRUCT&) { return ""; }
};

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
  using K = Kind<R>;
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
      found = !rest.empty() && rest.front() == '~' && K::Get(limit, nullptr, rec);
    } else if (!rest.empty() && rest.front() == '~') {
      found = K::First(rec, f);
    } else if (!rest.empty() && rest.front() == '+') {
      found = K::Next(rec);
    } else {
      found = K::Pos(StreamNumber(rest.substr(0, bar)), f, rec);
    }
  } else {
    std::string name, domain;
    size_t bar = key.find('|');
    if (K::kKey == KeyForm::Name) {
      name = std::string(key.substr(0, bar));
    } else if (bar != std::string_view::npos) {
      name = std::string(key.substr(0, bar));
      domain = std::string(key.substr(bar + 1));
    } else if (K::kKey == KeyForm::NameDomain) {
      name = std::string(key);
    } else {
      std::string address(key);
      ParseHeaderAddress(address, name, domain, nullptr);
    }
    if (limited && !kIsDomain && domain.empty()) domain = limit;
    char buf[kDomainBuffer];
    CopyBounded(buf, domain.c_str(), sizeof buf);
    found = K::Get(name.c_str(), buf, rec);
  }
  if (!found || (limited && !AsciiEqualNoCase(K::Domain(*rec), limit))) Zero(rec);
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

// With a domain limit an Id must name a record of that domain under the
// record's own key: otherwise the store could take the Id for a record of
// another domain and overwrite or delete it.
template <class R>
bool IdStaysInDomain(const R& rec, const char* limit) {
  if (rec.Id <= 0) return true;
  R stored;
  char buf[kDomainBuffer];
  CopyBounded(buf, limit, sizeof buf);
  if (!Kind<R>::Get(Kind<R>::Key(rec), buf, &stored)) return false;
  return stored.Id == rec.Id && AsciiEqualNoCase(Kind<R>::Domain(stored), limit);
}

template <class R>
void Put(std::string_view line, R* rec, bool serverForm, const char* limit) {
  std::string op = ParseRecordLine(line, rec, serverForm);
  if (!serverForm) return;
  if (!RecordTextsTravel(*rec)) return;  // a CR or LF inside a field
  if (Limited(limit) && (!AsciiEqualNoCase(Kind<R>::Domain(*rec), limit) || !IdStaysInDomain(*rec, limit)))
    return;
  if (AsciiEqualNoCase(op, "ADD") || AsciiEqualNoCase(op, "EDIT"))
    Kind<R>::Save(rec);
  else if (AsciiEqualNoCase(op, "DELETE"))
    Kind<R>::Delete(rec);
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
template <class Row>
void RowRequest(const std::vector<std::string_view>& fields, const std::string& op, size_t fileWidth,
                Row* row, const char* limit) {
  DecodeRecordFields(fields, 2, row);
  std::string file = fields.size() > 1 ? StreamText(fields[1], fileWidth) : std::string();
  if (!IsStreamText(file) || !RecordTextsTravel(*row)) return;
  if (!FileServed(file, limit, std::is_same_v<Row, LISTMEMBER>)) return;
  RowsOp(op, row, file);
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
      if (member) {
        LISTMEMBER row;
        RowRequest(fields, rowOp, kListFileArgWidth, &row, limit);
      } else {
        LISTFILE row;
        RowRequest(fields, rowOp, kListFileArgWidth, &row, limit);
      }
      return;
    }
  }
  Put(line, record, serverForm, limit);
}

void ParseMemberStream(std::string_view line, LISTMEMBER* r, bool s, const char* l) { ParseRows(line, r, s, l); }
void ParseListFileStream(std::string_view line, LISTFILE* r, bool s, const char* l) { ParseRows(line, r, s, l); }
