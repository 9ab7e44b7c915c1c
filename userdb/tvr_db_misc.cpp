// The TVR_DB_ exports for opening and closing, for the member and file rows
// of mailing lists, and the ODBC maintenance calls.
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/eventlog.h"
#include "common/home_folders.h"
#include "common/record_paths.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "userdb/dispatch_state.h"
#include "userdb/save_checks.h"
#include "userdb/save_scene.h"
#include "userdb/tvr_db.h"

using namespace userdb;

TVR_DB_API int TVR_DB_InitDatabase(int backend, const char* location, int socket, bool scramble) {
  return OpenDatabase(backend, location, socket, scramble);
}

TVR_DB_API void TVR_DB_CloseDatabase(void*) { CloseDatabase(); }

TVR_DB_API int TVR_DB_GetLastStatus(int) { return LastCallStatus(); }
TVR_DB_API const char* TVR_DB_GetLastRefusal(int) { return LastRefusal().c_str(); }
TVR_DB_API uint32_t TVR_DB_GetUnavailableCount(int) { return UnavailableCount(); }

namespace {

// The file a list record names, as the store opens it: a relative name lies
// in the record folder (never in the caller's working folder), and there a
// name is found without regard to case, as the rules of a save judge files
// (userdb/save_checks.h): the file a row request is judged by is the one
// it reads, writes or deletes from. (An existing file of the very spelling
// is taken first; a folder or file not there yet keeps the spelling sent.)
std::string RowFile(const CurrentDb& db, const char* file) {
  const std::string folder = RecordFolder(db), path = platform::PathIn(folder, file);
  std::string rest, found;
  if (!folder.empty() && platform::PathBelow(path, folder, rest) && !rest.empty() &&
      platform::FindPathNoCase(folder, rest, found))
    return found;
  return path;
}

// A file of another home, which a record of a home copied while records
// held absolute paths still names, is never written through this home's
// store (the remote back end's server judges its own files): true, with
// the reason for TVR_DB_GetLastRefusal, for such a file.
bool WritesAnotherHome(const CurrentDb& db, const std::string& file) {
  if (db.kind != BackendFiles && db.kind != BackendOdbc) return false;
  std::string fault = OtherHomeFault("the file", file);
  if (fault.empty()) return false;
  NoteStoreRefusal(std::move(fault));
  return true;
}

// Row cursors count rows: a first call starts at 0 and every next call
// moves on by one, found or not.
template <class Row>
bool RowAt(Row* out, const char* file, bool first) {
  BeginCall();
  if (!out || !file) return false;
  ListingLock lock;
  int& at = lock.state().cursors[CursorOf<Row>()];
  at = first ? 0 : at + 1;
  CurrentDb db = CurrentBackend();
  if (!db.backend || !db.backend->GetRowPos(out, RowFile(db, file).c_str(), at)) return false;
  ResolveRecordPaths(*out, RecordFolder(db));
  return true;
}

template <class Row>
bool RowPos(Row* out, const char* file, int pos) {
  BeginCall();
  if (!out || !file) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend || !db.backend->GetRowPos(out, RowFile(db, file).c_str(), pos)) return false;
  ResolveRecordPaths(*out, RecordFolder(db));
  return true;
}

// A member file or file index is created with its first row, and so is
// the folder it lies in when that is below the folder of the records: the
// files of a domain administrator's list lie in its domain's folder there
// (mailproc/admin_scope.h), which nothing else makes. No folder is made
// anywhere else.
void MakeRowFolder(const CurrentDb& db, const std::string& path) {
  const std::string records = RecordFolder(db);
  const size_t slash = path.rfind('/');
  if (records.empty() || slash == std::string::npos || slash == 0) return;
  const std::string folder = path.substr(0, slash);
  if (platform::PathInside(folder, records)) platform::MakeDirs(folder, 0700);
}

