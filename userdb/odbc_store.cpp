#include "userdb/odbc_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/ascii.h"
#include "common/odbc.h"
#include "common/record_walk.h"
#include "common/scramble.h"
#include "userdb/odbc_absent.h"
#include "userdb/odbc_address.h"
#include "userdb/odbc_rows.h"
#include "userdb/odbc_schema.h"
#include "userdb/save_checks.h"
#include "userdb/tvr_db.h"

namespace userdb {

namespace {

// --- The back end -----------------------------------------------------------

using KeyList = std::vector<std::pair<std::string, std::string>>;  // key, domain

// Connections per process: enough for the worker threads of a busy service
// to look up at once, few enough for many servers on one database server.
constexpr size_t kPoolSize = 8;

// A statement of the store: a connection of the pool, held (and kept from
// every other thread) until OdbcReleaseStatement, and the statement prepared
// for the operation's SQL on it.
struct HeldStatement {
  OdbcConnectionPool::Lease lease;
  OdbcStatement* statement = nullptr;
  explicit operator bool() const { return statement != nullptr; }
};

// What an operation's statement came to.
enum class Outcome { Done, NotFound, Refused, Unavailable };

// A failed statement was refused by a key of the data source (a record
// that is there already), or the store could not answer.
Outcome FailureOf(const OdbcStatement& s) {
  return s.ConstraintViolated() ? Outcome::Refused : Outcome::Unavailable;
}

template <class R>
inline constexpr bool kAddressKind =
    std::is_same_v<R, LISTSTRUCT> || std::is_same_v<R, EXECSTRUCT> || std::is_same_v<R, USERSTRUCT>;

// How long a thread's read of an address's three records may answer the
// questions that follow it: far longer than the few microseconds between
// them, far shorter than anything a person could change in between.
constexpr auto kAddressMemoryLife = std::chrono::milliseconds(100);

std::atomic<uint64_t> g_nextStoreId{0};

// The last read of the three records of one address on this thread.
struct AddressMemory {
  uint64_t store = 0;
  uint64_t writes = 0;
  std::chrono::steady_clock::time_point at{};
  std::string local, domain;
  AddressRows rows;
  bool listUsed = false, execUsed = false, userUsed = false;

  template <class R>
  bool& Used() {
    if constexpr (std::is_same_v<R, LISTSTRUCT>) return listUsed;
    else if constexpr (std::is_same_v<R, EXECSTRUCT>) return execUsed;
    else return userUsed;
  }
  template <class R>
  bool Has() const {
    if constexpr (std::is_same_v<R, LISTSTRUCT>) return rows.hasList;
    else if constexpr (std::is_same_v<R, EXECSTRUCT>) return rows.hasExec;
    else return rows.hasUser;
  }
  template <class R>
  const R& Row() const {
    if constexpr (std::is_same_v<R, LISTSTRUCT>) return rows.list;
    else if constexpr (std::is_same_v<R, EXECSTRUCT>) return rows.exec;
    else return rows.user;
  }
};
thread_local AddressMemory t_address;

// Counts a save or delete once it is over, so no read taken before its end
// answers after it.
class WriteCount {
 public:
  explicit WriteCount(std::atomic<uint64_t>& writes) : writes_(writes) {}
  ~WriteCount() { writes_.fetch_add(1); }

 private:
  std::atomic<uint64_t>& writes_;
};

class OdbcBackend final : public Backend {
 public:
  explicit OdbcBackend(const BackendConfig& c) : connect_(c.location), scramble_(c.scramble), pool_(kPoolSize) {}

  int Open() override { return LoadOdbcDriver(connect_.c_str()); }
  void Close() override { UnloadOdbcDriver(); }

