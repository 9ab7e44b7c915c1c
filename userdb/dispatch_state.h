// The one state per process behind the TVR_DB_ interface (internal to
// userdb/): the open back end and where it is, the listing cursors and the
// shared domain filter.
//
// Locking:
//  - The open back end (kind, location, socket, scramble flag, object) is
//    guarded by a state mutex; CurrentBackend() hands out a copy, so a call
//    keeps its back end alive even when another thread closes the database.
//  - The cursors and the domain filter are guarded by the listing mutex:
//    first and next calls hold it for the whole call (ListingLock), so a
//    step of a listing reads and moves its cursor in one piece.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "userdb/backend.h"

namespace userdb {

struct CurrentDb {
  std::shared_ptr<Backend> backend;  // null: no back end open (or it could not be made)
  int kind = 0;
  std::string location;
};
CurrentDb CurrentBackend();

// The status of this thread's current TVR_DB_ call (TVR_DB_GetLastStatus):
// BeginCall clears it; NoteStoreUnavailable (userdb/backend.h) sets it.
void BeginCall();
int LastCallStatus();
const std::string& LastRefusal();
uint32_t UnavailableCount();

// Opens kind `backend` (TVR_DB_InitDatabase) and closes it (TVR_DB_CloseDatabase).
int OpenDatabase(int backend, const char* location, int socket, bool scramble);
void CloseDatabase();

// The folder the file names of records are stored relative to
// (common/record_paths.h): the flat store's own folder, the configuration
// folder of the settings under ODBC. Empty for the remote back end: its
// server stores and reads them against its own folder.
std::string RecordFolder(const CurrentDb& db);

// "<location>/<base>": the table path handed to every back end; only the
// flat store reads it.
std::string TablePath(const CurrentDb& db, const char* base);

// Held from the judgement of a save that names files (lists, responders,
// list rows: userdb/save_checks.h, FieldFault) to its end, so that two
// threads of a process never both find a file free and both take it.
std::mutex& FileSavesMutex();

// One listing cursor per record kind: the seven table kinds, then the
// member and file rows of lists.
inline constexpr size_t kCursorCount = records::TableKinds::kCount + records::RowKinds::kCount;
template <class R>
constexpr size_t CursorOf() {
  if constexpr (records::TableKind<R>) {
    return records::kTableIndex<R>;
  } else {
    return records::TableKinds::kCount + records::kRowIndex<R>;
  }
}

struct ListingState {
  char DomainFilter[128] = {};
  int cursors[kCursorCount] = {};
};

// Holds the listing mutex while it lives.
class ListingLock {
 public:
  ListingLock();
  ~ListingLock();
  ListingLock(const ListingLock&) = delete;
  ListingLock& operator=(const ListingLock&) = delete;
  ListingState& state();
};

// Sets the shared filter (null empties it); the caller holds a ListingLock.
void SetDomainFilter(ListingState& s, const char* domain);

// The domain limit for a save or delete of a record whose domain text (for
// domains: Name) is `recordDomain`: the shared filter when it is set and
// names the record's domain, else empty (no limit). A caller limited to one
// domain only ever saves records of that domain, so a stored record of any
// other domain must not be the one its Id names; a caller whose record is of
// another domain than the filter is not limited by it.
std::string DomainLimitFor(const char* recordDomain);

}  // namespace userdb
