// Process-wide state of the user manager, shared by the client window, the
// record panes and the dialogs. Read and written on the GUI thread only.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace guikit {
class StringTable;
}

namespace usermgr {

struct UserManagerState {
  int ControlSocket = 0;          // the open remote session's socket; 0 when local
  bool FullAdminSession = true;   // false after a domain administrator's login
  std::string RemoteServer;       // host of the last connection
  std::string ServerConfigPath;   // ConfigPath of the server whose database is open
  std::string DatabasePath;       // the directory handed to the database library
  bool ReloadRequested = false;   // saves that the server must reload ("SAVE" at exit)
  std::string HelpFilePath;       // "<InstallPath>/tavrin.hlp"
  std::string RasEntryNames;      // the open server's dial-up entries, ";"-separated
  int Database = 0;               // the handle of the open user database; 0 when closed
  bool AppletLoaded = false;      // the control panel applet was loaded into this process
};

UserManagerState& State();

// The private clipboard format of records (a MIME type).
inline constexpr const char* kRecordClipboardFormat = "application/x-tavrin-db-record";

// The user manager's string table.
const guikit::StringTable& Strings();

// A message box with text and caption from the user manager's table.
int ResourceMessageBox(QWidget* window, int textId, int captionId, uint32_t flags);

}  // namespace usermgr
