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
// Exit codes: 1 when the server or its database is not installed (or the
// batch file cannot be read), else 0 - also after a command reported an
// error, as scripts of this tool expect.
#pragma once

#include "maintenance/toolbase/console.h"

namespace tvruser {

int UserConfigMain(int argc, const char* const* argv, toolbase::ToolOutput& out);

}  // namespace tvruser
