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
  std::string HelpFilePath;       // the shipped HTML help (guikit::HelpPath)
  std::string RasEntryNames;      // the open server's dial-up entries, ";"-separated
  int Database = 0;               // the handle of the open user database; 0 when closed
  bool AppletLoaded = false;      // the control panel applet was loaded into this process
};

UserManagerState& State();

// The private clipboard format of records (a MIME type).
inline constexpr const char* kRecordClipboardFormat = "application/x-tavrin-db-record";

// The user manager's string table.
const guikit::StringTable& Strings();

// Ids of the texts that the record commands, panes and dialogs show.
enum MessageText : int {
  CapError = 4030,
  MsgDeleteRecords = 16027,
  CapDelete = 16028,
  MsgSaveChanges = 16029,
  CapSaveChanges = 16030,
  MsgPasswordMismatch = 16031,
  CapPassword = 16032,
  MsgDomainExists = 16033,
  CapDomain = 16034,
  TextNewDomain = 16035,
  MsgDomainHasRecords = 16036,
  CapCannotDelete = 16037,
  MsgRecordExists = 16038,
  CapRecordExists = 16039,
  MsgAccountExists = 16055,
  MsgNotStored = 16100,
  MsgNotDeleted = 16101,
  MsgForeignClipboard = 16102,
  MsgModuleNotLoaded = 16103,
  MsgDialogMissing = 16104,
  TextUserTabs = 20010,
  TextForwardKinds = 20019,
  MsgInvalidAddress = 20050,
  MsgInvalidDomain = 20051,
  MsgInvalidHost = 20052,
  TextAccountTabs = 20016,
  TextRouteTabs = 20017,
  TextActivities = 20018,
  MsgNoFilterLibrary = 20009,
  FilterLibraries = 16054,
  MsgScheduleTooLong = 16123,
  MsgFilterTooLong = 16124,
  MsgConnectionLost = 16125,
  MsgStoreNotAnswering = 16126,
  TextDefaultKeys = 16040,
  MsgCannotOpenViewer = 16041,
  FilterTextFiles = 16043,
  FilterPrograms = 16044,
  TextAutoTabs = 20015,
  MsgMaskTooLong = 16130,
  CapImportResults = 16085,
  CapExportResults = 16086,
  TextExchangeError = 16087,
  TextExchangeUsers = 16088,  // ... 16093: one line per record type
  TextExchangeRefused = 16131,
  MsgExchangeFileExists = 16094,
  CapExchangeFileExists = 16095,
};
// The text of `id` with its "%s" replaced by `arg` (as the tools fill their
// message texts), cut to 259 characters.
std::string FormatString(int id, const std::string& arg);

// A message box with text and caption from the user manager's table.
int ResourceMessageBox(QWidget* window, int textId, int captionId, uint32_t flags);

// `text`, then the reason the user database gave for refusing this
// thread's last save or delete, when it gave one (a remote server says why:
// a domain administrator's limits, a key it does not take), the field it
// names named as `window` labels it (usermgr/field_names.h).
std::string WithStoreRefusal(std::string text, const QWidget* window);
// The box that a record was not stored (MsgNotStored under CapError, with
// the exclamation icon), with that reason, over `window`.
int NotStoredMessageBox(QWidget* window);
// The box that a value does not fit its record field (`reason`:
// common/field_text.h's "Value too long: ..."), under CapError with the
// exclamation icon: what the user manager shows instead of cutting a value.
int TooLongMessageBox(QWidget* window, const std::string& reason);

}  // namespace usermgr
