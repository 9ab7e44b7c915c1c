/*
 * Turns records into the parameters a save binds, and fetched rows back into records. On the way
 * out a copy of the record goes through ToColumns and its columns are then collected; on the way
 * in the columns fill the fields first and FromColumns undoes the packing last. Each ToColumns
 * overload has a FromColumns that must mirror it, or saved rows come back changed. Both walks
 * follow the kind's column table, which also orders the column names in the SQL.
 */
#include "userdb/odbc_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/record_walk.h"
#include "common/scramble.h"

namespace userdb {

namespace {

// --- Field helpers ----------------------------------------------------------

template <size_t N>
void Put(char (&dst)[N], const std::string& v) {
  // Text too long for the field is cut to N - 1 bytes, so the terminator always fits.
  size_t n = v.size() < N - 1 ? v.size() : N - 1;
  memcpy(dst, v.data(), n);
  dst[n] = '\0';
}

template <size_t N>
std::string Str(const char (&f)[N]) {
  // strnlen stops at the end of the array, so a field filled to its last byte without a terminator
  // is read whole and not past its end.
  return std::string(f, strnlen(f, N));
}

template <size_t N>
void Clear(char (&f)[N]) {
  memset(f, 0, N);
}

std::string PlainPassword(const std::string& stored, bool scramble) {
  return scramble && !stored.empty() ? UnscrambleText(stored, true) : stored;
}

std::string Swap(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// --- Stored forms -------------------------------------------------------------
// Where a kind's columns hold something else than its fields of the same
// name (see the header): ToColumns turns a copy of the record into what the
// columns hold, FromColumns turns a row read back into the record.

template <class R>
void ToColumns(R&) {}
template <class R>
void FromColumns(R&) {}

void ToColumns(USERSTRUCT& r) {
  // InfoOlder 2 and ForwardOlder 5 become 2 * 65536 + 5 = 131077. The mask keeps a negative or
  // large ForwardOlder out of the upper half, at the price of its high bits; the unsigned casts
  // keep the shift defined for negative values.
  r.ForwardOlder = static_cast<int32_t>((static_cast<uint32_t>(r.InfoOlder) << 16) |
                                        (static_cast<uint32_t>(r.ForwardOlder) & 0xffff));
}
void FromColumns(USERSTRUCT& r) {
  int32_t older = r.ForwardOlder;
  r.InfoOlder = older >> 16;
  r.ForwardOlder = older & 0xffff;
}

void ToColumns(AUTOSTRUCT& r) {
  char words[64];
  // Four ints take at most 4 * 11 characters plus three blanks, 47 in all, so the buffer holds any
  // values.
  snprintf(words, sizeof words, "%d %d %d %d", r.BeginDate, r.BeginTime, r.ExpireDate, r.ExpireTime);
  if (r.Flags & AutoFlagText) {
    Put(r.FileName, words);
  } else {
    Put(r.ResText, words);
  }
}
void FromColumns(AUTOSTRUCT& r) {
  char* words = (r.Flags & AutoFlagText) ? r.FileName : r.ResText;
  int b = 0, bt = 0, e = 0, et = 0;
  // Anything but four readable numbers counts as no dates at all, so a record never gets only some
  // of them.
  if (sscanf(words, "%d %d %d %d", &b, &bt, &e, &et) != 4) b = bt = e = et = 0;
  r.BeginDate = b;
  r.BeginTime = bt;
  r.ExpireDate = e;
  r.ExpireTime = et;
  if (r.Flags & AutoFlagText) {
    Clear(r.FileName);
  } else {
    Clear(r.ResText);
  }
}

void ToColumns(ROUTESTRUCT& r) {
  if (r.Flags & RouteFlagFilterDll) {
    // The node goes into Filter before the quote swap below, so it is swapped as well; FromColumns
    // swaps back before it chooses the field.
    Put(r.Filter, Str(r.EtrnNode));
  } else {
    Put(r.DLLName, Str(r.EtrnNode));
  }
  Put(r.Filter, Swap(Str(r.Filter), '\'', '%'));
}
void FromColumns(ROUTESTRUCT& r) {
  std::string filter = Swap(Str(r.Filter), '%', '\'');
  if (r.Flags & RouteFlagFilterDll) {
    Put(r.EtrnNode, filter);
    Clear(r.Filter);
  } else {
    Put(r.EtrnNode, Str(r.DLLName));
    Put(r.Filter, filter);
    Clear(r.DLLName);
  }
}

}  // namespace

std::string OdbcColumnText(OdbcStatement& s, int col, size_t size) {
  std::string text = s.Text(col, size);
  return TrimTrailingBlanks(text);
}

// ByAccount in the store compares this form inside SQL, so equal plain texts must give equal
// stored texts. An empty password stays empty, and PlainPassword relies on that when reading.
std::string StoredPassword(const std::string& plain, bool scramble) {
  return scramble && !plain.empty() ? ScrambleText(plain, true) : plain;
}

template <class R>
std::vector<OdbcParam> OdbcColumnValues(const R& record, bool scramble) {
  // The caller's record must keep its own fields, so the packing is done on a copy.
  R r = record;
  ToColumns(r);
  std::vector<OdbcParam> values;
  records::ForEachColumnOf<R>([&](auto field) {
    using F = decltype(field);
    const auto& value = r.*F::spec.member;
    if constexpr (F::spec.column == 0) {
      return;  // the Id is bound by the statement itself
    } else if constexpr (!F::kText) {
      values.push_back(OdbcInt(value));
    } else if constexpr (F::spec.password) {
      values.push_back(OdbcText(StoredPassword(Str(value), scramble)));
    } else {
      values.push_back(OdbcText(Str(value)));
    }
  });
  return values;
}

template <class R>
void ReadOdbcRow(OdbcStatement& s, int first, R& r, bool scramble) {
  // With `first` 1, col starts at 0 and is raised before each read, so the Id comes from column 1.
  int col = first - 1;
  records::ForEachColumnOf<R>([&](auto field) {
    using F = decltype(field);
    auto& value = r.*F::spec.member;
    ++col;
    if constexpr (!F::kText) {
      value = s.Int(col);
    } else {
      std::string text = OdbcColumnText(s, col, std::min(static_cast<size_t>(F::spec.width), sizeof value));
      if constexpr (F::spec.password) text = PlainPassword(text, scramble);
      Put(value, text);
    }
  });
  // Runs only after the whole row is read, because the unpacking depends on Flags as well as on
  // the packed fields.
  FromColumns(r);
}

// The template bodies live here, so a kind without a line below compiles elsewhere but fails to
// link.
#define TAVRIN_ODBC_ROWS(R)                                                          \
  template std::vector<OdbcParam> OdbcColumnValues<R>(const R&, bool);                 \
  template void ReadOdbcRow<R>(OdbcStatement&, int, R&, bool);
TAVRIN_ODBC_ROWS(DOMAINSTRUCT)
TAVRIN_ODBC_ROWS(USERSTRUCT)
TAVRIN_ODBC_ROWS(LISTSTRUCT)
TAVRIN_ODBC_ROWS(AUTOSTRUCT)
TAVRIN_ODBC_ROWS(EXECSTRUCT)
TAVRIN_ODBC_ROWS(ACCOUNTSTRUCT)
TAVRIN_ODBC_ROWS(ROUTESTRUCT)
#undef TAVRIN_ODBC_ROWS

}  // namespace userdb
