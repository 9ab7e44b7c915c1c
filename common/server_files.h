// The server's own files, which no file a record names may be: the user
// database's tables and Id counter in the configuration folder
// ("tvruser.dat", "tvrdom.idx", "tvrid.seq" ...), the firewall rules there
// ("firewall.dat"), password files ("*.password": the tools leave a user's
// password in one) and everything in the settings store.
//
// A record's file (a list's member file, file index, header, footer,
// welcome text and log, the files its list server offers, a responder's
// text and log) is judged when the record is stored, by its name and its
// identity then (userdb/save_checks.h). What stands under that name later
// is judged again where it is opened, by the one check below: a name is
// known by its place, and a file of two names (a hard link made after the
// record was stored) by its identity, so a list's header that has become
// a second name of tvruser.dat is not mailed with every post, nor a member
// file that has become one of it written to by a SUBSCRIBE.
//
// Threads: any; reads the settings snapshot and the file system.
#pragma once

#include <string>
#include <string_view>

// Whether `name` (a file name without its folder) is one of the user
// database's files in its folder: a table's "<table>.dat" or ".idx" (or any
// "<table>." file a tool makes beside them) or the Id counter.
bool UserDatabaseFileName(std::string_view name);

// Whether `name` (a file name without its folder) is the firewall rules
// file in the configuration folder, in any letter case.
bool FirewallRulesFileName(std::string_view name);

// Whether the file open as `fd` may serve as a file a record names: a plain
// file that is none of the server's own, neither by the name it was opened
// under (links resolved) nor, for a file that has more than one name, by
// its device and inode. False also when the name cannot be told.
bool RecordFileUsable(int fd);
