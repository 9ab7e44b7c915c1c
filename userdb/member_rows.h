// The rule of a list's member row that the save of a member
// (userdb/save_checks.h, CheckSave) applies: its Address is a plain mail address
// (common/plain_address.h). A member's address is handed to the router as
// the list's distribution reads it, where "[N]box@domain", "[S]..." or
// "x|y" would be a delivery of its own (a mailbox folder of no user, the
// list server under the list's owner, the administrator's mailbox); every
// door that stores a member - the list server's SUBSCRIBE, the control
// protocol, the web pages, the tools - goes through TVR_DB_SaveListMember,
// which refuses such a row with this reason.
//
// Pure; any thread.
#pragma once

#include <string>

#include "common/records.h"

namespace userdb {

// Why `row` may not be stored in a member file ("" when it may): "the
// member address \"[N]x@y\" is no plain mail address ...".
std::string MemberRowRefusal(const LISTMEMBER& row);

}  // namespace userdb
