// The tvrsend program: without arguments the send dialog, "-?" alone the
// help window, otherwise the command-line mode (the arguments joined by
// blanks are its command line).
#pragma once

#include <string>

namespace tvrsend {

int SendMain(int argc, char** argv);
// The command line the program reads from its arguments.
std::string JoinArguments(int argc, char** argv);

}  // namespace tvrsend
