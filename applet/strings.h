// The applet's string table (applet.strings) and the ids its code names.
//
// GUI thread, or any thread once Strings() has been called once.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace guikit {
class StringTable;
}

namespace applet {

enum StringId : int {
  StrNotInstalled = 4001,
  StrNotStarted = 4002,
  StrStarted = 4003,
  StrPaused = 4004,
  StrLogLevelFirst = 4016,  // 4016 .. 4021, the six logging levels
  StrSaveChanges = 4027,
  StrSaveCaption = 4028,
  StrError = 4030,
  StrVersion = 4033,
  StrViewerFailed = 4035,
  StrTitleLocal = 4079,
  StrTitleRemote = 4080,
  StrConnectFailed = 4082,
  StrInfoNt = 4099,
  StrProgramFilter = 4094,
  StrInfo95 = 4100,
  StrSocketError = 4105,
  StrUnknownHost = 4106,
  StrNoResponse = 4107,
  StrNoPermission = 4108,
  StrInvalidPassword = 4109,
  StrInvalidLogin = 4110,
  StrGeneralFailure = 4111,
  StrConnectionBroken = 4112,
  StrFieldCannotTravel = 4114,
  StrOldVersion = 4117,
  StrMaskListFull = 4120,
  StrConnectedTo = 4118,
  StrLocalSystem = 4119,
  StrSeconds = 4101,
  StrMinutes = 4102,
  StrHours = 4103,
  StrDays = 4104,
  StrRetries = 4138,
  StrBadNumber = 4150,  // "%s" the field, "%s" the rule it breaks
  StrKeywordListFull = 4151,
  StrScheduleListFull = 4152,
  StrTabTitleFirst = 5001,  // 5001 .. 5010
  StrMonthNames = 4190,
  StrWeekdayNames = 4191,
  StrFirewallNotWritten = 4192,
  StrLogNotFetched = 4193,
  StrSettingsRefused = 4194,
  StrForwardTypes = 20010,
  StrFirewallColumns = 20011,
  StrBadAddress = 20012,
  StrBadDomain = 20013,
  StrBadHostName = 20014,
};

const guikit::StringTable& Strings();
// The text of `id` (cut to `size` - 1 characters).
std::string Text(int id, size_t size = 256);
// The text of `id` with its "%s" fields replaced by `a` and then `b`.
std::string FormatText(int id, const std::string& a, const std::string& b = "");

// A message box through guikit's service: `text` under caption 4030 "Error".
int ErrorBox(QWidget* parent, const std::string& text, uint32_t icon);

}  // namespace applet
