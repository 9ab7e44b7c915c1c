// The firewall rules over the control protocol: GETSTREAM FIREWALL answers
// a batch of rule lines, PUTSTREAM FIREWALL replaces or extends
// firewall.dat (in ConfigPath) from rule lines. The line of one rule is
// "index|flags|ip|mask|address\r\n" (common/streamlines.h).
//
// The rule file itself is common/firewall.h's: every change is a locked
// read-modify-replace, so a listener checking a client sees the old or the
// new rules, never half of them.
//
// Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/firewall.h"

// Appends the rule's line "index|flags|ip|mask|address\r\n" to `out`, the
// texts cut to their field widths. False, nothing appended, when a text
// holds "|", CR or LF.
bool FormatFirewallLine(const FIREWALLSTRUCT& rule, std::string* out);

// One rule line into `rule` (reset first): index, flags, ip (15 characters
// kept), mask (15), address (127); the common field rules of
// common/stream_fields.h.
void ParseFirewallLine(std::string_view line, FIREWALLSTRUCT* rule);

// Appends to `answer` the lines of the rules from index `firstIndexText`
// (decimal; blanks before it skipped) on, one per rule while the answer is
// shorter than 2,048 characters, then the empty line "\r\n" when the last
// rule was reached (the client asks again from the next index otherwise).
// Without firewall.dat the answer is the empty line alone. Returns the
// number of characters appended; 0 (nothing appended) when firewall.dat
// exists but cannot be read or a rule holds a text that cannot travel, so
// that an unreadable rule set never looks like an empty one.
int FormatFirewallStream(std::string* answer, std::string_view firstIndexText);

// The text of a PUTSTREAM FIREWALL after the kind word: an operation word,
// then rule lines, each ended by CRLF. "APPEND" (its six letters, any case)
// adds the rules at the end of an existing firewall.dat (nothing happens
// when there is none); any other word replaces the file by the rules given
// (none: an empty rule set). True when the file was written; false, and
// nothing changed, when it could not be, or when a rule text holds a
// stray CR or LF.
bool SaveFirewallStream(std::string_view text);
