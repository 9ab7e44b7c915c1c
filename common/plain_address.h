// A plain mail address: one address and nothing more.
//
// The one judge of address text that is handed on as an address: to the
// routers, which take it only as the open recipient this judge passed
// (mailproc/recipients.h, OpenRecipients), to a record, to a member file.
// An address that came from outside (a request to the list server, a
// header of collected mail, an envelope sender) or from a file a record
// names (a member file) is none of what would make it more: several
// addresses (blanks, commas, semicolons, a quoted run), a delivery kind an
// older router read in a leading "[U]", "[N]", "[S]", "[P]"..., a written
// address after "|", a mail host to connect to in a "#host" domain. Such a
// text is only ever handed on as the one address it is, or refused.
//
// Pure text work; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when `text` is "local@domain", both parts non-empty, one "@", and
// nothing else: no byte at or below the blank or DEL (NUL, controls,
// blanks, line ends), none of , ; " |, no leading "[", no domain starting
// with "#"; and taken apart as the routers take a target (a header
// address: "<", ":" or a quote start the address anew) it still gives a
// local part without a leading "[" and a domain without a leading "#".
bool IsPlainAddress(std::string_view text);

// True when `text` is a bare local part by the same rules (no "@", no
// leading "#"): the address of a record field that the routers complete
// with a local domain.
bool IsPlainLocalPart(std::string_view text);

// What a plain address is, in the words a refusal gives after "is no plain
// mail address": "(local@domain, without blanks, ...)".
extern const char kPlainAddressShape[];

// The plain addresses of a list separated by blanks, tabs, line ends,
// commas or semicolons, in order (with `bareLocalParts` plain local parts
// too); every other item is appended to `refused` as it stands.
std::vector<std::string> PlainAddressesOf(std::string_view list, std::vector<std::string>& refused,
                                          bool bareLocalParts = false);
