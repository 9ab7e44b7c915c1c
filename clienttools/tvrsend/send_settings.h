// tvrsend's settings (section "TvrSend" of tvrtools.ini; switches are
// "TRUE" or "FALSE") and the machine's TCP/IP facts it falls back on.
//
// GUI thread (the program's one thread).
#pragma once

#include <string>

namespace tvrsend {

inline constexpr const char* kSendSection = "TvrSend";

std::string SendSetting(const char* key, const std::string& fallback = "");
bool SendSwitch(const char* key);  // the value contains "TRUE"
void WriteSendSetting(const char* key, const std::string& value);

struct TcpipSettings {
  std::string nameServer;  // first word only; empty unless asked for
  std::string localHost;   // "Hostname.Domain", or Hostname alone
};
// The machine's host name, domain and (when `withNameServer`) its first
// name server. Never fails; unknown facts are empty.
TcpipSettings ReadTcpipSettings(bool withNameServer);

}  // namespace tvrsend
