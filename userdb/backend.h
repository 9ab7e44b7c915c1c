// How the TVR_DB_ interface hands its calls to a back end. The dispatch
// layer (userdb/tvr_db_tables.cpp) owns everything the interface promises on its
// own — the per-process cursors and shared domain filter, the key trimming
// and refusals before a save, the domain limit it derives from the filter —
// and then calls one Backend object: the flat-file store (kind 1, this
// module), the ODBC store (kind 2, userdb/odbc_*) or the remote back end
// (kind 3, userdb/remote_*).
//
// A back end object is created by TVR_DB_InitDatabase and dropped by
// TVR_DB_CloseDatabase (or the next initialisation); calls that are running
// keep it alive through a shared_ptr until they return.
//
// Threads: a Backend's methods may be called from several threads at once
// (only listing steps are serialised by the dispatch layer). A back end with
// one connection or socket serialises itself.
//
// Records: every method works on the in-memory structures of
// common/records.h. Password fields are in clear on both sides of this
// interface; a back end scrambles them for its store when `scramble` was set.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/record_traits.h"
#include "common/records.h"

struct SystemTime;  // common/eventlog.h

namespace userdb {

// What TVR_DB_InitDatabase was given.
struct BackendConfig {
  int kind = 0;
  std::string location;   // flat files: the directory; ODBC: the connect string
  int socket = 0;         // remote: the logged-in control socket (owned by the caller)
  bool scramble = false;  // keep password fields scrambled in the store
};

// Which call of a listing a positioned read serves. The flat and ODBC stores
// only look at the position (first = 0, next = cursor + 1, where the cursor
// is the position the previous read returned); the remote back end sends
// "#~", "#+" or "#<pos>" and lets the server keep the cursor.
enum class Walk { First, Next, Position };

// A record of one of the seven table kinds, or one list row, as a back end
// receives it; back ends handle every kind with one template
// (std::visit) and take what differs between kinds from the kind's table in
// common/record_traits.h.
template <class List>
struct RecordPointer;
template <class... R>
struct RecordPointer<records::KindList<R...>> {
  using type = std::variant<R*...>;
};
using TableRecord = RecordPointer<records::TableKinds>::type;
using ListRow = RecordPointer<records::RowKinds>::type;

// Every record of one table kind, as ReadEvery gives them.
template <class List>
struct RecordVectors;
template <class... R>
struct RecordVectors<records::KindList<R...>> {
  using type = std::variant<std::vector<R>*...>;
};
using TableRecords = RecordVectors<records::TableKinds>::type;

// The four records TVR_DB_GetAddress reads; `found` holds its TvrAddr bits
// (userdb/tvr_db.h). A record not found is zeroed.
struct AddressRecords {
  int found = 0;
  DOMAINSTRUCT domain{};
  LISTSTRUCT list{};
  EXECSTRUCT exec{};
  USERSTRUCT user{};
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Opens the back end; the result is what TVR_DB_InitDatabase returns
  // (0 = cannot be used). Called once, right after construction.
  virtual int Open() = 0;
  // Shuts the back end down (TVR_DB_CloseDatabase). The remote socket stays open.
  virtual void Close() = 0;

  // --- Table records --------------------------------------------------------
  // `table` is "<location>/<base name>" (tvrdom, tvruser, tvrlist, tvrauto,
  // tvrexec, tvrrpop, tvrroute); back ends other than the flat store ignore it.
  //
  // Positioned read: the first qualifying record at or after `pos` (listings
  // skip empty keys and keys beginning with "~"; users, lists, executables
  // also need a non-empty Domain), under `filter` where the kind has a
  // domain (null or empty admits all; otherwise only records whose Domain
  // equals it). Returns the position of the record returned (>= 0), or -1.
  //
  // Lookup by key: `domain` (ignored for domains and routes) null = any
  // domain; otherwise a 128-byte buffer (may be empty) that the flat store
  // overwrites with the found Domain.
  //
  // Save: one record per key, decided by JudgeSave (userdb/save_checks.h)
  // from what the store holds at the moment of the save (under its lock or
  // on its connection), the remote back end's server deciding for it;
  // returns the record number (flat) or 0, -1 on failure or refusal (the
  // reason noted with NoteStoreRefusal); writes a new Id into the record
  // when it creates one. Delete: 1 or 0.
  // `domainLimit` (save and delete; ignored for routes): null, or a domain
  // name; when given, a stored record whose Domain (domains: Name) differs
  // from it, ignoring case, is never changed — a save naming its Id is
  // refused, a delete does not find it. The dispatch layer has already
  // trimmed and checked the record.
  // `replaced` (a null pointer of the saved kind, or a record of it): a save
  // that changes a stored record copies that record there as it was before
  // (passwords in clear), read where the save decides (under the lock, on
  // the connection), so the dispatch layer acts on what the change replaced
  // (userdb/tvr_db.h: a user's outdated password files); any other outcome
  // leaves it as it was. The remote back end leaves it alone: its server
  // acts on its own saves.
  virtual int GetPos(TableRecord out, const std::string& table, Walk walk, int pos, const char* filter) = 0;
  virtual bool Get(TableRecord out, const std::string& table, const char* key, char* domain) = 0;
  virtual int Save(TableRecord record, const std::string& table, const char* domainLimit, TableRecord replaced) = 0;
  // A save that wants nothing of what it replaced.
  int Save(TableRecord record, const std::string& table, const char* domainLimit) {
    return Save(record, table, domainLimit,
                std::visit([](auto* r) -> TableRecord { return static_cast<decltype(r)>(nullptr); }, record));
  }
  virtual int Delete(TableRecord record, const std::string& table, const char* domainLimit) = 0;

