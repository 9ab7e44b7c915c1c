/*
 * Decides whether the control key describes a usable installation, loads the settings and opens
 * the user database from them. ReadToolSettings tests the raw registry values first and runs the
 * process-wide settings loader only when they suffice. The ToolSettings it fills then feed
 * OpenToolDatabase, and SetupErrorText turns the error of either into a message.
 */
#include "maintenance/toolbase/tool_settings.h"

#include "common/home_folders.h"
#include "common/odbc.h"
#include "common/settings.h"
#include "platform/registry.h"
#include "userdb/tvr_db.h"

namespace toolbase {

namespace {
constexpr platform::Hive kLM = platform::Hive::LocalMachine;

bool HasNonEmptyString(const char* name, size_t width) {
  std::string value;
  return platform::RegReadString(kLM, kControlParametersKey, name, width, value) && !value.empty();
}
}  // namespace

SetupError ReadToolSettings(ToolSettings& out, bool requireConfigPath, const char* program) {
  // Clears what an earlier call left, so one object can be read into repeatedly. After an early
  // return only odbc may differ from its default.
  out = ToolSettings();
  if (program != nullptr) TellHome(program);
  if (!platform::RegKeyExists(kLM, kControlParametersKey)) return SetupError::ServiceNotInstalled;
  uint32_t flags = 0;
  if (!platform::RegReadDword(kLM, kControlParametersKey, "Flags", flags))
    return SetupError::ServiceNotInstalled;
  out.odbc = (flags & SysFlagOdbcUsers) != 0;
  // Presence is decided on the key itself; the values come from the
  // settings loader (passwords unscrambled, paths without a trailing "/").
  const bool haveConfigPath = HasNonEmptyString("ConfigPath", kPathWidth);
  // The file database lives in ConfigPath, so it is required there; under ODBC it is required only
  // on request. This test precedes the one for the source, so when both are missing and
  // requireConfigPath is set, ServiceNotInstalled is the result.
  if (!haveConfigPath && (requireConfigPath || !out.odbc)) return SetupError::ServiceNotInstalled;
  std::string source;
  if (out.odbc &&
      !platform::RegReadString(kLM, kControlParametersKey, "ODBCUserSource", kOdbcSourceWidth, source))
    return SetupError::DatabaseNotInstalled;

  IsWindowsNt = true;
  LoadGlobalSettings();
  auto g = GetServerSettings();
  out.configPath = g->ConfigPath;
  out.noResponse = g->NoResponse;
  out.encryptPasswords = g->EncryptPasswords != 0;
  if (out.odbc) out.connect = OdbcConnectString(g->ODBCUserSource, g->ODBCUserLogin, g->ODBCUserPass);
  // By now the other fields are filled, so with OtherHome they hold usable-looking values; the
  // returned error, not the fields, tells a caller to stop.
  out.otherHome = OtherHomeFault(*g);
  return out.otherHome.empty() ? SetupError::None : SetupError::OtherHome;
}

SetupError OpenToolDatabase(const ToolSettings& settings, bool scramble, int& handle) {
  handle = settings.odbc ? TVR_DB_InitDatabase(BackendOdbc, settings.connect.c_str(), 0, scramble)
                         : TVR_DB_InitDatabase(BackendFiles, settings.configPath.c_str(), 0, scramble);
  return handle != 0 ? SetupError::None : SetupError::DatabaseNotInstalled;
}

const char* SetupErrorMessage(SetupError error) {
  switch (error) {
    case SetupError::ServiceNotInstalled:
      return "Error: The service is not installed\n";
    case SetupError::DatabaseNotInstalled:
      return "Error: The Database is not installed\n";
    case SetupError::OtherHome:
      return "Error: The settings name folders of another home (tvrinit -ownfolders takes this home's own)\n";
    case SetupError::None:
      break;
  }
  return "";
}

std::string SetupErrorText(SetupError error, const ToolSettings& settings) {
  std::string text = SetupErrorMessage(error);
  if (error == SetupError::OtherHome) text += "Reason: " + settings.otherHome + "\n";
  return text;
}

}  // namespace toolbase
