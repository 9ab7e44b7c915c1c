// tvrsend's command-line mode: options, then the name of a prepared text
// file; the file is sent without showing the dialog.
//
//   tvrsend [-h relay] [-n name servers] [-p port] -f from -t to...
//           [-w cc...] [-s subject] [-a files...] [-l] [-m] textfile
//
// The command line is read as one text (the program joins its arguments
// with blanks): an option's value runs to the next blank that is followed
// by "-", so a subject or a list may hold blanks; a value in double quotes
// runs to the closing quote.
//
// GUI thread; problems are told in message boxes.
#pragma once

#include <string>
#include <string_view>

namespace tvrsend {

struct SendJob;

// The next word of a command line after leading blanks (see above);
// `rest` receives the text after it.
std::string NextOptionWord(std::string_view text, std::string_view& rest);
// The next blank-separated word of an option's value.
std::string NextListWord(std::string_view text, std::string_view& rest);

struct SendOptions {
  bool logging = false;  // -l
  bool nameServerGiven = false;
};
// Fills the job from the options (everything before the text file name).
// Returns 0 when a named attachment does not exist, -1 when a value its
// rule refuses (common/value_rules.h: a port, an address) was given (after
// telling the user, with the option and the reason), else 1. The
// attachment list file it may write is the job's.
int ParseSendOptions(std::string_view options, SendJob& job, SendOptions& parsed);

// Runs the command-line mode for `commandLine` (not empty; "-?" is the
// caller's). Returns the program's exit code: 0 when the message was
// delivered to every recipient, 2 when an option's value was refused (nothing
// is sent), 1 otherwise.
int RunCommandLine(const std::string& commandLine);

}  // namespace tvrsend
