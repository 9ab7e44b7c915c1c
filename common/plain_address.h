// A plain mail address: one address and nothing the routers read as more.
//
// A recipient list as the routers take it (mailproc/recipients.h) is split
// at blanks, commas and semicolons, keeps a quoted run together, reads a
// leading "[U]", "[N]", "[S]", "[P]"... as a delivery kind of its own
// (a mailbox folder, the list server, the administrator's mailbox...), a
// "|" as the start of the written address, and a "#host" domain as a mail
// host to connect to. An address that came from outside (a request to
// the list server, a header of collected mail, an envelope sender) or from
// a file a record names (a member file) must be none of these: such a
// text is only ever handed on as the one address it is.
//
// Pure text work; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when `text` is "local@domain", both parts non-empty, one "@", and
// nothing else: no byte at or below the blank or DEL (NUL, controls,
// blanks, line ends), none of , ; " |, no leading "[", no domain starting
// with "#".
bool IsPlainAddress(std::string_view text);

// The plain addresses of a list separated by blanks, tabs, line ends,
// commas or semicolons, in order; every other item is appended to
// `refused` as it stands.
std::vector<std::string> PlainAddressesOf(std::string_view list, std::vector<std::string>& refused);
