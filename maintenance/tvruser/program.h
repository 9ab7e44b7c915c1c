// The tvruser program: the banner, the command line, batch files, the
// settings and the database session of a run.
//
//   tvruser [-?]                            the general usage text
//   tvruser <TYP> [<COMMAND>]               the usage text of the type
//   tvruser <TYP> <COMMAND> <-PARAMETERS>   one command
//   tvruser <file>                          the commands of a batch file
//
// A batch file holds one command per line, "<TYP> <COMMAND> <-PARAMETERS>",
// lines ending in CR LF or LF (the last may have none). A line without a
// type word, a command word or an option ends the run; trailing empty lines
// end it silently.
//
// Exit codes: 0 when every command was carried out; 2 when a value was
// refused by its rule (a count that is no number, a name with characters no
// name takes, a flag letter the record has not, an empty password); 1 when
// a command was refused otherwise (its message printed: an unknown domain,
// a record that exists already, a type or command word that names none,
// with the word), when the server or its database is not installed, or
// when the batch file cannot be read. A batch goes on after a refused
// command, as before; its exit code then tells that one was.
#pragma once

#include "maintenance/toolbase/console.h"

namespace tvruser {

int UserConfigMain(int argc, const char* const* argv, toolbase::ToolOutput& out);

}  // namespace tvruser