  int GetPos(TableRecord out, const std::string&, Walk, int pos, const char* filter) override {
    return std::visit([&](auto* r) { return Pos(r, pos, filter); }, out);
  }
  bool Get(TableRecord out, const std::string&, const char* key, char* domain) override {
    return std::visit([&](auto* r) { return Lookup(r, key, domain, false); }, out);
  }
  int Save(TableRecord record, const std::string&, const char* limit, TableRecord replaced) override {
    return std::visit(
        [&](auto* r) {
          using R = std::remove_pointer_t<decltype(r)>;
          return SaveRow(r, limit, std::get<R*>(replaced));
        },
        record);
  }
  int Delete(TableRecord record, const std::string&, const char* limit) override {
    return std::visit([&](auto* r) { return DeleteRow(r, limit); }, record);
  }
  bool ReadEvery(TableRecords out, const std::string&) override {
    return std::visit([&](auto* v) { return ReadAll(*v); }, out);
  }
  bool AuthenticateUser(USERSTRUCT* out, const std::string&, const char* account, const char* password) override {
    return ByAccount(out, account, password);
  }
  bool GetUserByAccount(USERSTRUCT* out, const std::string&, const char* account) override {
    return ByAccount(out, account, nullptr);
  }
  int GetUsersByAccount(USERSTRUCT* out, int max, const std::string&, const char* account) override {
    if (!account || max <= 0) return 0;
    const OdbcTableNames& t = OdbcTableOf<USERSTRUCT>();
    const std::string sql = "SELECT " + t.columns + " FROM " + t.table + " WHERE lower(Account)=lower(?) ORDER BY Id";
    int found = 0;
    Outcome o = Note(WithStatement(sql, [&](OdbcStatement& s, OdbcConnection&) {
      found = 0;
      if (!s.Run({OdbcText(account)})) return Outcome::Unavailable;
      while (found < max && s.Fetch()) ReadOdbcRow(s, 1, out[found++], scramble_);
      if (!s.error().empty()) return Outcome::Unavailable;
      return found > 0 ? Outcome::Done : Outcome::NotFound;
    }));
    return o == Outcome::Done ? found : 0;
  }
  bool GetAddress(AddressRecords& out, const char* local, const char* domain) override {
    AddressRows rows;
    if (ReadAddress(rows, local, domain)) {
      out.found = (rows.hasDomain ? TvrAddrDomain : 0) | (rows.hasList ? TvrAddrList : 0) |
                  (rows.hasExec ? TvrAddrExec : 0) | (rows.hasUser ? TvrAddrUser : 0);
      if (rows.hasDomain) out.domain = rows.domain;
      if (rows.hasList) out.list = rows.list;
      if (rows.hasExec) out.exec = rows.exec;
      if (rows.hasUser) out.user = rows.user;
    }
    return true;  // answered here, also when the source could not (noted for the caller)
  }

 private:
  // --- Connection and statements ------------------------------------------------

  // Prepares the store for `connect` (null keeps the saved connect string):
  // drops the key snapshots and connects. Returns the handle
  // TVR_DB_InitDatabase hands on (1), or 0 when the source does not answer;
  // every later statement then tries to connect again. A data source made
  // before the tables had their keys gets them here.
  int LoadOdbcDriver(const char* connect) {
    if (connect) pool_.SetConnectString(connect);
    ReleaseSnapshots();
    if (!OdbcEnvironment()) return 0;
    OdbcConnectionPool::Lease lease = pool_.Acquire();
    if (!lease) return 0;
    for (const std::string& sql : UserKeyIndexSql()) {
      OdbcStatement s(lease.conn());
      s.Execute(sql);  // refused where a key is there twice, or by a data source without such indexes
    }
    return lease.conn().broken() ? 0 : 1;
  }

  // The shutdown of TVR_DB_CloseDatabase: snapshots dropped, connections closed.
  void UnloadOdbcDriver() {
    ReleaseSnapshots();
    pool_.Reset();
  }

  // A connection of the pool (an idle one, or a new one) with the statement
  // prepared for `sql` on it. Empty when no connection can be had or the
  // statement cannot be prepared; a connection that cannot even give a
  // statement is dropped and one new connection tried.
  HeldStatement OdbcGetStatement(const std::string& sql) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      HeldStatement held;
      held.lease = pool_.Acquire();
      if (!held.lease) return {};
      held.statement = held.lease.conn().Prepared(sql);
      if (held.statement) return held;
      if (!held.lease.conn().broken()) return {};  // the source refuses the statement itself
    }
    return {};
  }

  // Closes the statement's cursor and gives the connection back; a
  // connection the statement found lost is dropped. True when it was lost.
  bool OdbcReleaseStatement(HeldStatement& held) {
    bool lost = held.lease && held.lease.conn().broken();
    if (held.statement) held.statement->CloseCursor();
    held.statement = nullptr;
    held.lease.Release();
    return lost;
  }

