// IMAP strings in replies. A text goes out quoted when IMAP allows it (7-bit,
// no CR, LF or NUL; backslash and double quote escaped) and as a literal
// ("{n}" CRLF and the bytes) otherwise, so 8-bit header text, folder names
// and the like reach the client unchanged and never break the reply.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

// Puts "\" before each double quote and backslash.
std::string QuoteImapString(std::string_view text);

// True when `text` may be sent as a quoted string.
bool FitsQuotedString(std::string_view text);

// Appends `text` as a quoted string or a literal.
void AppendImapString(std::string& out, std::string_view text);
// Appends `text` as an atom when it is one (as header field names are),
// else as AppendImapString. Strict clients compare an echoed field list
// with what they asked for, so an atom goes back as an atom.
void AppendImapAString(std::string& out, std::string_view text);

// Appends NIL for a null text, else as AppendImapString.
void AppendImapNString(std::string& out, const std::string* text);
