// Settings lines of the control protocol: the server configuration as
// "|"-separated text, for GETSTREAM answers and PUTSTREAM requests.
//
//   CONTROL  the global settings of the control key (40 fields, each ended
//            by "|", then CRLF)
//   SERVICE  the SMTP, POP3 and IMAP4 settings (25 fields, no "|" after the
//            last, then CRLF)
//   SYSTEM   machine facts: the address list and the four program versions
//            (5 fields, each ended by "|", then CRLF)
//   OPTIONS  an older combined line of global, SMTP and POP3 settings and
//            machine facts (40 fields, each ended by "|", no CRLF)
//
// Formatters read the process's current settings snapshots (common/settings.h);
// parsers read a line (the text after the kind word) and swap in new
// snapshots holding its fields. A parser applies no defaults; texts are cut
// to their field width - 1, fields the line does not carry keep their
// values, surplus fields are ignored. The parsers that take a `refusal`
// judge each number by the rule of its setting (SettingRule); the others
// read numbers as they come, for a client reading back its server's lines.
//
// Refusals: a text that holds "|", CR or LF would shift every later field
// of the line. A formatter that meets such a setting writes nothing and
// returns false; a parser that meets a CR or LF inside a field stores
// nothing at all and returns false (a "|" cannot reach a field: it ends it).
//
// Threads: all functions may be called from any thread. Parsers are
// serialised among themselves, so two concurrent parses never lose each
// other's fields; a reader holding an older snapshot keeps seeing it whole.
#pragma once

#include <string>
#include <string_view>

#include "common/settings.h"

// Write the CONTROL / SERVICE / OPTIONS line into `buffer` (replacing what
// it held). False, with `buffer` emptied, when a setting cannot travel.
// With `hidePasswords` the CONTROL line carries RASPassword, ODBCUserPass
// and ODBCLogPass empty (the answer for a domain administrator).
bool FormatControlStream(std::string* buffer, bool hidePasswords = false);
bool FormatServiceStream(std::string* buffer);
bool FormatOptionsStream(std::string* buffer);

// Appends the SYSTEM line to `buffer`. False, `buffer` unchanged, when a
// machine fact cannot travel.
bool FormatSystemStream(std::string* buffer);

// Store the fields of a line into the settings. True when stored; false
// (nothing changed) when a field holds a CR or LF.
bool ParseControlStream(std::string_view line);   // global block
bool ParseServiceStream(std::string_view line);   // SMTP, POP3 and IMAP4 blocks
bool ParseSystemStream(std::string_view line);    // machine facts of the global block
bool ParseOptionsStream(std::string_view line);   // global, SMTP and POP3 blocks

// The same for a line a person sent to be stored: a number the rule of its
// setting refuses ("2525x", a port of 99999) stores nothing, and `refusal`
// gets the field and the reason ("SMTP PortEx \"99999\": a port is a whole
// number from 1 to 65535"); it stays untouched on any other outcome.
bool ParseControlStream(std::string_view line, std::string* refusal);
bool ParseServiceStream(std::string_view line, std::string* refusal);
bool ParseOptionsStream(std::string_view line, std::string* refusal);

// The four settings blocks as values, for a line that must be checked
// before anybody sees it (the control service refuses some paths): read the
// line into a copy of the current blocks, judge the copy, and only then set
// the blocks the line's kind holds (Set...Settings). The caller serialises
// such copy-and-set sequences itself.
struct SettingsCopies {
  ServerSettingsBlock g;
  SmtpSettingsBlock smtp;
  Pop3SettingsBlock pop3;
  Imap4SettingsBlock imap4;
};
SettingsCopies CurrentSettingsCopies();
// The fields of a line into `into` alone; false, `into` unchanged, when a
// field holds a CR or LF, or when the rule of a setting refuses its number
// (then `refusal`, when given, says which and why).
bool ParseControlStreamInto(std::string_view line, SettingsCopies& into, std::string* refusal = nullptr);  // g
bool ParseServiceStreamInto(std::string_view line, SettingsCopies& into, std::string* refusal = nullptr);  // smtp, pop3, imap4
bool ParseOptionsStreamInto(std::string_view line, SettingsCopies& into, std::string* refusal = nullptr);  // g, smtp, pop3

// The OPTIONS line's form of the address list: at most 127 characters,
// whole addresses only.
std::string ShortenAddressList(const std::string& list);