  // Runs `fn(statement, connection)` on the statement prepared for `sql`.
  // When the connection turns out lost during `fn`, `fn` runs once more on a
  // new one, so a server restart costs the caller nothing; `fn` must be
  // safe to run twice. Unavailable when no statement can be had.
  template <class F>
  Outcome WithStatement(const std::string& sql, F&& fn) {
    for (int attempt = 0;; ++attempt) {
      HeldStatement held = OdbcGetStatement(sql);
      if (!held) return Outcome::Unavailable;
      Outcome result = fn(*held.statement, held.lease.conn());
      if (!OdbcReleaseStatement(held) || attempt == 1) return result;
    }
  }

  // Tells the TVR_DB_ layer that the store could not answer this call.
  static Outcome Note(Outcome o) {
    if (o == Outcome::Unavailable) NoteStoreUnavailable();
    return o;
  }

  void ReleaseSnapshots() {
    std::lock_guard<std::mutex> g(snapMu_);
    for (KeyList& k : snaps_) k.clear();
  }

  // --- Records -------------------------------------------------------------------

  // Lookup by key, ignoring case; `domain` null or empty: any domain (the
  // oldest record with the key). `exactDomain`: the domain must equal
  // `domain` even when it is empty (a listing entry of no domain).
  template <class R>
  bool Lookup(R* out, const char* key, const char* domain, bool exactDomain) {
    memset(out, 0, sizeof *out);
    if (!key) return false;
    if constexpr (kAddressKind<R>) {
      if (!exactDomain && domain && *domain) return AddressLookup(out, key, domain);
    }
    if constexpr (std::is_same_v<R, DOMAINSTRUCT>) {
      // A domain found without its record a moment ago (userdb/odbc_absent.h);
      // a listing reads afresh what its snapshot names.
      if (!exactDomain && absent_.Missing(AbsentNames::Domain(key), writes_.load(), std::chrono::steady_clock::now()))
        return false;
    }
    const OdbcTableNames& t = OdbcTableOf<R>();
    std::string sql = "SELECT " + t.columns + " FROM " + t.table + " WHERE " + t.keyMatch;
    std::vector<OdbcParam> params{OdbcText(key)};
    if (records::HasDomain<R> && domain && (*domain || exactDomain)) {
      sql += " AND " + t.domainMatch;
      params.push_back(OdbcText(domain));
    } else if (records::HasDomain<R>) {
      sql += " ORDER BY Id";
    }
    return FetchFirst(out, sql, params);
  }

  // A list, program alias or user by local part and domain: answered from
  // this thread's read of all three (userdb/odbc_address.h) when that read
  // is of the same address, fresh, made after this store's last write, and
  // has not answered for this kind yet; otherwise all three are read again.
  template <class R>
  bool AddressLookup(R* out, const char* key, const char* domain) {
    AddressMemory& m = t_address;
    const uint64_t writes = writes_.load();
    const auto now = std::chrono::steady_clock::now();
    bool& used = m.Used<R>();
    if (!(m.store == id_ && m.writes == writes && now - m.at < kAddressMemoryLife && !used &&
          AsciiEqualNoCase(m.local, key) && AsciiEqualNoCase(m.domain, domain))) {
      AddressRows rows;
      if (!ReadAddress(rows, key, domain)) return false;
    }
    m.Used<R>() = true;
    if (!m.Has<R>()) return false;
    *out = m.Row<R>();
    return true;
  }

  // Reads the rows of an address (userdb/odbc_address.h) into `rows` and
  // this thread's memory of it, none of whose kinds has answered yet. False
  // (the memory emptied) when the source could not answer. An address found
  // naming nothing, in a domain without its record, a moment ago is
  // answered from that (userdb/odbc_absent.h).
  bool ReadAddress(AddressRows& rows, const char* key, const char* domain) {
    AddressMemory& m = t_address;
    const uint64_t writes = writes_.load();
    const auto now = std::chrono::steady_clock::now();
    Outcome o = Outcome::Done;
    const std::string address = AbsentNames::Address(key, domain);
    if (absent_.Missing(address, writes, now)) {
      rows = AddressRows();
    } else {
      o = Note(WithStatement(AddressRowsSql(), [&](OdbcStatement& s, OdbcConnection&) {
        if (!s.Run(AddressRowsParams(key, domain)) || !s.Fetch()) return Outcome::Unavailable;
        ReadAddressRows(s, rows, scramble_);
        return Outcome::Done;
      }));
      if (o == Outcome::Done && !rows.hasDomain) {
        absent_.Remember(AbsentNames::Domain(domain), writes, now);
        if (!rows.hasList && !rows.hasExec && !rows.hasUser) absent_.Remember(address, writes, now);
      }
    }
    m = AddressMemory();
    if (o != Outcome::Done) return false;
    m.store = id_;
    m.writes = writes;
    m.at = now;
    m.local = key;
    m.domain = domain;
    m.rows = rows;
    return true;
  }

