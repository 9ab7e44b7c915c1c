/*
 * Judges a member row by its Address alone; an empty result means accepted.
 */
#include "userdb/member_rows.h"

#include <cstring>

#include "common/plain_address.h"

namespace userdb {

std::string MemberRowRefusal(const LISTMEMBER& row) {
  // Bounded, since an Address filling its whole field has no terminating zero.
  const std::string address(row.Address, strnlen(row.Address, sizeof row.Address));
  if (IsPlainAddress(address)) return std::string();
  return "the member address \"" + address + "\" is no plain mail address " + kPlainAddressShape;
}

}  // namespace userdb
