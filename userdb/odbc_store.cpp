#include "userdb/odbc_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/ascii.h"
#include "common/odbc.h"
#include "common/record_walk.h"
#include "common/scramble.h"
#include "userdb/odbc_schema.h"

namespace userdb {

namespace {

// --- Field helpers ----------------------------------------------------------

template <size_t N>
void Put(char (&dst)[N], const std::string& v) {
  size_t n = v.size() < N - 1 ? v.size() : N - 1;
  memcpy(dst, v.data(), n);
  dst[n] = '\0';
}

// Reads text column `col` into a buffer of `size` bytes, trailing blanks
// (the padding of fixed-width columns) removed.
std::string Col(OdbcStatement& s, int col, size_t size) {
  std::string text = s.Text(col, size);
  return TrimTrailingBlanks(text);
}

template <size_t N>
std::string Str(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

template <size_t N>
void Clear(char (&f)[N]) {
  memset(f, 0, N);
}

std::string StoredPassword(const std::string& plain, bool scramble) {
  return scramble && !plain.empty() ? ScrambleText(plain, true) : plain;
}
std::string PlainPassword(const std::string& stored, bool scramble) {
  return scramble && !stored.empty() ? UnscrambleText(stored, true) : stored;
}

std::string Swap(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// --- Stored forms -------------------------------------------------------------
// Where a kind's columns hold something else than its fields of the same
// name (see the header): ToColumns turns a copy of the record into what the
// columns hold, FromColumns turns a row read back into the record.

template <class R>
void ToColumns(R&) {}
template <class R>
void FromColumns(R&) {}

void ToColumns(USERSTRUCT& r) {
  r.ForwardOlder = static_cast<int32_t>((static_cast<uint32_t>(r.InfoOlder) << 16) |
                                        (static_cast<uint32_t>(r.ForwardOlder) & 0xffff));
}
void FromColumns(USERSTRUCT& r) {
  int32_t older = r.ForwardOlder;
  r.InfoOlder = older >> 16;
  r.ForwardOlder = older & 0xffff;
}

void ToColumns(AUTOSTRUCT& r) {
  char words[64];
  snprintf(words, sizeof words, "%d %d %d %d", r.BeginDate, r.BeginTime, r.ExpireDate, r.ExpireTime);
  if (r.Flags & AutoFlagText) {
    Put(r.FileName, words);
  } else {
    Put(r.ResText, words);
  }
}
void FromColumns(AUTOSTRUCT& r) {
  char* words = (r.Flags & AutoFlagText) ? r.FileName : r.ResText;
  int b = 0, bt = 0, e = 0, et = 0;
  if (sscanf(words, "%d %d %d %d", &b, &bt, &e, &et) != 4) b = bt = e = et = 0;
  r.BeginDate = b;
  r.BeginTime = bt;
  r.ExpireDate = e;
  r.ExpireTime = et;
  if (r.Flags & AutoFlagText) {
    Clear(r.FileName);
  } else {
    Clear(r.ResText);
  }
}

void ToColumns(ROUTESTRUCT& r) {
  if (r.Flags & RouteFlagFilterDll) {
    Put(r.Filter, Str(r.EtrnNode));
  } else {
    Put(r.DLLName, Str(r.EtrnNode));
  }
  Put(r.Filter, Swap(Str(r.Filter), '\'', '%'));
}
void FromColumns(ROUTESTRUCT& r) {
  std::string filter = Swap(Str(r.Filter), '%', '\'');
  if (r.Flags & RouteFlagFilterDll) {
    Put(r.EtrnNode, filter);
    Clear(r.Filter);
  } else {
    Put(r.EtrnNode, Str(r.DLLName));
    Put(r.Filter, filter);
    Clear(r.DLLName);
  }
}

// --- Rows ----------------------------------------------------------------------

// The values of every column but Id, in column order, in their stored forms.
template <class R>
std::vector<OdbcParam> ColumnValues(const R& record, bool scramble) {
  R r = record;
  ToColumns(r);
  std::vector<OdbcParam> values;
  records::ForEachColumnOf<R>([&](auto field) {
    using F = decltype(field);
    const auto& value = r.*F::spec.member;
    if constexpr (F::spec.column == 0) {
      return;  // the Id is bound by the statement itself
    } else if constexpr (!F::kText) {
      values.push_back(OdbcInt(value));
    } else if constexpr (F::spec.password) {
      values.push_back(OdbcText(StoredPassword(Str(value), scramble)));
    } else {
      values.push_back(OdbcText(Str(value)));
    }
  });
  return values;
}

// Reads the current row of a SELECT of OdbcTableOf<R>().columns into `r`
// (zeroed by the caller). A text column is read into a buffer of its
// column's width or its field's, whichever is smaller.
template <class R>
void ReadRow(OdbcStatement& s, R& r, bool scramble) {
  int col = 0;
  records::ForEachColumnOf<R>([&](auto field) {
    using F = decltype(field);
    auto& value = r.*F::spec.member;
    ++col;
    if constexpr (!F::kText) {
      value = s.Int(col);
    } else {
      std::string text = Col(s, col, std::min(static_cast<size_t>(F::spec.width), sizeof value));
      if constexpr (F::spec.password) text = PlainPassword(text, scramble);
      Put(value, text);
    }
  });
  FromColumns(r);
}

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
  int Save(TableRecord record, const std::string&, const char* limit) override {
    return std::visit([&](auto* r) { return SaveRow(r, limit); }, record);
  }
  int Delete(TableRecord record, const std::string&, const char* limit) override {
    return std::visit([&](auto* r) { return DeleteRow(r, limit); }, record);
  }
  bool AuthenticateUser(USERSTRUCT* out, const std::string&, const char* account, const char* password) override {
    return ByAccount(out, account, password);
  }
  bool GetUserByAccount(USERSTRUCT* out, const std::string&, const char* account) override {
    return ByAccount(out, account, nullptr);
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

  // Runs a SELECT of R's columns and reads its first row into `out`; no row
  // or a failing source leaves `out` zeroed and answers false.
  template <class R>
  bool FetchFirst(R* out, const std::string& sql, const std::vector<OdbcParam>& params) {
    Outcome o = Note(WithStatement(sql, [&](OdbcStatement& s, OdbcConnection&) {
      if (!s.Run(params)) return Outcome::Unavailable;
      if (!s.Fetch()) return s.error().empty() ? Outcome::NotFound : Outcome::Unavailable;
      ReadRow(s, *out, scramble_);
      return Outcome::Done;
    }));
    if (o != Outcome::Done) memset(out, 0, sizeof *out);
    return o == Outcome::Done;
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
               std::string key = Col(s, 1, 129);
               std::string dom = kHasDomain ? Col(s, 2, 129) : std::string();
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
    int result = s->Fetch() ? (AsciiEqualNoCase(Col(*s, 1, 129), limit) ? 0 : 1) : 0;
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

  template <class R>
  int SaveRow(R* r, const char* limit) {
    const std::vector<OdbcParam> values = ColumnValues(*r, scramble_);
    const int32_t id = r->Id;
    // Decided once, before the statement, so that a retry after a lost
    // connection does not turn an insert into an update of nothing.
    if (id < 1) {
      return Note(WithStatement(InsertSql<R>(), [&](OdbcStatement&, OdbcConnection& c) {
               return InsertRow(r, c, values);
             })) == Outcome::Done
                 ? 0
                 : -1;
    }
    return Note(WithStatement(UpdateSql<R>(), [&](OdbcStatement& update, OdbcConnection& c) {
             int other = OtherDomainRow<R>(c, id, limit);
             if (other < 0) return Outcome::Unavailable;
             if (other == 1) return InsertRow(r, c, values);  // not ours to change: a new record
             std::vector<OdbcParam> params = values;
             params.push_back(OdbcInt(id));
             return update.Run(params) ? Outcome::Done : FailureOf(update);
           })) == Outcome::Done
               ? 0
               : -1;
  }

  template <class R>
  int DeleteRow(R* r, const char* limit) {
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