  // Runs a SELECT of R's columns and reads its first row into `out`; no row
  // or a failing source leaves `out` zeroed and answers false.
  template <class R>
  bool FetchFirst(R* out, const std::string& sql, const std::vector<OdbcParam>& params) {
    Outcome o = Note(WithStatement(sql, [&](OdbcStatement& s, OdbcConnection&) {
      if (!s.Run(params)) return Outcome::Unavailable;
      if (!s.Fetch()) return s.error().empty() ? Outcome::NotFound : Outcome::Unavailable;
      ReadOdbcRow(s, 1, *out, scramble_);
      return Outcome::Done;
    }));
    if (o != Outcome::Done) memset(out, 0, sizeof *out);
    return o == Outcome::Done;
  }

  // Every row of R's table, oldest first.
  template <class R>
  bool ReadAll(std::vector<R>& out) {
    const OdbcTableNames& t = OdbcTableOf<R>();
    return Note(WithStatement("SELECT " + t.columns + " FROM " + t.table + " ORDER BY Id",
                              [&](OdbcStatement& s, OdbcConnection&) {
                                out.clear();
                                if (!s.Run({})) return Outcome::Unavailable;
                                while (s.Fetch()) {
                                  R r;
                                  memset(&r, 0, sizeof r);
                                  ReadOdbcRow(s, 1, r, scramble_);
                                  out.push_back(r);
                                }
                                return s.error().empty() ? Outcome::Done : Outcome::Unavailable;
                              })) == Outcome::Done;
  }

  template <class R>
  int Pos(R* out, int pos, const char* filter) {
    KeyList& snapshot = snaps_[records::kTableIndex<R>];
    if (pos <= 0) {
      KeyList keys;
      bool ok = TakeSnapshot<R>(keys, filter);
      std::lock_guard<std::mutex> g(snapMu_);
      snapshot = ok ? std::move(keys) : KeyList();
      pos = 0;
    }
    std::pair<std::string, std::string> entry;
    {
      std::lock_guard<std::mutex> g(snapMu_);
      if (static_cast<size_t>(pos) >= snapshot.size()) {
        memset(out, 0, sizeof *out);
        return -1;
      }
      entry = snapshot[pos];
    }
    // A row deleted (or renamed) since the snapshot ends the listing here.
    const char* domain = records::HasDomain<R> ? entry.second.c_str() : nullptr;
    return Lookup(out, entry.first.c_str(), domain, true) ? pos : -1;
  }

  template <class R>
  bool TakeSnapshot(KeyList& keys, const char* filter) {
    constexpr bool kHasDomain = records::HasDomain<R>;
    const OdbcTableNames& t = OdbcTableOf<R>();
    std::string sql = "SELECT " + t.key + (kHasDomain ? ",Domain" : "") + " FROM " + t.table;
    std::vector<OdbcParam> params;
    if (kHasDomain && filter && *filter) {
      sql += " WHERE " + t.domainMatch;
      params.push_back(OdbcText(filter));
    }
    sql += " ORDER by Id";
    return Note(WithStatement(sql, [&](OdbcStatement& s, OdbcConnection&) {
             keys.clear();
             if (!s.Run(params)) return Outcome::Unavailable;
             while (s.Fetch()) {
               std::string key = OdbcColumnText(s, 1, 129);
               std::string dom = kHasDomain ? OdbcColumnText(s, 2, 129) : std::string();
               if (key.empty() || key[0] == '~') continue;
               // Users, lists and program aliases need a domain;
               // responders and accounts of no domain are listed.
               if (records::Kind<R>::kAddress && dom.empty()) continue;
               keys.emplace_back(std::move(key), std::move(dom));
             }
             return s.error().empty() ? Outcome::Done : Outcome::Unavailable;
           })) == Outcome::Done;
  }

