#include "userdb/backend.h"

#include "userdb/flatfile_store.h"

namespace userdb {

// List members and list files are plain files under the flat and the ODBC
// back end alike; only the remote back end replaces these.
bool Backend::GetListMemberPos(LISTMEMBER* out, const char* file, int pos) {
  return FileGetRowPos(out, file, pos);
}
bool Backend::AddListMember(const LISTMEMBER* member, const char* file) { return FileAddRow(member, file); }
int Backend::DeleteListMember(const LISTMEMBER* member, const char* file) {
  return FileDeleteRow(member, file);
}
bool Backend::GetListFilePos(LISTFILE* out, const char* file, int pos) { return FileGetRowPos(out, file, pos); }
bool Backend::AddListFile(const LISTFILE* row, const char* file) { return FileAddRow(row, file); }
int Backend::DeleteListFile(const LISTFILE* row, const char* file) { return FileDeleteRow(row, file); }

}  // namespace userdb
