/*
 * Reads and writes the tool's own settings under one section, and gathers the host name and first
 * name server from the machine's TCP/IP facts.
 */
#include "clienttools/tvrsend/send_settings.h"

#include "clienttools/tvrsend/mail_text.h"
#include "common/tcpip_facts.h"
#include "guikit/tool_settings.h"

namespace tvrsend {

std::string SendSetting(const char* key, const std::string& fallback) {
  return guikit::GetToolString(kSendSection, key, fallback);
}

// The match is case-sensitive and finds "TRUE" anywhere in the value; an empty value is off.
bool SendSwitch(const char* key) { return SendSetting(key).find("TRUE") != std::string::npos; }

void WriteSendSetting(const char* key, const std::string& value) {
  guikit::WriteToolString(kSendSection, key, value);
}

TcpipSettings ReadTcpipSettings(bool withNameServer) {
  TcpipFacts facts = ReadTcpipFacts();
  TcpipSettings out;
  out.localHost = FullHostName(facts);
  if (withNameServer) {
    std::string_view rest;
    out.nameServer = std::string(CutFirstWord(facts.NameServer, rest));
  }
  return out;
}

}  // namespace tvrsend