// Why `row` may not be added to the file at `path` (save_checks.h: the
// file serves no other role; an offered file is judged as a list's files
// are; the reason names it `file`, as the caller did), "" when it may;
// false when the store could not answer.
template <class Row>
bool RowFault(const CurrentDb& db, const Row& row, const char* file, const std::string& path, std::string& why) {
  SaveScene scene;
  std::vector<LISTSTRUCT> lists;
  if (!GatherRowScene(db, scene, &lists)) return false;
  constexpr bool kMember = std::is_same_v<Row, LISTMEMBER>;
  why = RowFileFault(path, kMember ? FileRole::Members : FileRole::Index, scene, file);
  if constexpr (!kMember) {
    if (!why.empty()) return true;
    // The list whose file index it is: its domain's files are its own.
    FileIdentity index, named;
    const LISTSTRUCT* owner = nullptr;
    if (LocateRecordFile(scene.configFolder, path, index))
      for (const LISTSTRUCT& l : lists)
        if (owner == nullptr && LocateRecordFile(scene.configFolder, l.IndexFile, named) && named.Same(index))
          owner = &l;
    why = FieldFault(row, scene, owner != nullptr ? owner->Domain : nullptr,
                     owner != nullptr ? RecordName(*owner) : std::string());
  }
  return true;
}

template <class Row>
bool AddRow(Row* row, const char* file) {
  BeginCall();
  if (!row || !file) return false;
  if (std::string why = CheckSave(*row); !why.empty()) {
    NoteStoreRefusal(std::move(why));
    return false;
  }
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  const std::string path = RowFile(db, file);
  if (WritesAnotherHome(db, path)) return false;
  std::lock_guard<std::mutex> judged(FileSavesMutex());
  if (db.kind == BackendFiles || db.kind == BackendOdbc) {
    std::string why;
    if (!RowFault(db, *row, file, path, why)) return false;
    if (!why.empty()) {
      NoteStoreRefusal(std::move(why));
      return false;
    }
  }
  MakeRowFolder(db, path);
  Row stored = *row;
  StoreRecordPaths(stored, RecordFolder(db));
  return db.backend->AddRow(&stored, path.c_str());
}

template <class Row>
int DeleteRow(Row* row, const char* file) {
  BeginCall();
  if (!row || !file) return 0;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return 0;
  const std::string path = RowFile(db, file);
  if (WritesAnotherHome(db, path)) return 0;
  return db.backend->DeleteRow(row, path.c_str());
}

}  // namespace

TVR_DB_API bool TVR_DB_GetFirstListMember(int, LISTMEMBER* out, const char* file) { return RowAt(out, file, true); }
TVR_DB_API bool TVR_DB_GetNextListMember(int, LISTMEMBER* out, const char* file) { return RowAt(out, file, false); }
TVR_DB_API bool TVR_DB_GetListMemberPos(int, LISTMEMBER* out, const char* file, int pos) {
  return RowPos(out, file, pos);
}
TVR_DB_API bool TVR_DB_SaveListMember(int, LISTMEMBER* member, const char* file) { return AddRow(member, file); }
TVR_DB_API int TVR_DB_DeleteListMember(int, LISTMEMBER* member, const char* file) {
  return DeleteRow(member, file);
}

TVR_DB_API bool TVR_DB_GetFirstListFile(int, LISTFILE* out, const char* file) { return RowAt(out, file, true); }
TVR_DB_API bool TVR_DB_GetNextListFile(int, LISTFILE* out, const char* file) { return RowAt(out, file, false); }
TVR_DB_API bool TVR_DB_GetListFilePos(int, LISTFILE* out, const char* file, int pos) {
  return RowPos(out, file, pos);
}
TVR_DB_API bool TVR_DB_SaveListFile(int, LISTFILE* record, const char* file) { return AddRow(record, file); }
TVR_DB_API int TVR_DB_DeleteListFile(int, LISTFILE* record, const char* file) { return DeleteRow(record, file); }

TVR_DB_API bool TVR_DB_CheckLogTable(const char* table, const char* connect) {
  return table && connect && OdbcCheckLogTable(table, connect);
}
TVR_DB_API bool TVR_DB_CreateLogTable(const char* table, const char* connect) {
  return table && connect && OdbcCreateLogTable(table, connect);
}
TVR_DB_API bool TVR_DB_DeleteOldLogs(SystemTime before, const char* table, const char* connect) {
  return table && connect && OdbcDeleteOldLogs(before, table, connect);
}
TVR_DB_API bool TVR_DB_CheckUserTable(const char* connect) { return connect && OdbcCheckUserTable(connect); }
TVR_DB_API bool TVR_DB_CreateUserTable(const char* connect) { return connect && OdbcCreateUserTable(connect); }
