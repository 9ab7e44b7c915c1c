// Version texts of the suite's programs. Each program carries its version in
// a marker compiled into its file, "TAVRIN-FILEVERSION:<version>" followed by
// a NUL, which ReadFileVersion finds by scanning the program file: the Linux
// stand-in for a version resource. The marker and ProgramVersion live in a
// small static library (tavrin_version) that every program linking the
// platform gets, linked in whole; the shared platform library (with the
// reader) never refers to them, so it loads into any host, a program of
// another maker that opens the control panel applet included.
#pragma once

#include <string>

namespace platform {

// This program's own version text ("3.10.18"). Static storage.
const char* ProgramVersion();

// The version text carried by the program file at `path`. False when the
// file is missing or unreadable or holds no marker. Reads the whole file;
// safe from any thread.
bool ReadFileVersion(const std::string& path, std::string& out);

}  // namespace platform
