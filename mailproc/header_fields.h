// The header of a message file read field by field: what the server reads
// of a message it judges rather than routes (the Auto-Submitted mark, a
// mailing list's fields, a Precedence).
//
// A field is its first line and the continuation lines after it (lines
// that begin with a blank or a tab). Its name is the text before the
// colon with the blanks and tabs between name and colon taken off: the
// obsolete form "Auto-Submitted : auto-replied" is still written by some
// senders, receivers must read it, and it names the field Auto-Submitted as
// much as the modern form does. A header line that is neither a field's
// first line nor a continuation is a field without a name.
//
// The header is read to its end however long it is (a mark is most often
// its last field), a piece at a time: what `each` keeps is its own.
//
// Threads: any; the file is the caller's, its position is moved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HeaderField {
  std::string name;                // "" for a line that is no field
  std::string value;               // after the colon, its lines joined without their line ends
  std::vector<std::string> lines;  // the field's lines as written, without their line ends
};

// Calls `each` with each field of the header of the message in `file`,
// read from the start of its text (past the marker of a `scrambled` file),
// until `each` returns false or the header ends: at its empty line or at
// the end of the file. Returns the offset in the text of the byte after
// the empty line; -1 when there was none or `each` stopped early;
// kHeaderUnread when a read failed (what was not read may be anything: a
// writer that copies the message must not take the header for all of it).
inline constexpr int64_t kHeaderUnread = -2;
int64_t ForEachHeaderField(int file, bool scrambled, const std::function<bool(const HeaderField&)>& each);

// True when `line` is a field's first line: a name of printable characters
// (no blank, no ":"), optional blanks and tabs, then ":".
bool IsHeaderFieldLine(const std::string& line);

// The name of the field whose first line is `line` ("" when it is none).
std::string HeaderFieldName(const std::string& line);

// The word a structured field's value says: its comments "(...)" and its
// blanks taken off, up to its first ";" (the parameters): "No (by hand);
// x=y" says "No".
std::string HeaderFieldWord(const std::string& value);
