// The text work of the send utility's message builder: the message date,
// quoted-printable text, the recipient lists and the header block a
// prepared message file may start with. Pure functions over strings (the
// date reads the platform clock); any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvrsend {

struct SendJob;

// The local time now as a message date: "Sun, 5 Jan 1997  10:20:30 +0100"
// (day without a leading zero, two blanks before the time, the zone offset
// of local time including daylight saving).
std::string FormatMailDate();
// The same for the time `t` (seconds since 1970).
std::string FormatMailDateAt(long long t);

// Every byte 0x80-0xFF becomes "=XX" (upper-case hex); everything else,
// CR and LF included, stays. Lines are not folded.
std::string EncodeQuotedPrintable(std::string_view text);

// The first blank-separated word of `text` after leading blanks; `rest`
// receives what follows the blank that ends it (empty when none follows).
std::string_view CutFirstWord(std::string_view text, std::string_view& rest);

// A recipient list as the header shows it and as the envelope gets it.
struct RecipientLists {
  std::string header;    // "a@x, b@y"
  std::string envelope;  // "a@x b@y"
};
// Each address once: a word equal to one already listed, without regard to
// case, is left out. With more than one word the header list and the later
// envelope words are in lower case; the first envelope word keeps its case.
RecipientLists MakeRecipientLists(std::string_view list);

// Fills the job from a message file's header block (the text before its
// first empty line; lines end with CR LF). True when a "From:", "To:",
// "Cc:", "Date:" or "Subject:" line was found; otherwise the job's extra
// header lines are emptied.
bool ReadMessageFileHeader(std::string_view header, SendJob& job);

// The addresses in angle brackets on a header line, in order.
std::vector<std::string> BracketedAddresses(std::string_view line);

}  // namespace tvrsend
