// How the TVR_DB_ interface hands its calls to a back end. The dispatch
// layer (userdb/dispatch.cpp) owns everything the interface promises on its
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
  // also need a non-empty Domain), under `filter` where the kind has one
  // (null or empty admits all; otherwise only records whose Domain equals
  // it). Returns the position of the record returned (>= 0), or -1.
  //
  // Lookup by key: `domain` null = any domain; otherwise a 128-byte buffer
  // (may be empty) that the flat store overwrites with the found Domain.
  //
  // Save: returns the record number (flat) or 0, -1 on failure; writes a new
  // Id into `record` when it creates one. Delete: 1 or 0.
  // `domainLimit` (save and delete): null, or a domain name; when given, a
  // stored record whose Domain (domains: Name) differs from it, ignoring
  // case, is never changed — it does not count as the record the Id names.
  // The dispatch layer has already trimmed and checked the record.
  virtual int GetDomainPos(DOMAINSTRUCT* out, const std::string& table, Walk walk, int pos) = 0;
  virtual bool GetDomain(DOMAINSTRUCT* out, const std::string& table, const char* name) = 0;
  virtual int SaveDomain(DOMAINSTRUCT* record, const std::string& table, const char* domainLimit) = 0;
  virtual int DeleteDomain(DOMAINSTRUCT* record, const std::string& table, const char* domainLimit) = 0;

  virtual int GetUserPos(USERSTRUCT* out, const std::string& table, Walk walk, int pos,
                         const char* filter) = 0;
  virtual bool GetUser(USERSTRUCT* out, const std::string& table, const char* alias, char* domain) = 0;
  virtual int SaveUser(USERSTRUCT* record, const std::string& table, const char* domainLimit) = 0;
  virtual int DeleteUser(USERSTRUCT* record, const std::string& table, const char* domainLimit) = 0;
  // The login of mail clients and the lookup by login name; `password` may
  // be EmptyPasswordToken (userdb/tvr_db.h).
  virtual bool AuthenticateUser(USERSTRUCT* out, const std::string& table, const char* account,
                                const char* password) = 0;
  virtual bool GetUserByAccount(USERSTRUCT* out, const std::string& table, const char* account) = 0;

  virtual int GetListPos(LISTSTRUCT* out, const std::string& table, Walk walk, int pos,
                         const char* filter) = 0;
  virtual bool GetList(LISTSTRUCT* out, const std::string& table, const char* alias, char* domain) = 0;
  virtual int SaveList(LISTSTRUCT* record, const std::string& table, const char* domainLimit) = 0;
  virtual int DeleteList(LISTSTRUCT* record, const std::string& table, const char* domainLimit) = 0;

  virtual int GetAutoPos(AUTOSTRUCT* out, const std::string& table, Walk walk, int pos,
                         const char* filter) = 0;
  virtual bool GetAuto(AUTOSTRUCT* out, const std::string& table, const char* name, char* domain) = 0;
  virtual int SaveAuto(AUTOSTRUCT* record, const std::string& table, const char* domainLimit) = 0;
  virtual int DeleteAuto(AUTOSTRUCT* record, const std::string& table, const char* domainLimit) = 0;

  virtual int GetExecPos(EXECSTRUCT* out, const std::string& table, Walk walk, int pos,
                         const char* filter) = 0;
  virtual bool GetExec(EXECSTRUCT* out, const std::string& table, const char* alias, char* domain) = 0;
  virtual int SaveExec(EXECSTRUCT* record, const std::string& table, const char* domainLimit) = 0;
  virtual int DeleteExec(EXECSTRUCT* record, const std::string& table, const char* domainLimit) = 0;

  virtual int GetAccountPos(ACCOUNTSTRUCT* out, const std::string& table, Walk walk, int pos,
                            const char* filter) = 0;
  virtual bool GetAccount(ACCOUNTSTRUCT* out, const std::string& table, const char* name, char* domain) = 0;
  virtual int SaveAccount(ACCOUNTSTRUCT* record, const std::string& table, const char* domainLimit) = 0;
  virtual int DeleteAccount(ACCOUNTSTRUCT* record, const std::string& table, const char* domainLimit) = 0;

  // Routes belong to no domain: no filter, no limit.
  virtual int GetRoutePos(ROUTESTRUCT* out, const std::string& table, Walk walk, int pos) = 0;
  virtual bool GetRoute(ROUTESTRUCT* out, const std::string& table, const char* name) = 0;
  virtual int SaveRoute(ROUTESTRUCT* record, const std::string& table) = 0;
  virtual int DeleteRoute(ROUTESTRUCT* record, const std::string& table) = 0;

  // --- List members and list files -------------------------------------------
  // Plain files named by the caller. The defaults are the flat store's file
  // functions, which both the flat and the ODBC back end use; the remote back
  // end overrides them. Positioned read: the first row with a non-empty first
  // field at or after row `pos` -> true. Add: appends -> true. Delete: removes
  // the first row whose first field equals the given one ignoring case -> 1
  // (also when there was none), 0 on failure.
  virtual bool GetListMemberPos(LISTMEMBER* out, const char* file, int pos);
  virtual bool AddListMember(const LISTMEMBER* member, const char* file);
  virtual int DeleteListMember(const LISTMEMBER* member, const char* file);
  virtual bool GetListFilePos(LISTFILE* out, const char* file, int pos);
  virtual bool AddListFile(const LISTFILE* row, const char* file);
  virtual int DeleteListFile(const LISTFILE* row, const char* file);
};

// Back-end factories. The flat store's is in this module; the ODBC and
// remote ones live in userdb/odbc_* and userdb/remote_*. Until those are
// linked in, weak stand-ins return null and TVR_DB_InitDatabase returns 0.
std::unique_ptr<Backend> CreateFlatFileBackend(const BackendConfig& config);
std::unique_ptr<Backend> CreateOdbcBackend(const BackendConfig& config);
std::unique_ptr<Backend> CreateRemoteBackend(const BackendConfig& config);

// The ODBC maintenance exports (TVR_DB_CheckLogTable ...) call these; they
// belong to the ODBC store (weak stand-ins return false).
bool OdbcCheckLogTable(const char* table, const char* connect);
bool OdbcCreateLogTable(const char* table, const char* connect);
bool OdbcDeleteOldLogs(const SystemTime& before, const char* table, const char* connect);
bool OdbcCheckUserTable(const char* connect);
bool OdbcCreateUserTable(const char* connect);

}  // namespace userdb
