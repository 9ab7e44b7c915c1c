// The monitor's texts (monitor.strings, see guikit/string_table.h): menu
// hints under their command ids, view titles, the date names of the "Log
// at" menus, tool-bar captions, the Save As filter. Every *.strings file
// listed in monitor.qrc is read, so each part of the program can keep its
// texts in a file of its own (ids must not repeat).
//
// Any thread (the table is built on first use and then only read).
#pragma once

#include <string>

#include "guikit/string_table.h"

namespace monitor {

// The application's name, also the main window's title.
inline constexpr const char* kApplicationName = "TAVRIN Systemmonitor";

const guikit::StringTable& Strings();
// The text of `id` with `arg` in place of its "%s".
std::string FormatString(int id, const std::string& arg);

}  // namespace monitor