  // 1 when the row with `id` exists and belongs to another domain than
  // `limit` (ignoring case): such a row must never be changed. 0 when it is
  // ours or absent (or there is no limit), -1 when the source failed.
  template <class R>
  int OtherDomainRow(OdbcConnection& c, int32_t id, const char* limit) {
    if (!limit) return 0;
    const OdbcTableNames& t = OdbcTableOf<R>();
    const std::string column = records::HasDomain<R> ? std::string("Domain") : t.key;
    OdbcStatement* s = c.Prepared("SELECT " + column + " FROM " + t.table + " WHERE Id=?");
    if (!s || !s->Run({OdbcInt(id)})) return -1;
    int result = s->Fetch() ? (AsciiEqualNoCase(OdbcColumnText(*s, 1, 129), limit) ? 0 : 1) : 0;
    s->CloseCursor();
    return result;
  }

  template <class R>
  static std::string InsertSql() {
    const OdbcTableNames& t = OdbcTableOf<R>();
    std::string names, marks;
    for (const std::string& name : t.writable) {
      names += name + ",";
      marks += "?,";
    }
    return "INSERT INTO " + t.table + "(" + names + "Id) VALUES(" + marks + "?)";
  }

  template <class R>
  static std::string UpdateSql() {
    const OdbcTableNames& t = OdbcTableOf<R>();
    std::string sets;
    for (const std::string& name : t.writable) sets += (sets.empty() ? "" : ",") + name + "=?";
    return "UPDATE " + t.table + " SET " + sets + " WHERE Id=?";
  }

  // Inserts a row under an Id drawn from the data source (written into the
  // caller's record when the insert succeeded).
  template <class R>
  Outcome InsertRow(R* r, OdbcConnection& c, std::vector<OdbcParam> params) {
    const int32_t id = NewOdbcRecordId(c);
    if (id < 1) return Outcome::Unavailable;
    OdbcStatement* s = c.Prepared(InsertSql<R>());
    if (!s) return Outcome::Unavailable;
    params.push_back(OdbcInt(id));
    if (!s->Run(params)) return FailureOf(*s);
    r->Id = id;
    return Outcome::Done;
  }

  // What the table holds of the key of `r` (save_checks.h): false when the
  // source could not answer.
  template <class R>
  bool ReadHeldKey(OdbcConnection& c, const R& r, HeldKey& held) {
    const OdbcTableNames& t = OdbcTableOf<R>();
    std::string sql = "SELECT Id FROM " + t.table + " WHERE " + t.keyMatch;
    std::vector<OdbcParam> params{OdbcText(records::KeyOf(r))};
    if constexpr (records::HasDomain<R>) {
      sql += " AND " + t.domainMatch;
      params.push_back(OdbcText(records::DomainOf(r)));
    }
    OdbcStatement* s = c.Prepared(sql + " ORDER BY Id");
    if (!s || !s->Run(params)) return false;
    held = HeldKey();
    while (s->Fetch()) {
      const int32_t id = s->Int(1);
      if (!held.held) held.firstId = id;
      held.held = true;
      if (id == r.Id) held.withId = true;
    }
    const bool ok = s->error().empty();
    s->CloseCursor();
    return ok;
  }

  // The row whose Id is `id`: 1 read into `out`, 0 none, -1 when the
  // source could not answer.
  template <class R>
  int ReadById(OdbcConnection& c, int32_t id, R& out) {
    const OdbcTableNames& t = OdbcTableOf<R>();
    OdbcStatement* s = c.Prepared("SELECT " + t.columns + " FROM " + t.table + " WHERE Id=?");
    if (!s || !s->Run({OdbcInt(id)})) return -1;
    int found = 0;
    memset(&out, 0, sizeof out);
    if (s->Fetch()) {
      ReadOdbcRow(*s, 1, out, scramble_);
      found = 1;
    } else if (!s->error().empty()) {
      found = -1;
    }
    s->CloseCursor();
    return found;
  }

