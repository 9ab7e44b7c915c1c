#include "userdb/backend.h"

#include "userdb/flatfile_store.h"

namespace userdb {

// List members and list files are plain files under the flat and the ODBC
// back end alike; only the remote back end replaces these.
bool Backend::GetRowPos(ListRow out, const char* file, int pos) {
  return std::visit([&](auto* r) { return FileGetRowPos(r, file, pos); }, out);
}
bool Backend::AddRow(ListRow row, const char* file) {
  return std::visit([&](auto* r) { return FileAddRow(r, file); }, row);
}
int Backend::DeleteRow(ListRow row, const char* file) {
  return std::visit([&](auto* r) { return FileDeleteRow(r, file); }, row);
}

bool Backend::ReadEvery(TableRecords, const std::string&) { return false; }

bool Backend::GetAddress(AddressRecords&, const char*, const char*) { return false; }

int Backend::GetUsersByAccount(USERSTRUCT* out, int max, const std::string& table, const char* account) {
  return max > 0 && GetUserByAccount(out, table, account) ? 1 : 0;
}

}  // namespace userdb
