// Which rule (common/value_rules.h) each number of the settings follows:
// one table for all who take a setting from a person - the loaders (a
// settings file: a refused number keeps the running value at a reload, the
// default at the first load, and the log names the file, the line and the
// reason), the settings lines of the control protocol, the web
// administration, the applet and tvrinit.
//
// Pure functions over a constant table; any thread.
#pragma once

#include <string>
#include <string_view>

struct NumberRule;

// The rule of a number of the settings by the key its block is loaded from
// and its value name ("PortEx"; without regard to case); null for a flags
// word, whose every bit pattern is a value.
const NumberRule* SettingRule(const char* key, const char* name);
// The same for a number named as the copies of the four blocks name their
// members ("g.Port", "smtp.PortEx", "pop3.Port", "imap4.IdleTimeout"), as
// tables of settings fields do.
const NumberRule* SettingRuleOf(std::string_view member);
// How a refusal names that setting: its value name, after the service for
// the three service blocks ("SMTP PortEx", "Port").
std::string SettingNameOf(std::string_view member);
