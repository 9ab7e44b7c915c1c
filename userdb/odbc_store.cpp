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
#include "platform/clock.h"
#include "userdb/flatfile_index.h"
#include "userdb/odbc_schema.h"

namespace userdb {

int32_t NextOdbcRecordId(int32_t last, int64_t now) {
  int32_t id = RecordIdTime(now);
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

// A statement on the store's connection, which it holds (and keeps from
// every other statement) until OdbcReleaseStatement.
struct HeldStatement {
  OdbcConnectionCache::Lease lease;
  std::unique_ptr<OdbcStatement> statement;
  explicit operator bool() const { return statement != nullptr; }
};

class OdbcBackend final : public Backend {
 public:
  explicit OdbcBackend(const BackendConfig& c) : connect_(c.location), scramble_(c.scramble) {}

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
  // every later statement then tries to connect again.
  int LoadOdbcDriver(const char* connect) {
    if (connect) cache_.SetConnectString(connect);
    ReleaseSnapshots();
    if (!OdbcEnvironment()) return 0;
    return cache_.Acquire() ? 1 : 0;
  }

  // The shutdown of TVR_DB_CloseDatabase: snapshots dropped, connection closed.
  void UnloadOdbcDriver() {
    ReleaseSnapshots();
    cache_.Reset();
  }

  // A statement on the cached connection, the connection opened first when
  // there is none or it is dead. A connection that cannot even give a
  // statement is dropped and one new connection tried. Empty when no
  // statement can be had.
  HeldStatement OdbcGetStatement() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      HeldStatement held;
      held.lease = cache_.Acquire();
      if (!held.lease) return {};
      held.statement = std::make_unique<OdbcStatement>(held.lease.conn());
      if (held.statement->ok()) return held;
      held.statement.reset();
      held.lease.conn().MarkBroken();  // the lease drops it when it ends
    }
    return {};
  }

  // Frees the statement and lets the connection go; a connection the
  // statement found lost is dropped from the cache. True when it was lost.
  bool OdbcReleaseStatement(HeldStatement& held) {
    bool lost = held.lease && held.lease.conn().broken();
    held.statement.reset();
    held.lease = OdbcConnectionCache::Lease();
    return lost;
  }

  // Runs `fn(statement)` on a statement of the store. When the connection
  // turns out lost during `fn`, `fn` runs once more on a new one, so a
  // server restart costs the caller nothing; `fn` must be safe to run twice.
  // `failure` when no statement can be had.
  template <class F>
  int WithStatement(F&& fn, int failure) {
    for (int attempt = 0;; ++attempt) {
      HeldStatement held = OdbcGetStatement();
      if (!held) return failure;
      int result = fn(*held.statement);
      if (!OdbcReleaseStatement(held) || attempt == 1) return result;
    }
  }

  // The Id of a new row: the flat store's rule (userdb/odbc_store.h), above
  // every Id this store issued before.
  int32_t NewOdbcRecordId() {
    std::lock_guard<std::mutex> g(idMu_);
    lastId_ = NextOdbcRecordId(lastId_, platform::Now());
    return lastId_;
  }

  void ReleaseSnapshots() {
    std::lock_guard<std::mutex> g(snapMu_);
    for (KeyList& k : snaps_) k.clear();
  }

  // --- Records -------------------------------------------------------------------

  // Lookup by key; `domain` null or empty: any domain. `exactDomain`: the
  // domain must equal `domain` even when it is empty (a listing entry of no
  // domain).
  template <class R>
  bool Lookup(R* out, const char* key, const char* domain, bool exactDomain) {
    memset(out, 0, sizeof *out);
    if (!key) return false;
    const OdbcTableNames& t = OdbcTableOf<R>();
    std::string sql = "SELECT " + t.columns + " FROM " + t.table + " WHERE " + t.key + "=?";
    std::vector<OdbcParam> params{OdbcText(key)};
    if (records::HasDomain<R> && domain && (*domain || exactDomain)) {
      sql += " AND Domain=?";
      params.push_back(OdbcText(domain));
    }
    return FetchFirst(out, sql, params);
  }

