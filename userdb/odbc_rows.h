// The records of the seven table kinds as rows of the ODBC store's tables:
// the values a save binds and the reading of a row a lookup fetched. The
// columns are the kinds' tables in common/record_traits.h; where a column
// holds something else than the field of its name, the stored form is:
// - user ForwardOlder column = InfoOlder * 65536 + ForwardOlder;
// - a responder's four date/time words ride in whichever of FileName/ResText
//   it does not use;
// - a route's EtrnNode in whichever of Filter/DLLName it does not use, and
//   "'" in Filter is stored as "%";
// - passwords are stored scrambled when scrambling is on.
//
// Pure functions of the record and the statement handed in; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/odbc.h"

namespace userdb {

// The values of every column but Id, in column order, in their stored forms.
template <class R>
std::vector<OdbcParam> OdbcColumnValues(const R& record, bool scramble);

// Reads the kind's columns of the current row of `s`, starting at column
// `first` (from 1), into `r` (zeroed by the caller). A text column is read
// into a buffer of its column's width or its field's, whichever is
// smaller, and its trailing blanks removed.
template <class R>
void ReadOdbcRow(OdbcStatement& s, int first, R& r, bool scramble);

// Text column `col` read into a buffer of `size` bytes, trailing blanks
// (the padding of fixed-width columns) removed.
std::string OdbcColumnText(OdbcStatement& s, int col, size_t size);

// A password as the store keeps it (scrambled when `scramble` is set).
std::string StoredPassword(const std::string& plain, bool scramble);

}  // namespace userdb
