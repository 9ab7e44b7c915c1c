// The rules for the values a person gives the system: one rule per kind of
// value (a port, a count, a size, a domain, an address ...), so that a value
// is judged alike wherever it is given - a tool's command line, a settings
// file, a settings line of the control protocol, the web administration or
// the applet's pages.
//
// A rule only judges: it never turns a bad value into a good one. The
// caller keeps what it had and passes the reason on (a tool exits and
// changes nothing, a settings load keeps the running value, the control
// service refuses the line). A reason is the rule in words ("a port is a
// whole number from 1 to 65535"), so the caller adds what was given and
// where.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A kind of whole number: the values from `min` to `max`, both included.
struct NumberRule {
  int32_t min = 0;
  int32_t max = INT32_MAX;
  const char* noun = "a number";  // what the value is: "a port", "a log level"
  const char* aside = nullptr;    // what a special value means, said after the range
};

// A port the system connects to.
inline constexpr NumberRule kPortRule{1, 65535, "a port"};
// A port a service listens on. 0 asks the system for a free port when the
// service binds; the service writes the port it got to run/NAME.port (how
// tests and several homes on one machine own their ports).
inline constexpr NumberRule kListenPortRule{0, 65535, "a port to listen on",
                                            "0: a free port the system picks"};
// How many of something, 0 included (0 often means "none" or "off").
inline constexpr NumberRule kCountRule{0, INT32_MAX, "a count"};
// A size (bytes, KB or MB as the setting says): at least 1.
inline constexpr NumberRule kSizeRule{1, INT32_MAX, "a size"};
// A value that is on (1) or off (0).
inline constexpr NumberRule kSwitchRule{0, 1, "a switch"};
// A network wait: a second at least, a day at most (a longer wait is a
// typing error, and a day in milliseconds still fits 32 bits).
inline constexpr NumberRule kTimeoutRule{1, 86400, "a timeout in seconds"};

// The rule in words: "a port is a whole number from 1 to 65535".
std::string RuleText(const NumberRule& rule);

// "" when `value` lies within the rule, else RuleText(rule).
std::string CheckNumber(int64_t value, const NumberRule& rule);

// Reads `text` as a number of the rule: blanks around it are allowed, then
// an optional "-" and decimal digits, nothing else ("2525x", "abc", "" and
// "0x10" are no numbers). "" with the value in *out when it is one the rule
// takes, else RuleText(rule) and *out unchanged.
std::string ReadNumber(std::string_view text, const NumberRule& rule, int32_t* out);

// Reads `text` as a count of a unit (60 for a field in minutes, 3600 in
// hours ...) for a setting of `rule` that holds the product (seconds): the
// count by the count rule, the product by `rule` (a unit of 1: ReadNumber).
// "" with the product in *out, else the reason and *out unchanged.
std::string ReadUnits(std::string_view text, int64_t unit, const NumberRule& rule, int32_t* out);

// Names and addresses: "" when `text` is good, else the reason.
//
// An alias (the local part of an address): 1 to 127 letters, digits, ".",
// "-", "_", "+" or "'", with no "." or "'" at either end and no "." next to
// another - the characters every tool and page of the system has always
// taken, and the apostrophe of names like o'brien, which every address
// reader keeps inside the local part (common/address.h).
std::string AliasFault(std::string_view text);
// A domain or host name: names of letters, digits, "-" and "_" joined by
// single dots, at most 127 characters. A dotted IPv4 address passes too.
std::string DomainFault(std::string_view text);
// ALIAS@DOMAIN, each part by its rule above; the reason names the part.
std::string AddressFault(std::string_view text);
// A dotted IPv4 address: four numbers from 0 to 255 joined by dots.
std::string Ipv4Fault(std::string_view text);