  // Runs a SELECT of R's columns and reads its first row into `out`; no row
  // or a failing source leaves `out` zeroed and answers false.
  template <class R>
  bool FetchFirst(R* out, const std::string& sql, const std::vector<OdbcParam>& params) {
    int found = WithStatement(
        [&](OdbcStatement& s) {
          if (!s.Execute(sql, params) || !s.Fetch()) return 0;
          ReadRow(s, *out, scramble_);
          return 1;
        },
        0);
    if (!found) memset(out, 0, sizeof *out);
    return found == 1;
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
      sql += " WHERE Domain=?";
      params.push_back(OdbcText(filter));
    }
    sql += " ORDER by Id";
    return WithStatement(
               [&](OdbcStatement& s) {
                 keys.clear();
                 if (!s.Execute(sql, params)) return 0;
                 while (s.Fetch()) {
                   std::string key = Col(s, 1, 129);
                   std::string dom = kHasDomain ? Col(s, 2, 129) : std::string();
                   if (key.empty() || key[0] == '~') continue;
                   // Users, lists and program aliases need a domain;
                   // responders and accounts of no domain are listed.
                   if (records::Kind<R>::kAddress && dom.empty()) continue;
                   keys.emplace_back(std::move(key), std::move(dom));
                 }
                 return 1;
               },
               0) == 1;
  }

  // 1 when the row with `id` exists and belongs to another domain than
  // `limit` (ignoring case): such a row must never be changed. 0 when it is
  // ours or absent (or there is no limit), -1 when the source failed.
  template <class R>
  int OtherDomainRow(OdbcStatement& s, int32_t id, const char* limit) {
    if (!limit) return 0;
    const OdbcTableNames& t = OdbcTableOf<R>();
    const std::string column = records::HasDomain<R> ? std::string("Domain") : t.key;
    if (!s.Execute("SELECT " + column + " FROM " + t.table + " WHERE Id=?", {OdbcInt(id)})) return -1;
    if (!s.Fetch()) return 0;
    return AsciiEqualNoCase(Col(s, 1, 129), limit) ? 0 : 1;
  }

  template <class R>
  int SaveRow(R* r, const char* limit) {
    const OdbcTableNames& t = OdbcTableOf<R>();
    const std::vector<OdbcParam> values = ColumnValues(*r, scramble_);
    const int32_t id = r->Id;
    // Decided once, before the statement, so that a retry after a lost
    // connection does not turn an insert into an update of nothing.
    const bool insert = id < 1;
    const int32_t newId = insert ? NewOdbcRecordId() : id;
    return WithStatement(
        [&](OdbcStatement& s) {
          bool ins = insert;
          int32_t useId = newId;
          if (!ins) {
            int other = OtherDomainRow<R>(s, id, limit);
            if (other < 0) return -1;
            if (other == 1) {  // not ours to change: store the record as a new one
              ins = true;
              useId = NewOdbcRecordId();
            }
          }
          std::string sql;
          if (ins) {
            std::string names, marks;
            for (const std::string& name : t.writable) {
              names += name + ",";
              marks += "?,";
            }
            sql = "INSERT INTO " + t.table + "(" + names + "Id) VALUES(" + marks + "?)";
          } else {
            std::string sets;
            for (const std::string& name : t.writable) sets += (sets.empty() ? "" : ",") + name + "=?";
            sql = "UPDATE " + t.table + " SET " + sets + " WHERE Id=?";
          }
          std::vector<OdbcParam> params = values;
          params.push_back(OdbcInt(useId));
          if (!s.Execute(sql, params)) return -1;
          if (ins) r->Id = useId;
          return 0;
        },
        -1);
  }

  template <class R>
  int DeleteRow(R* r, const char* limit) {
    const OdbcTableNames& t = OdbcTableOf<R>();
    const int32_t id = r->Id;
    return WithStatement(
        [&](OdbcStatement& s) {
          int other = OtherDomainRow<R>(s, id, limit);
          if (other < 0) return 0;
          if (other == 1) return 1;  // as if no row had the Id
          return s.Execute("DELETE FROM " + t.table + " WHERE Id=?", {OdbcInt(id)}) ? 1 : 0;
        },
        0);
  }

  bool ByAccount(USERSTRUCT* out, const char* account, const char* password) {
    memset(out, 0, sizeof *out);
    if (!account) return false;
    const OdbcTableNames& t = OdbcTableOf<USERSTRUCT>();
    std::string sql = "SELECT " + t.columns + " FROM " + t.table + " WHERE Account=?";
    std::vector<OdbcParam> params{OdbcText(account)};
    if (password) {
      sql += " AND Password=?";
      params.push_back(OdbcText(StoredPassword(password, scramble_)));
    }
    return FetchFirst(out, sql, params);
  }

  const std::string connect_;
  const bool scramble_;
  OdbcConnectionCache cache_;
  std::mutex snapMu_;  // guards snaps_
  KeyList snaps_[records::TableKinds::kCount];
  std::mutex idMu_;  // guards lastId_
  int32_t lastId_ = 0;
};

}  // namespace

std::unique_ptr<Backend> CreateOdbcBackend(const BackendConfig& config) {
  return std::make_unique<OdbcBackend>(config);
}

}  // namespace userdb
