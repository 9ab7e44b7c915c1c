// Which rule each number of the settings follows. One table for all who
// take a setting from a person: the loaders (a settings file), the settings
// lines of the control protocol, the web administration, the applet and
// tvrinit. A flags word has no row: every bit pattern is a value.
#include <cstring>
#include <string>

#include "common/ascii.h"
#include "common/settings.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"

namespace {

struct SettingRuleRow {
  const char* key;
  const char* name;
  NumberRule rule;
};

constexpr NumberRule kLogLevel{0, 5, "a log level"};
constexpr NumberRule kLogDays{0, 36500, "a number of days"};
constexpr NumberRule kSeconds{0, INT32_MAX, "a time in seconds"};
constexpr NumberRule kMinutes{0, INT32_MAX, "a number of minutes"};
constexpr NumberRule kThreads{1, 999, "a thread count"};
constexpr NumberRule kForwardType{0, 3, "a forward type"};
// A block saved before its first load holds 0 here: no cache; for the
// free-space minimum, its default (MinDiskSpaceOf).
constexpr NumberRule kSizeOrNone{0, INT32_MAX, "a size (0: none)"};
constexpr NumberRule kFreeSpace{0, INT32_MAX, "a size in MB (0: 10)"};
// IMAP asks a server to wait at least 30 minutes; a day in seconds still
// fits the timer's 32 bits many times over.
constexpr NumberRule kIdleMinutes{kImap4MinIdleTimeout, 1440, "an idle time in minutes"};

const SettingRuleRow kRows[] = {
    {kControlParametersKey, "Port", kListenPortRule},
    {kControlParametersKey, "PasswordPort", kListenPortRule},
    {kControlParametersKey, "WebPort", kListenPortRule},
    {kControlParametersKey, "LogLevel", kLogLevel},
    {kControlParametersKey, "MaxLogTime", kLogDays},
    {kControlParametersKey, "ClosingTime", kSeconds},
    {kControlParametersKey, "EncryptPasswords", kSwitchRule},
    {kControlParametersKey, "SystemAuthentication", kSwitchRule},
    {kControlParametersKey, "IpCacheSize", kSizeOrNone},
    {kControlParametersKey, "WatchInterval", kMinutes},
    {kControlParametersKey, "MinDiskSpace", kFreeSpace},
    {kControlParametersKey, "ClientTimeout", kTimeoutRule},
    {kControlParametersKey, "ConnectTimeout", kTimeoutRule},
    {kControlParametersKey, "CommandTimeout", kTimeoutRule},
    {kControlParametersKey, "DnsTimeout", kTimeoutRule},
    {kControlParametersKey, "MaxClientConnections", NumberRule{1, INT32_MAX, "a connection count"}},
    {kControlParametersKey, "LoginTimeout", kTimeoutRule},
    {kControlParametersKey, "ProgramTimeLimit", NumberRule{1, kMaxProgramTimeLimit, "a program time limit in seconds"}},
    {kControlParametersKey, "ResponderDays", NumberRule{1, kMaxResponderDays, "a number of days"}},
    {kSmtpParametersKey, "ReturnTimer", kCountRule},
    {kSmtpParametersKey, "WarnTimer", kCountRule},
    {kSmtpParametersKey, "Port", kListenPortRule},
    {kSmtpParametersKey, "PortEx", kPortRule},
    {kSmtpParametersKey, "DnsPort", kPortRule},
    {kSmtpParametersKey, "ESMTPMaxMsgSize", kSizeRule},
    {kSmtpParametersKey, "MaxExtRecipients", kCountRule},
    {kSmtpParametersKey, "InfoExtRecipients", kCountRule},
    {kSmtpParametersKey, "MaxThreads", kThreads},
    {kSmtpParametersKey, "ForwardType", kForwardType},
    {kPop3ParametersKey, "Port", kListenPortRule},
    {kPop3ParametersKey, "PortEx", kPortRule},
    {kImap4ParametersKey, "Port", kListenPortRule},
    {kImap4ParametersKey, "PortEx", kPortRule},
    {kImap4ParametersKey, "IdleTimeout", kIdleMinutes},
    {kImap4ParametersKey, "LiteralTimeout", kSeconds},
};

}  // namespace

const NumberRule* SettingRule(const char* key, const char* name) {
  for (const SettingRuleRow& r : kRows)
    if (std::strcmp(r.key, key) == 0 && AsciiEqualNoCase(r.name, name)) return &r.rule;
  return nullptr;
}

namespace {

struct BlockName {
  const char* member;  // as the copies name the block
  const char* key;
  const char* service;  // as a refusal names it
};
constexpr BlockName kBlocks[] = {
    {"g", kControlParametersKey, ""},
    {"smtp", kSmtpParametersKey, "SMTP "},
    {"pop3", kPop3ParametersKey, "POP3 "},
    {"imap4", kImap4ParametersKey, "IMAP4 "},
};

const BlockName* BlockOf(std::string_view member) {
  const std::string_view block = member.substr(0, member.find('.'));
  for (const BlockName& b : kBlocks)
    if (block == b.member && block.size() < member.size()) return &b;
  return nullptr;
}

}  // namespace

const NumberRule* SettingRuleOf(std::string_view member) {
  const BlockName* b = BlockOf(member);
  return b == nullptr ? nullptr : SettingRule(b->key, std::string(member.substr(member.find('.') + 1)).c_str());
}

std::string SettingNameOf(std::string_view member) {
  const BlockName* b = BlockOf(member);
  return b == nullptr ? std::string(member) : b->service + std::string(member.substr(member.find('.') + 1));
}