  // Every stored record of the kind (hidden keys too), read without a
  // listing's cursor or key snapshot: what the rules of a record's fields
  // judge a save against (userdb/save_checks.h). False when the store
  // could not answer. The default (the remote back end, whose server
  // judges its own saves) reads nothing and answers false.
  virtual bool ReadEvery(TableRecords out, const std::string& table);

  // The login of mail clients and the lookup by login name; `password` may
  // be EmptyPasswordToken (userdb/tvr_db.h).
  virtual bool AuthenticateUser(USERSTRUCT* out, const std::string& table, const char* account,
                                const char* password) = 0;
  virtual bool GetUserByAccount(USERSTRUCT* out, const std::string& table, const char* account) = 0;
  // Every holder of login name `account`, at most `max`; returns how many.
  // The default: the one GetUserByAccount finds.
  virtual int GetUsersByAccount(USERSTRUCT* out, int max, const std::string& table, const char* account);

  // TVR_DB_GetAddress: the domain `domain` and the list, program alias and
  // user `local` names in it, read together. A back end that can do so in
  // one step (the ODBC store: one statement) fills `out` and returns true;
  // the default returns false, and the dispatch layer asks kind by kind.
  virtual bool GetAddress(AddressRecords& out, const char* local, const char* domain);

  // --- List members and list files -------------------------------------------
  // Plain files named by the caller. The defaults are the flat store's file
  // functions, which both the flat and the ODBC back end use; the remote back
  // end overrides them. Positioned read: the first row with a non-empty first
  // field at or after row `pos` -> true. Add: appends -> true (`row` is not
  // changed). Delete: removes the first row whose first field equals the
  // given one ignoring case -> 1 (also when there was none), 0 on failure.
  virtual bool GetRowPos(ListRow out, const char* file, int pos);
  virtual bool AddRow(ListRow row, const char* file);
  virtual int DeleteRow(ListRow row, const char* file);
};

// What a back end calls when the store could not answer the current call
// (no connection to the data source, a statement that failed): the TVR_DB_
// call then reports TvrDbUnavailable (TVR_DB_GetLastStatus) instead of "not
// found". Per thread; the TVR_DB_ layer clears it when each call begins.
void NoteStoreUnavailable();
// What a back end calls when the store refused the current save or delete
// and said why (the remote back end: the control service's reason): the
// TVR_DB_ call then hands the reason to its caller (TVR_DB_GetLastRefusal).
// Per thread; cleared when each call begins.
void NoteStoreRefusal(std::string reason);

// Back-end factories: the flat store's, the ODBC store's (userdb/odbc_*)
// and the remote one's (userdb/remote_*).
std::unique_ptr<Backend> CreateFlatFileBackend(const BackendConfig& config);
std::unique_ptr<Backend> CreateOdbcBackend(const BackendConfig& config);
std::unique_ptr<Backend> CreateRemoteBackend(const BackendConfig& config);

// The ODBC maintenance exports (TVR_DB_CheckLogTable ...) call these; they
// belong to the ODBC store.
bool OdbcCheckLogTable(const char* table, const char* connect);
bool OdbcCreateLogTable(const char* table, const char* connect);
bool OdbcDeleteOldLogs(const SystemTime& before, const char* table, const char* connect);
bool OdbcCheckUserTable(const char* connect);
bool OdbcCreateUserTable(const char* connect);

}  // namespace userdb
