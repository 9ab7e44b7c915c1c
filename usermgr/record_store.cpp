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
        if constexpr (std::is_same_v<R, DOMAINSTRUCT>) return TVR_DB_SaveDomain(db, &r);
        if constexpr (std::is_same_v<R, USERSTRUCT>) return TVR_DB_SaveUser(db, &r);
        if constexpr (std::is_same_v<R, LISTSTRUCT>) return TVR_DB_SaveList(db, &r);
        if constexpr (std::is_same_v<R, AUTOSTRUCT>) return TVR_DB_SaveAuto(db, &r);
        if constexpr (std::is_same_v<R, EXECSTRUCT>) return TVR_DB_SaveExec(db, &r);
        if constexpr (std::is_same_v<R, ACCOUNTSTRUCT>) return TVR_DB_SaveAccount(db, &r);
        if constexpr (std::is_same_v<R, ROUTESTRUCT>) return TVR_DB_SaveRoute(db, &r);
        return -1;
      },
      record);
}

}  // namespace usermgr
