// The notifier's settings (sections "TvrSpy" and "TvrSpyMailBox" of
// tvrtools.ini) and the desktop facts it takes defaults from.
//
// The password is stored scrambled with the suite's password scramble
// (Base64 form, so the value is plain text in the file). The scramble is no
// encryption: the file is kept readable by its owner only.
//
// GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvrspy {

inline constexpr const char* kSpySection = "TvrSpy";
inline constexpr const char* kMailboxSection = "TvrSpyMailBox";

std::string SpySetting(const char* key, const std::string& fallback = "");
void WriteSpySetting(const char* key, const std::string& value);

// The password as stored and back.
std::string ScrambleSpyPassword(const std::string& password);
std::string UnscrambleSpyPassword(const std::string& stored);

// The keys of "TvrSpyMailBox" in file order; none: {"INBOX"}.
std::vector<std::string> SpyMailboxes();
// Replaces the section with one key per name.
void WriteSpyMailboxes(const std::vector<std::string>& names);

// Writes the defaults of a first start (Pop3, ports, notification,
// information window, the mailbox INBOX, the mail client) where missing.
void WriteFirstStartDefaults();

// The desktop's mailto handler as a command line (its Exec line without
// field codes); empty when there is none.
std::string ReadMailtoCommand();

// $XDG_CONFIG_HOME/autostart/tvrspy.desktop.
std::string AutostartPath();
// Writes the autostart entry for `program`, or removes it.
bool WriteAutostart(const std::string& program);
void RemoveAutostart();

// A command line split into its words (double quotes group, and are
// dropped); run with an argument vector, never a shell.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace tvrspy
