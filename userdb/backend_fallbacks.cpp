// Stand-ins for the parts of the module that live in the ODBC and remote
// back ends. They are weak: when userdb/odbc_* and userdb/remote_* are built
// into the same library their definitions take over, and until then the
// interface reports those back ends as unusable instead of failing to link.
#include "userdb/backend.h"

namespace userdb {

__attribute__((weak)) std::unique_ptr<Backend> CreateOdbcBackend(const BackendConfig&) { return nullptr; }
__attribute__((weak)) std::unique_ptr<Backend> CreateRemoteBackend(const BackendConfig&) { return nullptr; }

__attribute__((weak)) bool OdbcCheckLogTable(const char*, const char*) { return false; }
__attribute__((weak)) bool OdbcCreateLogTable(const char*, const char*) { return false; }
__attribute__((weak)) bool OdbcDeleteOldLogs(const SystemTime&, const char*, const char*) { return false; }
__attribute__((weak)) bool OdbcCheckUserTable(const char*) { return false; }
__attribute__((weak)) bool OdbcCreateUserTable(const char*) { return false; }

}  // namespace userdb