  // One record per key (save_checks.h): decided on the connection the save
  // is made on, from what the table holds now; the unique key index refuses
  // a second record that another writer adds in between. A retry after a
  // lost connection decides again (an insert that was made is then found
  // under the Id it gave the record).
  template <class R>
  int SaveRow(R* r, const char* limit, R* replaced) {
    WriteCount counted(writes_);
    const std::vector<OdbcParam> values = OdbcColumnValues(*r, scramble_);
    std::string refusal;
    const Outcome o = Note(WithStatement(UpdateSql<R>(), [&](OdbcStatement& update, OdbcConnection& c) {
      refusal.clear();
      HeldKey held;
      if (!ReadHeldKey(c, *r, held)) return Outcome::Unavailable;
      R byId;
      bool haveById = false;
      if (NeedsIdHolder(*r, held)) {
        const int found = ReadById(c, r->Id, byId);
        if (found < 0) return Outcome::Unavailable;
        haveById = found == 1;
      }
      const SaveVerdict verdict = JudgeSave(*r, held, haveById ? &byId : nullptr, limit);
      if (verdict.way == SaveWay::Refuse) {
        refusal = verdict.refusal;
        return Outcome::Refused;
      }
      if (verdict.way == SaveWay::Add) return InsertRow(r, c, values);
      // The row as it was, read on the connection the update is made on
      // (a row moving into the saved domain was read as the Id's already).
      R before;
      if (replaced != nullptr) {
        if (haveById) before = byId;
        else if (ReadById(c, r->Id, before) < 0) return Outcome::Unavailable;
      }
      std::vector<OdbcParam> params = values;
      params.push_back(OdbcInt(r->Id));
      if (!update.Run(params)) return FailureOf(update);
      if (update.RowCount() == 0) {
        refusal = RecordName(*r) + " was deleted by another program meanwhile; nothing is stored";
        return Outcome::Refused;
      }
      if (replaced != nullptr) *replaced = before;
      return Outcome::Done;
    }));
    if (o == Outcome::Refused)
      NoteStoreRefusal(refusal.empty() ? RecordName(*r) + " is stored already: a save never stores a second one"
                                       : refusal);
    return o == Outcome::Done ? 0 : -1;
  }

  template <class R>
  int DeleteRow(R* r, const char* limit) {
    WriteCount counted(writes_);
    const OdbcTableNames& t = OdbcTableOf<R>();
    const int32_t id = r->Id;
    return Note(WithStatement("DELETE FROM " + t.table + " WHERE Id=?",
                              [&](OdbcStatement& del, OdbcConnection& c) {
                                int other = OtherDomainRow<R>(c, id, limit);
                                if (other < 0) return Outcome::Unavailable;
                                if (other == 1) return Outcome::Done;  // as if no row had the Id
                                return del.Run({OdbcInt(id)}) ? Outcome::Done : Outcome::Unavailable;
                              })) == Outcome::Done
               ? 1
               : 0;
  }

  // Users by login name, ignoring its case as the flat store does; the
  // password (stored form) is compared as the data source compares texts.
  bool ByAccount(USERSTRUCT* out, const char* account, const char* password) {
    memset(out, 0, sizeof *out);
    if (!account) return false;
    const OdbcTableNames& t = OdbcTableOf<USERSTRUCT>();
    std::string sql = "SELECT " + t.columns + " FROM " + t.table + " WHERE lower(Account)=lower(?)";
    std::vector<OdbcParam> params{OdbcText(account)};
    if (password) {
      sql += " AND Password=?";
      params.push_back(OdbcText(StoredPassword(password, scramble_)));
    }
    sql += " ORDER BY Id";
    return FetchFirst(out, sql, params);
  }

  // Tells this store from every other one a thread's address memory may
  // come from.
  const uint64_t id_ = g_nextStoreId.fetch_add(1) + 1;
  std::atomic<uint64_t> writes_{0};  // saves and deletes made through this store
  AbsentNames absent_;
  const std::string connect_;
  const bool scramble_;
  OdbcConnectionPool pool_;
  std::mutex snapMu_;  // guards snaps_
  KeyList snaps_[records::TableKinds::kCount];
};

}  // namespace

std::unique_ptr<Backend> CreateOdbcBackend(const BackendConfig& config) {
  return std::make_unique<OdbcBackend>(config);
}

}  // namespace userdb
