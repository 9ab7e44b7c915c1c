/*
 * Passes records to the user database library and fetches its reason when one is refused. Each
 * call uses the handle in the shared session state, so a database must be open first. The reason
 * belongs to the latest save and has to be read before another one.
 */
#include "usermgr/record_store.h"

#include <type_traits>

#include "userdb/tvr_db.h"
#include "usermgr/session.h"

namespace usermgr {

int SaveToDatabase(RecordValue& record) {
  int db = State().Database;
  return std::visit(
      [db](auto& r) -> int {
        using R = std::decay_t<decltype(r)>;
        // These alternatives have no save call here: members and list files need a file name as
        // well and go through the functions below.
        if constexpr (std::is_same_v<R, std::monostate> || std::is_same_v<R, std::string> ||
                      std::is_same_v<R, LISTMEMBER> || std::is_same_v<R, LISTFILE>) {
          return -1;
        } else {
          // R is fixed at compile time, so only the matching call is compiled and the pointer type
          // fits.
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
  return TVR_DB_SaveListMember(State().Database, &row, file);
}

bool SaveListFileToDatabase(LISTFILE& row, const char* file) {
  return TVR_DB_SaveListFile(State().Database, &row, file);
}

std::string StoreRefusalText() {
  std::string why = TVR_DB_GetLastRefusal(State().Database);
  // A store that did not answer (a remote server not reached) did not take it.
  if (why.empty() && TVR_DB_GetLastStatus(State().Database) == TvrDbUnavailable)
    why = "The user database does not answer.";
  return why;
}

}  // namespace usermgr
