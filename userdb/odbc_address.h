// The records one address can name - a mailing list, a program alias, a
// user - and its domain's record, read in one statement instead of four.
//
// A recipient check asks for the domain, then the list, the program alias
// and the user (mailproc/localaddr.cpp, through TVR_DB_GetAddress). Over a
// network each question costs a round trip to the database server, which a
// busy machine makes slow; the ODBC store answers TVR_DB_GetAddress with
// this statement, and a list asked for alone with it too, answering the
// next two questions of the same thread from that read
// (userdb/odbc_store.cpp). The rows are read at one moment instead of four
// moments a few hundred microseconds apart: nothing a caller could tell
// apart.
//
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/odbc.h"
#include "common/records.h"

namespace userdb {

struct AddressRows {
  bool hasList = false, hasExec = false, hasUser = false, hasDomain = false;
  LISTSTRUCT list{};
  EXECSTRUCT exec{};
  USERSTRUCT user{};
  DOMAINSTRUCT domain{};
};

// The SELECT of the four rows for one local part and domain (each compared
// without regard to case, as the tables' keys are); its values are
// AddressRowsParams.
const std::string& AddressRowsSql();
std::vector<OdbcParam> AddressRowsParams(const char* local, const char* domain);

// The current row of AddressRowsSql into `out`.
void ReadAddressRows(OdbcStatement& s, AddressRows& out, bool scramble);

}  // namespace userdb
