#include "usermgr/record_store.h"

#include <type_traits>

#include "common/record_paths.h"
#include "userdb/tvr_db.h"
#include "usermgr/session.h"

namespace usermgr {

namespace {

// The reason the last save was refused here, before the library was asked.
std::string& LocalRefusal() {
  static std::string why;
  return why;
}

// True (with the reason kept) when the local store may not take `record`.
template <class R>
bool RefusedLocally(const R& record) {
  LocalRefusal().clear();
  if (State().ControlSocket > 0) return false;
  LocalRefusal() = RecordPathOutsideFault(record, State().ServerConfigPath);
  return !LocalRefusal().empty();
}

}  // namespace

int SaveToDatabase(RecordValue& record) {
  int db = State().Database;
  return std::visit(
      [db](auto& r) -> int {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, std::monostate> || std::is_same_v<R, std::string> ||
                      std::is_same_v<R, LISTMEMBER> || std::is_same_v<R, LISTFILE>) {
          LocalRefusal().clear();
          return -1;
        } else {
          if (RefusedLocally(r)) return -1;
          if constexpr (std::is_same_v<R, DOMAINSTRUCT>) return TVR_DB_SaveDomain(db, &r);
          if constexpr (std::is_same_v<R, USERSTRUCT>) return TVR_DB_SaveUser(db, &r);
          if constexpr (std::is_same_v<R, LISTSTRUCT>) return TVR_DB_SaveList(db, &r);
          if constexpr (std::is_same_v<R, AUTOSTRUCT>) return TVR_DB_SaveAuto(db, &r);
          if constexpr (std::is_same_v<R, EXECSTRUCT>) return TVR_DB_SaveExec(db, &r);
          if constexpr (std::is_same_v<R, ACCOUNTSTRUCT>) return TVR_DB_SaveAccount(db, &r);
          if constexpr (std::is_same_v<R, ROUTESTRUCT>) return TVR_DB_SaveRoute(db, &r);
          return -1;
        }
      },
      record);
}

bool SaveListMemberToDatabase(LISTMEMBER& row, const char* file) {
  LocalRefusal().clear();  // a member names no file: nothing to judge here
  return TVR_DB_SaveListMember(State().Database, &row, file);
}

bool SaveListFileToDatabase(LISTFILE& row, const char* file) {
  if (RefusedLocally(row)) return false;
  return TVR_DB_SaveListFile(State().Database, &row, file);
}

std::string StoreRefusalText() {
  if (!LocalRefusal().empty()) return LocalRefusal();
  std::string why = TVR_DB_GetLastRefusal(State().Database);
  // A store that did not answer (a remote server not reached) did not take it.
  if (why.empty() && TVR_DB_GetLastStatus(State().Database) == TvrDbUnavailable)
    why = "The user database does not answer.";
  return why;
}

}  // namespace usermgr
