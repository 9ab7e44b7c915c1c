// The three records a local part can name in a domain - a mailing list, a
// program alias, a user - read in one statement instead of three.
//
// A recipient check asks for them one after the other (list, then program
// alias, then user, userdb callers in mailproc/localaddr.cpp). Over a
// network each question costs a round trip to the database server, which a
// busy machine makes slow; the ODBC store reads all three when the list is
// asked for and answers the next two questions of the same thread from
// that read (userdb/odbc_store.cpp). The three rows are read at one moment
// instead of three moments a few hundred microseconds apart: nothing a
// caller could tell apart.
//
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/odbc.h"
#include "common/records.h"

namespace userdb {

struct AddressRows {
  bool hasList = false, hasExec = false, hasUser = false;
  LISTSTRUCT list{};
  EXECSTRUCT exec{};
  USERSTRUCT user{};
};

// The SELECT of the three rows for one local part and domain (each compared
// without regard to case, as the tables' keys are); its values are
// AddressRowsParams.
const std::string& AddressRowsSql();
std::vector<OdbcParam> AddressRowsParams(const char* local, const char* domain);

// The current row of AddressRowsSql into `out`.
void ReadAddressRows(OdbcStatement& s, AddressRows& out, bool scramble);

}  // namespace userdb
