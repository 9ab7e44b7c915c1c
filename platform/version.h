// Version texts of the suite's programs. Each program carries its version in
// a marker compiled into its file, "TAVRIN-FILEVERSION:<version>" followed by
// a NUL, which ReadFileVersion finds by scanning the program file: the Linux
// stand-in for a version resource. The marker and ProgramVersion live in a
// small static library (tavrin_version) that every program linking the
// platform gets, linked in whole; the shared platform library (with the
// reader) never refers to them, so it loads into any host, a program of
// another maker that opens the control panel applet included.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// ReadFileVersion reads a program file in pieces of this many bytes, up to
// its marker: a program built with debug information is tens of megabytes,
// its marker lies in the first megabyte, and the settings of every service
// and tool ask for the versions of four programs.
inline constexpr size_t kFileVersionPiece = 64 * 1024;

// This program's own version text (kSuiteVersion, platform/suite_version.h).
// Static storage.
const char* ProgramVersion();

// The version text carried by the program file at `path` (its first
// marker). False when the file is missing or unreadable or holds no marker.
// Reads no further than the marker; safe from any thread.
bool ReadFileVersion(const std::string& path, std::string& out);

}  // namespace platform
