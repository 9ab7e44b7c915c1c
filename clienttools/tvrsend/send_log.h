// The send utility's protocol log, "tvrsend.log" in $XDG_STATE_HOME/tavrin/
// (default ~/.local/state/tavrin/): every step of a send, one line each,
// "<date>   <marker> <text>". Markers: "***" an event or a header line,
// "-->" a reply received, "<--" a line sent, "ERR" a failed MX lookup.
// Appended to and never shortened, unless a caller asks for a reset.
//
// Logging is off until SetSendLogging(true). Secrets never reach it: the
// utility sends none.
//
// One thread (the program's).
#pragma once

#include <string>
#include <string_view>

namespace tvrsend {

void SetSendLogging(bool on);
bool SendLogging();
std::string SendLogPath();

// Appends `text` as one log line per line of it (CR and LF split it, empty
// pieces are skipped, each piece cut to 255 characters). With `reset` the
// file is deleted first. Nothing happens while logging is off.
void WriteSendLog(std::string_view marker, std::string_view text, bool reset = false);

}  // namespace tvrsend
