// The tvrpass program: without arguments the dialog; "-?" first the help
// window; otherwise a one-shot change from the command line:
//
//   tvrpass [-h<server>] [-p<port>] [-m] account old-password new-password [confirmation]
//
// "-m" shows no message box (only a syntax error is still shown). The exit
// code tells the result: 0 the password was changed, 1 it was not (or the
// command line was wrong).
//
// GUI thread.
#pragma once

#include <string>
#include <vector>

#include "clienttools/help/help_window.h"

namespace tvrpass {

int PassMain(int argc, char** argv);
// The command-line mode over the program's arguments (without argv[0]).
int RunPassCommandLine(const std::vector<std::string>& words);
clienttools::HelpPage PassHelpPage();

}  // namespace tvrpass
