// The holiday tool: gives one mail user an absence reply from a text file,
// or takes it away.
//
//   holiday <account> [<file>]
//
// With a file that holds text, the user gets the responder "Holiday message
// of <full name or alias>" in his domain (created or updated), answering
// with a copy of the file kept in ConfigPath as
// "holiday.<alias>@<domain>.txt"; the senders of the NoResponse setting get
// no reply. Without a file, or with one that holds no text, the user's
// responder is switched off and the holiday responder record of his domain
// deleted (a responder the user shares that this tool did not make is left
// alone). A responder of the same name in another domain, and its text,
// belong to another user and are never touched.
//
// The database is opened without password scrambling, so the user record
// read and written back keeps its password exactly as stored.
//
// Exit codes: 0 done (also: usage shown), 1 server or database not
// installed, 2 an unknown switch, 3 invalid mail account (no local part, one
// holding "/", "\" or "..", or a domain no domain rule takes - said with
// the account and why), 4 the copy or a record could not be written
// (nothing is left half done), 5 no such mail account, 6 the file cannot be
// read. Every error ends with a code other than 0: a script that switches
// many replies on learns which did not happen.
#pragma once

#include <string_view>

#include "maintenance/toolbase/console.h"

namespace holiday {

inline constexpr int kExitNotInstalled = 1;
inline constexpr int kExitUnknownSwitch = 2;
inline constexpr int kExitInvalidAccount = 3;
inline constexpr int kExitWriteFailed = 4;
inline constexpr int kExitUnknownAccount = 5;
inline constexpr int kExitUnreadableFile = 6;

// Whether the start of a file (its first 2,048 bytes) is used as reply text.
// A text whose first part (up to the first empty line) names none of
// "From:", "To:", "Date:" and "Subject:" is; one that does is taken for a
// whole message and used only when it has a body of five characters or more.
bool HolidayTextIsUsable(std::string_view start);

int HolidayMain(int argc, const char* const* argv, toolbase::ToolOutput& out);

}  // namespace holiday
