// Record lines of the control protocol: every user-database record as one "|"-separated text line. The control service
// answers GETSTREAM with these lines and reads PUTSTREAM requests in them;
// the remote back end of the user database reads the answers and writes the
// requests.
//
// The fields of each kind and their places in the line are the "place"
// column of the kind's table in common/record_traits.h: texts in clear as
// the record holds them, numbers signed decimal, "|" after every field, then
// CRLF. The USER line has no "|" after its last field; place 4 of the POPA
// line holds no field and is written "0"; a route's EtrnNode does not travel.
// MEMBER and LFILE lines are built the same way; FIREWALL lines are
// common/stream_firewall.h's.
//
// Reading follows SplitStreamLine (common/stream_fields.h): the record is
// zeroed first, missing fields stay empty or 0, surplus fields are ignored,
// texts are cut to their field width - 1 (what the reader is told, so
// that a store refuses the line rather than keep the cut text). The server form of a request
// carries an operation word ("ADD", "EDIT", "DELETE" ...) before the
// record's fields; the Parse functions hand it back and leave acting on it
// to the caller (mailproc/record_streams.h does it through the TVR_DB_
// interface).
//
// Refusal: no text that holds "|", CR or LF is ever written. A Format
// function that meets one appends nothing and returns false.
//
// Pure functions, no shared state: callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"
#include "common/stream_fields.h"

// The most characters of an operation word that a server-form parse keeps.
inline constexpr size_t kStreamOperationWidth = 32;

// Appends the record's line (with its CRLF) to `out`. False, and nothing
// appended, when one of the record's texts holds "|", CR or LF.
bool FormatRecordLine(const DOMAINSTRUCT& r, std::string* out);
bool FormatRecordLine(const USERSTRUCT& r, std::string* out);
bool FormatRecordLine(const LISTSTRUCT& r, std::string* out);
bool FormatRecordLine(const EXECSTRUCT& r, std::string* out);
bool FormatRecordLine(const AUTOSTRUCT& r, std::string* out);
bool FormatRecordLine(const ACCOUNTSTRUCT& r, std::string* out);
bool FormatRecordLine(const ROUTESTRUCT& r, std::string* out);
bool FormatRecordLine(const LISTMEMBER& r, std::string* out);
bool FormatRecordLine(const LISTFILE& r, std::string* out);

// Zeroes `r` and fills it from the line. With `serverForm` the first field
// is the operation word, returned (at most 31 characters), and the record's
// fields start one position later; in the client form "" is returned.
// `tooLong` (when given): "" or, for the first text longer than its field
// holds (and so cut), the reason a store refuses it (common/field_text.h:
// "Value too long: Password takes at most 80 characters"); the same for
// DecodeRecordFields.
std::string ParseRecordLine(std::string_view line, DOMAINSTRUCT* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, USERSTRUCT* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, LISTSTRUCT* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, EXECSTRUCT* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, AUTOSTRUCT* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, ACCOUNTSTRUCT* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, ROUTESTRUCT* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, LISTMEMBER* r, bool serverForm = false,
                            std::string* tooLong = nullptr);
std::string ParseRecordLine(std::string_view line, LISTFILE* r, bool serverForm = false,
                            std::string* tooLong = nullptr);

// Zeroes `r` and fills it from already split fields, the record's first
// field at `first` (for requests whose leading fields are not the record's,
// such as "ADDMEMBER|file|address|name").
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, DOMAINSTRUCT* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, USERSTRUCT* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, LISTSTRUCT* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, EXECSTRUCT* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, AUTOSTRUCT* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, ACCOUNTSTRUCT* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, ROUTESTRUCT* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, LISTMEMBER* r,
                        std::string* tooLong = nullptr);
void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, LISTFILE* r,
                        std::string* tooLong = nullptr);

// True when no text of the record holds "|", CR or LF.
template <class Record>
bool RecordTextsTravel(const Record& r) {
  std::string scratch;
  return FormatRecordLine(r, &scratch);
}
