#include "userdb/odbc_store.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/odbc.h"
#include "common/scramble.h"
#include "platform/clock.h"
#include "userdb/odbc_schema.h"

namespace userdb {

int32_t NextOdbcRecordId(int32_t last, int64_t now) {
  platform::LocalTime u = platform::ToUtcTime(now);
  uint32_t v = static_cast<uint32_t>(u.year % 32);
  v = (v << 4) | static_cast<uint32_t>(u.month & 0xf);
  v = (v << 5) | static_cast<uint32_t>(u.day & 0x1f);
  v = (v << 5) | static_cast<uint32_t>(u.hour & 0x1f);
  v = (v << 6) | static_cast<uint32_t>(u.minute & 0x3f);
  // Five, not six: seconds 32..59 share their top bit with the minute's
  // lowest, as the flat store's Ids always have.
  v = (v << 5) | static_cast<uint32_t>(u.second & 0x3f);
  int32_t id = static_cast<int32_t>(v);
  while (id <= last) id += 10;
  return id;
}

namespace {

// --- Field helpers ----------------------------------------------------------

template <size_t N>
void Put(char (&dst)[N], const std::string& v) {
  size_t n = v.size() < N - 1 ? v.size() : N - 1;
  memcpy(dst, v.data(), n);
  dst[n] = '\0';
}

std::string TrimBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Reads text column `col` into a buffer of `size` bytes, trailing blanks
// (the padding of fixed-width columns) removed.
std::string Col(OdbcStatement& s, int col, size_t size) { return TrimBlanks(s.Text(col, size)); }

template <size_t N>
std::string Str(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

struct Column {
  const char* name;
  OdbcParam value;
};

// --- Per-kind mapping -------------------------------------------------------
// Write(): every column but Id, in table order, with the stored forms.
// Read(): the columns of OdbcTableColumns, Id first.

struct DomainMap {
  using Rec = DOMAINSTRUCT;
  static const OdbcTableColumns& Cols() { return DomainColumns(); }
  static constexpr bool kHasDomain = false;
  static std::string Key(const Rec& r) { return Str(r.Name); }
  static std::string DomainOf(const Rec& r) { return Str(r.Name); }
  static std::vector<Column> Write(const Rec& r, bool) {
    return {{"Name", OdbcText(Str(r.Name))},
            {"Description", OdbcText(Str(r.Description))},
            {"AdminAlias", OdbcText(Str(r.AdminAlias))},
            {"AdminMailbox", OdbcText(Str(r.AdminMailbox))},
            {"ListservAlias", OdbcText(Str(r.ListservAlias))},
            {"NTAccount", OdbcText(Str(r.NTAccount))},
            {"NTDomain", OdbcText(Str(r.NTDomain))},
            {"ForwardUnknown", OdbcText(Str(r.ForwardUnknown))},
            {"Flags", OdbcInt(r.Flags)}};
  }
  static void Read(OdbcStatement& s, Rec& r, bool) {
    r.Id = s.Int(1);
    Put(r.Name, Col(s, 2, 128));
    Put(r.Description, Col(s, 3, 230));
    Put(r.AdminAlias, Col(s, 4, 128));
    Put(r.AdminMailbox, Col(s, 5, 128));
    Put(r.ListservAlias, Col(s, 6, 128));
    Put(r.NTAccount, Col(s, 7, 128));
    Put(r.NTDomain, Col(s, 8, 128));
    Put(r.ForwardUnknown, Col(s, 9, 230));
    r.Flags = s.Int(10);
  }
};

std::string StoredPassword(const std::string& plain, bool scramble) {
  return scramble && !plain.empty() ? ScrambleText(plain, true) : plain;
}
std::string PlainPassword(const std::string& stored, bool scramble) {
  return scramble && !stored.empty() ? UnscrambleText(stored, true) : stored;
}

struct UserMap {
  using Rec = USERSTRUCT;
  static const OdbcTableColumns& Cols() { return UserColumns(); }
  static constexpr bool kHasDomain = true;
  static std::string Key(const Rec& r) { return Str(r.Alias); }
  static std::string DomainOf(const Rec& r) { return Str(r.Domain); }
  static std::vector<Column> Write(const Rec& r, bool scramble) {
    int32_t older = static_cast<int32_t>((static_cast<uint32_t>(r.InfoOlder) << 16) |
                                         (static_cast<uint32_t>(r.ForwardOlder) & 0xffff));
    return {{"Alias", OdbcText(Str(r.Alias))},
            {"Domain", OdbcText(Str(r.Domain))},
            {"Password", OdbcText(StoredPassword(Str(r.Password), scramble))},
            {"Name", OdbcText(Str(r.Name))},
            {"Mailbox", OdbcText(Str(r.Mailbox))},
            {"Account", OdbcText(Str(r.Account))},
            {"MailAccount", OdbcText(Str(r.MailAccount))},
            {"CopyIn", OdbcText(Str(r.CopyIn))},
            {"CopyOut", OdbcText(Str(r.CopyOut))},
            {"Responder", OdbcText(Str(r.Responder))},
            {"AddToList", OdbcText(Str(r.AddToList))},
            {"DeleteOlder", OdbcInt(r.DeleteOlder)},
            {"ForwardOlder", OdbcInt(older)},
            {"ForwardOlderTo", OdbcText(Str(r.ForwardOlderTo))},
            {"\"Limit\"", OdbcInt(r.Limit)},
            {"Flags", OdbcInt(r.Flags)}};
  }
  static void Read(OdbcStatement& s, Rec& r, bool scramble) {
    r.Id = s.Int(1);
    Put(r.Alias, Col(s, 2, 128));
    Put(r.Domain, Col(s, 3, 128));
    Put(r.Password, PlainPassword(Col(s, 4, 50), scramble));
    Put(r.Name, Col(s, 5, 128));
    Put(r.Mailbox, Col(s, 6, 128));
    Put(r.Account, Col(s, 7, 50));
    Put(r.MailAccount, Col(s, 8, 230));
    Put(r.CopyIn, Col(s, 9, 230));
    Put(r.CopyOut, Col(s, 10, 230));
    Put(r.Responder, Col(s, 11, 128));
    Put(r.AddToList, Col(s, 12, 128));
    r.DeleteOlder = s.Int(13);
    int32_t older = s.Int(14);
    r.InfoOlder = older >> 16;
    r.ForwardOlder = older & 0xffff;
    Put(r.ForwardOlderTo, Col(s, 15, 230));
    r.Limit = s.Int(16);
    r.Flags = s.Int(17);
  }
};

struct ListMap {
  using Rec = LISTSTRUCT;
  static const OdbcTableColumns& Cols() { return ListColumns(); }
  static constexpr bool kHasDomain = true;
  static std::string Key(const Rec& r) { return Str(r.Alias); }
  static std::string DomainOf(const Rec& r) { return Str(r.Domain); }
  static std::vector<Column> Write(const Rec& r, bool) {
    return {{"Alias", OdbcText(Str(r.Alias))},
            {"Domain", OdbcText(Str(r.Domain))},
            {"Name", OdbcText(Str(r.Name))},
            {"MemberFile", OdbcText(Str(r.MemberFile))},
            {"IndexFile", OdbcText(Str(r.IndexFile))},
            {"OwnerAlias", OdbcText(Str(r.OwnerAlias))},
            {"OwnerDomain", OdbcText(Str(r.OwnerDomain))},
            {"OwnerPerm", OdbcInt(r.OwnerPerm)},
            {"MemberPerm", OdbcInt(r.MemberPerm)},
            {"AllPerm", OdbcInt(r.AllPerm)},
            {"Responder", OdbcText(Str(r.Responder))},
            {"LogFile", OdbcText(Str(r.LogFile))},
            {"HeaderFile", OdbcText(Str(r.HeaderFile))},
            {"FooterFile", OdbcText(Str(r.FooterFile))},
            {"MaxSize", OdbcInt(r.MaxSize)},
            {"MaxRecip", OdbcInt(r.MaxRecip)},
            {"Flags", OdbcInt(r.Flags)}};
  }
  static void Read(OdbcStatement& s, Rec& r, bool) {
    r.Id = s.Int(1);
    Put(r.Alias, Col(s, 2, 128));
    Put(r.Domain, Col(s, 3, 128));
    Put(r.Name, Col(s, 4, 128));
    Put(r.MemberFile, Col(s, 5, 227));
    Put(r.IndexFile, Col(s, 6, 227));
    Put(r.OwnerAlias, Col(s, 7, 128));
    Put(r.OwnerDomain, Col(s, 8, 128));
    r.OwnerPerm = s.Int(9);
    r.MemberPerm = s.Int(10);
    r.AllPerm = s.Int(11);
    Put(r.Responder, Col(s, 12, 128));
    Put(r.LogFile, Col(s, 13, 227));
    Put(r.HeaderFile, Col(s, 14, 227));
    Put(r.FooterFile, Col(s, 15, 227));
    r.MaxSize = s.Int(16);
    r.MaxRecip = s.Int(17);
    r.Flags = s.Int(18);
  }
};

struct AutoMap {
  using Rec = AUTOSTRUCT;
  static const OdbcTableColumns& Cols() { return AutoColumns(); }
  static constexpr bool kHasDomain = true;
  static std::string Key(const Rec& r) { return Str(r.Name); }
  static std::string DomainOf(const Rec& r) { return Str(r.Domain); }
  static std::vector<Column> Write(const Rec& r, bool) {
    char words[64];
    snprintf(words, sizeof words, "%d %d %d %d", r.BeginDate, r.BeginTime, r.ExpireDate, r.ExpireTime);
    bool text = (r.Flags & AutoFlagText) != 0;
    return {{"Name", OdbcText(Str(r.Name))},
            {"Domain", OdbcText(Str(r.Domain))},
            {"FileName", OdbcText(text ? std::string(words) : Str(r.FileName))},
            {"ResText", OdbcText(text ? Str(r.ResText) : std::string(words))},
            {"LogFile", OdbcText(Str(r.LogFile))},
            {"Mask", OdbcText(Str(r.Mask))},
            {"Flags", OdbcInt(r.Flags)}};
  }
  static void Read(OdbcStatement& s, Rec& r, bool) {
    r.Id = s.Int(1);
    Put(r.Name, Col(s, 2, 128));
    Put(r.Domain, Col(s, 3, 128));
    std::string file = Col(s, 4, 230);
    std::string res = Col(s, 5, 230);
    Put(r.LogFile, Col(s, 6, 230));
    Put(r.Mask, Col(s, 7, 230));
    r.Flags = s.Int(8);
    bool text = (r.Flags & AutoFlagText) != 0;
    const std::string& words = text ? file : res;
    int b = 0, bt = 0, e = 0, et = 0;
    if (sscanf(words.c_str(), "%d %d %d %d", &b, &bt, &e, &et) != 4) b = bt = e = et = 0;
    r.BeginDate = b;
    r.BeginTime = bt;
    r.ExpireDate = e;
    r.ExpireTime = et;
    Put(r.FileName, text ? std::string() : file);
    Put(r.ResText, text ? res : std::string());
  }
};

struct ExecMap {
  using Rec = EXECSTRUCT;
  static const OdbcTableColumns& Cols() { return ExecColumns(); }
  static constexpr bool kHasDomain = true;
  static std::string Key(const Rec& r) { return Str(r.Alias); }
  static std::string DomainOf(const Rec& r) { return Str(r.Domain); }
  static std::vector<Column> Write(const Rec& r, bool) {
    return {{"Alias", OdbcText(Str(r.Alias))},
            {"Domain", OdbcText(Str(r.Domain))},
            {"Name", OdbcText(Str(r.Name))},
            {"Application", OdbcText(Str(r.Application))},
            {"Arguments", OdbcText(Str(r.Arguments))},
            {"Keywords", OdbcText(Str(r.Keywords))},
            {"Mailbox", OdbcText(Str(r.Mailbox))},
            {"Flags", OdbcInt(r.Flags)}};
  }
  static void Read(OdbcStatement& s, Rec& r, bool) {
    r.Id = s.Int(1);
    Put(r.Alias, Col(s, 2, 128));
    Put(r.Domain, Col(s, 3, 128));
    Put(r.Name, Col(s, 4, 128));
    Put(r.Application, Col(s, 5, 230));
    Put(r.Arguments, Col(s, 6, 230));
    Put(r.Keywords, Col(s, 7, 230));
    Put(r.Mailbox, Col(s, 8, 230));
    r.Flags = s.Int(9);
  }
};

struct AccountMap {
  using Rec = ACCOUNTSTRUCT;
  static const OdbcTableColumns& Cols() { return AccountColumns(); }
  static constexpr bool kHasDomain = true;
  static std::string Key(const Rec& r) { return Str(r.Name); }
  static std::string DomainOf(const Rec& r) { return Str(r.Domain); }
  static std::vector<Column> Write(const Rec& r, bool scramble) {
    return {{"Name", OdbcText(Str(r.Name))},
            {"Domain", OdbcText(Str(r.Domain))},
            {"Host", OdbcText(Str(r.Host))},
            {"Login", OdbcText(Str(r.Login))},
            {"Password", OdbcText(StoredPassword(Str(r.Password), scramble))},
            {"Schedule", OdbcText(Str(r.Schedule))},
            {"RasProfile", OdbcText(Str(r.RasProfile))},
            {"RasLogin", OdbcText(Str(r.RasLogin))},
            {"RasPassword", OdbcText(StoredPassword(Str(r.RasPassword), scramble))},
            {"Flags", OdbcInt(r.Flags)}};
  }
  static void Read(OdbcStatement& s, Rec& r, bool scramble) {
    r.Id = s.Int(1);
    Put(r.Name, Col(s, 2, 32));
    Put(r.Domain, Col(s, 3, 128));
    Put(r.Host, Col(s, 4, 128));
    Put(r.Login, Col(s, 5, 128));
    Put(r.Password, PlainPassword(Col(s, 6, 128), scramble));
    Put(r.Schedule, Col(s, 7, 230));
    Put(r.RasProfile, Col(s, 8, 128));
    Put(r.RasLogin, Col(s, 9, 50));
    Put(r.RasPassword, PlainPassword(Col(s, 10, 50), scramble));
    r.Flags = s.Int(11);
  }
};

struct RouteMap {
  using Rec = ROUTESTRUCT;
  static const OdbcTableColumns& Cols() { return RouteColumns(); }
  static constexpr bool kHasDomain = false;
  static std::string Key(const Rec& r) { return Str(r.Name); }
  static std::string DomainOf(const Rec&) { return std::string(); }
  static std::string Swap(std::string s, char from, char to) {
    for (char& c : s)
      if (c == from) c = to;
    return s;
  }
  static std::vector<Column> Write(const Rec& r, bool scramble) {
    bool dll = (r.Flags & RouteFlagFilterDll) != 0;
    std::string filter = dll ? Str(r.EtrnNode) : Str(r.Filter);
    return {{"Name", OdbcText(Str(r.Name))},
            {"Type", OdbcInt(r.Type)},
            {"Filter", OdbcText(Swap(filter, '\'', '%'))},
            {"Destination", OdbcText(Str(r.Destination))},
            {"DLLName", OdbcText(dll ? Str(r.DLLName) : Str(r.EtrnNode))},
            {"Schedule", OdbcText(Str(r.Schedule))},
            {"RasProfile", OdbcText(Str(r.RasProfile))},
            {"RasLogin", OdbcText(Str(r.RasLogin))},
            {"RasPassword", OdbcText(StoredPassword(Str(r.RasPassword), scramble))},
            {"Flags", OdbcInt(r.Flags)}};
  }
  static void Read(OdbcStatement& s, Rec& r, bool scramble) {
    r.Id = s.Int(1);
    Put(r.Name, Col(s, 2, 128));
    r.Type = s.Int(3);
    std::string filter = Swap(Col(s, 4, 230), '%', '\'');
    Put(r.Destination, Col(s, 5, 128));
    std::string dllName = Col(s, 6, 230);
    Put(r.Schedule, Col(s, 7, 230));
    Put(r.RasProfile, Col(s, 8, 128));
    Put(r.RasLogin, Col(s, 9, 50));
    Put(r.RasPassword, PlainPassword(Col(s, 10, 50), scramble));
    r.Flags = s.Int(11);
    bool dll = (r.Flags & RouteFlagFilterDll) != 0;
    Put(r.EtrnNode, dll ? filter : dllName);
    Put(r.Filter, dll ? std::string() : filter);
    Put(r.DLLName, dll ? dllName : std::string());
  }
};

// --- The back end -----------------------------------------------------------

using KeyList = std::vector<std::pair<std::string, std::string>>;  // key, domain

class OdbcBackend final : public Backend {
 public:
  explicit OdbcBackend(const BackendConfig& c) : scramble_(c.scramble) { cache_.SetConnectString(c.location); }

  int Open() override {
    // The handle only tells the caller the source answered; nothing uses it.
    return cache_.Acquire() ? 1 : 0;
  }
  void Close() override {
    std::lock_guard<std::mutex> g(snapMu_);
    for (KeyList& k : snaps_) k.clear();
    cache_.Reset();
  }

  int GetDomainPos(DOMAINSTRUCT* out, const std::string&, Walk, int pos) override {
    return Pos<DomainMap>(out, 0, pos, nullptr);
  }
  bool GetDomain(DOMAINSTRUCT* out, const std::string&, const char* name) override {
    return Lookup<DomainMap>(out, name, nullptr, false);
  }
  int SaveDomain(DOMAINSTRUCT* r, const std::string&, const char* limit) override { return Save<DomainMap>(r, limit); }
  int DeleteDomain(DOMAINSTRUCT* r, const std::string&, const char* limit) override {
    return Delete<DomainMap>(r, limit);
  }

  int GetUserPos(USERSTRUCT* out, const std::string&, Walk, int pos, const char* filter) override {
    return Pos<UserMap>(out, 1, pos, filter);
  }
  bool GetUser(USERSTRUCT* out, const std::string&, const char* alias, char* domain) override {
    return Lookup<UserMap>(out, alias, domain, false);
  }
  int SaveUser(USERSTRUCT* r, const std::string&, const char* limit) override { return Save<UserMap>(r, limit); }
  int DeleteUser(USERSTRUCT* r, const std::string&, const char* limit) override { return Delete<UserMap>(r, limit); }
  bool AuthenticateUser(USERSTRUCT* out, const std::string&, const char* account, const char* password) override {
    return ByAccount(out, account, password);
  }
  bool GetUserByAccount(USERSTRUCT* out, const std::string&, const char* account) override {
    return ByAccount(out, account, nullptr);
  }

  int GetListPos(LISTSTRUCT* out, const std::string&, Walk, int pos, const char* filter) override {
    return Pos<ListMap>(out, 2, pos, filter);
  }
  bool GetList(LISTSTRUCT* out, const std::string&, const char* alias, char* domain) override {
    return Lookup<ListMap>(out, alias, domain, false);
  }
  int SaveList(LISTSTRUCT* r, const std::string&, const char* limit) override { return Save<ListMap>(r, limit); }
  int DeleteList(LISTSTRUCT* r, const std::string&, const char* limit) override { return Delete<ListMap>(r, limit); }

  int GetAutoPos(AUTOSTRUCT* out, const std::string&, Walk, int pos, const char* filter) override {
    return Pos<AutoMap>(out, 3, pos, filter);
  }
  bool GetAuto(AUTOSTRUCT* out, const std::string&, const char* name, char* domain) override {
    return Lookup<AutoMap>(out, name, domain, false);
  }
  int SaveAuto(AUTOSTRUCT* r, const std::string&, const char* limit) override { return Save<AutoMap>(r, limit); }
  int DeleteAuto(AUTOSTRUCT* r, const std::string&, const char* limit) override { return Delete<AutoMap>(r, limit); }

  int GetExecPos(EXECSTRUCT* out, const std::string&, Walk, int pos, const char* filter) override {
    return Pos<ExecMap>(out, 4, pos, filter);
  }
  bool GetExec(EXECSTRUCT* out, const std::string&, const char* alias, char* domain) override {
    return Lookup<ExecMap>(out, alias, domain, false);
  }
  int SaveExec(EXECSTRUCT* r, const std::string&, const char* limit) override { return Save<ExecMap>(r, limit); }
  int DeleteExec(EXECSTRUCT* r, const std::string&, const char* limit) override { return Delete<ExecMap>(r, limit); }

  int GetAccountPos(ACCOUNTSTRUCT* out, const std::string&, Walk, int pos, const char* filter) override {
    return Pos<AccountMap>(out, 5, pos, filter);
  }
  bool GetAccount(ACCOUNTSTRUCT* out, const std::string&, const char* name, char* domain) override {
    return Lookup<AccountMap>(out, name, domain, false);
  }
  int SaveAccount(ACCOUNTSTRUCT* r, const std::string&, const char* limit) override {
    return Save<AccountMap>(r, limit);
  }
  int DeleteAccount(ACCOUNTSTRUCT* r, const std::string&, const char* limit) override {
    return Delete<AccountMap>(r, limit);
  }

  int GetRoutePos(ROUTESTRUCT* out, const std::string&, Walk, int pos) override {
    return Pos<RouteMap>(out, 6, pos, nullptr);
  }
  bool GetRoute(ROUTESTRUCT* out, const std::string&, const char* name) override {
    return Lookup<RouteMap>(out, name, nullptr, false);
  }
  int SaveRoute(ROUTESTRUCT* r, const std::string&) override { return Save<RouteMap>(r, nullptr); }
  int DeleteRoute(ROUTESTRUCT* r, const std::string&) override { return Delete<RouteMap>(r, nullptr); }

 private:
  // Lookup by key; `domain` null or empty: any domain. `exactDomain`: the
  // domain must equal `domain` even when it is empty (a listing entry of no
  // domain).
  template <class M>
  bool Lookup(typename M::Rec* out, const char* key, const char* domain, bool exactDomain) {
    memset(out, 0, sizeof *out);
    if (!key) return false;
    const OdbcTableColumns& c = M::Cols();
    std::string sql = std::string("SELECT ") + c.columns + " FROM " + c.table + " WHERE " + c.key + "=?";
    std::vector<OdbcParam> params{OdbcText(key)};
    if (M::kHasDomain && domain && (*domain || exactDomain)) {
      sql += " AND Domain=?";
      params.push_back(OdbcText(domain));
    }
    return FetchFirst<M>(out, sql, params);
  }

  // Runs a SELECT of M's columns and reads its first row into `out`; no row
  // or a failing source leaves `out` zeroed and answers false.
  template <class M>
  bool FetchFirst(typename M::Rec* out, const std::string& sql, const std::vector<OdbcParam>& params) {
    bool scramble = scramble_;
    int found = cache_.Run(
        [&](OdbcConnection& conn) {
          OdbcStatement s(conn);
          if (!s.Execute(sql, params) || !s.Fetch()) return 0;
          M::Read(s, *out, scramble);
          return 1;
        },
        0);
    if (!found) memset(out, 0, sizeof *out);
    return found == 1;
  }

  template <class M>
  int Pos(typename M::Rec* out, int kind, int pos, const char* filter) {
    if (pos <= 0) {
      KeyList keys;
      bool ok = TakeSnapshot<M>(keys, filter);
      std::lock_guard<std::mutex> g(snapMu_);
      snaps_[kind] = ok ? std::move(keys) : KeyList();
      pos = 0;
    }
    std::pair<std::string, std::string> entry;
    {
      std::lock_guard<std::mutex> g(snapMu_);
      if (static_cast<size_t>(pos) >= snaps_[kind].size()) {
        memset(out, 0, sizeof *out);
        return -1;
      }
      entry = snaps_[kind][pos];
    }
    // A row deleted (or renamed) since the snapshot ends the listing here.
    if (!Lookup<M>(out, entry.first.c_str(), M::kHasDomain ? entry.second.c_str() : nullptr, true)) return -1;
    return pos;
  }

  template <class M>
  bool TakeSnapshot(KeyList& keys, const char* filter) {
    const OdbcTableColumns& c = M::Cols();
    std::string sql = std::string("SELECT ") + c.key + (M::kHasDomain ? ",Domain" : "") + " FROM " + c.table;
    std::vector<OdbcParam> params;
    if (M::kHasDomain && filter && *filter) {
      sql += " WHERE Domain=?";
      params.push_back(OdbcText(filter));
    }
    sql += " ORDER by Id";
    // Users, lists and program aliases need a domain; responders and
    // accounts of no domain are listed (only without a filter).
    bool needDomain = std::is_same_v<M, UserMap> || std::is_same_v<M, ListMap> || std::is_same_v<M, ExecMap>;
    return cache_.Run(
               [&](OdbcConnection& conn) {
                 keys.clear();
                 OdbcStatement s(conn);
                 if (!s.Execute(sql, params)) return 0;
                 while (s.Fetch()) {
                   std::string key = Col(s, 1, 129);
                   std::string dom = M::kHasDomain ? Col(s, 2, 129) : std::string();
                   if (key.empty() || key[0] == '~') continue;
                   if (needDomain && dom.empty()) continue;
                   keys.emplace_back(std::move(key), std::move(dom));
                 }
                 return 1;
               },
               0) == 1;
  }

  // True when the row with `id` exists and belongs to another domain than
  // `limit` (ignoring case): such a row must never be changed.
  template <class M>
  int OtherDomainRow(OdbcConnection& conn, int32_t id, const char* limit) {
    if (!limit) return 0;
    const OdbcTableColumns& c = M::Cols();
    const char* col = M::kHasDomain ? "Domain" : c.key;
    OdbcStatement s(conn);
    if (!s.Execute(std::string("SELECT ") + col + " FROM " + c.table + " WHERE Id=?", {OdbcInt(id)})) return -1;
    if (!s.Fetch()) return 0;
    return AsciiEqualNoCase(Col(s, 1, 129), limit) ? 0 : 1;
  }

  template <class M>
  int Save(typename M::Rec* r, const char* limit) {
    const OdbcTableColumns& c = M::Cols();
    std::vector<Column> cols = M::Write(*r, scramble_);
    int32_t id = r->Id;
    // Decided once, before the statement, so that a retry after a lost
    // connection does not turn an insert into an update of nothing.
    bool insert = id < 1;
    int32_t newId = insert ? NewId() : id;
    int rc = cache_.Run(
        [&](OdbcConnection& conn) {
          bool ins = insert;
          int32_t useId = newId;
          if (!ins) {
            int other = OtherDomainRow<M>(conn, id, limit);
            if (other < 0) return -1;
            if (other == 1) {  // not ours to change: store the record as a new one
              ins = true;
              useId = NewId();
            }
          }
          std::vector<OdbcParam> params;
          std::string sql;
          if (ins) {
            sql = std::string("INSERT INTO ") + c.table + "(";
            std::string marks;
            for (const Column& col : cols) {
              sql += std::string(col.name) + ",";
              marks += "?,";
              params.push_back(col.value);
            }
            sql += "Id) VALUES(" + marks + "?)";
          } else {
            sql = std::string("UPDATE ") + c.table + " SET ";
            for (size_t i = 0; i < cols.size(); ++i) {
              sql += std::string(i ? "," : "") + cols[i].name + "=?";
              params.push_back(cols[i].value);
            }
            sql += " WHERE Id=?";
          }
          params.push_back(OdbcInt(useId));
          OdbcStatement s(conn);
          if (!s.Execute(sql, params)) return -1;
          if (ins) r->Id = useId;
          return 0;
        },
        -1);
    return rc;
  }

  template <class M>
  int Delete(typename M::Rec* r, const char* limit) {
    const OdbcTableColumns& c = M::Cols();
    int32_t id = r->Id;
    return cache_.Run(
        [&](OdbcConnection& conn) {
          int other = OtherDomainRow<M>(conn, id, limit);
          if (other < 0) return 0;
          if (other == 1) return 1;  // as if no row had the Id
          OdbcStatement s(conn);
          return s.Execute(std::string("DELETE FROM ") + c.table + " WHERE Id=?", {OdbcInt(id)}) ? 1 : 0;
        },
        0);
  }

  bool ByAccount(USERSTRUCT* out, const char* account, const char* password) {
    memset(out, 0, sizeof *out);
    if (!account) return false;
    std::string sql = std::string("SELECT ") + UserColumns().columns + " FROM Users WHERE Account=?";
    std::vector<OdbcParam> params{OdbcText(account)};
    if (password) {
      sql += " AND Password=?";
      params.push_back(OdbcText(StoredPassword(password, scramble_)));
    }
    return FetchFirst<UserMap>(out, sql, params);
  }

  int32_t NewId() {
    std::lock_guard<std::mutex> g(idMu_);
    lastId_ = NextOdbcRecordId(lastId_, platform::Now());
    return lastId_;
  }

  bool scramble_;
  OdbcConnectionCache cache_;
  std::mutex snapMu_;  // guards snaps_
  KeyList snaps_[7];
  std::mutex idMu_;  // guards lastId_
  int32_t lastId_ = 0;
};

}  // namespace

std::unique_ptr<Backend> CreateOdbcBackend(const BackendConfig& config) {
  return std::make_unique<OdbcBackend>(config);
}

}  // namespace userdb
