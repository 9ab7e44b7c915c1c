// What the console maintenance tools need of the control service's settings,
// and the user database opened with them.
//
// The tools refuse to run on a machine without the server's settings rather
// than work on defaults: a missing control key, a missing or mistyped
// `Flags`, or (where the database files are used) a missing `ConfigPath`
// means the server is not installed; ODBC without `ODBCUserSource`, or a
// data source that does not answer, means the database is not.
//
// One thread; the database is the process's one TVR_DB_ session.
#pragma once

#include <string>

namespace toolbase {

// OtherHome: the settings name folders of another home (a home copied with
// the absolute paths an older set-up stored); the tool would work on that
// home's files.
enum class SetupError { None, ServiceNotInstalled, DatabaseNotInstalled, OtherHome };

struct ToolSettings {
  bool odbc = false;             // SysFlagOdbcUsers
  std::string configPath;        // without a trailing "/"; the default below the home
                                 // when not set
  std::string connect;           // "DSN=...;UID=...;PWD=..." (ODBC)
  std::string noResponse;        // senders that get no automatic reply
  bool encryptPasswords = true;  // EncryptPasswords (default 1)
  std::string otherHome;         // with OtherHome: which setting names which home
};

// Reads the settings. `requireConfigPath` makes a missing or empty
// ConfigPath fatal under ODBC too (a tool that writes files there). A
// `program` named is told which home it works on (TellHome).
SetupError ReadToolSettings(ToolSettings& out, bool requireConfigPath, const char* program = nullptr);

// Opens the user database the settings name (TVR_DB_InitDatabase) with
// password scrambling on or off; `handle` receives the TVR_DB_ handle. None,
// or DatabaseNotInstalled when the ODBC source does not answer.
SetupError OpenToolDatabase(const ToolSettings& settings, bool scramble, int& handle);

// "Error: The service is not installed\n" / "Error: The Database is not
// installed\n" (empty for None).
const char* SetupErrorMessage(SetupError error);
// SetupErrorMessage, and for OtherHome the setting and the home it names.
std::string SetupErrorText(SetupError error, const ToolSettings& settings);

}  // namespace toolbase
